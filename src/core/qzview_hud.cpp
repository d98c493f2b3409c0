// qzview_hud: the HUD and the interface frame. The host still runs the
// game's 320 x 200 screen; qzv_hud copies its compass, flasks, top piece,
// fight gem, message lines and weapon view into the frame, scaled up with
// their background colours removed, and draws the rune shelf, the active
// spells, the held object or a cursor and the readout texts. qzv_compose
// scales the host's own picture into the same frame.
//
// Inputs: the game screen (exactly 320 x 200), the HUD values the host
// sets, interface pictures under the data folder. Every copy and picture
// is clipped to the frame whatever its position or the frame's size.
// The frame is a heap block owned here, valid until the next qzv_hud or
// qzv_compose changes its size.
#include "qzview_hud.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "game_files.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "settings.h"
#include "smoothtext.h"
#include "startup_platform.h"
#include "ui.h"
#include "ui_plan.h"

namespace {

constexpr int SCREEN_W = 320;
constexpr int SCREEN_H = 200;
constexpr int HUD_TEXT_MAX = 96;
constexpr int RUNE_NONE = 24;
constexpr int RUNE_LAST = 23;
constexpr int SPELL_LAST = 20;
constexpr int RUNE_PICTURE_BASE = 232;
constexpr int HUD_ROWS = 270;       // frame rows per HUD scale step
constexpr int WEAPON_ROWS = 113;    // frame rows per weapon-view scale step
constexpr int BORDER_COLOURS = 96;
constexpr int COUNTED_COLOURS = 64;
constexpr int INVENTORY_QUIET_FRAMES = 3;
constexpr int SMALL_CROSS_MIN = 14;  // cursor 0 larger than this makes the small cross
constexpr int SMALL_CROSS_ARM = 7;
constexpr unsigned PIC_SOLID_ALPHA = 128;
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr uint32_t CROSS_CENTRE = 0xFF10C7FFu;
constexpr uint32_t CROSSHAIR_DARK = 0xC0000000u;
constexpr uint32_t CROSSHAIR_LIGHT = 0xFFD8E0E8u;
constexpr int READOUT_ROWS = 70;
constexpr int READOUT_RIGHT = 36;
constexpr int READOUT_UP = 64;
constexpr int HINT_UP = 54;
constexpr uint32_t HINT_COLOUR = 0xECECF2;
constexpr int MAGIC_TEST_VALUES = 6;

// Up to `max` decimal integers "a,b,c..." from the start of `text`, each
// clamped to int's range; the count read, which stops at the first that
// is missing (as "%d,%d,..." would, without its overflow).
int read_int_list(const char* text, int32_t* out, int max) {
    int n = 0;
    for (const char* p = text; n < max; p++) {
        char* end = nullptr;
        long long v = strtoll(p, &end, 10);
        if (end == p) break;
        out[n++] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
        if (*end != ',') break;
        p = end;
    }
    return n;
}

uint32_t* ui_buf;
int32_t ui_w, ui_h;
uint32_t g_screen[SCREEN_W * SCREEN_H];
bool g_screen_ok;

// The values the host sets for the HUD, and the HUD's own bookkeeping.
struct hud_values {
    uint8_t runes[3] = {RUNE_NONE, RUNE_NONE, RUNE_NONE};  // rune numbers 0..23
    uint8_t spells[3] = {255, 255, 255};                   // spell pictures 0..20
    int held = -1;                                         // the object on the cursor
    int fight = 0;
    char readout[HUD_TEXT_MAX] = "";
    char hint[HUD_TEXT_MAX] = "";
    int cursor = 0;  // the cursor picture; negative draws none
    int32_t vit[HUD_VITALS] = {};         // the host's five vitals (read by the character sheet)
    uint32_t frames = 0;                  // qzv_hud calls
    uint32_t inv_frame = uint32_t(-100);  // the frame the inventory was last drawn in
    int readout_on = 0;                   // the readout was drawn into this frame (qzv_compose clears it)
    int log_ours = 0;                     // the host shows the library's message scroll
};
hud_values g_hud;

// The interface as qzv_ui_ready last started it.
struct ui_started {
    bool ok = false;
    int w = 0, h = 0;
    char data[CORE_PATH_MAX] = "";
};
ui_started g_ui_start;

// Column table of qzv_compose, kept between calls.
struct compose_columns {
    int32_t* cols = nullptr;
    int32_t n = 0, src_w = 0, x0 = 0, x1 = 0;
};
compose_columns g_compose;

uint32_t to_frame(uint32_t c, uint32_t alpha) {
    return (c & 0xFF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16) | (alpha << 24);
}

uint32_t rgba_to_frame(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | OPAQUE_BLACK;
}

void put(int64_t x, int64_t y, uint32_t v) {
    if (x >= 0 && y >= 0 && x < ui_w && y < ui_h) ui_buf[size_t(y) * size_t(ui_w) + size_t(x)] = v;
}

// Fills a rectangle [x0, x1) x [y0, y1), clipped to the frame.
void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t v) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > ui_w) x1 = ui_w;
    if (y1 > ui_h) y1 = ui_h;
    for (int64_t y = y0; y < y1; y++)
        for (int64_t x = x0; x < x1; x++) ui_buf[size_t(y) * size_t(ui_w) + size_t(x)] = v;
}

