// sheet_draw: the character sheet beside the inventory (the full parchment
// page or the game's own small sheet, chosen by the viewer core's setting
// through ui_core_sheet_full), the tooltips that explain its lines and
// skills, and the tooltip of the thing under the pointer. The inventory
// panel (qzinv_draw) calls it while it draws; positions are overlay pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panels.h"
#include "qzv_snap.h"

// No sheet line or skill under the pointer.
constexpr int SHEET_HOT_NONE = -100;
// Title and body buffers of a sheet tooltip.
constexpr size_t SHEET_TIP_TITLE = 200;
constexpr size_t SHEET_TIP_BODY = 1200;
// The thing tooltip's lines.
constexpr int TIP_LINES_MAX = 16;
constexpr int TIP_LINE_CHARS = 63;

// Draws the sheet the core's setting chooses, with its hover highlights
// (the full sheet) for a pointer at overlay (x, y).
void sheet_draw(const qzv_snap* snap, int x, int y);
// Whether overlay (x, y) lies on the sheet's area (for the hit test).
bool sheet_holds(int x, int y);
// The hot code under (x, y) of the sheet drawn last: the full sheet's
// hovered line or skill, or the game's sheet's band; SHEET_HOT_NONE.
int sheet_hot(int x, int y);
// The title and body of code's tooltip (0..19 a skill, -1 .. -28 a sheet
// line); false, and empty texts, for any other code.
bool sheet_tip_text(const qzv_snap* snap, int code, char* title, size_t title_size, char* body, size_t body_size);
// Draws code's tooltip beside the pointer at (x, y); nothing for other codes.
void sheet_tip_k(const qzv_snap* snap, int code, int x, int y);

// One line of the thing tooltip.
struct tip_line {
    char text[TIP_LINE_CHARS + 1];
    ui_rgb colour;
};
// Builds the thing tooltip's lines for t (a snapshot record) and draws them
// on a parchment beside the pointer at (x, y). on_figure: t is a worn
// thing under a figure slot (no comparison with what is worn). A null t
// only clears the lines.
void tip_of(const qzv_snap* snap, const qzv_thing* t, bool on_figure, int x, int y);
// The lines the last tip_of built.
int tip_count(void);
const tip_line* tip_lines(void);
