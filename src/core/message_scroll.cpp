// message_scroll: two pieces of the interface that the viewer core draws
// itself into the interface frame: the message scroll (a parchment strip at
// the bottom centre with the game's last messages, faded in and out by the
// host) and the small options box of the host's menu key (the display-mode
// row and "Return to the game").
//
// Inputs: the host's lines (count x stride bytes, each line ending at its
// NUL or its stride), the fade, the pointer. Bad input: counts and strides
// below 1 take no line, a NaN or tiny fade draws nothing, modes outside 0..3
// are clamped; every drawing is clipped to the overlay and to the frame,
// which may be smaller or larger than the interface after a restart. The
// smooth text's scroll layer is a heap block grown when a scroll needs more
// (a failed allocation leaves the smooth text out of that call) and kept
// until the process ends. Each piece's picture is kept (ui_plan.h) and laid
// again while everything it depends on stays the same.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "panels.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "settings.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_plan.h"

namespace {

constexpr int HUD_ROWS = 270;        // frame rows per scale step of the scroll (the HUD's)
constexpr int SCROLL_LINES = 9;      // most lines shown
constexpr int SCROLL_LINE_MAX = 511; // characters of a line that are drawn
constexpr int SCROLL_BOTTOM = 28;    // the strip ends this many overlay rows above the frame's bottom
constexpr float FADE_NONE = 0.003f;  // at most this: nothing drawn
const char* const WIDTH_REFERENCE = "Thou art on the first level of the Gloam, at its gate";
constexpr ui_rgb INK = {60, 40, 32};
constexpr uint32_t SMOOTH_INK = 0x3C2820;  // the same as 0xRRGGBB

// The options box.
constexpr int BOX_W = 230, BOX_H = 92;
constexpr int ROW_X = 6, ROW_W = 218, ROW0_Y = 31, ROW1_Y = 53;
constexpr int ROW_TEXT_X = 12, ROW_TEXT_DOWN = 3;
constexpr ui_rgb TITLE_BLUE = {16, 40, 116};
constexpr ui_rgb HELP_INK = {88, 62, 48};
const char* const MODE_TEXT[4] = {"Display: ours (full screen, mouse look)",
                                  "Display: the original's (its screen and controls)", "Return to the game",
                                  "Return to the game"};

// The smooth text's layer (0xAABBGGRR, premultiplied as st_draw leaves it).
// Only the box the last text was drawn in (rows of `width` pixels) holds
// anything but 0.
struct scroll_layer {
    uint32_t* px = nullptr;
    size_t capacity = 0;  // pixels
    int width = 0;
    st_box ink;
};
scroll_layer g_layer;

// A cleared layer of w x h pixels; null when it cannot be had.
uint32_t* layer_for(int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    if (n > g_layer.capacity) {
        free(g_layer.px);
        g_layer.px = (uint32_t*)calloc(n, sizeof(uint32_t));
        g_layer.capacity = g_layer.px ? n : 0;
        g_layer.ink = st_box{};
        if (!g_layer.px) return nullptr;
    }
    const st_box& b = g_layer.ink;
    for (int y = b.y0; y <= b.y1 && b.x0 <= b.x1; y++)
        memset(g_layer.px + size_t(y) * size_t(g_layer.width) + size_t(b.x0), 0, size_t(b.x1 - b.x0 + 1) * sizeof(uint32_t));
    g_layer.width = w;
    g_layer.ink = st_box{};
    return g_layer.px;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Line i of the host's table, copied up to its NUL or stride bytes (at most
// SCROLL_LINE_MAX); true when it holds a character other than blanks.
bool take_line(const char* lines, int i, int stride, char* out) {
    const char* p = lines + size_t(i) * size_t(stride);
    bool any = false;
    int n = 0;
    for (int k = 0; k < stride && p[k]; k++) {
        any = any || !blank(p[k]);
        if (n < SCROLL_LINE_MAX) out[n++] = p[k];
    }
    out[n] = 0;
    return any;
}

// Rounds v / s towards minus infinity (s > 0), in 64 bits: the host's
// pointer may be any int, INT_MIN too.
int floor_div(int v, int s) {
    const int64_t w = v, d = s;
    return int(w >= 0 ? w / d : -((-w + d - 1) / d));
}

// Lays the smooth text's layer (rows of lw pixels, nothing outside the
// inked box) over the frame at (x, y) with the fade A: its colours are
// premultiplied, its alpha is the coverage.
void lay_layer(const ui_target& frame, const uint32_t* layer, int lw, const st_box& ink, int64_t x, int64_t y, unsigned A) {
    const int fw = frame.w, fh = frame.h;
    const int64_t j0 = std::max<int64_t>(y < 0 ? -y : 0, ink.y0), j1 = std::min<int64_t>(int64_t(fh) - y, int64_t(ink.y1) + 1);
    const int64_t i0 = std::max<int64_t>(x < 0 ? -x : 0, ink.x0), i1 = std::min<int64_t>(int64_t(fw) - x, int64_t(ink.x1) + 1);
    for (int64_t j = j0; j < j1; j++) {
        const uint32_t* lrow = layer + size_t(j) * size_t(lw);
        uint32_t* frow = frame.px ? frame.px + size_t(y + j) * size_t(fw) : nullptr;
        for (int64_t i = i0; i < i1; i++) {
            // Between the letters the layer is empty: skip it eight pixels at a time.
            while (i + 8 <= i1) {
                uint64_t q[4];
                memcpy(q, lrow + i, sizeof q);
                if ((q[0] | q[1] | q[2] | q[3]) != 0) break;
                i += 8;
            }
            if (i >= i1) break;
            if (lrow[i] == 0) continue;
            const uint32_t l = px_premul_faded(lrow[i], A);
            if ((l >> 24) == 0) continue;
            if (frow) frow[x + i] = px_layer(l, frow[x + i]);
            else ui_plan_layer(*frame.plan, int(x + i), int(y + j), l);
        }
    }
}

// The pictures of the scroll and of the options box as last drawn, with
// their keys.
ui_plan g_log_plan, g_box_plan;
ui_key g_log_key, g_box_key;

// Draws the scroll's n lines (faded by A, with the "^" marker when more)
// and the readout over it.
void draw_log(const ui_target& frame, char (*line)[SCROLL_LINE_MAX + 1], int n, unsigned A, int more) {
    const int fh = frame.h;
    const int s = fh / HUD_ROWS > 1 ? fh / HUD_ROWS : 1;
    ui_set_scale(s);
    const ui_surface* o = ui_overlay();
    const bool smooth = !g_option_set.log_font_original && st_usable();
    const int em = st_game_em(fh);
    const int bitmap_h = ui_font_height(UI_FONT_NORMAL) + 1;  // overlay pixels
    const int advance = st_height(0, em) + s / 2;             // frame pixels
    auto width_of = [&](const char* text) {
        return smooth ? (st_width(0, em, text) + s - 1) / s : ui_text_width(UI_FONT_NORMAL, text);
    };
    int w = width_of(WIDTH_REFERENCE);
    for (int k = 0; k < n; k++) {
        int lw = width_of(line[k]);
        if (lw > w) w = lw;
    }
    w += 4;
    if (w > o->w - 4) w = o->w - 4;
    const int u = smooth ? (n * advance + s - 1) / s : n * bitmap_h;
    const int b = (fh - SCROLL_BOTTOM * s) / s;
    const int x = (o->w - w) / 2, top = b - u - 6;
    ui_parchment(x, top, w, u + 4);
    if (!smooth)
        for (int k = 0; k < n; k++) ui_text(UI_FONT_NORMAL, line[k], x + 2, top + 2 + k * bitmap_h, INK.r, INK.g, INK.b);
    if (more) ui_text(UI_FONT_SMALL, "^", x + w - 6, top + 1, INK.r, INK.g, INK.b);

    // The smooth lines go into a layer of the scroll's size first.
    uint32_t* layer = nullptr;
    const int lw = w * s, lh = (u + 4) * s;
    if (smooth && lw > 0 && lh > 0) {
        layer = layer_for(lw, lh);
        if (layer)
            for (int k = 0; k < n; k++)
                st_draw_to(ui_target{layer, lw, lh}, 2 * s, 2 * s + k * advance, 0, em, line[k], SMOOTH_INK, &g_layer.ink);
    }

    ui_compose_to(frame, UI_COMPOSE_KEEP_TRANSPARENT, x, top, w, b - 2 - top, A);
    ui_text_apply_to(frame, A);
    if (layer) lay_layer(frame, layer, lw, g_layer.ink, int64_t(x) * s, int64_t(top) * s, A);
    // The readout lies under the scroll: drawn again on top, at the scale
    // the HUD drew it at.
    ui_set_scale(0);
    if (hud_readout_on()) hud_readout_draw(frame);
}

// Draws the options box; its row lit flags on0 and on1.
void draw_box(const ui_target& frame, int mode, int sel, bool on0, bool on1) {
    ui_set_scale(0);
    const ui_surface* o = ui_overlay();
    const int x = (o->w - BOX_W) / 2, y = (o->h - BOX_H) / 2;
    const int row_h = ui_font_height(UI_FONT_NORMAL) + 6;
    ui_parchment(x, y, BOX_W, BOX_H);
    ui_text(UI_FONT_BIG, "Options", x + 10, y + 8, TITLE_BLUE.r, TITLE_BLUE.g, TITLE_BLUE.b);
    ui_inset(x + ROW_X, y + ROW0_Y, ROW_W, row_h, sel == 0 || on0);
    ui_text(UI_FONT_NORMAL, MODE_TEXT[mode], x + ROW_TEXT_X, y + ROW0_Y + ROW_TEXT_DOWN, INK.r, INK.g, INK.b);
    ui_inset(x + ROW_X, y + ROW1_Y, ROW_W, row_h, sel == 1 || on1);
    ui_text(UI_FONT_NORMAL, "Return to the game", x + ROW_TEXT_X, y + ROW1_Y + ROW_TEXT_DOWN, INK.r, INK.g, INK.b);
    ui_text(UI_FONT_SMALL, "ENTER OR A CLICK CHOOSES, ESC RETURNS", x + 10, y + 80, HELP_INK.r, HELP_INK.g, HELP_INK.b);
    ui_compose_to(frame, UI_COMPOSE_PLAIN, 0, 0, o->w, o->h, 256);
    ui_text_apply_to(frame, 256);
}

}  // namespace

extern "C" {

QZV_API void qzv_log(const char* lines, int32_t count, int32_t stride, float alpha, int32_t more) {
    hud_set_log_ours(1);
    int32_t fw = 0, fh = 0;
    uint32_t* frame = hud_frame(&fw, &fh);
    if (!core_started() || !frame || fw <= 0 || fh <= 0) return;
    if (!qzv_ui_ready()) return;
    if (!(alpha > FADE_NONE) || count < 1) return;
    if (alpha > 1.0f) alpha = 1.0f;
    const unsigned A = unsigned(alpha * 256.0f);  // 1..256

    // The lines shown: the last SCROLL_LINES that are not blank, oldest first.
    static char shown[SCROLL_LINES][SCROLL_LINE_MAX + 1];
    int n = 0;
    if (lines && stride > 0)
        for (int i = count - 1; i >= 0 && n < SCROLL_LINES; i--)
            if (take_line(lines, i, stride, shown[SCROLL_LINES - 1 - n])) n++;
    if (n == 0) return;
    char (*line)[SCROLL_LINE_MAX + 1] = shown + (SCROLL_LINES - n);

    ui_key& key = g_log_key;
    key.clear();
    for (int v : {fw, fh, n, int(A), more ? 1 : 0, g_option_set.log_font_original ? 1 : 0, hud_readout_on()}) key.add(int32_t(v));
    for (int k = 0; k < n; k++) key.text(line[k], SCROLL_LINE_MAX);
    hud_readout_key(key);
    ui_key_common(key);
    ui_plan_lay(g_log_plan, key, frame, fw, fh, [&](const ui_target& t) { draw_log(t, line, n, A, more); });
}

QZV_API int32_t qzv_menu(int32_t mode, int32_t sel, int32_t mx, int32_t my) {
    int32_t fw = 0, fh = 0;
    uint32_t* frame = hud_frame(&fw, &fh);
    if (!core_started() || !frame || fw <= 0 || fh <= 0) return -1;
    if (!qzv_ui_ready()) return -1;
    mode = mode < 0 ? 0 : mode > 3 ? 3 : mode;
    // The pointer's row, in the layout at the automatic scale.
    const int s = ui_scale_auto();
    const int px = floor_div(mx, s), py = floor_div(my, s);
    const int x = (ui_frame_w() / s - BOX_W) / 2, y = (ui_frame_h() / s - BOX_H) / 2;
    const int row_h = ui_font_height(UI_FONT_NORMAL) + 6;
    // The rows' boxes, inclusive: [x + 6, x + 223] x [y + top, y + top + height - 1].
    auto inside = [&](int row_y) {
        return px >= x + ROW_X && px < x + ROW_X + ROW_W && py >= y + row_y && py < y + row_y + row_h;
    };
    const bool on0 = inside(ROW0_Y), on1 = inside(ROW1_Y);

    // The picture depends on the pointer only through the rows it lights.
    ui_key& key = g_box_key;
    key.clear();
    for (int v : {fw, fh, mode, sel == 0 || on0 ? 1 : 0, sel == 1 || on1 ? 1 : 0}) key.add(int32_t(v));
    ui_key_common(key);
    ui_plan_lay(g_box_plan, key, frame, fw, fh, [&](const ui_target& t) { draw_box(t, mode, sel, on0, on1); });
    return on0 ? 0 : on1 ? 1 : -1;
}

}  // extern "C"