struct colour_list {
    uint32_t c[BORDER_COLOURS];
    int n = 0;
    bool has(uint32_t v) const {
        for (int i = 0; i < n; i++)
            if (c[i] == v) return true;
        return false;
    }
    void add(uint32_t v) {
        if (n < BORDER_COLOURS && !has(v)) c[n++] = v;
    }
};

uint32_t screen_at(int x, int y) { return g_screen[y * SCREEN_W + x] & 0xFFFFFFu; }

colour_list border_colours(int sx, int sy, int w, int h) {
    colour_list l;
    for (int x = sx; x < sx + w; x++) {
        l.add(screen_at(x, sy));
        l.add(screen_at(x, sy + h - 1));
    }
    for (int y = sy; y < sy + h; y++) {
        l.add(screen_at(sx, y));
        l.add(screen_at(sx + w - 1, y));
    }
    return l;
}

// A rectangle of the game screen into the frame at (dx, dy), f times larger,
// background colours left out; with `ink` every other pixel takes that
// frame colour instead of its own.
void copy_piece(int sx, int sy, int w, int h, int64_t dx, int64_t dy, int f, const colour_list& bg, const uint32_t* ink = nullptr) {
    // Each source pixel is looked up once: its frame colour, or 0 to skip.
    static uint32_t src[SCREEN_W * SCREEN_H];
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = screen_at(sx + x, sy + y);
            src[y * w + x] = bg.has(c) ? 0 : ink ? *ink : to_frame(c, 0xFF);
        }
    for (int y = 0; y < h; y++) {
        int64_t r0 = dy + int64_t(y) * f, r1 = r0 + f;
        if (r0 < 0) r0 = 0;
        if (r1 > ui_h) r1 = ui_h;
        for (int64_t r = r0; r < r1; r++) {
            uint32_t* row = ui_buf + size_t(r) * size_t(ui_w);
            for (int x = 0; x < w; x++) {
                uint32_t v = src[y * w + x];
                if (!v) continue;
                int64_t c0 = dx + int64_t(x) * f, c1 = c0 + f;
                if (c0 < 0) c0 = 0;
                if (c1 > ui_w) c1 = ui_w;
                for (int64_t c = c0; c < c1; c++) row[c] = v;
            }
        }
    }
}

// The most frequent colour of a screen area (rows and columns stepped),
// counting the first 64 distinct colours; ties keep the first found.
uint32_t most_frequent(int x0, int x1, int y0, int y1, int step) {
    uint32_t col[COUNTED_COLOURS];
    int cnt[COUNTED_COLOURS];
    int n = 0;
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step) {
            uint32_t c = screen_at(x, y);
            int i = 0;
            while (i < n && col[i] != c) i++;
            if (i < n) cnt[i]++;
            else if (n < COUNTED_COLOURS) {
                col[n] = c;
                cnt[n++] = 1;
            }
        }
    int best = 0;
    for (int i = 1; i < n; i++)
        if (cnt[i] > cnt[best]) best = i;
    return n ? col[best] : 0;
}

