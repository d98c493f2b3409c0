// ui: the interface overlay, the text layer, the per-pixel blend every
// overlay write goes through, the text layer's composition onto a caller's
// frame, and the two caches of interface pictures read from the data tree.
//
// Inputs: the data folder and frame size from ui_start, PNG pictures under
// the data folder (read through png_read into the arena, then copied to
// heap blocks). Limits: 512 numbered and 8 file pictures; a full cache
// gives null. All drawing clips to the overlay, the text layer and the
// caller's frame, whatever the coordinates.
#include "ui.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base.h"
#include "png.h"

namespace {

constexpr int DIR_MAX = 600;
constexpr int DIRTY_EMPTY_LO = 0x40000000;
constexpr int SCALE_SMALL_FRAME_H = 150;  // below this the scale is 1
constexpr int SCALE_ROWS = 300;           // frame rows per scale step
constexpr int FRAME_SIDE_MAX = 16384;     // largest frame side the layers take
constexpr unsigned HIDE_TEXT_ALPHA = 200;
constexpr unsigned BLIT_OPAQUE_ALPHA = 128;
constexpr int PIC_CACHE = 512;
constexpr int PIC_FOLDER_MAX = 48;
constexpr int FILE_PIC_CACHE = 8;
constexpr int FILE_PIC_PATH_MAX = 64;
constexpr int PIC_SIDE_MAX = 8192;
// A picture that failed to load is read again after this long, so that
// pictures unpacked after the first try still appear.
constexpr uint64_t PIC_RETRY_MS = 2000;
uint64_t g_pic_retry_ms = PIC_RETRY_MS;

ui_surface O;
uint32_t* T;
int tx0 = DIRTY_EMPTY_LO, ty0 = DIRTY_EMPTY_LO, tx1 = -1, ty1 = -1;
int g_ww, g_wh, g_scale0 = 1;
char g_data[DIR_MAX];
char g_game[DIR_MAX];
const ui_core_hooks* g_core;  // the viewer core's routines, once it handed them over

struct pic_entry {
    char folder[PIC_FOLDER_MAX];
    int32_t n;
    ui_picture pic;
    bool tried;
    uint64_t failed_ms;
};
pic_entry g_pics[PIC_CACHE];
int g_npics;

struct file_pic_entry {
    char path[FILE_PIC_PATH_MAX];
    ui_picture pic;
    bool used;
    uint64_t failed_ms;
};
file_pic_entry g_file_pics[FILE_PIC_CACHE];

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void dirty_reset() {
    tx0 = ty0 = DIRTY_EMPTY_LO;
    tx1 = ty1 = -1;
}

bool dirty_empty() { return tx1 < tx0 || ty1 < ty0; }

// Zeroes the text layer inside its dirty rectangle and marks it empty.
void clear_text_dirty() {
    if (T && !dirty_empty()) {
        int x0 = tx0 < 0 ? 0 : tx0, y0 = ty0 < 0 ? 0 : ty0;
        int x1 = tx1 >= g_ww ? g_ww - 1 : tx1, y1 = ty1 >= g_wh ? g_wh - 1 : ty1;
        for (int y = y0; y <= y1 && x0 <= x1; y++)
            memset(T + size_t(y) * size_t(g_ww) + size_t(x0), 0, size_t(x1 - x0 + 1) * 4);
    }
    dirty_reset();
}

void clear_overlay() {
    if (O.pixels && O.w > 0 && O.h > 0) memset(O.pixels, 0, size_t(O.w) * size_t(O.h) * 4);
}

void free_pictures() {
    for (int i = 0; i < g_npics; i++) {
        free(g_pics[i].pic.rgba);
        g_pics[i] = pic_entry{};
    }
    g_npics = 0;
    for (auto& e : g_file_pics) {
        free(e.pic.rgba);
        e = file_pic_entry{};
    }
}

// Reads a PNG into a heap copy; false (and an empty picture) on failure.
bool load_picture(const char* path, ui_picture* out) {
    *out = ui_picture{};
    arena_ensure();
    uint64_t mark = arena_mark();
    png_image img;
    bool ok = false;
    if (png_read(path, &img) && img.rgba && img.width > 0 && img.height > 0 && img.width <= PIC_SIDE_MAX &&
        img.height <= PIC_SIDE_MAX) {
        size_t bytes = size_t(img.width) * size_t(img.height) * 4;
        uint8_t* copy = (uint8_t*)malloc(bytes);
        if (copy) {
            memcpy(copy, img.rgba, bytes);
            out->width = img.width;
            out->height = img.height;
            out->rgba = copy;
            ok = true;
        }
    }
    arena_reset(mark);
    return ok;
}

int clampi(int64_t v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }

// v / 255 for 0 <= v <= 255 * 255, without a division.
uint32_t div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

}  // namespace

