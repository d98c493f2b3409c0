// panels: parchment, leather, button and inset boxes, the bevelled frame at
// the frame's resolution, the cursor pictures and the tooltip box (see
// panels.h).
//
// Every box is clipped to the overlay (and the frame to the text layer)
// with 64-bit arithmetic before anything is drawn, so the work is bounded
// by the overlay's size whatever the sizes asked for.
#include "panels.h"

#include <cstring>
#include <vector>

#include "ui.h"

namespace {

constexpr ui_rgb PARCHMENT_FILL = {142, 105, 85};
constexpr uint8_t PARCHMENT_ALPHA = 250;
constexpr ui_rgb PARCHMENT_INK = {60, 40, 32};
constexpr ui_rgb PARCHMENT_LIT = {168, 130, 106};
constexpr ui_rgb PARCHMENT_DARK = {97, 69, 52};
constexpr ui_rgb LEATHER_INK = {52, 24, 12};
constexpr ui_rgb LEATHER_LIT = {89, 48, 12};
constexpr ui_rgb LEATHER_DARK = {52, 24, 12};
constexpr ui_rgb INSET_FILL = {125, 89, 69};
constexpr ui_rgb INSET_PRESSED = {156, 120, 98};
constexpr ui_rgb INSET_SHADE = {60, 40, 32};   // top and left
constexpr ui_rgb INSET_LIGHT = {172, 136, 112};  // bottom and right
constexpr ui_rgb TIP_TITLE = {16, 40, 116};
constexpr ui_rgb TIP_RULE = {97, 69, 52};
constexpr ui_rgb TIP_BODY = {60, 40, 32};

const char* const OPTIONS_PICS = "ui\\options";
const char* const CURSOR_PICS = "ui\\cursors";
constexpr int LEATHER_PIC = 3;
constexpr int LEATHER_MIN_W = 30, LEATHER_MIN_H = 104;
constexpr int LEATHER_X = 4, LEATHER_Y = 62, LEATHER_W = 26, LEATHER_H = 42;  // the patch
constexpr int BUTTON_PIC = 24;
constexpr int BUTTON_MIN_W = 31, BUTTON_MIN_H = 14;
constexpr int BUTTON_FALLBACK_H = 14;
constexpr int BUTTON_STRETCH_COL = 15;  // repeated between the ends
constexpr int BUTTON_LEFT = 3, BUTTON_RIGHT = 7;
constexpr int BUTTON_STRETCH_ROW = 4, BUTTON_ROWS_FROM = 5, BUTTON_ROWS_TO = 9;
constexpr unsigned OPAQUE_FROM = 128;
constexpr int TIP_LINE_MAX = 510;
constexpr int64_t COORD_MAX = 0x3FFFFFFF;  // coordinates beyond draw nothing

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int to_coord(int64_t v) { return int(clamp64(v, -COORD_MAX, COORD_MAX)); }

// A span [lo, lo + n) narrowed to [0, limit); false when nothing is left.
bool clip_span(int64_t& lo, int64_t& n, int64_t limit) {
    int64_t hi = lo + n;
    if (lo < 0) lo = 0;
    if (hi > limit) hi = limit;
    n = hi - lo;
    return n > 0;
}

// ui_fill of a box given in 64 bits: only the part inside the overlay.
void fill_box(int64_t x, int64_t y, int64_t w, int64_t h, ui_rgb c, uint8_t alpha) {
    // Clipping first keeps both spans inside the overlay, so the int casts below hold in-range
    // values.
    const ui_surface* o = ui_overlay();
    if (!clip_span(x, w, o->w) || !clip_span(y, h, o->h)) return;
    ui_fill(int(x), int(y), int(w), int(h), c.r, c.g, c.b, alpha);
}

// The one-pixel overlay frame used when there is no text layer.
void overlay_bevel(int64_t x, int64_t y, int64_t w, int64_t h, ui_rgb ink, ui_rgb lit, ui_rgb dark) {
    // The ink ring goes first, then the lit top and left inner lines, then the dark bottom and
    // right ones. Dark is drawn after lit, so the inner top-right and bottom-left pixels end dark.
    fill_box(x, y, w, 1, ink, 255);
    fill_box(x, y + h - 1, w, 1, ink, 255);
    fill_box(x, y, 1, h, ink, 255);
    fill_box(x + w - 1, y, 1, h, ink, 255);
    if (w > 2) fill_box(x + 1, y + 1, w - 2, 1, lit, 255);
    if (h > 2) fill_box(x + 1, y + 1, 1, h - 2, lit, 255);
    if (w > 2) fill_box(x + 1, y + h - 2, w - 2, 1, dark, 255);
    if (h > 2) fill_box(x + w - 2, y + 1, 1, h - 2, dark, 255);
}

// One band [x0, x1) x [y0, y1) of the text layer in an opaque colour.
void text_band(int64_t x0, int64_t y0, int64_t x1, int64_t y1, ui_rgb c) {
    // The band is clamped to the frame. It draws nothing without a text layer or when a side is
    // empty. The colour is packed with R in the low byte and alpha 255, and the dirty call gets
    // the last column and row drawn, x1 - 1 and y1 - 1.
    uint32_t* t = ui_text_layer();
    const int64_t fw = ui_frame_w(), fh = ui_frame_h();
    x0 = clamp64(x0, 0, fw);
    x1 = clamp64(x1, 0, fw);
    y0 = clamp64(y0, 0, fh);
    y1 = clamp64(y1, 0, fh);
    if (!t || x1 <= x0 || y1 <= y0) return;
    const uint32_t px = c.r | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16) | 0xFF000000u;
    for (int64_t y = y0; y < y1; y++) {
        uint32_t* row = t + size_t(y) * size_t(fw);
        for (int64_t x = x0; x < x1; x++) row[x] = px;
    }
    ui_text_dirty(int(x0), int(y0), int(x1 - 1), int(y1 - 1));
}

}  // namespace

