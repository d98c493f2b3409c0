// qzinv_draw: the inventory panel at the right edge of the interface, its
// rune bag and its hit tests, drawn from the host's snapshot (qzv_snap.h).
// The exports qzv_inventory, qzv_inv_hit, qzv_inv_wheel and qzv_inv_click
// of the viewer core start the interface and forward here.
//
// All positions are overlay pixels; the pointer arrives in frame pixels and
// is divided by the overlay's scale. The layout is made again on every call;
// the bag's scroll position and a thumb drag survive between calls.
#pragma once

#include <cstdint>

#include "qzv_snap.h"

// Hit codes of qzi_panel.
constexpr int QZI_OFF = -1;          // not on the panel, the sheet or the rune bag
constexpr int QZI_ON = 0;            // on them, but on no slot or control
constexpr int QZI_FIGURE = 0;        // + 1..11: the figure's slot (fractions written)
constexpr int QZI_OBJECT = 100;      // + k: object k (fractions written)
constexpr int QZI_BAG_CELL = 500;    // + l: an empty cell in the rows of container l
constexpr int QZI_PANEL_SLOT = 700;  // + j: the empty panel slot j, 0..7
constexpr int QZI_RUNE = 900;        // + i: rune i of the rune bag, 0..23
constexpr int QZI_BAG_LEFT = 930;    // the rune bag's lower part, left of its column 52
constexpr int QZI_BAG_RIGHT = 931;   // and right of it
constexpr int QZI_SCROLL = 940;      // the bag's scroll bar
constexpr int QZI_SHEET_SWITCH = -2;

// Lays the panel out for the snapshot, finds the hit code under the pointer
// (frame pixels) and, when draw is set, draws the panel, the rune bag, the
// character sheet (stats set), the tooltips and the pointer into the
// overlay (the caller clears it before and composes it after). When fx and
// fy are not null and the code is a figure slot or a slot entry, they get
// the pointer's place inside that box as fractions. -1 at once when the
// interface has not started or snap is null. The snapshot is only read.
int qzi_panel(const qzv_snap* snap, int mx, int my, int stats, int draw, float* fx, float* fy);
// The panel drawn onto the host's frame (fw x fh): the overlay cleared at
// the automatic scale, qzi_panel drawn and composed with the text layer.
// The picture of the last call is kept and laid again while everything it
// depends on stays the same. Returns qzi_panel's hit code.
int qzi_draw(uint32_t* frame, int fw, int fh, const qzv_snap* snap, int mx, int my, int stats);
// Scrolls the bag: positive steps move toward the first row. Returns the
// first row shown.
int qzi_inv_wheel(int steps);
// A press on the scroll bar of the last layout pages the bag or starts a
// thumb drag (1); elsewhere 0. A release ends a drag and returns 1 when one
// was on.
int qzi_inv_click(int mx, int my, int down);

// ---- the layout of the last call (for tests) -------------------------------------

constexpr int QZI_ENTRIES_MAX = 156;
constexpr int QZI_STRIPS_MAX = 36;

struct qzi_entry {
    int x, y, w, h;
    int code;
    int obj;  // object index, -1 none
};
struct qzi_strip {
    int kind;  // 0 a slot row, 1 the separator
    int y;
};
struct qzi_layout {
    int px, py, ph;      // the panel's x, y (2) and height
    int upper_rows;      // game rows 7 .. s0 - 1
    int s0, p, e;        // the slot-row strip's first game row, the row pitch, the slot margin
    int sw, sh;          // slot width and height
    int b0, lower_rows;  // the lower part's first game row and rows
    int col[4];          // column offsets of the slots
    int bt, bh;          // the bag's top and shown height
    int n_entries;
    qzi_entry entries[QZI_ENTRIES_MAX];
    int n_strips;
    qzi_strip strips[QZI_STRIPS_MAX];
    bool bar;
    int bar_x, bar_y, bar_w, bar_h, thumb_y, thumb_h;
    int name_y;
    int switch_x, switch_y;
};
const qzi_layout* qzi_last_layout(void);
// The bag's first row shown, its rows in all and the rows that fit.
void qzi_bag_state(int* top, int* rows, int* vis);
// Forgets the scroll position, a drag, the layout, the still-picture cache
// and the kept picture (for tests).
void qzi_reset(void);