// ---- start and scale -----------------------------------------------------------

int ui_start(const char* data_dir, int width, int height) {
    if (!data_dir) data_dir = "";
    if (strlen(data_dir) >= size_t(DIR_MAX)) {
        // A cut path would name another folder: no pictures or fonts from it.
        logf_("ui: the data folder's path is too long (%zu characters)\n", strlen(data_dir));
        data_dir = "";
    }
    if (width <= 0 || height <= 0 || width > FRAME_SIDE_MAX || height > FRAME_SIDE_MAX) {
        logf_("ui: cannot start the interface at %dx%d\n", width, height);
        return 0;
    }
    if (strncmp(g_data, data_dir, DIR_MAX - 1) != 0) free_pictures();
    qzb_str_copy(g_data, sizeof g_data, data_dir);
    g_scale0 = height < SCALE_SMALL_FRAME_H ? 1 : (height + SCALE_SMALL_FRAME_H) / SCALE_ROWS;
    if (g_scale0 < 1) g_scale0 = 1;
    size_t pixels = size_t(width) * size_t(height);
    if (!O.pixels || !T || width != g_ww || height != g_wh) {
        free(O.pixels);
        free(T);
        O.pixels = (uint8_t*)calloc(pixels, 4);
        T = (uint32_t*)calloc(pixels, 4);
        if (!O.pixels || !T) {
            free(O.pixels);
            free(T);
            O = ui_surface{};
            T = nullptr;
            g_ww = g_wh = 0;
            logf_("ui: no memory for the interface layers (%dx%d)\n", width, height);
            return 0;
        }
    } else {
        memset(O.pixels, 0, pixels * 4);
        memset(T, 0, pixels * 4);
    }
    dirty_reset();
    g_ww = width;
    g_wh = height;
    O.scale = g_scale0;
    O.w = width / O.scale;
    O.h = height / O.scale;
    ui_fonts_load();
    return 1;
}

void ui_shutdown() {
    ui_fonts_free();
    free_pictures();
    free(O.pixels);
    free(T);
    O = ui_surface{};
    T = nullptr;
    g_ww = g_wh = 0;
    g_scale0 = 1;
    g_data[0] = 0;
    dirty_reset();
}

void ui_set_core_hooks(const ui_core_hooks* hooks) { g_core = hooks; }
int ui_core_ready(void) { return g_core && g_core->ready ? g_core->ready() : 0; }
const uint32_t* ui_core_screen(void) { return g_core && g_core->screen ? g_core->screen() : nullptr; }
int ui_core_game_file(const char* name, uint8_t* buf, int len) {
    return g_core && g_core->game_file ? g_core->game_file(name, buf, len) : 0;
}
int ui_core_conv_font_original(void) {
    return g_core && g_core->conv_font_original ? g_core->conv_font_original() : 0;
}
int ui_core_sheet_full(void) { return g_core && g_core->sheet_full ? g_core->sheet_full() : 1; }

void ui_game_dir(const char* dir) {
    // A path that does not fit is dropped rather than cut.
    qzb_str_copy(g_game, sizeof g_game, dir && strlen(dir) < size_t(DIR_MAX) ? dir : "");
}
const char* ui_game_folder() { return g_game; }
const char* ui_data_dir() { return g_data; }
int ui_frame_w() { return g_ww; }
int ui_frame_h() { return g_wh; }

void ui_set_scale(int scale) {
    if (g_ww == 0) return;
    if (scale <= 0) scale = g_scale0;
    O.scale = scale;
    O.w = g_ww / scale;
    O.h = g_wh / scale;
    clear_overlay();
    clear_text_dirty();
}

ui_surface* ui_overlay() { return &O; }

void ui_clear(void) {
    clear_overlay();
    clear_text_dirty();
}

// ---- overlay drawing -------------------------------------------------------------