// The box is in overlay units and is scaled by the overlay scale s (at least 1). The ink edge is d
// = (s + 1) / 2 frame pixels wide and the lit or dark band takes the remaining e = s - d. Example:
// s = 3, x = 10, w = 5 gives X0 = 30 and X1 = 45, ink columns 30-31 and 43-44, lit column 32. At s
// = 1, e = 0, so only the ink edge is drawn.
void frame_half(int x, int y, int w, int h, ui_rgb ink, ui_rgb lit, ui_rgb dark) {
    if (!ui_text_layer() || w <= 0 || h <= 0) return;
    const int64_t s = ui_overlay()->scale < 1 ? 1 : ui_overlay()->scale;
    const int64_t d = (s + 1) / 2, e = s - d;
    const int64_t X0 = int64_t(x) * s, X1 = X0 + int64_t(w) * s;
    const int64_t Y0 = int64_t(y) * s, Y1 = Y0 + int64_t(h) * s;
    text_band(X0, Y0, X1, Y0 + d, ink);
    text_band(X0, Y1 - d, X1, Y1, ink);
    text_band(X0, Y0, X0 + d, Y1, ink);
    text_band(X1 - d, Y0, X1, Y1, ink);
    if (e > 0) {
        text_band(X0 + d, Y0 + d, X1 - d, Y0 + s, lit);
        text_band(X0 + d, Y0 + d, X0 + s, Y1 - d, lit);
        text_band(X0 + d, Y1 - s, X1 - d, Y1 - d, dark);
        text_band(X1 - s, Y0 + d, X1 - d, Y1 - d, dark);
    }
}

// The fill goes on the overlay at alpha 250. The edge goes on the text layer when there is one,
// else it is a one-pixel overlay bevel.
void ui_parchment(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    fill_box(x, y, w, h, PARCHMENT_FILL, PARCHMENT_ALPHA);
    if (ui_text_layer())
        frame_half(x, y, w, h, PARCHMENT_INK, PARCHMENT_LIT, PARCHMENT_DARK);
    else
        overlay_bevel(x, y, w, h, PARCHMENT_INK, PARCHMENT_LIT, PARCHMENT_DARK);
}

