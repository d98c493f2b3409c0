// qzinv_draw: the inventory panel's layout, hit tests and drawing (see
// qzinv_draw.h).
//
// Inputs: the host's snapshot (qzv_snap.h); the still picture
// "ui\screens\MAIN.png" (the game's main screen, 320 x 200), the live game
// screen through the core's screen routine (ui.h; 320 x 200 colours
// 0x00RRGGBB, or none), the rune-bag picture "ui\panels\001.png", the item
// sprites "sprites\objects" n and cursor 10. The panel is cut from the
// game's pictures: game column 237 + c lands at panel x + c and game row r at
// overlay row r - 5.
//
// Limits on bad input: the snapshot is read as it is, never trusted. The
// object count is clamped to the 128 records and the open handles to the 16
// entries; rectangle corners are clamped to +-65536 and the pointer to
// +-2^24 overlay pixels before any sum, so no arithmetic overflows; item ids
// outside the game's 464 object sprites draw no picture (a hostile id cannot
// fill the picture cache); texts are read within their fields. Every picture
// copy is clipped to the picture and the overlay, and the still-picture
// capture is read back only from rows and columns inside the overlay. At
// most 156 slot entries and 36 strips are laid out. Memory: static (the
// capture ring is 8 x 82 x 200 colours), but for the kept picture and its
// keys (the snapshot and the live screen's rows, about 90 KB each), which
// grow on the heap to the picture's size. Host thread only, not reentrant.
#include "qzinv_draw.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "panels.h"
#include "sheet_draw.h"
#include "ui.h"
#include "ui_plan.h"