namespace {

// Zeroes the text layer under the overlay box [x0, x1) x [y0, y1) (inside
// the overlay), block by block: every overlay pixel whose frame block meets
// the dirty rectangle has its whole block (inside the frame) cleared.
void hide_text(int x0, int y0, int x1, int y1) {
    if (!T || dirty_empty() || x1 <= x0 || y1 <= y0) return;
    const int64_t s = O.scale;
    // Overlay pixels v whose blocks [v s, v s + s - 1] meet [t0, t1] (t0 >= 0).
    auto range = [s](int lo, int hi, int t0, int t1, int64_t& a, int64_t& b) {
        a = t0 / s > lo ? t0 / s : lo;
        b = t1 / s + 1 < hi ? t1 / s + 1 : hi;
    };
    int64_t ax, bx, ay, by;
    range(x0, x1, tx0, tx1, ax, bx);
    range(y0, y1, ty0, ty1, ay, by);
    if (bx <= ax || by <= ay) return;
    const int cx0 = clampi(ax * s, 0, g_ww), cx1 = clampi(bx * s, 0, g_ww);
    const int cy0 = clampi(ay * s, 0, g_wh), cy1 = clampi(by * s, 0, g_wh);
    for (int yy = cy0; yy < cy1 && cx0 < cx1; yy++)
        memset(T + size_t(yy) * size_t(g_ww) + size_t(cx0), 0, size_t(cx1 - cx0) * 4);
}

// Lays rgb with alpha (1..255) over one overlay pixel.
inline void put_px(uint8_t* p, const uint8_t rgb[3], unsigned a) {
    unsigned old_a = p[3];
    if (a == 255 || old_a == 0) {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = uint8_t(a);
        return;
    }
    if (old_a == 255) {
        for (int c = 0; c < 3; c++) p[c] = uint8_t(div255(a * rgb[c] + (255 - a) * p[c]));
        return;
    }
    unsigned e = (255 - a) * old_a;
    unsigned new_a = a + e / 255;
    // Over a faint pixel the rounded-down alpha can carry a channel past 255.
    for (int c = 0; c < 3; c++) {
        unsigned v = (a * rgb[c] + e * p[c] / 255) / new_a;
        p[c] = uint8_t(v > 255 ? 255 : v);
    }
    p[3] = uint8_t(new_a);
}

// blend without the bounds check, for callers that clipped.
inline void blend_in(int x, int y, const uint8_t rgb[3], unsigned alpha) {
    if (alpha == 0) return;
    if (alpha > 255) alpha = 255;
    if (alpha >= HIDE_TEXT_ALPHA) hide_text(x, y, x + 1, y + 1);
    put_px(O.pixels + (size_t(y) * size_t(O.w) + size_t(x)) * 4, rgb, alpha);
}

}  // namespace

void blend(int x, int y, const uint8_t rgb[3], unsigned alpha) {
    if (!O.pixels || x < 0 || y < 0 || x >= O.w || y >= O.h) return;
    blend_in(x, y, rgb, alpha);
}

void ui_fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
    if (w <= 0 || h <= 0 || alpha == 0 || !O.pixels) return;
    const uint8_t rgb[3] = {r, g, b};
    int x0 = clampi(x, 0, O.w), x1 = clampi(int64_t(x) + w, 0, O.w);
    int y0 = clampi(y, 0, O.h), y1 = clampi(int64_t(y) + h, 0, O.h);
    if (x1 <= x0 || y1 <= y0) return;
    if (alpha >= HIDE_TEXT_ALPHA) hide_text(x0, y0, x1, y1);
    const uint32_t solid = r | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(alpha) << 24);
    for (int yy = y0; yy < y1; yy++) {
        uint8_t* row = O.pixels + size_t(yy) * size_t(O.w) * 4;
        if (alpha == 255) {
            uint32_t* p = reinterpret_cast<uint32_t*>(row);
            for (int xx = x0; xx < x1; xx++) p[xx] = solid;
            continue;
        }
        for (int xx = x0; xx < x1; xx++) {
            uint8_t* p = row + size_t(xx) * 4;
            if (p[3] == 0) memcpy(p, &solid, 4);
            else put_px(p, rgb, alpha);
        }
    }
}