// A picture nearest-scaled by f at (x, y); pixels of alpha 128 or more, opaque.
void draw_picture(const ui_picture* pic, int64_t x, int64_t y, int64_t f) {
    if (!pic || !pic->rgba || f < 1) return;
    int64_t tw = pic->width * f, th = pic->height * f;
    int64_t j0 = x < 0 ? -x : 0, i0 = y < 0 ? -y : 0;
    int64_t j1 = tw < ui_w - x ? tw : ui_w - x, i1 = th < ui_h - y ? th : ui_h - y;
    for (int64_t i = i0; i < i1; i++) {
        const uint8_t* srow = pic->rgba + size_t(i / f) * size_t(pic->width) * 4;
        uint32_t* row = ui_buf + size_t(y + i) * size_t(ui_w);
        for (int64_t j = j0; j < j1; j++) {
            const uint8_t* s = srow + size_t(j / f) * 4;
            if (s[3] >= PIC_SOLID_ALPHA) row[x + j] = rgba_to_frame(s);
        }
    }
}

void plain_crosshair(int f) {
    int64_t cx = ui_w / 2, cy = ui_h / 2;
    int a = 3 * f, t = f > 2 ? f : 2;
    int dark = (t & ~1) + 3, light = 2 * (t / 2) + 1;
    fill(cx - dark / 2, cy - a - 1, cx - dark / 2 + dark, cy + a + 2, CROSSHAIR_DARK);
    fill(cx - a - 1, cy - dark / 2, cx + a + 2, cy - dark / 2 + dark, CROSSHAIR_DARK);
    fill(cx - light / 2, cy - a, cx - light / 2 + light, cy + a + 1, CROSSHAIR_LIGHT);
    fill(cx - a, cy - light / 2, cx + a + 1, cy - light / 2 + light, CROSSHAIR_LIGHT);
}

// The small cross built from cursor picture 0's row and column 7.
void small_cross(const ui_picture* pic, int f) {
    int64_t cx = ui_w / 2, cy = ui_h / 2;
    for (int arm = 0; arm < 2; arm++)
        for (int v = 0; v <= 2 * SMALL_CROSS_ARM; v++) {
            if (v == SMALL_CROSS_ARM) continue;
            int px = arm == 0 ? v : SMALL_CROSS_ARM, py = arm == 0 ? SMALL_CROSS_ARM : v;
            const uint8_t* s = pic->rgba + (size_t(py) * size_t(pic->width) + size_t(px)) * 4;
            if (s[3] < PIC_SOLID_ALPHA) continue;
            uint32_t c = rgba_to_frame(s);
            const uint32_t across[4] = {OPAQUE_BLACK, c, c, OPAQUE_BLACK};
            for (int k = 0; k < f; k++) {
                int64_t along = -SMALL_CROSS_ARM * f - f / 2 + int64_t(v) * f + k;
                for (int o = -2; o <= 1; o++) {
                    if (arm == 0) put(cx + along, cy + o, across[o + 2]);
                    else put(cx + o, cy + along, across[o + 2]);
                }
            }
        }
    fill(cx - 1, cy - 1, cx + 2, cy + 2, OPAQUE_BLACK);
    put(cx, cy, CROSS_CENTRE);
}

void copy_text(char* dst, const char* src) { qzb_str_copy(dst, HUD_TEXT_MAX, src ? src : ""); }

}  // namespace

// ---- the frame ---------------------------------------------------------------------

void hud_frame_size(int32_t* w, int32_t* h) {
    int ww = 0, hh = 0, scale = 0;
    if (core_started()) render_ui_size(&ww, &hh, &scale);
    if (w) *w = ww;
    if (h) *h = hh;
}

uint32_t* hud_frame(int32_t* w, int32_t* h) {
    if (w) *w = ui_w;
    if (h) *h = ui_h;
    return ui_buf;
}

uint32_t* hud_frame_ensure(int32_t* w, int32_t* h) {
    int32_t W = 0, H = 0;
    hud_frame_size(&W, &H);
    if (W <= 0 || H <= 0) return nullptr;
    if (!ui_buf || W != ui_w || H != ui_h) {
        free(ui_buf);
        ui_buf = (uint32_t*)malloc(size_t(W) * size_t(H) * 4);
        if (!ui_buf) {
            ui_w = ui_h = 0;
            return nullptr;
        }
        ui_w = W;
        ui_h = H;
    }
    if (w) *w = ui_w;
    if (h) *h = ui_h;
    return ui_buf;
}

void hud_note_inventory(void) { g_hud.inv_frame = g_hud.frames; }
void hud_set_log_ours(int on) { g_hud.log_ours = on != 0; }
int hud_readout_on(void) { return g_hud.readout_on; }

const int32_t* hud_vitals(void) { return g_hud.vit; }