// The picture is checked before the size, so a missing or small picture falls back to parchment
// even for an empty box. The minimum 30 x 104 equals LEATHER_X + LEATHER_W by LEATHER_Y +
// LEATHER_H, so every tile read stays inside the picture.
void ui_leather(int x, int y, int w, int h) {
    const ui_picture* pic = ui_pic(OPTIONS_PICS, LEATHER_PIC);
    if (!pic || !pic->rgba || pic->height < LEATHER_MIN_H || pic->width < LEATHER_MIN_W) {
        ui_parchment(x, y, w, h);
        return;
    }
    if (w <= 0 || h <= 0) return;
    const ui_surface* o = ui_overlay();
    int64_t cx = x, cw = w, ry = y, rh = h;
    if (clip_span(cx, cw, o->w) && clip_span(ry, rh, o->h)) {
        std::vector<uint8_t> row(size_t(cw) * 4);
        for (int64_t yy = ry; yy < ry + rh; yy++) {
            // Offsets count from the unclipped corner (x, y), so clipping never shifts the
            // pattern. Clipping only raises the start, so r and the column offset are never
            // negative before the modulo.
            const int64_t r = yy - y;
            const uint8_t* src_row = pic->rgba + size_t(LEATHER_Y + r % LEATHER_H) * size_t(pic->width) * 4;
            for (int64_t xx = cx; xx < cx + cw; xx++)
                memcpy(&row[size_t(xx - cx) * 4], src_row + size_t(LEATHER_X + (xx - x) % LEATHER_W) * 4, 4);
            ui_row(int(cx), int(yy), row.data(), int(cw), 0);
        }
    }
    if (ui_text_layer()) {
        frame_half(x, y, w, h, LEATHER_INK, LEATHER_LIT, LEATHER_DARK);
    } else {
        // Without a text layer there is an ink ring and one lit line under the top edge, but no
        // dark line.
        fill_box(x, y, w, 1, LEATHER_INK, 255);
        fill_box(x, int64_t(y) + h - 1, w, 1, LEATHER_INK, 255);
        fill_box(x, int64_t(y) + 1, w, 1, LEATHER_LIT, 255);
        fill_box(x, y, 1, h, LEATHER_INK, 255);
        fill_box(int64_t(x) + w - 1, y, 1, h, LEATHER_INK, 255);
    }
}

// The interior is filled only when the box is at least 3 x 3. The light edges are drawn after the
// shade, so the top-right and bottom-left corner pixels take the light colour.
void ui_inset(int x, int y, int w, int h, int pressed) {
    if (w <= 0 || h <= 0) return;
    if (w >= 3 && h >= 3) fill_box(int64_t(x) + 1, int64_t(y) + 1, w - 2, h - 2, pressed ? INSET_PRESSED : INSET_FILL, 255);
    fill_box(x, y, w, 1, INSET_SHADE, 255);
    fill_box(x, y, 1, h, INSET_SHADE, 255);
    fill_box(x, int64_t(y) + h - 1, w, 1, INSET_LIGHT, 255);
    fill_box(int64_t(x) + w - 1, y, 1, h, INSET_LIGHT, 255);
}

// A nonzero state picks picture BUTTON_PIC + 1, and the fallback inset is then drawn pressed. The
// button is always as tall as its picture, whatever w is.
void ui_button(int x, int y, int w, int state) {
    const int lit = state ? 1 : 0;
    const ui_picture* pic = ui_pic(OPTIONS_PICS, BUTTON_PIC + lit);
    if (!pic || !pic->rgba || pic->width < BUTTON_MIN_W || pic->height < BUTTON_MIN_H) {
        ui_inset(x, y, w, BUTTON_FALLBACK_H, lit);
        return;
    }
    if (w <= 0) return;
    const ui_surface* o = ui_overlay();
    int64_t cx = x, cw = w, ry = y, rh = pic->height;
    if (!clip_span(cx, cw, o->w) || !clip_span(ry, rh, o->h)) return;
    const int64_t pw = pic->width;
    std::vector<uint8_t> row(size_t(cw) * 4);
    for (int64_t yy = ry; yy < ry + rh; yy++) {
        const int64_t i = yy - y;
        // Picture rows 5 to 9 all repeat row 4.
        const int64_t src_y = i >= BUTTON_ROWS_FROM && i <= BUTTON_ROWS_TO ? BUTTON_STRETCH_ROW : i;
        const uint8_t* src_row = pic->rgba + size_t(src_y) * size_t(pw) * 4;
        for (int64_t xx = cx; xx < cx + cw; xx++) {
            const int64_t j = xx - x;
            // The left three columns, column 15 stretched, the last seven.
            const int64_t src_x = j < BUTTON_LEFT ? j : j < int64_t(w) - BUTTON_RIGHT ? BUTTON_STRETCH_COL : j + pw - w;
            memcpy(&row[size_t(xx - cx) * 4], src_row + size_t(src_x) * 4, 4);
        }
        ui_row(int(cx), int(yy), row.data(), int(cw), OPAQUE_FROM);
    }
}