void ui_draw(const ui_picture* pic, int x, int y, int zoom) {
    if (!pic || !pic->rgba || pic->width <= 0 || pic->height <= 0 || !O.pixels) return;
    int64_t z = zoom < 2 ? 1 : zoom;
    int64_t tw = z * pic->width, th = z * pic->height;
    int64_t i0 = y < 0 ? -int64_t(y) : 0, j0 = x < 0 ? -int64_t(x) : 0;
    int64_t i1 = th < int64_t(O.h) - y ? th : int64_t(O.h) - y;
    int64_t j1 = tw < int64_t(O.w) - x ? tw : int64_t(O.w) - x;
    for (int64_t i = i0; i < i1; i++) {
        const uint8_t* row = pic->rgba + size_t(i / z) * size_t(pic->width) * 4;
        for (int64_t j = j0; j < j1; j++) {
            const uint8_t* s = row + size_t(j / z) * 4;
            blend_in(int(x + j), int(y + i), s, s[3]);
        }
    }
}

void ui_blit(const ui_picture* pic, int sx, int sy, int w, int h, int dx, int dy) {
    if (!pic || !pic->rgba || w <= 0 || h <= 0 || !O.pixels) return;
    // Rows and columns that lie in both the picture and the overlay.
    int64_t i0 = 0, i1 = h, j0 = 0, j1 = w;
    auto narrow = [](int64_t& lo, int64_t& hi, int64_t start, int64_t limit) {
        if (lo < -start) lo = -start;
        if (hi > limit - start) hi = limit - start;
    };
    narrow(i0, i1, sy, pic->height);
    narrow(i0, i1, dy, O.h);
    narrow(j0, j1, sx, pic->width);
    narrow(j0, j1, dx, O.w);
    for (int64_t i = i0; i < i1; i++) {
        const uint8_t* srow = pic->rgba + size_t(sy + i) * size_t(pic->width) * 4;
        for (int64_t j = j0; j < j1; j++) {
            const uint8_t* s = srow + size_t(sx + j) * 4;
            if (s[3] >= BLIT_OPAQUE_ALPHA) blend_in(int(dx + j), int(dy + i), s, 255);
        }
    }
}

