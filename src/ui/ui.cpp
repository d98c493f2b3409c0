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
#include "ui_pixel.h"
#include "ui_plan.h"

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
// The overlay pixels written since it was last cleared lie in [o_lo, o_hi)
// (indexes into its buffer, whatever the scale); all others are 0.
size_t o_lo = SIZE_MAX, o_hi = 0;
uint32_t* T;
int tx0 = DIRTY_EMPTY_LO, ty0 = DIRTY_EMPTY_LO, tx1 = -1, ty1 = -1;
// The text layer in tiles of TILE x TILE pixels: a tile is marked when a
// pixel of it was written since the last clear, and every pixel of an
// unmarked tile is 0. Clearing, hiding and composing visit marked tiles
// only (within the dirty rectangle where the rules say so).
constexpr int TILE_SHIFT = 5;
constexpr int TILE = 1 << TILE_SHIFT;
uint8_t* g_tiles;
int g_tiles_w, g_tiles_h;
int mark_x0 = INT32_MAX, mark_y0 = INT32_MAX, mark_x1 = -1, mark_y1 = -1;  // marked tiles' box, inclusive
int g_ww, g_wh, g_scale0 = 1;
char g_data[DIR_MAX];
char g_game[DIR_MAX];
const ui_core_hooks* g_core;  // the viewer core's routines, once it handed them over
uint32_t g_generation;
// Picture lookups that gave null since ui_pic_watch_misses: whether any
// did and when the oldest of their pictures failed to load.
bool g_missed;
uint64_t g_missed_failed_ms;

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

// Marks the tiles of the text-layer box [x0, x1] x [y0, y1] (inside it).
void mark_tiles(int x0, int y0, int x1, int y1) {
    if (!g_tiles || x1 < x0 || y1 < y0) return;
    const int c0 = x0 >> TILE_SHIFT, c1 = x1 >> TILE_SHIFT, r0 = y0 >> TILE_SHIFT, r1 = y1 >> TILE_SHIFT;
    for (int r = r0; r <= r1; r++) memset(g_tiles + size_t(r) * size_t(g_tiles_w) + size_t(c0), 1, size_t(c1 - c0 + 1));
    if (c0 < mark_x0) mark_x0 = c0;
    if (c1 > mark_x1) mark_x1 = c1;
    if (r0 < mark_y0) mark_y0 = r0;
    if (r1 > mark_y1) mark_y1 = r1;
}

// Calls each(x0, x1) for every run of marked tiles of text-layer row y
// that meets columns [lo, hi), with the run cut to them.
template <class Each>
void marked_runs(int y, int lo, int hi, Each each) {
    const int r = y >> TILE_SHIFT;
    if (r < mark_y0 || r > mark_y1) return;
    const uint8_t* row = g_tiles + size_t(r) * size_t(g_tiles_w);
    const int c_end = (hi - 1) >> TILE_SHIFT < mark_x1 ? (hi - 1) >> TILE_SHIFT : mark_x1;
    for (int c = (lo >> TILE_SHIFT) > mark_x0 ? lo >> TILE_SHIFT : mark_x0; c <= c_end; c++) {
        if (!row[c]) continue;
        const int a = c;
        while (c + 1 <= c_end && row[c + 1]) c++;
        const int x0 = a << TILE_SHIFT > lo ? a << TILE_SHIFT : lo;
        const int x1 = (c + 1) << TILE_SHIFT < hi ? (c + 1) << TILE_SHIFT : hi;
        if (x0 < x1) each(x0, x1);
    }
}

// Zeroes every marked tile of the text layer and marks the dirty
// rectangle empty.
void clear_text_dirty() {
    if (T && mark_x0 <= mark_x1)
        for (int y = mark_y0 << TILE_SHIFT, y_end = (mark_y1 + 1) << TILE_SHIFT; y < y_end && y < g_wh; y++)
            marked_runs(y, 0, g_ww, [y](int x0, int x1) { memset(T + size_t(y) * size_t(g_ww) + size_t(x0), 0, size_t(x1 - x0) * 4); });
    if (g_tiles && mark_x0 <= mark_x1)
        for (int r = mark_y0; r <= mark_y1; r++)
            memset(g_tiles + size_t(r) * size_t(g_tiles_w) + size_t(mark_x0), 0, size_t(mark_x1 - mark_x0 + 1));
    mark_x0 = mark_y0 = INT32_MAX;
    mark_x1 = mark_y1 = -1;
    dirty_reset();
}