namespace {

// ---- the panel's place and the game's pictures ----
constexpr int PANEL_W = 82;
constexpr int PANEL_FROM_RIGHT = 84;  // panel x = overlay width - 84
constexpr int BAR_ROOM = 8;           // and 8 less with a scroll bar
constexpr int PANEL_Y = 2;
constexpr int GAME_COL = 237;  // the game column at panel x
constexpr int GAME_COL_LAST = GAME_COL + PANEL_W - 1;
constexpr int TOP_ROW = 7;    // the game row at the panel's top
constexpr int ROW_SHIFT = 5;  // game row r lies at overlay row r - 5
constexpr int SCREEN_W = 320, SCREEN_H = 200;
constexpr int LIVE_ROWS_MAX = SCREEN_H - TOP_ROW;  // 193
const char* const STILL_PICTURE = "ui\\screens\\MAIN.png";
const char* const RUNE_BAG_PICTURE = "ui\\panels\\001.png";
const char* const SPRITES = "sprites\\objects";
constexpr int64_t ITEM_SPRITES = 464;  // the game's object sprites 000..463
constexpr int CURSOR = 10;
constexpr int COORD_LIMIT = 1 << 16;    // rectangle corners from the host are clamped to this
constexpr int POINTER_LIMIT = 1 << 24;  // and the pointer, in overlay pixels

// ---- layout ----
constexpr int PITCH_MIN = 12, PITCH_MAX = 30, PITCH_DEFAULT = 18;
constexpr int SLOT_H_MIN = 7, SLOT_H_DEFAULT = 15;
constexpr int SEPARATOR_ROWS = 12, SEPARATOR_ABOVE = 14;
constexpr int LOWER_END = 121, LOWER_MIN = 2;
constexpr int BAG_BELOW = 60;  // overlay rows kept free under the bag
constexpr int BAG_VIS_MAX = 30;
constexpr int CELLS_A_ROW = 4;
constexpr int PANEL_SLOT_FIRST = 11;  // panel slot j of a top-level object is j + 11
constexpr int BAR_FROM_PANEL = 84, BAR_W = 5, THUMB_MIN_H = 8;
constexpr int BAR_GRIP_LEFT = 2, BAR_GRIP_RIGHT = 7;
constexpr int NAME_BELOW = 3, SWITCH_DX = 48, LOWER_BELOW = 12;
constexpr int SWITCH_HIT_W = 32, SWITCH_HIT_H = 8;
constexpr int OPEN_BAG_FIRST = 128, OPEN_BAG_LAST = 138;  // even ids: closed bags, id + 1 open

// ---- the rune bag ----
constexpr int RUNE_ITEM = 232;  // rune i is item 232 + i
constexpr int RUNE_BAG_X = 85;  // its picture at panel x - 85
constexpr int RUNE_BAG_W = 82, RUNE_BAG_H = 114;
constexpr int RUNE_HIT_RIGHT = 3, RUNE_HIT_BOTTOM = 116;
constexpr int RUNE_GRID_X = 6, RUNE_GRID_Y = 4, RUNE_GRID_U = 71, RUNE_GRID_V = 89;
constexpr int RUNE_CELL_W = 18, RUNE_CELL_H = 15;
constexpr int RUNE_CELLS_X = 79, RUNE_CELLS_Y = 6;  // the first cell at (panel x - 79, 6)
constexpr int SHELF_X = 81, SHELF_Y = 99, SHELF_CELL_W = 14;
constexpr int RUNE_LOWER_ROWS = 96;  // below this the bag's lower part answers 930 / 931
constexpr int RUNE_SPLIT = 51;

// ---- colours ----
constexpr ui_rgb DARK_BOX = {30, 20, 14};
constexpr ui_rgb TRACK = {40, 28, 16};
constexpr uint8_t TRACK_ALPHA = 200;
constexpr ui_rgb THUMB = {210, 170, 40};
constexpr ui_rgb THUMB_LIT = {255, 220, 60};
constexpr ui_rgb QUANTITY = {255, 230, 120};
constexpr uint8_t RUNE_LIT_ALPHA = 50;
constexpr ui_rgb NAME_GOLD = {232, 190, 40};
constexpr ui_rgb LABEL_INK = {60, 40, 32};
constexpr ui_rgb SWITCH_BOX = {40, 24, 16};
constexpr ui_rgb SWITCH_FACE = {150, 100, 60};
constexpr int QUANTITY_UP = 7;
constexpr int HELD_BOX = 16;

const char* const FIGURE_SLOT_NAMES[SNAP_FIGURE_SLOTS] = {"Legs",      "Head",           "Chest",         "Hands",
                                                          "Feet",      "Right shoulder", "Left shoulder", "Right hand",
                                                          "Left hand", "Right ring",     "Left ring"};

// ---- state kept between calls ----
int bag_top, bag_rows, bag_vis;
bool bag_drag;
int bag_drag_dy;
qzi_layout L;

// The still-picture cache of the upper part.
constexpr int CAPTURES = 8;
constexpr int CAPTURE_ROWS = 200;
constexpr int CACHE_AFTER = 5;   // the copy kept is the capture of five calls earlier
constexpr int STABLE_CALLS = 6;  // calls without busy before the live screen is shown again
uint32_t topr[CAPTURES][PANEL_W * CAPTURE_ROWS];
int topr_h[CAPTURES];
int64_t topr_n;
uint32_t topc[PANEL_W * CAPTURE_ROWS];
int topc_h;
bool topc_ok;
int stable;

// The panel's picture as last drawn, with its key.
ui_plan inv_plan;
ui_key inv_key;

// The tooltips and the pointer lie over everything else the panel draws,
// which depends on the pointer only through what it lights: moving them
// changes the picture only where they were and are drawn. The picture is
// kept in parts of PART_W x PART_H overlay pixels, and a drawing
// whose rest is the same as the last recorded one's (base_key) records
// anew only the parts under the old and the new tooltips and pointer.
constexpr int PART_W = 64, PART_H = 16;  // overlay pixels
ui_key base_key, kept_base_key;
bool base_kept;                     // kept_base_key and kept_top describe the plan's picture
struct frame_box {
    bool any = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
};
frame_box top_box, kept_top;  // where the last drawing's and the kept picture's tooltips and pointer landed

// The box around both.
frame_box joined(const frame_box& a, const frame_box& b) {
    if (!a.any) return b;
    if (!b.any) return a;
    return frame_box{true, std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

int clampi(int64_t v, int64_t lo, int64_t hi) { return int(v < lo ? lo : v > hi ? hi : v); }
int64_t floor_div(int64_t v, int64_t s) { return v >= 0 ? v / s : -((-v + s - 1) / s); }
qzv_rect clamped(const qzv_rect& r) {
    return {clampi(r.x0, -COORD_LIMIT, COORD_LIMIT), clampi(r.y0, -COORD_LIMIT, COORD_LIMIT),
            clampi(r.x1, -COORD_LIMIT, COORD_LIMIT), clampi(r.y1, -COORD_LIMIT, COORD_LIMIT)};
}
int overlay_scale() { return ui_overlay()->scale < 1 ? 1 : ui_overlay()->scale; }
// The pointer in overlay pixels.
int pointer(int v) { return clampi(floor_div(v, overlay_scale()), -POINTER_LIMIT, POINTER_LIMIT); }

void fill(int x, int y, int w, int h, ui_rgb c, uint8_t alpha = 255) { ui_fill(x, y, w, h, c.r, c.g, c.b, alpha); }

// Copies a picture rectangle into the overlay opaque, ignoring its alpha;
// only what lies inside both.
void blit_pic(const ui_picture* pic, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy) {
    if (!pic || !pic->rgba || w <= 0 || h <= 0) return;
    const ui_surface* o = ui_overlay();
    int64_t i0 = 0, i1 = h, j0 = 0, j1 = w;
    auto narrow = [](int64_t& lo, int64_t& hi, int64_t start, int64_t limit) {
        if (lo < -start) lo = -start;
        if (hi > limit - start) hi = limit - start;
    };
    narrow(i0, i1, sy, pic->height);
    narrow(i0, i1, dy, o->h);
    narrow(j0, j1, sx, pic->width);
    narrow(j0, j1, dx, o->w);
    for (int64_t i = i0; i < i1 && j0 < j1; i++)
        ui_row(int(dx + j0), int(dy + i), pic->rgba + (size_t(sy + i) * size_t(pic->width) + size_t(sx + j0)) * 4, int(j1 - j0), 0);
}

// Item id thing[0] (nothing when negative) centred in the box, and its
// quantity thing[1] when above 1 at the box's bottom right.
void thing_in(const int32_t thing[2], int x, int y, int w, int h) {
    if (thing[0] < 0) return;
    const ui_picture* pic = thing[0] < ITEM_SPRITES ? ui_pic(SPRITES, thing[0]) : nullptr;
    if (pic)
        ui_draw(pic, clampi(x + (int64_t(w) - pic->width) / 2, INT32_MIN, INT32_MAX),
                clampi(y + (int64_t(h) - pic->height) / 2, INT32_MIN, INT32_MAX), 1);
    if (thing[1] > 1) {
        char q[16];
        snprintf(q, sizeof q, "%d", thing[1]);
        const int64_t end = int64_t(x) + w - 1;
        ui_text(UI_FONT_NORMAL, q, clampi(end - ui_text_width(UI_FONT_NORMAL, q), INT32_MIN, INT32_MAX),
                clampi(int64_t(y) + h - QUANTITY_UP, INT32_MIN, INT32_MAX), QUANTITY.r, QUANTITY.g, QUANTITY.b);
    }
}

bool handle_open(const qzv_snap* s, int32_t handle) {
    const int n = snap_open_count(s);
    for (int i = 0; i < n; i++)
        if (s->open_handles[i] == handle) return true;
    return false;
}

// Object l is a container whose contents are listed: listed and open.
bool listed_open(const qzv_snap* s, int l) { return s->objects[l].listed && handle_open(s, s->objects[l].handle); }

// ---- layout -------------------------------------------------------------------------

bool add_strip(int kind, int y) {
    if (L.n_strips >= QZI_STRIPS_MAX) return false;
    L.strips[L.n_strips++] = {kind, y};
    return true;
}

void add_entry(int x, int y, int code, int obj) {
    if (L.n_entries >= QZI_ENTRIES_MAX) return;
    L.entries[L.n_entries++] = {x, y, L.sw, L.sh, code, obj};
}

void layout(const qzv_snap* s, int ow, int oh) {
    L = qzi_layout{};
    qzv_rect r[SNAP_PANEL_SLOTS];
    for (int i = 0; i < SNAP_PANEL_SLOTS; i++) r[i] = clamped(s->slots[i]);
    const int n = snap_object_count(s);

    // 1, 2: the game's slot rows give the pitch, the slot size and the strips.
    int p = r[4].y0 - r[0].y0;
    if (p < PITCH_MIN || p > PITCH_MAX) p = PITCH_DEFAULT;
    const int d = r[0].y1 - r[0].y0;
    L.p = p;
    L.sh = d >= SLOT_H_MIN && d <= p - 1 ? d + 1 : SLOT_H_DEFAULT;
    L.e = (p - L.sh) / 2;
    L.s0 = r[0].y0 - L.e;
    L.upper_rows = L.s0 - TOP_ROW;
    L.b0 = r[4].y0 + p - L.e;
    L.lower_rows = LOWER_END - L.b0 > LOWER_MIN ? LOWER_END - L.b0 : LOWER_MIN;
    for (int i = 0; i < CELLS_A_ROW; i++) L.col[i] = r[i].x0 - GAME_COL;
    L.sw = r[0].x1 - r[0].x0 + 1;

    // 3: rows of the listed open containers.
    int children[SNAP_OBJECTS] = {};
    for (int k = 0; k < n; k++) {
        const int32_t h = s->objects[k].holder;
        if (h >= 0 && h < n) children[h]++;
    }
    bool open[SNAP_OBJECTS] = {};
    bag_rows = 0;
    for (int l = 0; l < n; l++) {
        open[l] = listed_open(s, l);
        if (open[l]) bag_rows += children[l] ? (children[l] + CELLS_A_ROW - 1) / CELLS_A_ROW : 1;
    }

    // 4, 5: the bag's place, what fits and the panel's x.
    L.bt = L.s0 + 2 * p - ROW_SHIFT;  // the game row after the two slot rows
    bag_vis = clampi((int64_t(oh) - L.bt - BAG_BELOW) / p, 1, BAG_VIS_MAX);
    const bool bar = bag_vis < bag_rows;
    if (!bar) bag_top = 0;
    if (bag_top > bag_rows - bag_vis) bag_top = bag_rows - bag_vis;
    if (bag_top < 0) bag_top = 0;
    L.px = ow - PANEL_FROM_RIGHT - (bar ? BAR_ROOM : 0);
    L.py = PANEL_Y;

    // 6: the eight panel slots, or the top-level objects lying in them.
    for (int j = 0; j < SNAP_PANEL_SLOTS; j++) {
        const int row = j / CELLS_A_ROW;
        if (j % CELLS_A_ROW == 0) add_strip(0, L.s0 - ROW_SHIFT + p * row);
        int code = QZI_PANEL_SLOT + j, obj = -1;
        for (int k = 0; k < n; k++)
            if (s->objects[k].holder < 0 && s->objects[k].panel_slot == j + PANEL_SLOT_FIRST) {
                code = QZI_OBJECT + k;
                obj = k;
            }
        add_entry(L.px + L.col[j % CELLS_A_ROW], r[0].y0 - ROW_SHIFT + p * row, code, obj);
    }

    // 7: the container rows from the first row shown.
    int rows_before = 0, rows_added = 0;
    bool full = false;
    for (int l = 0; l < n && !full; l++) {
        if (!open[l]) continue;
        const int rows = children[l] ? (children[l] + CELLS_A_ROW - 1) / CELLS_A_ROW : 1;
        int next_child = 0;  // objects are searched from here for the next child of l
        for (int t = 0; t < rows * CELLS_A_ROW; t++) {
            int child = -1;
            for (; next_child < n; next_child++)
                if (s->objects[next_child].holder == l) {
                    child = next_child++;
                    break;
                }
            const int row = rows_before + t / CELLS_A_ROW;
            if (row < bag_top) continue;
            if (L.n_entries >= QZI_ENTRIES_MAX || L.n_strips >= QZI_STRIPS_MAX || row >= bag_top + bag_vis) {
                full = true;
                break;
            }
            const int y = (row - bag_top) * p + L.bt;
            if (t % CELLS_A_ROW == 0) {
                add_strip(0, y);
                rows_added++;
            }
            add_entry(L.px + L.col[t % CELLS_A_ROW], y + L.e, child >= 0 ? QZI_OBJECT + child : QZI_BAG_CELL + l,
                      child);
        }
        rows_before += rows;
    }
    L.bh = p * rows_added;

    // 8: the scroll bar and its thumb.
    L.bar_x = L.px + BAR_FROM_PANEL;
    L.bar_y = L.bt;
    L.bar_w = BAR_W;
    L.bar_h = L.bh;
    L.bar = bar && L.bh > 0;
    if (L.bar) {
        const int th = int(int64_t(bag_vis) * L.bh / bag_rows);
        L.thumb_h = th > THUMB_MIN_H ? th : THUMB_MIN_H;
        L.thumb_y = L.bt + int(int64_t(bag_top) * (L.bh - L.thumb_h) / (bag_rows - bag_vis));
    }

    // 9: the separator, the name line, the sheet switch and the lower part.
    add_strip(1, L.bt + L.bh);
    L.name_y = L.bt + L.bh + NAME_BELOW;
    L.switch_x = L.px + SWITCH_DX;
    L.switch_y = L.bt + L.bh + NAME_BELOW;
    L.ph = L.bt + L.bh + LOWER_BELOW + L.lower_rows - 2;
}

// ---- hit test -----------------------------------------------------------------------

bool in_box(int x, int y, int64_t bx, int64_t by, int64_t bw, int64_t bh) {
    return x >= bx && x < bx + bw && y >= by && y < by + bh;
}

void write_fractions(float* fx, float* fy, double a, double b) {
    if (fx) *fx = float(a);
    if (fy) *fy = float(b);
}

// On the panel (or the sheet, or the rune bag's upper part): the switch, a
// figure slot, a slot entry, or 0.
int panel_code(const qzv_snap* s, int x, int y, float* fx, float* fy) {
    if (in_box(x, y, L.switch_x, L.switch_y, SWITCH_HIT_W, SWITCH_HIT_H)) return QZI_SHEET_SWITCH;
    if (int64_t(y) < int64_t(PANEL_Y) + L.upper_rows) {
        const int64_t X = int64_t(x) - L.px + GAME_COL, Y = int64_t(y) - PANEL_Y + TOP_ROW;
        for (int i = 0; i < SNAP_FIGURE_SLOTS; i++) {
            const qzv_rect r = clamped(s->figure[i]);
            if (X >= r.x0 && X <= r.x1 && Y >= r.y0 && Y <= r.y1) {
                write_fractions(fx, fy, double(X - r.x0) / double(int64_t(r.x1) - r.x0 + 1),
                                double(Y - r.y0) / double(int64_t(r.y1) - r.y0 + 1));
                return QZI_FIGURE + 1 + i;
            }
        }
    }
    for (int i = 0; i < L.n_entries; i++) {
        const qzi_entry& e = L.entries[i];
        if (in_box(x, y, e.x, e.y, e.w, e.h)) {
            write_fractions(fx, fy, double(int64_t(x) - e.x) / e.w, double(int64_t(y) - e.y) / e.h);
            return e.code;
        }
    }
    return QZI_ON;
}

int hit(const qzv_snap* s, int x, int y, int stats, float* fx, float* fy) {
    if (L.bar && in_box(x, y, int64_t(L.bar_x) - BAR_GRIP_LEFT, L.bar_y, BAR_GRIP_LEFT + BAR_GRIP_RIGHT, L.bar_h))
        return QZI_SCROLL;
    if (in_box(x, y, L.px, PANEL_Y, PANEL_W, L.ph) || (stats && sheet_holds(x, y))) return panel_code(s, x, y, fx, fy);
    const int64_t bag_x = int64_t(L.px) - RUNE_BAG_X;
    if (s->rune_bag && in_box(x, y, bag_x, PANEL_Y, RUNE_BAG_X - RUNE_HIT_RIGHT, RUNE_HIT_BOTTOM - PANEL_Y)) {
        const int64_t u = x - bag_x - RUNE_GRID_X, v = int64_t(y) - PANEL_Y - RUNE_GRID_Y;
        if (v >= 0 && v <= RUNE_GRID_V && u >= 0 && u <= RUNE_GRID_U)
            return QZI_RUNE + CELLS_A_ROW * int(v / RUNE_CELL_H) + int(u / RUNE_CELL_W);
        if (y - PANEL_Y < RUNE_LOWER_ROWS) return panel_code(s, x, y, fx, fy);
        return x - bag_x > RUNE_SPLIT ? QZI_BAG_RIGHT : QZI_BAG_LEFT;
    }
    return QZI_OFF;
}

// ---- drawing ------------------------------------------------------------------------

void draw_rune_bag(const qzv_snap* s, int code) {
    const int px = L.px;
    fill(px - RUNE_BAG_X - 1, PANEL_Y - 1, RUNE_BAG_W + 2, RUNE_BAG_H + 2, DARK_BOX);
    ui_blit(ui_pic_file(RUNE_BAG_PICTURE), 0, 0, RUNE_BAG_W, RUNE_BAG_H, px - RUNE_BAG_X, PANEL_Y);
    for (int i = 0; i < SNAP_RUNES; i++) {
        if (!(s->runes_owned[i / 8] & (0x80 >> (i % 8)))) continue;
        const int32_t thing[2] = {RUNE_ITEM + i, 1};
        thing_in(thing, px - RUNE_CELLS_X + RUNE_CELL_W * (i % CELLS_A_ROW),
                 RUNE_CELLS_Y + RUNE_CELL_H * (i / CELLS_A_ROW), RUNE_CELL_W, RUNE_CELL_H);
    }
    const int shelf = s->n_shelf < 0 ? 0 : s->n_shelf > SNAP_SHELF ? SNAP_SHELF : s->n_shelf;
    for (int k = 0; k < shelf; k++) {
        const int64_t id = int64_t(RUNE_ITEM) + s->shelf[k];
        const int32_t thing[2] = {id >= 0 && id < ITEM_SPRITES ? int32_t(id) : -1, 1};
        thing_in(thing, px - SHELF_X + SHELF_CELL_W * k, SHELF_Y, SHELF_CELL_W, RUNE_CELL_H);
    }
    if (code >= QZI_RUNE && code < QZI_RUNE + SNAP_RUNES) {
        const int i = code - QZI_RUNE;
        fill(px - RUNE_CELLS_X + RUNE_CELL_W * (i % CELLS_A_ROW), RUNE_CELLS_Y + RUNE_CELL_H * (i / CELLS_A_ROW),
             RUNE_CELL_W, RUNE_CELL_H, QUANTITY, RUNE_LIT_ALPHA);
    }
}

// Reads the drawn upper part back from the overlay into a capture slot:
// at most 200 rows, nothing outside the overlay (left as 0).
int read_upper(uint32_t* dst, int rows) {
    const ui_surface* o = ui_overlay();
    rows = rows < 0 ? 0 : rows > CAPTURE_ROWS ? CAPTURE_ROWS : rows;
    memset(dst, 0, sizeof(uint32_t) * PANEL_W * CAPTURE_ROWS);
    for (int r = 0; r < rows; r++) {
        const int64_t oy = int64_t(PANEL_Y) + r;
        if (oy >= o->h) break;
        for (int c = 0; c < PANEL_W; c++) {
            const int64_t ox = int64_t(L.px) + c;
            if (ox >= 0 && ox < o->w)
                memcpy(&dst[r * PANEL_W + c], o->pixels + (size_t(oy) * size_t(o->w) + size_t(ox)) * 4, 4);
        }
    }
    return rows;
}

void write_upper(const uint32_t* src, int rows) {
    for (int r = 0; r < rows; r++)
        ui_row(L.px, PANEL_Y + r, reinterpret_cast<const uint8_t*>(src + r * PANEL_W), PANEL_W, 0);
}

// Where the upper part comes from.
enum upper_source { UPPER_STILL, UPPER_LIVE, UPPER_KEPT };

upper_source upper_from(const qzv_snap* s, const uint32_t* live) {
    const bool busy = s->busy != 0;
    if (live && (busy || stable < STABLE_CALLS) && topc_ok) return UPPER_KEPT;
    return live && !busy ? UPPER_LIVE : UPPER_STILL;
}

// Keeps a capture of the drawn upper part; the copy kept for busy calls is
// the one of CACHE_AFTER captures earlier.
void keep_capture() {
    if (topr_n >= CACHE_AFTER) {
        const int kept = int((topr_n - CACHE_AFTER) % CAPTURES);
        memcpy(topc, topr[kept], sizeof topc);
        topc_h = topr_h[kept];
        topc_ok = true;
    }
    topr_n++;
}

// The upper part: the cached copy while the game redraws its panel, else
// the live screen with the still rectangles over it (captured for the
// cache), else the still picture.
void draw_upper(const qzv_snap* s, const ui_picture* still) {
    const uint32_t* live = ui_core_screen();
    const bool busy = s->busy != 0;
    const upper_source from = upper_from(s, live);
    if (busy) stable = 0;
    const int last_row = L.s0 - 1;
    if (from == UPPER_KEPT) {
        write_upper(topc, topc_h);
    } else if (from == UPPER_LIVE) {
        const int rows = L.upper_rows < LIVE_ROWS_MAX ? L.upper_rows : LIVE_ROWS_MAX;
        for (int r = 0; r < rows; r++) {
            const uint32_t* src = live + size_t(TOP_ROW + r) * SCREEN_W + GAME_COL;
            uint8_t rgba[PANEL_W * 4];
            for (int c = 0; c < PANEL_W; c++) {
                rgba[c * 4] = uint8_t(src[c] >> 16);
                rgba[c * 4 + 1] = uint8_t(src[c] >> 8);
                rgba[c * 4 + 2] = uint8_t(src[c]);
                rgba[c * 4 + 3] = 255;
            }
            ui_row(L.px, PANEL_Y + r, rgba, PANEL_W, 0);
        }
        for (const qzv_rect& raw : s->still) {
            const qzv_rect r = clamped(raw);
            const int x0 = r.x0 - 1 > GAME_COL ? r.x0 - 1 : GAME_COL;
            const int x1 = r.x1 + 1 < GAME_COL_LAST ? r.x1 + 1 : GAME_COL_LAST;
            const int y0 = r.y0 - 1 > TOP_ROW ? r.y0 - 1 : TOP_ROW;
            const int y1 = r.y1 + 1 < last_row ? r.y1 + 1 : last_row;
            if (x0 <= x1 && y0 <= y1)
                blit_pic(still, x0, y0, x1 - x0 + 1, y1 - y0 + 1, int64_t(L.px) + x0 - GAME_COL, y0 - ROW_SHIFT);
        }
        const int slot = int(topr_n % CAPTURES);
        topr_h[slot] = read_upper(topr[slot], L.upper_rows);
        keep_capture();
    } else {
        blit_pic(still, GAME_COL, TOP_ROW, PANEL_W, L.upper_rows, L.px, PANEL_Y);
    }
    if (!busy && stable < STABLE_CALLS) stable++;
}

void draw_scroll_bar(int code) {
    if (!L.bar) return;
    fill(L.bar_x - 1, L.bar_y - 1, BAR_W + 2, L.bar_h + 2, DARK_BOX);
    fill(L.bar_x, L.bar_y, BAR_W, L.bar_h, TRACK, TRACK_ALPHA);
    fill(L.bar_x, L.thumb_y, BAR_W, L.thumb_h, code == QZI_SCROLL || bag_drag ? THUMB_LIT : THUMB);
}

void draw_things(const qzv_snap* s) {
    for (int i = 0; i < L.n_entries; i++) {
        const qzi_entry& e = L.entries[i];
        if (e.obj < 0) continue;
        const qzv_obj& o = s->objects[e.obj];
        int32_t thing[2] = {o.thing.id, o.thing.quantity};
        if (thing[0] >= OPEN_BAG_FIRST && thing[0] <= OPEN_BAG_LAST && thing[0] % 2 == 0 && listed_open(s, e.obj))
            thing[0]++;
        thing_in(thing, e.x, e.y, e.w, e.h);
    }
}

// The thing under the pointer for the hit code: an object of an entry or a
// worn thing of a figure slot; null for none.
const qzv_thing* thing_at(const qzv_snap* s, int code, bool* on_figure) {
    *on_figure = false;
    if (code >= QZI_OBJECT && code < QZI_OBJECT + snap_object_count(s)) return &s->objects[code - QZI_OBJECT].thing;
    if (code >= QZI_FIGURE + 1 && code <= QZI_FIGURE + SNAP_FIGURE_SLOTS && s->worn[code].id >= 0) {
        *on_figure = true;
        return &s->worn[code];
    }
    return nullptr;
}

void draw_name_line(const qzv_snap* s, int code, int x, int y) {
    if (s->holding) return;
    bool on_figure;
    if (const qzv_thing* t = thing_at(s, code, &on_figure)) {
        ui_text(UI_FONT_NORMAL, snap_text(t->name).c_str(), L.px + 4, L.name_y, NAME_GOLD.r, NAME_GOLD.g, NAME_GOLD.b);
        return;
    }
    if (code >= QZI_FIGURE + 1 && code <= QZI_FIGURE + SNAP_FIGURE_SLOTS) {
        const char* name = FIGURE_SLOT_NAMES[code - QZI_FIGURE - 1];
        const int lh = ui_font_height(UI_FONT_NORMAL), w = ui_text_width(UI_FONT_NORMAL, name);
        const int bx = x - w - 12, by = y - (lh + 4) / 2;
        ui_parchment(bx, by, w + 4, lh + 4);
        ui_text(UI_FONT_NORMAL, name, bx + 2, by + 2, LABEL_INK.r, LABEL_INK.g, LABEL_INK.b);
    }
}

void draw_switch(int stats) {
    const int x = L.switch_x, y = L.switch_y;
    fill(x, y, 7, 7, SWITCH_BOX);
    fill(x + 1, y + 1, 5, 5, SWITCH_FACE);
    if (stats) fill(x + 2, y + 2, 3, 3, NAME_GOLD);
    ui_text(UI_FONT_SMALL, "SHEET", x + 9, y + 1, NAME_GOLD.r, NAME_GOLD.g, NAME_GOLD.b);
}

void draw(const qzv_snap* s, int code, int x, int y, int stats) {
    const ui_surface* o = ui_overlay();
    const ui_picture* still = ui_pic_file(STILL_PICTURE);
    if (stats) sheet_draw(s, x, y);
    if (s->rune_bag) draw_rune_bag(s, code);
    draw_upper(s, still);
    for (int i = 0; i < L.n_strips; i++) {
        const qzi_strip& st = L.strips[i];
        if (st.kind == 0)
            blit_pic(still, GAME_COL, L.s0, PANEL_W, L.p, L.px, st.y);
        else
            blit_pic(still, GAME_COL, int64_t(L.s0) - SEPARATOR_ABOVE, PANEL_W, SEPARATOR_ROWS, L.px, st.y);
    }
    blit_pic(still, GAME_COL, L.b0, PANEL_W, L.lower_rows, L.px, int64_t(L.bt) + L.bh + LOWER_BELOW);
    draw_scroll_bar(code);
    draw_things(s);
    draw_name_line(s, code, x, y);
    draw_switch(stats);
    // What follows lies over the rest: where it lands is noted.
    ui_writes_watch();
    bool on_figure = false;
    tip_of(s, s->holding ? nullptr : thing_at(s, code, &on_figure), on_figure, x, y);
    if (stats && !s->holding) sheet_tip_k(s, sheet_hot(x, y), x, y);
    // The pointer: only inside the overlay.
    if (x >= 0 && y >= 0 && x < o->w && y < o->h) {
        if (s->holding && s->held_id >= 0) {
            const int32_t held[2] = {s->held_id, s->held_quantity};
            thing_in(held, x - HELD_BOX / 2, y - HELD_BOX / 2, HELD_BOX, HELD_BOX);
        } else {
            ui_cursor(CURSOR, x, y);
        }
    }
    top_box.any = ui_writes_box(&top_box.x0, &top_box.y0, &top_box.x1, &top_box.y1);
}

// The host's block may lie anywhere: read it through an aligned copy
// when it is not aligned for its 32-bit fields.
const qzv_snap* aligned_snap(const qzv_snap* snap) {
    static qzv_snap aligned;
    if (reinterpret_cast<uintptr_t>(snap) % alignof(qzv_snap) != 0) {
        memcpy(&aligned, snap, sizeof aligned);
        return &aligned;
    }
    return snap;
}

// Whether a drawing now would give the picture its key names: not while
// the kept copy of the upper part stands in (it follows earlier calls), nor
// before the live screen has settled.
bool repeatable(const qzv_snap* s) {
    const uint32_t* live = ui_core_screen();
    return !live || (s->busy == 0 && stable >= STABLE_CALLS && upper_from(s, live) == UPPER_LIVE);
}

// What a drawing with the same input does besides its picture: the capture
// of the upper part (the same as the last) and the settling count.
void upper_again(const qzv_snap* s) {
    const bool busy = s->busy != 0;
    if (upper_from(s, ui_core_screen()) == UPPER_LIVE && topr_n > 0) {
        const int last = int((topr_n - 1) % CAPTURES), slot = int(topr_n % CAPTURES);
        memcpy(topr[slot], topr[last], sizeof topr[slot]);
        topr_h[slot] = topr_h[last];
        keep_capture();
    }
    if (!busy && stable < STABLE_CALLS) stable++;
}

// Everything the panel's picture depends on besides the interface's common
// inputs: the snapshot, the pointer, the sheet switch and setting, the
// bag's scroll and drag, where the upper part comes from and the live
// screen's columns it shows.
// The base key leaves the pointer out (with_pointer false): what the
// rest of the picture takes from it is added once it is drawn (base_drawn).
void inventory_key(ui_key& key, const qzv_snap* s, int fw, int fh, int mx, int my, int stats, bool with_pointer = true) {
    key.clear();
    key.add(s, sizeof *s);
    if (with_pointer) {
        key.add(int32_t(mx));
        key.add(int32_t(my));
    }
    for (int v : {fw, fh, stats, bag_top, bag_drag ? 1 : 0, bag_drag_dy, ui_core_sheet_full()}) key.add(int32_t(v));
    const uint32_t* live = ui_core_screen();
    key.add(int32_t(live ? upper_from(s, live) : -1));
    if (live)
        for (int r = TOP_ROW; r < SCREEN_H; r++) key.add(live + size_t(r) * SCREEN_W + GAME_COL, PANEL_W * sizeof(uint32_t));
    ui_key_common(key);
}

// What the rest of the picture took from the pointer: the layout (a drag
// scrolls the bag), the hit code (the lit rune, the scroll bar's thumb,
// the name line), the sheet's lit line or skill, and the pointer itself
// where a figure slot's label is drawn beside it; and the common inputs
// again, as the drawing left them (a picture found again while drawing).
void base_drawn(ui_key& key, const qzv_snap* s, int code, int mx, int my, int stats) {
    ui_key_common(key);
    key.add(&L, sizeof L);
    key.add(int32_t(code));
    const int x = pointer(mx), y = pointer(my);
    key.add(int32_t(stats ? sheet_hot(x, y) : SHEET_HOT_NONE));
    if (code >= QZI_FIGURE + 1 && code <= QZI_FIGURE + SNAP_FIGURE_SLOTS && !s->holding) {
        key.add(int32_t(x));
        key.add(int32_t(y));
    }
}

// The parts' edges: every PART_W columns and PART_H rows of overlay pixels at the scale
// the panel draws at.
void cut_parts(ui_plan& plan, int fw, int fh) {
    static std::vector<int32_t> xs, ys;
    const int s = ui_scale_auto();
    xs.clear();
    ys.clear();
    for (int x = PART_W * s; x < fw; x += PART_W * s) xs.push_back(x);
    for (int y = PART_H * s; y < fh; y += PART_H * s) ys.push_back(y);
    ui_plan_cuts(plan, xs.data(), int(xs.size()), ys.data(), int(ys.size()));
}

}  // namespace

int qzi_draw(uint32_t* frame, int fw, int fh, const qzv_snap* snap, int mx, int my, int stats) {
    if (!frame || fw <= 0 || fh <= 0 || !snap || !ui_overlay()->pixels) return QZI_OFF;
    snap = aligned_snap(snap);
    inventory_key(inv_key, snap, fw, fh, mx, my, stats);
    const bool again = repeatable(snap);
    if (!again) inv_plan.ready = false;
    cut_parts(inv_plan, fw, fh);
    int code = QZI_OFF;
    const bool kept = ui_plan_lay(inv_plan, inv_key, frame, fw, fh, [&](const ui_target& t) {
        inventory_key(base_key, snap, fw, fh, mx, my, stats, false);
        ui_set_scale(0);  // the automatic scale, the overlay cleared
        ui_clear();       // and the text layer's last words
        top_box = frame_box{};
        code = qzi_panel(snap, mx, my, stats, 1, nullptr, nullptr);
        base_drawn(base_key, snap, code, mx, my, stats);
        if (t.plan) {
            // The same rest as the kept picture's: only where the tooltips
            // and the pointer were and are; else the whole picture.
            if (base_kept && base_key == kept_base_key) {
                const frame_box b = joined(kept_top, top_box);
                const ui_plan_box box{b.x0, b.y0, b.x1 + 1, b.y1 + 1};
                ui_plan_redo(*t.plan, &box, b.any ? 1 : 0);
            } else {
                const ui_plan_box whole{0, 0, fw, fh};
                ui_plan_redo(*t.plan, &whole, 1);
            }
            kept_base_key.bytes.swap(base_key.bytes);
            kept_top = top_box;
            base_kept = again;
        } else {
            base_kept = false;
        }
        const ui_surface* o = ui_overlay();
        ui_compose_to(t, UI_COMPOSE_PLAIN, 0, 0, o->w, o->h, 256);
        ui_text_apply_to(t, 256);
    });
    if (kept) {
        // The layout and the hit code as a drawing makes them, and what it
        // does besides its picture.
        code = qzi_panel(snap, mx, my, stats, 0, nullptr, nullptr);
        upper_again(snap);
    }
    return code;
}

int qzi_panel(const qzv_snap* snap, int mx, int my, int stats, int draw_it, float* fx, float* fy) {
    const ui_surface* o = ui_overlay();
    if (!snap || !o->pixels) return QZI_OFF;
    snap = aligned_snap(snap);
    const int x = pointer(mx), y = pointer(my);
    layout(snap, o->w, o->h);
    if (bag_drag && L.bar) {
        const int64_t track = int64_t(L.bar_h) - L.thumb_h;
        const int top =
            track > 0
                ? int(double(bag_rows - bag_vis) * double(int64_t(y) - bag_drag_dy - L.bar_y) / double(track) + 0.5)
                : 0;
        if (top != bag_top) {
            bag_top = top;
            layout(snap, o->w, o->h);
        }
    }
    const int code = hit(snap, x, y, stats, fx, fy);
    if (draw_it) draw(snap, code, x, y, stats);
    return code;
}

int qzi_inv_wheel(int steps) {
    int64_t top = int64_t(bag_top) - steps;
    if (top > int64_t(bag_rows) - bag_vis) top = int64_t(bag_rows) - bag_vis;
    bag_top = top < 0 ? 0 : int(top);
    return bag_top;
}

int qzi_inv_click(int mx, int my, int down) {
    if (!down) {
        const int was = bag_drag ? 1 : 0;
        bag_drag = false;
        return was;
    }
    if (!L.bar) return 0;
    const int x = pointer(mx), y = pointer(my);
    if (!in_box(x, y, int64_t(L.bar_x) - BAR_GRIP_LEFT, L.bar_y, BAR_GRIP_LEFT + BAR_GRIP_RIGHT, L.bar_h)) return 0;
    if (y < L.thumb_y) {
        bag_top -= bag_vis;
    } else if (int64_t(y) >= int64_t(L.thumb_y) + L.thumb_h) {
        bag_top += bag_vis;
    } else {
        bag_drag = true;
        bag_drag_dy = y - L.thumb_y;
    }
    if (bag_top > bag_rows - bag_vis) bag_top = bag_rows - bag_vis;
    if (bag_top < 0) bag_top = 0;
    return 1;
}

const qzi_layout* qzi_last_layout(void) { return &L; }

void qzi_bag_state(int* top, int* rows, int* vis) {
    if (top) *top = bag_top;
    if (rows) *rows = bag_rows;
    if (vis) *vis = bag_vis;
}

void qzi_reset(void) {
    bag_top = bag_rows = bag_vis = 0;
    bag_drag = false;
    bag_drag_dy = 0;
    L = qzi_layout{};
    memset(topr_h, 0, sizeof topr_h);
    topr_n = 0;
    topc_h = 0;
    topc_ok = false;
    stable = 0;
    ui_plan_clear(inv_plan);
    base_kept = false;
    kept_top = top_box = frame_box{};
}