void hud_reset(void) {
    free(ui_buf);
    ui_buf = nullptr;
    ui_w = ui_h = 0;
    free(g_compose.cols);
    g_compose = compose_columns();
    g_screen_ok = false;
    g_hud = hud_values();
    g_ui_start = ui_started();
}

// ---- internal routines ----------------------------------------------------------------

const uint32_t* qzv_screen(void) { return g_screen_ok ? g_screen : nullptr; }

int qzv_game_file(const char* name, uint8_t* buf, int len) {
    const char* game = core_game_dir();
    if (!name || !buf || len <= 0 || !game[0]) return 0;
    char path[CORE_PATH_MAX];
    if (!fmt_path(path, sizeof path, "%s\\%s", game, name)) return 0;
    uint64_t size = 0;
    FILE* f = game_file_open(path, &size);
    if (!f) return 0;
    size_t n = fread(buf, 1, size_t(len), f);
    fclose(f);
    return int(n);
}

int qzv_ui_ready(void) {
    int w = core_out_w(), h = core_out_h();
    const char* data = core_data_dir();
    if (w <= 0 || h <= 0) {
        // Before the first start there is no output size: keep the size the
        // interface has, or start at the game's screen size until one is known.
        w = g_ui_start.ok ? g_ui_start.w : SCREEN_W;
        h = g_ui_start.ok ? g_ui_start.h : SCREEN_H;
    }
    if (g_ui_start.ok && w == g_ui_start.w && h == g_ui_start.h && strcmp(data, g_ui_start.data) == 0) return 1;
    g_ui_start.ok = ui_start(data, w, h) != 0;
    if (g_ui_start.ok) {
        g_ui_start.w = w;
        g_ui_start.h = h;
        qzb_str_copy(g_ui_start.data, sizeof g_ui_start.data, data);
    }
    return g_ui_start.ok;
}

namespace {
int conv_font_original() { return g_option_set.qzv_conv_font_original; }
int sheet_full() { return g_option_set.qzv_sheet_full; }
const ui_core_hooks CORE_ROUTINES = {qzv_ui_ready, qzv_screen, qzv_game_file, conv_font_original, sheet_full};
}  // namespace

void hud_attach_interface(void) { ui_set_core_hooks(&CORE_ROUTINES); }

// ---- readout ---------------------------------------------------------------------------

void hud_readout_draw(const ui_target& frame) {
    const int W = frame.w, H = frame.h;
    if ((!frame.px && !frame.plan) || W <= 0 || H <= 0) return;
    if ((!g_hud.readout[0] && !g_hud.hint[0]) || !g_ui_start.ok) return;
    ui_surface* O = ui_overlay();
    int ow = O->w, oh = O->h, s = O->scale < 1 ? 1 : O->scale;
    bool smooth_hint = g_hud.hint[0] && st_usable();
    ui_clear();
    if (g_hud.readout[0]) {
        int font = ui_font();
        int x = ow - READOUT_RIGHT - ui_text_width(font, g_hud.readout);
        ui_text(font, g_hud.readout, x, oh - READOUT_UP, 255, 230, 160);
    }
    if (g_hud.hint[0] && !smooth_hint) {
        // No smooth face: the hint goes in the bitmap font so it stays visible.
        int x = ow - READOUT_RIGHT - ui_text_width(UI_FONT_NORMAL, g_hud.hint);
        ui_text(UI_FONT_NORMAL, g_hud.hint, x, oh - HINT_UP, 0xEC, 0xEC, 0xF2);
    }
    int top = oh - READOUT_ROWS < 0 ? 0 : oh - READOUT_ROWS;
    ui_compose_to(frame, UI_COMPOSE_PLAIN, 0, top, ow, oh - top, 256);
    ui_text_apply_to(frame, 256);
    if (smooth_hint) {
        int em = st_game_em(H);
        int x = (ow - READOUT_RIGHT) * s - st_width(0, em, g_hud.hint);
        int y = (oh - HINT_UP) * s;
        int r = s > 2 ? 2 : 1;
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++)
                if (dx || dy) st_draw_to(frame, x + dx, y + dy, 0, em, g_hud.hint, 0);
        st_draw_to(frame, x, y, 0, em, g_hud.hint, HINT_COLOUR);
    }
}

void hud_readout_key(ui_key& key) {
    key.text(g_hud.readout, sizeof g_hud.readout);
    key.text(g_hud.hint, sizeof g_hud.hint);
    key.add(uint8_t(g_ui_start.ok ? 1 : 0));
}

// ---- exports ----------------------------------------------------------------------------