// The frame box written while ui_writes_watch watches, inclusive.
bool g_writes_on;
int64_t wx0, wy0, wx1, wy1;

inline void writes_frame(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (x0 < wx0) wx0 = x0;
    if (y0 < wy0) wy0 = y0;
    if (x1 > wx1) wx1 = x1;
    if (y1 > wy1) wy1 = y1;
}
// Overlay pixels [x0, x1) x [y0, y1) written: their frame blocks.
inline void writes_overlay(int x0, int y0, int x1, int y1) {
    if (!g_writes_on) return;
    const int64_t s = O.scale < 1 ? 1 : O.scale;
    writes_frame(x0 * s, y0 * s, x1 * s - 1, y1 * s - 1);
}

// The overlay rows that writes land in (ui_overlay_rows): null, all.
const uint8_t* g_rows_wanted;
int g_rows_n;

inline bool row_wanted(int y) { return !g_rows_wanted || (y < g_rows_n && g_rows_wanted[y]); }

// Called once before the overlay's pixels next change (ui_overlay_watch).
void (*g_overlay_watch)(void);

inline void overlay_changing() {
    if (void (*watch)(void) = g_overlay_watch) {
        g_overlay_watch = nullptr;
        watch();
    }
}

void clear_overlay() {
    if (O.pixels && o_lo < o_hi) {
        overlay_changing();
        memset(O.pixels + o_lo * 4, 0, (o_hi - o_lo) * 4);
    }
    o_lo = SIZE_MAX;
    o_hi = 0;
}

// Notes overlay pixels [lo, hi) as written.
inline void overlay_written(size_t lo, size_t hi) {
    overlay_changing();
    if (lo < o_lo) o_lo = lo;
    if (hi > o_hi) o_hi = hi;
}

// The layers' bookkeeping for layers that are all 0.
void layers_clean() {
    o_lo = SIZE_MAX;
    o_hi = 0;
    mark_x0 = mark_y0 = INT32_MAX;
    mark_x1 = mark_y1 = -1;
    dirty_reset();
}