namespace {

// A row of overlay pixels spread to frame pixels, reused between calls.
uint32_t* g_span;
size_t g_span_cap;

uint32_t* span_room(size_t n) {
    if (n > g_span_cap) {
        uint32_t* p = (uint32_t*)realloc(g_span, n * 4);
        if (!p) return nullptr;
        g_span = p;
        g_span_cap = n;
    }
    return g_span;
}

// One frame pixel d under the overlay colour o (alpha a in the top byte):
// alpha 0 leaves d; alpha 255, or (keep) a transparent d, takes o as it is;
// else the colours mix as (o a + d (255 - a)) / 255, opaque.
inline uint32_t over(uint32_t o, uint32_t d, bool keep) {
    const uint32_t a = o >> 24;
    if (a == 0) return d;
    if (a == 255 || (keep && (d >> 24) == 0)) return o;
    const uint32_t na = 255 - a;
    // Red and blue side by side in 16-bit lanes: each lane's sum is at most
    // 255 * 255, so no lane carries into the next.
    const uint32_t rb = (d & 0x00FF00FFu) * na + (o & 0x00FF00FFu) * a;
    const uint32_t g = ((d >> 8) & 0xFFu) * na + ((o >> 8) & 0xFFu) * a;
    const uint32_t rb255 = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return rb255 | (div255(g) << 8) | 0xFF000000u;
}

// over() for eight pixels side by side, in 32-bit lanes (the same sums).
typedef uint32_t lanes8 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void over_span_body(uint32_t* f, const uint32_t* o, size_t n, bool keep) {
    size_t i = 0;
    const lanes8 keep_mask = lanes8{} - (keep ? 1u : 0u);
    for (; i + 8 <= n; i += 8) {
        lanes8 ov, d;
        memcpy(&ov, o + i, sizeof ov);
        memcpy(&d, f + i, sizeof d);
        const lanes8 a = ov >> 24;
        const lanes8 is0 = (lanes8)(a == 0);
        const lanes8 take_o = (lanes8)(a == 255) | (keep_mask & (lanes8)((d >> 24) == 0));
        const lanes8 na = 255 - a;
        const lanes8 rb = (d & 0x00FF00FFu) * na + (ov & 0x00FF00FFu) * a;
        const lanes8 g = ((d >> 8) & 0xFFu) * na + ((ov >> 8) & 0xFFu) * a;
        const lanes8 mixed = (((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu) |
                             (((g + 1 + (g >> 8)) >> 8) << 8) | 0xFF000000u;
        lanes8 r = (take_o & ov) | (~take_o & mixed);
        r = (is0 & d) | (~is0 & r);
        memcpy(f + i, &r, sizeof r);
    }
    for (; i < n; i++) f[i] = over(o[i], f[i], keep);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void over_span_avx2(uint32_t* f, const uint32_t* o, size_t n, bool keep) {
    over_span_body(f, o, n, keep);
}
#endif
void over_span_plain(uint32_t* f, const uint32_t* o, size_t n, bool keep) { over_span_body(f, o, n, keep); }

// over() for n frame pixels, with the processor's widest lanes.
void over_span(uint32_t* f, const uint32_t* o, size_t n, bool keep) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        over_span_avx2(f, o, n, keep);
        return;
    }
#endif
    over_span_plain(f, o, n, keep);
}

}  // namespace

void ui_compose(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh) {
    ui_compose_a(frame, fw, fh, mode, ox, oy, ow, oh, 256);
}

void ui_compose_a(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh, unsigned fade) {
    if (!frame || fw <= 0 || fh <= 0 || !O.pixels || ow <= 0 || oh <= 0) return;
    if (fade > 256) fade = 256;
    const int64_t s = O.scale < 1 ? 1 : O.scale;
    // Overlay pixels inside the box, the overlay and (some of their block) the frame.
    int x0 = clampi(ox, 0, O.w), x1 = clampi(int64_t(ox) + ow, 0, O.w);
    int y0 = clampi(oy, 0, O.h), y1 = clampi(int64_t(oy) + oh, 0, O.h);
    x1 = clampi((fw + s - 1) / s, 0, x1);
    y1 = clampi((fh + s - 1) / s, 0, y1);
    if (x1 <= x0 || y1 <= y0) return;
    const bool keep = mode == UI_COMPOSE_KEEP_TRANSPARENT;
    const int64_t fx_end = int64_t(x1) * s < fw ? int64_t(x1) * s : fw;
    uint32_t* span = span_room(size_t(fx_end - int64_t(x0) * s));
    if (!span) return;
    for (int y = y0; y < y1; y++) {
        // Each run of overlay pixels that are not transparent (after the
        // fade) is spread to frame pixels, then laid on each frame row of
        // its blocks.
        const uint32_t* orow = reinterpret_cast<const uint32_t*>(O.pixels) + size_t(y) * size_t(O.w);
        auto faded = [&](int x) -> uint32_t {
            const uint32_t p = orow[x];
            if (fade >= 256) return p;
            const uint32_t a = fade * (p >> 24) / 256;
            return a ? (p & 0x00FFFFFFu) | (a << 24) : 0;
        };
        for (int x = x0; x < x1;) {
            if ((faded(x) >> 24) == 0) {
                x++;
                continue;
            }
            const int run0 = x;
            size_t n = 0;
            for (; x < x1; x++) {
                const uint32_t p = faded(x);
                if ((p >> 24) == 0) break;
                for (int64_t k = 0, fx = int64_t(x) * s; k < s && fx < fx_end; k++, fx++) span[n++] = p;
            }
            const int64_t fx0 = int64_t(run0) * s;
            for (int64_t fy = int64_t(y) * s, fy_end = fy + s < fh ? fy + s : fh; fy < fy_end; fy++)
                over_span(frame + size_t(fy) * size_t(fw) + size_t(fx0), span, n, keep);
        }
    }
}

// ---- pictures ------------------------------------------------------------------------

const ui_picture* ui_pic(const char* folder, int n) {
    if (!folder || !g_data[0]) return nullptr;
    char key[PIC_FOLDER_MAX];
    qzb_str_copy(key, sizeof key, folder);
    pic_entry* e = nullptr;
    for (int i = 0; i < g_npics; i++)
        if (g_pics[i].n == n && strcmp(g_pics[i].folder, key) == 0) {
            e = &g_pics[i];
            break;
        }
    if (e) {
        if (e->pic.rgba) return &e->pic;
        if (now_ms() - e->failed_ms < g_pic_retry_ms) return nullptr;
    } else {
        if (g_npics >= PIC_CACHE) return nullptr;
        e = &g_pics[g_npics++];
        memcpy(e->folder, key, sizeof key);
        e->n = n;
        e->tried = true;
    }
    char path[4096];
    if (fmt_path(path, sizeof path, "%s\\%s\\%03d.png", g_data, folder, n) && load_picture(path, &e->pic))
        return &e->pic;
    e->failed_ms = now_ms();
    return nullptr;
}

const ui_picture* ui_pic_file(const char* rel_path) {
    if (!rel_path || !g_data[0] || strlen(rel_path) >= size_t(FILE_PIC_PATH_MAX)) return nullptr;
    file_pic_entry* e = nullptr;
    for (auto& f : g_file_pics)
        if (f.used && strcmp(f.path, rel_path) == 0) {
            e = &f;
            break;
        }
    if (e) {
        if (e->pic.rgba) return &e->pic;
        if (now_ms() - e->failed_ms < g_pic_retry_ms) return nullptr;
    } else {
        for (auto& f : g_file_pics)
            if (!f.used) {
                e = &f;
                break;
            }
        if (!e) return nullptr;
        e->used = true;
        qzb_str_copy(e->path, sizeof e->path, rel_path);
    }
    char path[4096];
    if (fmt_path(path, sizeof path, "%s\\%s", g_data, rel_path) && load_picture(path, &e->pic)) return &e->pic;
    e->failed_ms = now_ms();
    return nullptr;
}

void ui_pic_retry_ms(uint32_t ms) { g_pic_retry_ms = ms; }

// ---- text layer ------------------------------------------------------------------------

uint32_t* ui_text_layer() { return T; }

void ui_text_dirty(int x0, int y0, int x1, int y1) {
    if (!T) return;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > g_ww - 1) x1 = g_ww - 1;
    if (y1 > g_wh - 1) y1 = g_wh - 1;
    if (x1 < x0 || y1 < y0) return;
    if (x0 < tx0) tx0 = x0;
    if (y0 < ty0) ty0 = y0;
    if (x1 > tx1) tx1 = x1;
    if (y1 > ty1) ty1 = y1;
}