uint32_t* qzv_hud(const uint32_t* screen, int32_t w, int32_t h) {
    if (!screen || w != SCREEN_W || h != SCREEN_H || !core_started()) return nullptr;
    memcpy(g_screen, screen, sizeof g_screen);
    g_screen_ok = true;
    if (!hud_frame_ensure(nullptr, nullptr)) return nullptr;
    memset(ui_buf, 0, size_t(ui_w) * size_t(ui_h) * 4);
    const int W = ui_w, H = ui_h;
    const int f = H / HUD_ROWS > 1 ? H / HUD_ROWS : 1;

    copy_piece(112, 131, 56, 24, W / 2 - 28 * f, H - 28 * f, f, border_colours(112, 131, 56, 24));
    copy_piece(248, 125, 24, 36, 4 * f, H - 40 * f, f, border_colours(248, 125, 24, 36));
    copy_piece(284, 125, 24, 36, W - 28 * f, H - 40 * f, f, border_colours(284, 125, 24, 36));
    colour_list top;
    top.add(0x000000);
    top.add(0x000004);
    copy_piece(127, 0, 23, 18, W / 2 - 12 * f, 4 * f, f, top);

    bool ready = qzv_ui_ready() != 0;
    if (ready) {
        for (int i = 0; i < 3; i++)
            if (g_hud.runes[i] <= RUNE_LAST)
                draw_picture(ui_pic("sprites\\objects", RUNE_PICTURE_BASE + g_hud.runes[i]),
                             W / 2 + 32 * f + 15 * f * i, H - 26 * f, f);
        static const int SPELL_SLOT[3] = {86, 69, 52};
        int64_t x = W / 2 - 32 * f - (g_hud.fight ? 35 * f : 0);
        for (int i = 0; i < 3; i++)
            if (g_hud.spells[i] <= SPELL_LAST)
                draw_picture(ui_pic("ui\\spells", g_hud.spells[i]), x + int64_t(f) * (SPELL_SLOT[i] - 102), H - 28 * f,
                             f);
    }
    if (g_hud.fight) copy_piece(4, 139, 31, 12, W / 2 - 63 * f, H - 22 * f, f, border_colours(4, 139, 31, 12));
    if (!g_hud.log_ours) {
        uint32_t e = most_frequent(16, 303, 169, 199, 1);
        colour_list paper;
        paper.add(e);
        uint32_t ink = to_frame(e, 0xFF);
        copy_piece(14, 169, 290, 28, W / 2 - 145 * f, H - 60 * f, f, paper, &ink);
    }
    if (g_hud.fight) {
        uint32_t bg = most_frequent(64, 210, 70, 126, 2);
        int c = H / WEAPON_ROWS > 1 ? H / WEAPON_ROWS : 1;
        for (int row = 70; row <= 127; row++)
            for (int col = 64; col <= 211; col++) {
                if (row <= 85 && col >= 129 && col <= 147) continue;
                uint32_t v = screen_at(col, row);
                if (v == bg) continue;
                int64_t bx = W / 2 + int64_t(col - 138) * c, by = H + int64_t(row - 128) * c;
                fill(bx, by, bx + c, by + c, to_frame(v, 0xFF));
            }
    }
    g_hud.frames++;
    g_hud.readout_on = 0;
    if (g_hud.frames - g_hud.inv_frame < uint32_t(INVENTORY_QUIET_FRAMES)) return ui_buf;
    if (!ready) {
        plain_crosshair(f);
        return ui_buf;
    }
    const ui_picture* held = g_hud.held >= 0 ? ui_pic("sprites\\objects", g_hud.held) : nullptr;
    if (held) {
        int64_t z = 2 * int64_t(f);
        draw_picture(held, W / 2 - held->width * z / 2, H / 2 - held->height * z / 2, z);
    } else if (g_hud.cursor >= 0) {
        const ui_picture* cur0 = ui_pic("ui\\cursors", 0);
        bool big0 = cur0 && cur0->width > SMALL_CROSS_MIN && cur0->height > SMALL_CROSS_MIN;
        if (g_hud.cursor != 0 || !big0) {
            const ui_picture* cur = ui_pic("ui\\cursors", g_hud.cursor);
            if (!cur) cur = cur0;
            if (!cur) {
                plain_crosshair(f);
                return ui_buf;
            }
            draw_picture(cur, W / 2 - int64_t((cur->width - 1) / 2) * f, H / 2 - int64_t((cur->height - 1) / 2) * f, f);
        } else {
            small_cross(cur0, f);
        }
    }
    hud_readout_draw(ui_target{ui_buf, W, H});
    g_hud.readout_on = 1;
    return ui_buf;
}