void free_layers() {
    overlay_changing();
    free(O.pixels);
    free(T);
    free(g_tiles);
    O = ui_surface{};
    T = nullptr;
    g_tiles = nullptr;
    g_tiles_w = g_tiles_h = 0;
    layers_clean();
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

// A picture lookup's answer: a miss (of a picture that failed to load at
// failed_ms), or a picture newly loaded (what the interface draws changed).
const ui_picture* pic_missing(uint64_t failed_ms) {
    if (!g_missed || failed_ms < g_missed_failed_ms) g_missed_failed_ms = failed_ms;
    g_missed = true;
    return nullptr;
}
const ui_picture* pic_loaded(const ui_picture* pic) {
    g_generation++;
    return pic;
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
    g_generation++;
    g_scale0 = height < SCALE_SMALL_FRAME_H ? 1 : (height + SCALE_SMALL_FRAME_H) / SCALE_ROWS;
    if (g_scale0 < 1) g_scale0 = 1;
    size_t pixels = size_t(width) * size_t(height);
    const int tiles_w = (width + TILE - 1) >> TILE_SHIFT, tiles_h = (height + TILE - 1) >> TILE_SHIFT;
    if (!O.pixels || !T || width != g_ww || height != g_wh) {
        free_layers();
        O.pixels = (uint8_t*)calloc(pixels, 4);
        T = (uint32_t*)calloc(pixels, 4);
        g_tiles = (uint8_t*)calloc(size_t(tiles_w) * size_t(tiles_h), 1);
        if (!O.pixels || !T || !g_tiles) {
            free_layers();
            g_ww = g_wh = 0;
            logf_("ui: no memory for the interface layers (%dx%d)\n", width, height);
            return 0;
        }
    } else {
        overlay_changing();
        memset(O.pixels, 0, pixels * 4);
        memset(T, 0, pixels * 4);
        memset(g_tiles, 0, size_t(tiles_w) * size_t(tiles_h));
    }
    g_tiles_w = tiles_w;
    g_tiles_h = tiles_h;
    layers_clean();
    g_ww = width;
    g_wh = height;
    O.scale = g_scale0;
    O.w = width / O.scale;
    O.h = height / O.scale;
    ui_fonts_load();
    return 1;
}

void ui_shutdown() {
    g_generation++;
    ui_plan_scratch_free();
    ui_fonts_free();
    free_pictures();
    free_layers();
    g_ww = g_wh = 0;
    g_scale0 = 1;
    g_data[0] = 0;
}

void ui_set_core_hooks(const ui_core_hooks* hooks) {
    if (hooks != g_core) g_generation++;
    g_core = hooks;
}
uint32_t ui_generation(void) { return g_generation; }
void ui_generation_bump(void) { g_generation++; }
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
    const char* kept = dir && strlen(dir) < size_t(DIR_MAX) ? dir : "";
    if (strcmp(kept, g_game) != 0) g_generation++;
    qzb_str_copy(g_game, sizeof g_game, kept);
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

int ui_scale_auto(void) { return g_scale0 < 1 ? 1 : g_scale0; }

ui_surface* ui_overlay() { return &O; }

void ui_clear(void) {
    clear_overlay();
    clear_text_dirty();
}

void ui_overlay_watch(void (*before_change)(void)) { g_overlay_watch = before_change; }

void ui_overlay_rows(const uint8_t* wanted, int n) {
    g_rows_wanted = wanted;
    g_rows_n = wanted && n > 0 ? n : 0;
}

void ui_writes_watch(void) {
    g_writes_on = true;
    wx0 = wy0 = INT64_MAX;
    wx1 = wy1 = INT64_MIN;
}

bool ui_writes_box(int* x0, int* y0, int* x1, int* y1) {
    g_writes_on = false;
    if (wx1 < wx0 || wy1 < wy0) return false;
    *x0 = clampi(wx0, INT32_MIN, INT32_MAX);
    *y0 = clampi(wy0, INT32_MIN, INT32_MAX);
    *x1 = clampi(wx1, INT32_MIN, INT32_MAX);
    *y1 = clampi(wy1, INT32_MIN, INT32_MAX);
    return true;
}

// ---- overlay drawing -------------------------------------------------------------

namespace {

// Zeroes the text layer under the overlay box [x0, x1) x [y0, y1) (inside
// the overlay), block by block: every overlay pixel whose frame block meets
// the dirty rectangle has its whole block (inside the frame) cleared; only
// marked tiles hold anything to clear.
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
        marked_runs(yy, cx0, cx1, [yy](int a, int b) { memset(T + size_t(yy) * size_t(g_ww) + size_t(a), 0, size_t(b - a) * 4); });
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
        for (int c = 0; c < 3; c++) p[c] = uint8_t(px_div255(a * rgb[c] + (255 - a) * p[c]));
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
    writes_overlay(x, y, x + 1, y + 1);
    if (!row_wanted(y)) return;
    if (alpha >= HIDE_TEXT_ALPHA) hide_text(x, y, x + 1, y + 1);
    const size_t i = size_t(y) * size_t(O.w) + size_t(x);
    overlay_written(i, i + 1);
    put_px(O.pixels + i * 4, rgb, alpha);
}

}  // namespace

void blend(int x, int y, const uint8_t rgb[3], unsigned alpha) {
    if (!O.pixels || x < 0 || y < 0 || x >= O.w || y >= O.h) return;
    blend_in(x, y, rgb, alpha);
}

namespace {
void fill_lanes(uint32_t* f, uint32_t v, size_t n);
}  // namespace