// l = 3r + 6g + b, so values under 1000 are left as they are. l is then at least 1000, so l / 10
// is never zero.
void ui_ink(uint8_t* r, uint8_t* g, uint8_t* b) {
    if (!r || !g || !b) return;
    const int l = 3 * *r + 6 * *g + *b;
    if (l < 1000) return;
    const int hi = *r > *g ? (*r > *b ? *r : *b) : (*g > *b ? *g : *b);
    const int lo = *r < *g ? (*r < *b ? *r : *b) : (*g < *b ? *g : *b);
    if (hi - lo >= 40) {
        // Coloured inks are scaled so l lands near 550. Example: (200, 120, 40) has l = 1360 and k
        // = 103, giving (80, 48, 16) with l = 544.
        const int k = 14080 / (l / 10);
        *r = uint8_t(*r * k / 256);
        *g = uint8_t(*g * k / 256);
        *b = uint8_t(*b * k / 256);
    } else {
        // Near-grey inks, with a spread under 40, become one of two fixed browns, the darker for l
        // of 2000 or more.
        const ui_rgb c = l < 2000 ? ui_rgb{88, 62, 48} : ui_rgb{60, 40, 32};
        *r = c.r;
        *g = c.g;
        *b = c.b;
    }
}

void ui_cursor(int n, int x, int y) {
    const ui_picture* pic = ui_pic(CURSOR_PICS, n);
    if (!pic || !pic->rgba) return;
    // The hot spot is the picture's centre, except (7, 7) for cursor 0 and (5, 5) for cursor 10.
    int hx = pic->width / 2, hy = pic->height / 2;
    if (n == 0) hx = hy = 7;
    if (n == 10) hx = hy = 5;
    const int64_t left = int64_t(x) - hx, top = int64_t(y) - hy;
    const ui_surface* o = ui_overlay();
    // The test is done in 64 bits, so a far-off pointer draws nothing rather than overflowing.
    if (left >= o->w || top >= o->h || left + pic->width <= 0 || top + pic->height <= 0) return;
    ui_draw(pic, int(left), int(top), 1);
}

void ui_tip(int x, int y, const char* title, const char* body, int max_w) {
    if (!body) body = "";
    const bool has_title = title && *title;
    const int lh = ui_font_height(UI_FONT_NORMAL);
    int widest = has_title ? ui_text_width(UI_FONT_NORMAL, title) : 0;
    char line[TIP_LINE_MAX + 1];
    // Each body line is measured cut to 510 characters. The widest line, or the title if wider,
    // sets the box width, which is capped by max_w and never negative.
    for (const char* p = body;;) {
        size_t n = strcspn(p, "\n");
        size_t k = n < size_t(TIP_LINE_MAX) ? n : size_t(TIP_LINE_MAX);
        memcpy(line, p, k);
        line[k] = 0;
        const int lw = ui_text_width(UI_FONT_NORMAL, line);
        if (lw > widest) widest = lw;
        if (!p[n]) break;
        p += n + 1;
    }
    int tw = max_w < widest ? max_w : widest;
    if (tw < 0) tw = 0;
    // The same wrap call with its last argument 0 supplies the body height.
    const int64_t bh = ui_text_wrap(UI_FONT_NORMAL, body, 0, 0, tw, 0, 0, 0, 0);
    const int64_t H = bh + 4 + (has_title ? lh + 3 : 0);
    const ui_surface* o = ui_overlay();
    int64_t bx = int64_t(x) + 14;
    // The box sits 14 right of the pointer, unless its right edge would pass o->w - 2; then it
    // moves left of the pointer, but not past 2. Example: o->w = 320, x = 300, tw = 100 gives 418
    // > 318, so bx = 188.
    if (int64_t(x) + tw + 18 > int64_t(o->w) - 2) bx = clamp64(int64_t(x) - tw - 12, 2, INT64_MAX);
    int64_t by = int64_t(y) + 6;
    // The box sits 6 below the pointer, or is raised to end 2 above the bottom, but not above 2.
    if (int64_t(y) + 6 + H > int64_t(o->h) - 2) by = clamp64(int64_t(o->h) - 2 - H, 2, INT64_MAX);
    bx = to_coord(bx);
    by = to_coord(by);
    ui_parchment(int(bx), int(by), tw + 4, int(clamp64(H, 0, COORD_MAX)));
    const int tx = int(bx) + 2;
    int64_t ty = by + 2;
    if (has_title) {
        ui_text(UI_FONT_NORMAL, title, tx, int(ty), TIP_TITLE.r, TIP_TITLE.g, TIP_TITLE.b);
        fill_box(tx, by + lh + 3, tw, 1, TIP_RULE, 255);
        ty += lh + 3;
    }
    // Justify is on only for the body and is turned back off at once.
    ui_set_justify(1);
    ui_text_wrap(UI_FONT_NORMAL, body, tx, to_coord(ty), tw, TIP_BODY.r, TIP_BODY.g, TIP_BODY.b, 1);
    ui_set_justify(0);
}