bool ui_text_dirty_rect(int* x0, int* y0, int* x1, int* y1) {
    if (x0) *x0 = tx0;
    if (y0) *y0 = ty0;
    if (x1) *x1 = tx1;
    if (y1) *y1 = ty1;
    return !dirty_empty();
}

void ui_text_apply_a(uint32_t* frame, int fw, int fh, unsigned alpha) {
    if (!T || !frame || fw <= 0 || fh <= 0 || dirty_empty()) return;
    if (ty0 >= g_wh || ty0 >= fh || tx0 >= fw) return;
    int ye = ty1 < g_wh - 1 ? ty1 : g_wh - 1;
    if (ye > fh - 1) ye = fh - 1;
    int xe = tx1 < g_ww - 1 ? tx1 : g_ww - 1;
    if (xe > fw - 1) xe = fw - 1;
    int ys = ty0 < 0 ? 0 : ty0, xs = tx0 < 0 ? 0 : tx0;
    // n / o for 0 < o <= 255 and n <= 2 * 255 * 255 without a division:
    // (n * (2^32 / o + 1)) >> 32 is exact there.
    static uint64_t recip[256];
    if (!recip[1])
        for (uint64_t o = 1; o < 256; o++) recip[o] = (uint64_t(1) << 32) / o + 1;
    for (int y = ys; y <= ye; y++) {
        const uint32_t* trow = T + size_t(y) * size_t(g_ww);
        uint32_t* frow = frame + size_t(y) * size_t(fw);
        for (int x = xs; x <= xe; x++) {
            // Most of the rectangle holds no text: skip it eight pixels at a time.
            while (x + 7 <= xe) {
                uint64_t q[4];
                memcpy(q, trow + x, sizeof q);
                if (((q[0] | q[1] | q[2] | q[3]) & 0xFF000000FF000000ull) != 0) break;
                x += 8;
            }
            if (x > xe) break;
            uint32_t t = trow[x];
            unsigned a = t >> 24;
            if (a == 0) continue;
            unsigned src[3] = {t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF};
            if (alpha <= 255) {
                for (unsigned& c : src) c = alpha * c / 256;
                a = alpha * a / 256;
                if (a == 0) continue;
            }
            uint32_t f = frow[x];
            unsigned frame_a = f >> 24;
            unsigned m = (255 - a) * frame_a / 255;
            unsigned o = a + m;
            uint32_t out = 0;
            for (int c = 0; c < 3; c++) {
                unsigned dst = (f >> (8 * c)) & 0xFF;
                unsigned v = unsigned((uint64_t(src[c] * 255 + dst * m) * recip[o]) >> 32);
                out |= (v > 255 ? 255u : v) << (8 * c);
            }
            frow[x] = out | (uint32_t(o > 255 ? 255 : o) << 24);
        }
    }
}

void ui_text_apply(uint32_t* frame, int fw, int fh) { ui_text_apply_a(frame, fw, fh, 256); }