void ui_fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
    if (w <= 0 || h <= 0 || alpha == 0 || !O.pixels) return;
    const uint8_t rgb[3] = {r, g, b};
    int x0 = clampi(x, 0, O.w), x1 = clampi(int64_t(x) + w, 0, O.w);
    int y0 = clampi(y, 0, O.h), y1 = clampi(int64_t(y) + h, 0, O.h);
    if (x1 <= x0 || y1 <= y0) return;
    writes_overlay(x0, y0, x1, y1);
    // Only the rows that writes land in, from the first to the last.
    while (y0 < y1 && !row_wanted(y0)) y0++;
    while (y1 > y0 && !row_wanted(y1 - 1)) y1--;
    if (y1 <= y0) return;
    if (alpha >= HIDE_TEXT_ALPHA) hide_text(x0, y0, x1, y1);
    // Rows outside the pixels written since the last clear hold only 0,
    // which the colour covers as it is.
    const size_t clean_lo = o_lo, clean_hi = o_hi;
    overlay_written(size_t(y0) * size_t(O.w) + size_t(x0), size_t(y1 - 1) * size_t(O.w) + size_t(x1));
    const uint32_t solid = r | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(alpha) << 24);
    for (int yy = y0; yy < y1; yy++) {
        if (!row_wanted(yy)) continue;
        const size_t first = size_t(yy) * size_t(O.w);
        uint8_t* row = O.pixels + first * 4;
        if (alpha == 255 || first + size_t(x1) <= clean_lo || first + size_t(x0) >= clean_hi) {
            fill_lanes(reinterpret_cast<uint32_t*>(row) + x0, solid, size_t(x1 - x0));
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

void ui_row(int x, int y, const uint8_t* rgba, int n, unsigned min_alpha) {
    if (!rgba || n <= 0 || !O.pixels || y < 0 || y >= O.h) return;
    const bool lands = row_wanted(y);
    if (!lands && !g_writes_on) return;
    int j0 = x < 0 ? clampi(-int64_t(x), 0, n) : 0;
    const int j1 = clampi(int64_t(O.w) - x, 0, n);
    uint32_t* row = reinterpret_cast<uint32_t*>(O.pixels) + size_t(y) * size_t(O.w);
    while (j0 < j1) {
        // A run of the pixels that are written, as blend would with 255.
        while (j0 < j1 && rgba[size_t(j0) * 4 + 3] < min_alpha) j0++;
        int j = j0;
        while (j < j1 && rgba[size_t(j) * 4 + 3] >= min_alpha) j++;
        if (j == j0) break;
        const int a = x + j0, b = x + j;
        writes_overlay(a, y, b, y + 1);
        if (!lands) {
            j0 = j;
            continue;
        }
        hide_text(a, y, b, y + 1);
        overlay_written(size_t(y) * size_t(O.w) + size_t(a), size_t(y) * size_t(O.w) + size_t(b));
        for (int k = j0; k < j; k++) {
            const uint8_t* p = rgba + size_t(k) * 4;
            row[x + k] = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | 0xFF000000u;
        }
        j0 = j;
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
    for (int64_t i = i0; i < i1 && j0 < j1; i++)
        ui_row(int(dx + j0), int(dy + i), pic->rgba + (size_t(sy + i) * size_t(pic->width) + size_t(sx + j0)) * 4, int(j1 - j0),
               BLIT_OPAQUE_ALPHA);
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

// px_over for N pixels side by side: each channel's sums in a 16-bit lane
// (at most 255 * 255 + 255, so no lane carries into the next); the overlay
// colours from o, or one colour for all (uniform, alpha 1..254).
template <int N>
struct lanes {
    typedef uint32_t u32 __attribute__((vector_size(4 * N)));
    typedef uint16_t u16 __attribute__((vector_size(4 * N)));
};

// How far ahead of the pixel it works on a pass over a span asks for the
// frame's lines. A pass reads (or only writes: a store waits for its line
// too) rows much larger than the processor's near caches, whose own
// guessing starts late at each run and fetches too little ahead; asking
// this far ahead (a few kilobytes) keeps the pass near the speed of memory
// rather than waiting on each line. The address is only a hint (no fault
// past the frame's end), made in integers so that no pointer leaves its
// array.
constexpr uintptr_t PX_AHEAD_BYTES = 4096;
__attribute__((always_inline)) inline void ahead(const uint32_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + PX_AHEAD_BYTES), 1);
}

// (overlay x a + frame x (255 - a)) / 255 in each channel, alpha 255, for
// N frame pixels d: the overlay's side of the sums (its red and blue, and
// its green, times a) and 255 - a come in 16-bit lanes; v / 255 in each
// lane as px_div255 does it. (Vectors by reference: the routines built for
// wider lanes than the build's own pass none by value.)
template <int N>
__attribute__((always_inline)) inline void mix_lanes(typename lanes<N>::u32& out, const typename lanes<N>::u32& d,
                                                     const typename lanes<N>::u16& src_rb, const typename lanes<N>::u16& src_g,
                                                     const typename lanes<N>::u16& na2) {
    typedef typename lanes<N>::u32 u32;
    typedef typename lanes<N>::u16 u16;
    const u16 drb = (u16)(d & 0x00FF00FFu), dg = (u16)((d >> 8) & 0x00FF00FFu);
    u16 rb = drb * na2 + src_rb, g = dg * na2 + src_g;
    rb = (rb + 1 + (rb >> 8)) >> 8;
    g = (g + 1 + (g >> 8)) >> 8;
    out = (u32)rb | (((u32)g & 0xFFu) << 8) | 0xFF000000u;
}

template <int N, bool UNIFORM>
__attribute__((always_inline)) inline void over_body(uint32_t* f, const uint32_t* o, uint32_t one, size_t n, bool keep) {
    typedef typename lanes<N>::u32 u32;
    typedef typename lanes<N>::u16 u16;
    size_t i = 0;
    const u32 keep_mask = u32{} - (keep ? 1u : 0u);
    // The uniform colour's side of the sums, once.
    const u32 one_a = u32{} + (one >> 24);
    const u16 one_na = (u16)((255 - one_a) | ((255 - one_a) << 16));
    const u16 one_rb = (u16)((u32{} + (one & 0x00FF00FFu)) * one_a);
    const u16 one_g = (u16)((u32{} + ((one >> 8) & 0xFFu)) * one_a);
    for (; i + N <= n; i += N) {
        ahead(f + i);
        u32 d;
        memcpy(&d, f + i, sizeof d);
        u32 r;
        if (UNIFORM) {
            u32 mixed;
            mix_lanes<N>(mixed, d, one_rb, one_g, one_na);
            const u32 take_o = keep_mask & (u32)((d >> 24) == 0);
            r = (take_o & one) | (~take_o & mixed);
        } else {
            u32 ov;
            memcpy(&ov, o + i, sizeof ov);
            const u32 a = ov >> 24, na = 255 - a;
            const u16 a2 = (u16)(a | (a << 16)), na2 = (u16)(na | (na << 16));
            const u16 src_rb = (u16)(ov & 0x00FF00FFu) * a2, src_g = (u16)((ov >> 8) & 0x00FF00FFu) * a2;
            u32 mixed;
            mix_lanes<N>(mixed, d, src_rb, src_g, na2);
            const u32 is0 = (u32)(a == 0);
            const u32 take_o = (u32)(a == 255) | (keep_mask & (u32)((d >> 24) == 0));
            r = (take_o & ov) | (~take_o & mixed);
            r = (is0 & d) | (~is0 & r);
        }
        memcpy(f + i, &r, sizeof r);
    }
    for (; i < n; i++) f[i] = px_over(UNIFORM ? one : o[i], f[i], keep);
}

// n frame pixels set to one colour.
template <int N>
__attribute__((always_inline)) inline void fill_body(uint32_t* f, uint32_t v, size_t n) {
    typedef typename lanes<N>::u32 u32;
    size_t i = 0;
    const u32 all = u32{} + v;
    for (; i + N <= n; i += N) {
        ahead(f + i);
        memcpy(f + i, &all, sizeof all);
    }
    for (; i < n; i++) f[i] = v;
}

// The routines in the widest lanes the processor has: 16 pixels (AVX-512),
// 8 (AVX2), else 8 in whatever the compiler makes of them.
struct span_routines {
    void (*span)(uint32_t*, const uint32_t*, size_t, bool);
    void (*fill_over)(uint32_t*, uint32_t, size_t, bool);
    void (*fill)(uint32_t*, uint32_t, size_t);
};

void span_plain(uint32_t* f, const uint32_t* o, size_t n, bool keep) { over_body<8, false>(f, o, 0, n, keep); }
void fill_over_plain(uint32_t* f, uint32_t o, size_t n, bool keep) { over_body<8, true>(f, nullptr, o, n, keep); }
void fill_plain(uint32_t* f, uint32_t v, size_t n) { fill_body<8>(f, v, n); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void span_avx2(uint32_t* f, const uint32_t* o, size_t n, bool keep) {
    over_body<8, false>(f, o, 0, n, keep);
}
__attribute__((target("avx2"))) void fill_over_avx2(uint32_t* f, uint32_t o, size_t n, bool keep) {
    over_body<8, true>(f, nullptr, o, n, keep);
}
__attribute__((target("avx2"))) void fill_avx2(uint32_t* f, uint32_t v, size_t n) { fill_body<8>(f, v, n); }
__attribute__((target("avx512f,avx512bw"))) void span_avx512(uint32_t* f, const uint32_t* o, size_t n, bool keep) {
    over_body<16, false>(f, o, 0, n, keep);
}
__attribute__((target("avx512f,avx512bw"))) void fill_over_avx512(uint32_t* f, uint32_t o, size_t n, bool keep) {
    over_body<16, true>(f, nullptr, o, n, keep);
}
__attribute__((target("avx512f,avx512bw"))) void fill_avx512(uint32_t* f, uint32_t v, size_t n) { fill_body<16>(f, v, n); }
#endif

// The routines of a kind of lanes (px_lanes), null when the processor
// has none such.
const span_routines* spans_of(px_lanes kind) {
    static const span_routines plain{span_plain, fill_over_plain, fill_plain};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const span_routines avx2{span_avx2, fill_over_avx2, fill_avx2};
    static const span_routines avx512{span_avx512, fill_over_avx512, fill_avx512};
    if (kind == PX_LANES_AVX512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? &avx512 : nullptr;
    if (kind == PX_LANES_AVX2) return __builtin_cpu_supports("avx2") ? &avx2 : nullptr;
#endif
    return kind == PX_LANES_PLAIN ? &plain : nullptr;
}

const span_routines* g_spans;

const span_routines& spans() {
    if (!g_spans)
        for (px_lanes kind : {PX_LANES_AVX512, PX_LANES_AVX2, PX_LANES_PLAIN})
            if ((g_spans = spans_of(kind))) break;
    return *g_spans;
}

}  // namespace

bool px_lanes_use(px_lanes kind) {
    const span_routines* r = kind == PX_LANES_BEST ? nullptr : spans_of(kind);
    if (kind != PX_LANES_BEST && !r) return false;
    g_spans = r;
    return true;
}

void px_over_span(uint32_t* f, const uint32_t* o, size_t n, bool keep) { spans().span(f, o, n, keep); }

namespace {
void fill_lanes(uint32_t* f, uint32_t v, size_t n) { spans().fill(f, v, n); }
}  // namespace

void px_over_fill(uint32_t* f, uint32_t o, size_t n, bool keep) {
    const uint32_t a = o >> 24;
    if (a == 255) spans().fill(f, o, n);
    else if (a != 0) spans().fill_over(f, o, n, keep);
}

void ui_compose(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh) {
    ui_compose_to(ui_target{frame, fw, fh}, mode, ox, oy, ow, oh, 256);
}

void ui_compose_a(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh, unsigned fade) {
    ui_compose_to(ui_target{frame, fw, fh}, mode, ox, oy, ow, oh, fade);
}

void ui_compose_to(const ui_target& frame, ui_compose_mode mode, int ox, int oy, int ow, int oh, unsigned fade) {
    const int fw = frame.w, fh = frame.h;
    if ((!frame.px && !frame.plan) || fw <= 0 || fh <= 0 || !O.pixels || ow <= 0 || oh <= 0) return;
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
    const uint32_t* overlay = reinterpret_cast<const uint32_t*>(O.pixels);
    auto faded = [fade](uint32_t p) { return px_overlay_faded(p, fade); };
    if (frame.plan) {
        ui_plan& plan = *frame.plan;
        if (!plan.coarse_closed) {
            ui_plan_coarse(plan, overlay, O.w, int(s), x0, y0, x1, y1, int(fx_end), keep, fade);
            return;
        }
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint32_t p = faded(overlay[size_t(y) * size_t(O.w) + size_t(x)]);
                if ((p >> 24) == 0) continue;
                for (int64_t fy = int64_t(y) * s, fy_end = fy + s < fh ? fy + s : fh; fy < fy_end; fy++)
                    for (int64_t fx = int64_t(x) * s; fx < int64_t(x) * s + s && fx < fx_end; fx++)
                        ui_plan_over(plan, int(fx), int(fy), p, keep);
            }
        return;
    }
    uint32_t* span = span_room(size_t(fx_end - int64_t(x0) * s));
    if (!span) return;
    for (int y = y0; y < y1; y++) {
        // Each run of overlay pixels that are not transparent (after the
        // fade) is spread to frame pixels, then laid on each frame row of
        // its blocks.
        const uint32_t* orow = overlay + size_t(y) * size_t(O.w);
        for (int x = x0; x < x1;) {
            if ((faded(orow[x]) >> 24) == 0) {
                x++;
                continue;
            }
            const int run0 = x;
            size_t n = 0;
            for (; x < x1; x++) {
                const uint32_t p = faded(orow[x]);
                if ((p >> 24) == 0) break;
                for (int64_t k = 0, fx = int64_t(x) * s; k < s && fx < fx_end; k++, fx++) span[n++] = p;
            }
            const int64_t fx0 = int64_t(run0) * s;
            for (int64_t fy = int64_t(y) * s, fy_end = fy + s < fh ? fy + s : fh; fy < fy_end; fy++)
                px_over_span(frame.px + size_t(fy) * size_t(fw) + size_t(fx0), span, n, keep);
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
        if (now_ms() - e->failed_ms < g_pic_retry_ms) return pic_missing(e->failed_ms);
    } else {
        if (g_npics >= PIC_CACHE) return pic_missing(now_ms());
        e = &g_pics[g_npics++];
        memcpy(e->folder, key, sizeof key);
        e->n = n;
        e->tried = true;
    }
    char path[4096];
    if (fmt_path(path, sizeof path, "%s\\%s\\%03d.png", g_data, folder, n) && load_picture(path, &e->pic))
        return pic_loaded(&e->pic);
    e->failed_ms = now_ms();
    return pic_missing(e->failed_ms);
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
        if (now_ms() - e->failed_ms < g_pic_retry_ms) return pic_missing(e->failed_ms);
    } else {
        for (auto& f : g_file_pics)
            if (!f.used) {
                e = &f;
                break;
            }
        if (!e) return pic_missing(now_ms());
        e->used = true;
        qzb_str_copy(e->path, sizeof e->path, rel_path);
    }
    char path[4096];
    if (fmt_path(path, sizeof path, "%s\\%s", g_data, rel_path) && load_picture(path, &e->pic)) return pic_loaded(&e->pic);
    e->failed_ms = now_ms();
    return pic_missing(e->failed_ms);
}

void ui_pic_retry_ms(uint32_t ms) { g_pic_retry_ms = ms; }
void ui_pic_watch_misses(void) { g_missed = false; }
bool ui_pic_missed(uint64_t* failed_ms) {
    if (failed_ms) *failed_ms = g_missed_failed_ms;
    return g_missed;
}
bool ui_pic_retry_due(uint64_t failed_ms) { return now_ms() - failed_ms >= g_pic_retry_ms; }

// ---- text layer ------------------------------------------------------------------------

uint32_t* ui_text_layer() { return T; }

void ui_text_written(int x0, int y0, int x1, int y1) {
    if (!T) return;
    if (g_writes_on && x0 <= x1 && y0 <= y1) writes_frame(x0, y0, x1, y1);
    mark_tiles(x0 < 0 ? 0 : x0, y0 < 0 ? 0 : y0, x1 > g_ww - 1 ? g_ww - 1 : x1, y1 > g_wh - 1 ? g_wh - 1 : y1);
}

void ui_text_dirty(int x0, int y0, int x1, int y1, bool written) {
    if (!T) return;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > g_ww - 1) x1 = g_ww - 1;
    if (y1 > g_wh - 1) y1 = g_wh - 1;
    if (x1 < x0 || y1 < y0) return;
    if (written) {
        mark_tiles(x0, y0, x1, y1);
        if (g_writes_on) writes_frame(x0, y0, x1, y1);
    }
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

void ui_text_apply_a(uint32_t* frame, int fw, int fh, unsigned alpha) { ui_text_apply_to(ui_target{frame, fw, fh}, alpha); }

void ui_text_apply(uint32_t* frame, int fw, int fh) { ui_text_apply_to(ui_target{frame, fw, fh}, 256); }

void ui_text_apply_to(const ui_target& frame, unsigned alpha) {
    const int fw = frame.w, fh = frame.h;
    if (!T || (!frame.px && !frame.plan) || fw <= 0 || fh <= 0 || dirty_empty()) return;
    if (ty0 >= g_wh || ty0 >= fh || tx0 >= fw) return;
    int ye = ty1 < g_wh - 1 ? ty1 : g_wh - 1;
    if (ye > fh - 1) ye = fh - 1;
    int xe = tx1 < g_ww - 1 ? tx1 : g_ww - 1;
    if (xe > fw - 1) xe = fw - 1;
    int ys = ty0 < 0 ? 0 : ty0, xs = tx0 < 0 ? 0 : tx0;
    std::vector<uint32_t>* noted = frame.plan && frame.plan->logging ? &ui_plan_text_begin(*frame.plan) : nullptr;
    // Recording only some parts: only their columns and rows.
    const ui_plan* only = frame.plan && !noted ? frame.plan : nullptr;
    if (only) {
        if (xs < only->on_x0) xs = only->on_x0;
        if (xe > only->on_x1 - 1) xe = only->on_x1 - 1;
    }
    for (int y = ys; y <= ye; y++) {
        const unsigned on = only ? ui_plan_row_on(*only, y) : 1;
        if (!on) continue;
        const uint32_t* trow = T + size_t(y) * size_t(g_ww);
        const size_t row = size_t(y) * size_t(fw);
        uint32_t* frow = frame.px ? frame.px + row : nullptr;
        // Recording, most pixels under text already hold a kept value.
        const uint8_t* kept = frame.plan && !noted ? frame.plan->cls + row : nullptr;
        uint32_t* kept_val = frame.plan && !noted ? frame.plan->val + row : nullptr;
        marked_runs(y, xs, xe + 1, [&](int x0, int x1) {
            for (int x = x0; x < x1; x++) {
                // Most of the layer holds no text: skip it eight pixels at a time.
                while (x + 8 <= x1) {
                    uint64_t q[4];
                    memcpy(q, trow + x, sizeof q);
                    if (((q[0] | q[1] | q[2] | q[3]) & 0xFF000000FF000000ull) != 0) break;
                    x += 8;
                }
                if (x >= x1) break;
                if ((trow[x] >> 24) == 0) continue;
                const uint32_t t = px_premul_faded(trow[x], alpha);
                if ((t >> 24) == 0) continue;
                if (frow) {
                    frow[x] = px_text(t, frow[x]);
                } else if (noted) {
                    // A plan in parts lays them when it finishes.
                    noted->push_back(uint32_t(row + size_t(x)));
                    noted->push_back(t);
                } else if (on == 2 && !ui_plan_on(*only, x, y)) {
                    continue;
                } else if (kept[x] == UI_PLAN_KEPT) {
                    kept_val[x] = px_text(t, kept_val[x]);
                } else {
                    ui_plan_text(*frame.plan, x, y, t);
                }
            }
        });
    }
    if (noted) ui_plan_text_end(*frame.plan);
}