uint32_t* qzv_compose(const uint32_t* src, int32_t w, int32_t h, const uint8_t* mask, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1) {
    if (!core_started()) return nullptr;
    if (!hud_frame_ensure(nullptr, nullptr)) return nullptr;
    // The frame is the host's picture now: no readout lies in it.
    g_hud.readout_on = 0;
    const int W = ui_w, H = ui_h;
    bool inside = src && w > 0 && h > 0 && x1 > x0 && y1 > y0;
    if (inside &&
        (!g_compose.cols || g_compose.n != W || g_compose.src_w != w || g_compose.x0 != x0 || g_compose.x1 != x1)) {
        int32_t* cols = (int32_t*)realloc(g_compose.cols, size_t(W) * sizeof(int32_t));
        if (!cols) return nullptr;
        g_compose.cols = cols;
        g_compose.n = W;
        g_compose.src_w = w;
        g_compose.x0 = x0;
        g_compose.x1 = x1;
        for (int i = 0; i < W; i++)
            cols[i] = (i >= x0 && i < x1) ? int32_t(int64_t(i - int64_t(x0)) * w / (int64_t(x1) - x0)) : -1;
    }
    int64_t last_sy = -1;
    for (int j = 0; j < H; j++) {
        uint32_t* row = ui_buf + size_t(j) * size_t(W);
        if (!inside || j < y0 || j >= y1) {
            for (int i = 0; i < W; i++) row[i] = OPAQUE_BLACK;
            last_sy = -1;
            continue;
        }
        int64_t sy = (int64_t(j) - y0) * h / (int64_t(y1) - y0);
        if (sy == last_sy) {
            // Enlarged pictures repeat source rows: copy the row above.
            memcpy(row, row - W, size_t(W) * 4);
            continue;
        }
        last_sy = sy;
        const uint32_t* srow = src + size_t(sy) * size_t(w);
        const uint8_t* mrow = mask ? mask + size_t(sy) * size_t(w) : nullptr;
        for (int i = 0; i < W; i++) {
            int32_t sx = g_compose.cols[i];
            if (sx < 0) row[i] = OPAQUE_BLACK;
            else row[i] = to_frame(srow[sx], (mrow && mrow[sx]) ? 0 : 0xFF);
        }
    }
    return ui_buf;
}

void qzv_hud_magic(const uint8_t runes[3], const uint8_t spells[3]) {
    if (runes) memcpy(g_hud.runes, runes, 3);
    if (spells) memcpy(g_hud.spells, spells, 3);
    if (const char* t = getenv("QZVIEW_MAGIC_TEST")) {
        int32_t v[MAGIC_TEST_VALUES];
        if (read_int_list(t, v, MAGIC_TEST_VALUES) == MAGIC_TEST_VALUES)
            for (int i = 0; i < 3; i++) {
                g_hud.runes[i] = uint8_t(v[i]);
                g_hud.spells[i] = uint8_t(v[3 + i]);
            }
    }
}

void qzv_held(int32_t object) { g_hud.held = object; }
void qzv_fight(int32_t on) { g_hud.fight = on; }

void qzv_readout(const char* text) {
    copy_text(g_hud.readout, text);
    g_hud.hint[0] = 0;
    g_hud.cursor = 0;
}

void qzv_readout2(const char* text, const char* hint, int32_t cursor) {
    copy_text(g_hud.readout, text);
    copy_text(g_hud.hint, hint);
    g_hud.cursor = cursor;
}

// The vitals are kept, not drawn; QZVIEW_VIT_TEST "%d,%d,%d,%d,%d" replaces
// as many of them as it holds. The combat values are accepted and dropped.
void qzv_hud_vitals(const int32_t v[5]) {
    if (v) memcpy(g_hud.vit, v, sizeof g_hud.vit);
    if (const char* t = getenv("QZVIEW_VIT_TEST")) {
        int32_t tv[HUD_VITALS];
        int n = read_int_list(t, tv, HUD_VITALS);
        for (int i = 0; i < n; i++) g_hud.vit[i] = tv[i];
    }
}

void qzv_hud_combat(int32_t a, int32_t b) {
    (void)a;
    (void)b;
}
