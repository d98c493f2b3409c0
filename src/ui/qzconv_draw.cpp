// qzconv_draw: the image the host shows during a conversation, a cutscene
// or on a map page, built from the game's 320 x 200 screen at the output's
// size. It owns that image, the conversation text's lines and its smooth
// glyphs, and the map page's blank map and index table.
//
// Inputs: the host's screen and arguments, the blank map "DATA\BLNKMAP.BYT"
// (through the core's game-file routine; read once, and a failed read is tried again only
// when the interface's game folder changes), the interface's pictures and
// bitmap fonts, and the conversation-font setting (the core's routines, ui.h).
//
// Limits on bad input: nothing the host passes is trusted. Every read of
// the screen stays inside the sw x sh it is said to be, every read of a
// picture inside the picture and every write inside the image; positions
// are computed in 64 bits. Image sizes over QZCONV_SIDE_MAX a side or
// QZCONV_PIXELS_MAX pixels, scales over QZCONV_SIDE_MAX (the map's over
// QZCONV_MAP_K_MAX) and a blank map that is not exactly 64000 bytes are
// refused with one log line ("qzconv: ..."; the same refusal again is not
// logged until a call succeeds). At most 4096 text lines are made, 256 text
// colours compared and 4096 line starts written. What is not checked: that
// the host's arrays hold as many entries as their counts say.
//
// Memory: heap blocks kept until qzconv_reset (the image until a call with
// another size; beside it the conversation page as drawn, each run of equal
// rows kept once, and the pixels the last repeated text changed). Host
// thread only, not reentrant.
#include "qzconv_draw.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base.h"
#include "qzview.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_pixel.h"

namespace {

constexpr int SCREEN_W = 320;
constexpr int SCREEN_H = 200;
constexpr int SCREEN_BOTTOM_ROW = SCREEN_H - 1;  // host positions count y up from here
constexpr uint32_t RGB_MASK = 0xFFFFFF;
constexpr uint32_t TRANSPARENT = 4;  // the game's transparent colour
constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr uint32_t FRAME_DARK = 0xE0000000u;  // (0, 0, 0, 0xE0) around each conversation piece
constexpr int STILL_MATCH = 24;              // channel differences below this: the main screen's own pixel
const char* const STILL_PICTURE = "ui\\screens\\MAIN.png";
constexpr unsigned PICTURE_OPAQUE = 128;  // picture pixels from this alpha give a shape

// Conversation text.
constexpr int TEXT_FONT = UI_FONT_NORMAL;
constexpr int CODE_FIRST = 1;  // bytes 1..7 choose colours[0..6]
constexpr int CODE_LAST = 7;
constexpr int NO_GLYPH_ADVANCE = 6;  // times k, when no smooth glyph could be made
constexpr int GLYPH_CODES = 256;
constexpr int GLYPH_FIRST = 32;
constexpr int GLYPH_CELL = 64;  // cells are at most 64 x 64
constexpr size_t GLYPH_CELL_BYTES = size_t(GLYPH_CELL) * GLYPH_CELL;
constexpr int64_t TALL_LINE = 52;  // lines above this get 64-row cells

// Map page.
constexpr int MAP_SIDE = 193;  // map pixels each way
constexpr int MAP_X = 8;       // the map's screen position
constexpr int MAP_Y = 2;
constexpr int BLANK_MAP_BYTES = SCREEN_W * SCREEN_H;
const char* const BLANK_MAP_FILE = "DATA\\BLNKMAP.BYT";
constexpr int GAME_FOLDER_MAX = 600;
constexpr int TILES_SIDE = 64;
constexpr int TILE_LAST = 62;  // tiles 1..62 each way are drawn
constexpr int WALL_TO_DOOR = 11;  // a wall beside this neighbour type is inked lightly
constexpr int MAP_FONT = UI_FONT_SMALL;
constexpr int INK_COLOUR = 45;  // palette entry of notes and caption
constexpr int BUTTON_PICTURE = 63;
constexpr int64_t CURSOR_FIRST = 4204;
constexpr int64_t CURSOR_COUNT = 19;
constexpr uint32_t MARK_SEED = 0xC2B2AE3Du;
// Seeds of the marks of a tile: 16 t + one of these.
enum mark_kind : uint32_t {
    MARK_FLOOR = 1,
    MARK_FLAG = 2,
    MARK_CENTRE_DOT = 3,
    MARK_SIDE_DOT_1 = 4,
    MARK_SIDE_DOT_2 = 5,
    MARK_WALL = 8,     // + side
    MARK_CORNER = 13,  // + j
};

// ---- the image ----------------------------------------------------------------------

uint32_t* buf;
int32_t bw, bh;

// What the last qzv_conv drew from: its arguments and the screen pixels its
// pieces read, exactly. While a call brings the same, the image is filled
// again from the kept page (below), whatever was drawn over it since: by
// the text, a map page or the host, which may write into the image.
// `touched` (image pixels, [x0, x1) x [y0, y1)) is the box the library drew
// over the page since the last qzv_conv.
struct box64 {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
constexpr size_t CONV_KEY_MAX = size_t(1) << 22;  // values; a larger page is always drawn anew
std::vector<uint32_t> conv_key;
bool conv_key_valid;
box64 touched;

// Counts the images made (each qzv_conv page drawn anew, each cutscene).
uint64_t page_serial;

// The conversation page as the last qzv_conv drew it: its distinct rows (a
// row equal to the one above it is kept once; an enlarged page repeats each
// row k times) and, for each image row, the one it is. It lives until the
// next page is drawn; a page that cannot be kept is drawn anew each call.
struct kept_page {
    uint64_t page = 0;  // page_serial of the page kept; 0: none
    std::vector<uint32_t> rows;
    std::vector<uint32_t> row_of;
    const uint32_t* row(int64_t y) const { return rows.data() + size_t(row_of[size_t(y)]) * size_t(bw); }
};
kept_page g_page;

// Keeps the page just drawn into the image (without memory for it, the
// page is not kept: said once).
void keep_page() {
    kept_page& P = g_page;
    P.page = 0;
    const size_t row_bytes = size_t(bw) * sizeof(uint32_t);
    try {
        P.row_of.resize(size_t(bh));
        uint32_t n = 0;
        for (int64_t y = 0; y < bh; y++) {
            if (y > 0 && memcmp(buf + y * bw, buf + (y - 1) * bw, row_bytes) != 0) n++;
            P.row_of[size_t(y)] = n;
        }
        P.rows.resize(size_t(n + 1) * size_t(bw));
    } catch (const std::bad_alloc&) {
        P = kept_page{};
        static bool told;
        if (!told) logf_("qzconv: no memory to keep a %dx%d conversation page: it is drawn anew each call\n", bw, bh);
        told = true;
        return;
    }
    for (int64_t y = 0; y < bh; y++)
        if (y == 0 || P.row_of[size_t(y)] != P.row_of[size_t(y - 1)])
            memcpy(P.rows.data() + size_t(P.row_of[size_t(y)]) * size_t(bw), buf + y * bw, row_bytes);
    P.page = page_serial;
}

// A text call drawn over the page twice in a row with the same key is kept:
// the runs of pixels it changed and their values, its answer and line
// starts. A later call with that key over the same clean page writes them
// instead of drawing.
struct kept_text {
    bool valid = false;
    uint64_t page = 0;  // the page it lies on
    box64 touched;
    std::vector<uint32_t> key;
    int32_t n = 0;
    std::vector<int32_t> starts;
    struct run {
        int64_t y, x0, x1;
        size_t first;
    };
    std::vector<run> runs;
    std::vector<uint32_t> px;
};
kept_text g_text;
std::vector<uint32_t> g_last_text_key;  // the key of the last text call drawn over the clean page

void touch(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (x1 <= x0 || y1 <= y0) return;
    if (touched.empty()) {
        touched = box64{x0, y0, x1, y1};
        return;
    }
    touched = box64{std::min(touched.x0, x0), std::min(touched.y0, y0), std::max(touched.x1, x1), std::max(touched.y1, y1)};
}

char g_last_refusal[200];

void refuse(const char* format, ...) QZ_PRINTF_LIKE(1, 2);
void refuse(const char* format, ...) {
    char line[sizeof g_last_refusal];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (strcmp(line, g_last_refusal) == 0) return;
    qzb_str_copy(g_last_refusal, sizeof g_last_refusal, line);
    logf_("qzconv: %s\n", line);
}

void accepted() { g_last_refusal[0] = 0; }

// 0x00RRGGBB to the image's R, G, B, A bytes, opaque.
uint32_t to_image(uint32_t rgb) { return OPAQUE | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }

// Fills [x, x + w) x [y, y + h) of the image, and only its rows in
// [top, bottom).
void fill_block(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t px, int64_t top = 0, int64_t bottom = INT64_MAX) {
    int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, bw);
    int64_t y0 = std::max<int64_t>({y, top, 0}), y1 = std::min<int64_t>({y + h, bottom, bh});
    touch(x0, y0, x1, y1);
    for (int64_t yy = y0; yy < y1; yy++) {
        uint32_t* row = buf + yy * bw;
        for (int64_t xx = x0; xx < x1; xx++) row[xx] = px;
    }
}

struct screen_view {
    const uint32_t* px;
    int64_t w, h;
    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    uint32_t at(int64_t x, int64_t y) const { return px[y * w + x]; }
};

// Copies the screen rectangle (sx, sy, w, h) enlarged k times to the image
// at (dx, dy): only image pixels whose source lies in the rectangle and in
// the screen, and only screen pixels that keep(value, x, y) accepts.
template <class Keep>
void copy_scaled(const screen_view& s, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy, int64_t k,
                 Keep keep) {
    int64_t c0 = std::max<int64_t>(sx, 0), c1 = std::min(sx + w, s.w);
    int64_t r0 = std::max<int64_t>(sy, 0), r1 = std::min(sy + h, s.h);
    if (c1 <= c0 || r1 <= r0) return;
    int64_t x0 = std::max<int64_t>(dx + k * (c0 - sx), 0), x1 = std::min<int64_t>(dx + k * (c1 - sx), bw);
    int64_t y0 = std::max<int64_t>(dy + k * (r0 - sy), 0), y1 = std::min<int64_t>(dy + k * (r1 - sy), bh);
    touch(x0, y0, x1, y1);
    // Screen pixel by screen pixel: each covers k image columns.
    const int64_t first_x = sx + (x0 - dx) / k;
    for (int64_t y = y0; y < y1; y++) {
        int64_t src_y = sy + (y - dy) / k;
        uint32_t* row = buf + y * bw;
        for (int64_t src_x = first_x, x = x0; x < x1; src_x++) {
            const int64_t end = std::min<int64_t>(dx + k * (src_x - sx + 1), x1);
            const uint32_t v = s.at(src_x, src_y);
            if (keep(v, src_x, src_y)) std::fill(row + x, row + end, to_image(v));
            x = end;
        }
    }
}

// The image at ow x oh, cleared to (0, 0, 0, bg_alpha); null when an
// argument is refused (the image stays) or the allocation fails (no image).
uint32_t* make_image(const char* who, const uint32_t* screen, int32_t ow, int32_t oh, int32_t k, uint32_t bg_alpha) {
    if (!screen) {
        refuse("%s: no screen", who);
        return nullptr;
    }
    if (k <= 0 || k > QZCONV_SIDE_MAX) {
        refuse("%s: scale %d refused", who, k);
        return nullptr;
    }
    if (ow <= 0 || oh <= 0 || ow > QZCONV_SIDE_MAX || oh > QZCONV_SIDE_MAX || int64_t(ow) * oh > QZCONV_PIXELS_MAX) {
        refuse("%s: image size %dx%d refused", who, ow, oh);
        return nullptr;
    }
    if (!buf || ow != bw || oh != bh) {
        free(buf);
        buf = (uint32_t*)malloc(size_t(ow) * size_t(oh) * 4);
        if (!buf) {
            bw = bh = 0;
            refuse("%s: no memory for a %dx%d image", who, ow, oh);
            return nullptr;
        }
        bw = ow;
        bh = oh;
    }
    conv_key_valid = false;
    page_serial++;
    std::fill(buf, buf + size_t(bw) * size_t(bh), std::min<uint32_t>(bg_alpha, 255) << 24);
    return buf;
}

// The key of a qzv_conv call (false when it would be too large to keep).
bool conv_key_of(std::vector<uint32_t>& key, const uint32_t* screen, int32_t sw, int32_t sh, int32_t ow, int32_t oh,
                 const qzv_conv_rect* rects, int32_t n, int32_t k, uint32_t bg_alpha) {
    key.clear();
    const int32_t count = rects ? std::max<int32_t>(n, 0) : 0;
    key.insert(key.end(), {uint32_t(sw), uint32_t(sh), uint32_t(ow), uint32_t(oh), uint32_t(k), bg_alpha, uint32_t(count)});
    for (int32_t i = 0; i < count; i++) {
        const qzv_conv_rect& r = rects[i];
        key.insert(key.end(), {uint32_t(r.sx), uint32_t(r.sy), uint32_t(r.w), uint32_t(r.h), uint32_t(r.dx), uint32_t(r.dy)});
        if (r.w <= 0 || r.h <= 0) continue;
        const int64_t c0 = std::max<int64_t>(r.sx, 0), c1 = std::min<int64_t>(int64_t(r.sx) + r.w, sw);
        const int64_t r0 = std::max<int64_t>(r.sy, 0), r1 = std::min<int64_t>(int64_t(r.sy) + r.h, sh);
        if (c1 <= c0 || r1 <= r0) continue;
        if (key.size() + size_t(c1 - c0) * size_t(r1 - r0) > CONV_KEY_MAX) return false;
        for (int64_t y = r0; y < r1; y++) key.insert(key.end(), screen + y * sw + c0, screen + y * sw + c1);
    }
    return true;
}

// The dark frame: [x - u, x + w + u) x [y - u, y + h + u) less the piece.
void draw_frame(int64_t x, int64_t y, int64_t w, int64_t h, int64_t u) {
    fill_block(x - u, y - u, w + 2 * u, u, FRAME_DARK);
    fill_block(x - u, y + h, w + 2 * u, u, FRAME_DARK);
    fill_block(x - u, y, u, h, FRAME_DARK);
    fill_block(x + w, y, u, h, FRAME_DARK);
}

// The conversation page's pieces: every dark frame first, so that a piece
// overlapping another's frame keeps its contents, then the pieces without
// the screen's transparent pixels.
void draw_pieces(const screen_view& s, const qzv_conv_rect* rects, int32_t n, int32_t k) {
    const int64_t u = k < 2 ? 1 : k / 2 + 1;
    for (int32_t i = 0; rects && i < n; i++) {
        const qzv_conv_rect& r = rects[i];
        if (r.w > 0 && r.h > 0) draw_frame(r.dx, r.dy, int64_t(k) * r.w, int64_t(k) * r.h, u);
    }
    for (int32_t i = 0; rects && i < n; i++) {
        const qzv_conv_rect& r = rects[i];
        copy_scaled(s, r.sx, r.sy, r.w, r.h, r.dx, r.dy, k,
                    [](uint32_t v, int64_t, int64_t) { return (v & RGB_MASK) != TRANSPARENT; });
    }
}

// ---- conversation text ----------------------------------------------------------------

struct text_line {
    int64_t start, end;  // bytes of the text
    int code;            // colour code in force at the start
};
text_line tl[QZCONV_LINES_MAX];
int64_t tf_k = 1;
int64_t tf_line = 1;
bool tf_original;
int64_t clip_y0, clip_y1;

// The smooth conversation glyphs of one size, codes 32 on (as many as the
// rasteriser gave).
struct conv_glyphs {
    uint8_t* cells = nullptr;  // GLYPH_CODES cells of GLYPH_CELL_BYTES, rows of cw bytes
    int32_t adv[GLYPH_CODES] = {};
    // Each cell's inked rows and columns, [r0, r1) x [c0, c1).
    int16_t ink_r0[GLYPH_CODES] = {}, ink_r1[GLYPH_CODES] = {}, ink_c0[GLYPH_CODES] = {}, ink_c1[GLYPH_CODES] = {};
    int64_t em = -1;
    int pad = 0, cw = 0, ch = 0, base = 0;
    int count = 0;
};
conv_glyphs sg;

void glyphs_for_line(int64_t line) {
    int64_t em = 4 * line / 5, fifth = line / 5;
    if (em == sg.em && sg.count > 0) return;
    sg.em = em;
    sg.count = 0;
    memset(sg.adv, 0, sizeof sg.adv);
    if (em < 1 || em > ST_PX_MAX) return;  // the rasteriser takes no such size
    sg.pad = int(fifth + 1);
    sg.cw = int(std::min<int64_t>(em + 2 * fifth + 2, GLYPH_CELL));
    sg.ch = line > TALL_LINE ? GLYPH_CELL : int(em * 3 / 2 + 2);
    if (!sg.cells) sg.cells = (uint8_t*)malloc(GLYPH_CODES * GLYPH_CELL_BYTES);
    if (!sg.cells) return;
    for (int code = GLYPH_FIRST; code < GLYPH_CODES; code++) {
        uint8_t* cell = sg.cells + size_t(code) * GLYPH_CELL_BYTES;
        memset(cell, 0, GLYPH_CELL_BYTES);
        int adv = 0, base = 0;
        if (!st_conv_glyph(int(em), code, cell, sg.cw, sg.ch, sg.pad, &adv, &base)) break;
        sg.adv[code] = std::max(adv, 0);
        int r0 = sg.ch, r1 = 0, c0 = sg.cw, c1 = 0;
        for (int r = 0; r < sg.ch; r++)
            for (int c = 0; c < sg.cw; c++)
                if (cell[size_t(r) * size_t(sg.cw) + size_t(c)]) {
                    r0 = std::min(r0, r), r1 = r + 1;
                    c0 = std::min(c0, c), c1 = std::max(c1, c + 1);
                }
        if (r1 <= r0) r0 = r1 = c0 = c1 = 0;
        sg.ink_r0[code] = int16_t(r0), sg.ink_r1[code] = int16_t(r1);
        sg.ink_c0[code] = int16_t(c0), sg.ink_c1[code] = int16_t(c1);
        sg.base = base;
        sg.count++;
    }
}

int64_t advance(uint8_t c) {
    if (tf_original) {
        int w = 0;
        ui_glyph(TEXT_FONT, c, &w, nullptr, nullptr);
        return tf_k * std::max(w, 0);
    }
    if (sg.count == 0) return NO_GLYPH_ADVANCE * tf_k;
    return sg.adv[c];
}

bool is_code(uint8_t c) { return c >= CODE_FIRST && c <= CODE_LAST; }

// Cuts the text into lines of at most `wrap` image pixels; their count.
int text_lines(const uint8_t* t, int64_t wrap) {
    int n = 0;
    int64_t pos = 0;
    int code = CODE_FIRST;
    while (t[pos] && n < QZCONV_LINES_MAX) {
        text_line& line = tl[n];
        line.start = pos;
        line.code = code;
        int64_t width = 0, space = -1;
        int space_code = code;
        bool any = false, broke = false;
        for (;;) {
            uint8_t c = t[pos];
            if (c == 0 || c == '\n') {
                line.end = pos;
                if (c) pos++;
                break;
            }
            if (is_code(c)) {
                code = c;
                pos++;
                continue;
            }
            int64_t a = advance(c);
            if (any && width + a > wrap) {
                broke = true;
                if (space > line.start) {
                    line.end = pos = space;
                    code = space_code;
                } else {
                    line.end = pos;
                }
                break;
            }
            if (c == ' ') {
                space = pos;
                space_code = code;
            }
            width += a;
            any = true;
            pos++;
        }
        n++;
        if (broke)
            while (t[pos] == ' ') pos++;
    }
    while (n > 0 && tl[n - 1].end == tl[n - 1].start) n--;
    return n;
}

// channel + t (colour channel - channel) / 255, toward zero, opaque. As
// (channel (255 - t) + colour channel t + 254 where the channel is the
// larger) / 255, red and blue side by side in 16-bit lanes (each sum at
// most 255 * 255 + 254).
uint32_t ink_over(uint32_t dst, uint32_t rgb, int t) {
    const uint32_t s_rb = ((rgb >> 16) & 0xFF) | ((rgb & 0xFF) << 16), s_g = (rgb >> 8) & 0xFF;
    const uint32_t d_rb = dst & 0x00FF00FFu, d_g = (dst >> 8) & 0xFF, nt = 255 - uint32_t(t);
    // Bit 8 of each lane of 255 + d - s is set where d > s.
    const uint32_t above = (((d_rb | 0x01000100u) - s_rb - 0x00010001u) >> 8) & 0x00010001u;
    uint32_t rb = d_rb * nt + s_rb * uint32_t(t) + above * 254;
    const uint32_t g = d_g * nt + s_g * uint32_t(t) + (d_g > s_g ? 254 : 0);
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return OPAQUE | rb | (px_div255(g) << 8);
}

void draw_smooth_glyph(uint8_t c, int64_t pen, int64_t top, uint32_t rgb) {
    if (c < GLYPH_FIRST || c - GLYPH_FIRST >= sg.count) return;
    const uint8_t* cell = sg.cells + size_t(c) * GLYPH_CELL_BYTES;
    int64_t x = pen - sg.pad, y = top + 4 * tf_line / 5 - sg.base;
    int64_t r0 = std::max<int64_t>({sg.ink_r0[c], clip_y0 - y, -y});
    int64_t r1 = std::min<int64_t>({sg.ink_r1[c], std::min<int64_t>(clip_y1, bh) - y});
    int64_t c0 = std::max<int64_t>(sg.ink_c0[c], -x), c1 = std::min<int64_t>(sg.ink_c1[c], bw - x);
    if (r0 < r1 && c0 < c1) touch(x + c0, y + r0, x + c1, y + r1);
    for (int64_t r = r0; r < r1; r++) {
        uint32_t* row = buf + (y + r) * bw + x;
        const uint8_t* cov = cell + r * sg.cw;
        for (int64_t col = c0; col < c1; col++)
            if (cov[col]) row[col] = ink_over(row[col], rgb, cov[col]);
    }
}

void draw_font_glyph(int font, uint8_t c, int64_t x, int64_t y, int64_t k, uint32_t px, int64_t top = 0,
                     int64_t bottom = INT64_MAX) {
    int w = 0, h = 0, rb = 0;
    const uint8_t* bits = ui_glyph(font, c, &w, &h, &rb);
    if (!bits || w <= 0 || rb <= 0) return;
    int cols = std::min(w, 8 * rb);
    for (int row = 0; row < h; row++) {
        const uint8_t* line = bits + size_t(row) * size_t(rb);
        for (int col = 0; col < cols; col++)
            if (line[col >> 3] & (0x80 >> (col & 7))) fill_block(x + k * col, y + k * row, k, k, px, top, bottom);
    }
}

void draw_line(const text_line& line, const uint8_t* t, int64_t x, int64_t y, const uint32_t* colours) {
    int code = line.code;
    int64_t pen = x;
    for (int64_t p = line.start; p < line.end && pen < bw; p++) {
        uint8_t c = t[p];
        if (is_code(c)) {
            code = c;
            continue;
        }
        uint32_t rgb = colours[code - CODE_FIRST] & RGB_MASK;
        if (tf_original)
            draw_font_glyph(TEXT_FONT, c, pen, y, tf_k, to_image(rgb), clip_y0, clip_y1);
        else
            draw_smooth_glyph(c, pen, y, rgb);
        pen += advance(c);
    }
}

struct colour_set {
    uint32_t v[QZCONV_TEXT_COLOURS_MAX];
    int n = 0;
    bool has(uint32_t c) const { return std::find(v, v + n, c) != v + n; }
};

// ---- map page ---------------------------------------------------------------------------

uint8_t* map_bg;          // 64000 bytes of the blank map, or null
bool map_bg_tried;        // a read failed in map_bg_folder
char map_bg_folder[GAME_FOLDER_MAX];
int mk;                   // scale of mapidx
int mgrain = 1;           // ink noise grain
uint16_t* mapidx;         // map_w x map_h palette indices at image scale
int64_t map_w, map_h;
// The ink noise's column and row terms, (x / mgrain) 0x9E3779B1 and
// (y / mgrain) 0x85EBCA77 - 0x3E30C03D, for every x and y of mapidx.
uint32_t* noise_x;
uint32_t* noise_y;

bool blank_map_ready() {
    if (map_bg) return true;
    const char* folder = ui_game_folder();
    if (map_bg_tried && strcmp(folder, map_bg_folder) == 0) return false;
    map_bg_tried = true;
    qzb_str_copy(map_bg_folder, sizeof map_bg_folder, folder);
    // One byte more than the picture tells a longer file from the right one.
    uint8_t* bytes = (uint8_t*)malloc(BLANK_MAP_BYTES + 1);
    int got = bytes ? ui_core_game_file(BLANK_MAP_FILE, bytes, BLANK_MAP_BYTES + 1) : 0;
    if (got == BLANK_MAP_BYTES) {
        map_bg = bytes;
        return true;
    }
    free(bytes);
    if (got > BLANK_MAP_BYTES)
        logf_("qzconv: %s holds more than %d bytes: no map page\n", BLANK_MAP_FILE, BLANK_MAP_BYTES);
    else if (got > 0)
        logf_("qzconv: %s holds %d bytes, not %d: no map page\n", BLANK_MAP_FILE, got, BLANK_MAP_BYTES);
    else
        logf_("qzconv: %s cannot be read from the game folder: no map page\n", BLANK_MAP_FILE);
    return false;
}

bool map_table(int k) {
    if (mapidx && mk == k) return true;
    free(mapidx);
    free(noise_x);
    free(noise_y);
    mk = 0;
    map_w = map_h = int64_t(MAP_SIDE) * k;
    mapidx = (uint16_t*)malloc(size_t(map_w) * size_t(map_h) * sizeof *mapidx);
    noise_x = (uint32_t*)malloc(size_t(map_w) * sizeof *noise_x);
    noise_y = (uint32_t*)malloc(size_t(map_h) * sizeof *noise_y);
    if (!mapidx || !noise_x || !noise_y) {
        free(mapidx);
        free(noise_x);
        free(noise_y);
        mapidx = nullptr;
        noise_x = noise_y = nullptr;
        refuse("map: no memory for the map at scale %d", k);
        return false;
    }
    mk = k;
    mgrain = k < 4 ? 1 : k / 2;
    for (int64_t x = 0; x < map_w; x++) noise_x[x] = uint32_t(x / mgrain) * 0x9E3779B1u;
    for (int64_t y = 0; y < map_h; y++) noise_y[y] = uint32_t(y / mgrain) * 0x85EBCA77u - 0x3E30C03Du;
    return true;
}

// Each blank-map byte becomes a k x k block: one row of blocks is made,
// then copied to the k - 1 rows below it.
void map_from_blank(int k) {
    for (int64_t my = 0; my < MAP_SIDE; my++) {
        const uint8_t* src = map_bg + (MAP_Y + my) * SCREEN_W + MAP_X;
        uint16_t* row = mapidx + my * k * map_w;
        for (int64_t mx = 0; mx < MAP_SIDE; mx++) std::fill(row + mx * k, row + (mx + 1) * k, src[mx]);
        for (int j = 1; j < k; j++) memcpy(row + j * map_w, row, size_t(map_w) * sizeof *row);
    }
}

uint32_t mix(uint32_t h) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The ink noise H(seed, x, y) at an image-map pixel.
uint32_t ink_noise(uint32_t seed, int64_t x, int64_t y) { return mix(seed ^ noise_x[x] ^ noise_y[y]); }

uint32_t mark_seed(int tile, uint32_t kind) { return (uint32_t(16 * tile) + kind) * MARK_SEED; }

int tile_type(const uint8_t* tiles, int c, int r) {
    if (c < 0 || r < 0 || c >= TILES_SIDE || r >= TILES_SIDE) return 0;
    return tiles[r * TILES_SIDE + c] & 15;
}

bool drawn_type(int type) { return type >= 1 && type <= 9; }

// Adds ink(h) to every image pixel of map pixel (mx, my), h taken per pixel.
template <class Ink>
void ink_map_pixel(int64_t mx, int64_t my, uint32_t seed, Ink ink) {
    if (mx < 0 || my < 0 || mx >= MAP_SIDE || my >= MAP_SIDE) return;
    for (int64_t y = my * mk; y < (my + 1) * mk; y++) {
        uint16_t* row = mapidx + y * map_w;
        for (int64_t x = mx * mk; x < (mx + 1) * mk; x++) row[x] = uint16_t(row[x] + ink(ink_noise(seed, x, y)));
    }
}

uint32_t dot_ink(uint32_t h) { return h % 3 + 6; }

// Ink class of a cell pixel: 2 on a diagonal's edge, 1 on the floor, 0 off
// it. U = 2 i + 1 and V = 6 k - 2 j - 1 are u and v in units of 1 / 2k.
int ink_class(int type, int64_t U, int64_t V, int64_t k) {
    switch (type) {
    case 2:
    case 5:
        if (std::abs(U - V) < k) return 2;
        return (type == 2 ? U > V : U < V) ? 1 : 0;
    case 3:
    case 4:
        if (std::abs(U + V - 6 * k) < k) return 2;
        return (type == 3 ? U + V < 6 * k : U + V > 6 * k) ? 1 : 0;
    default:
        return 1;
    }
}

void ink_floor(int c, int r, uint8_t b) {
    const int type = b & 15, floor_kind = (b >> 4) & 3, t = r * TILES_SIDE + c;
    const uint32_t floor_seed = mark_seed(t, MARK_FLOOR), flag_seed = mark_seed(t, MARK_FLAG);
    const int64_t k = mk, x0 = int64_t(3 * c - 1) * k, y0 = int64_t(191 - 3 * r) * k;
    for (int64_t j = 0; j < 3 * k; j++) {
        uint16_t* row = mapidx + (y0 + j) * map_w + x0;
        for (int64_t i = 0; i < 3 * k; i++) {
            uint16_t& v = row[i];
            uint32_t h = ink_noise(floor_seed, x0 + i, y0 + j);
            int d = ink_class(type, 2 * i + 1, 6 * k - 2 * j - 1, k);
            if (d == 2) {
                v = uint16_t(v + (h & 1) + 6);
            } else if (d == 1) {
                if (floor_kind == 0) v = uint16_t(v + h % 3 + 2);
                else if (floor_kind == 1) v = uint16_t(177 + (h & 1));
                else if (floor_kind == 2) v = uint16_t(181 + (h & 1));
            }
            if (b >= 128) {
                uint32_t h2 = ink_noise(flag_seed, x0 + i, y0 + j);
                if (b < 192) v = uint16_t(233 + h2 % 3);
                else v = uint16_t(v + h2 % 3 + 6);
            }
        }
    }
}

void ink_dots(const uint8_t* tiles, int c, int r) {
    const int t = r * TILES_SIDE + c;
    ink_map_pixel(3 * c, 192 - 3 * r, mark_seed(t, MARK_CENTRE_DOT), dot_ink);
    auto open = [&](int dc, int dr) { return tile_type(tiles, c + dc, r + dr) == 1; };
    int64_t ax, ay, bx, by;  // the two side dots
    if (open(0, -1) || open(0, 1)) {
        ax = 3 * c - 1, ay = 192 - 3 * r, bx = 3 * c + 1, by = 192 - 3 * r;
    } else if (open(-1, 0) || open(1, 0)) {
        ax = 3 * c, ay = 193 - 3 * r, bx = 3 * c, by = 191 - 3 * r;
    } else if (open(-1, -1) || open(1, 1)) {
        ax = 3 * c - 1, ay = 193 - 3 * r, bx = 3 * c + 1, by = 191 - 3 * r;
    } else if (open(-1, 1) || open(1, -1)) {
        ax = 3 * c + 1, ay = 193 - 3 * r, bx = 3 * c - 1, by = 191 - 3 * r;
    } else {
        return;
    }
    ink_map_pixel(ax, ay, mark_seed(t, MARK_SIDE_DOT_1), dot_ink);
    ink_map_pixel(bx, by, mark_seed(t, MARK_SIDE_DOT_2), dot_ink);
}

// The wall on one side of tile (c, r): 0 up (r + 1), 1 right, 2 down, 3
// left. 1 when a wall was inked (the neighbour is not a drawn tile).
int map_side(const uint8_t* tiles, int side, int c, int r) {
    static const int DC[4] = {0, 1, 0, -1}, DR[4] = {1, 0, -1, 0};
    int next = tile_type(tiles, c + DC[side], r + DR[side]);
    if (drawn_type(next)) return 0;
    uint32_t seed = mark_seed(r * TILES_SIDE + c, MARK_WALL + uint32_t(side));
    auto ink = [next](uint32_t h) { return next == WALL_TO_DOOR ? h & 3 : (h & 1) + 6; };
    for (int n = -1; n <= 1; n++) {
        if (side == 0) ink_map_pixel(3 * c + n, 190 - 3 * r, seed, ink);
        else if (side == 2) ink_map_pixel(3 * c + n, 194 - 3 * r, seed, ink);
        else if (side == 1) ink_map_pixel(3 * c + 2, 192 - 3 * r + n, seed, ink);
        else ink_map_pixel(3 * c - 2, 192 - 3 * r + n, seed, ink);
    }
    return 1;
}

void ink_tile(const uint8_t* tiles, int c, int r) {
    const uint8_t b = tiles[r * TILES_SIDE + c];
    const int type = b & 15;
    if (!drawn_type(type)) return;
    ink_floor(c, r, b);
    if (b >= 64 && b < 128) ink_dots(tiles, c, r);
    int wall[4] = {};
    bool test[4] = {true, true, true, true};
    if (type == 2) test[0] = test[3] = false;       // sides 1 and 2
    else if (type == 3) test[0] = test[1] = false;  // sides 2 and 3
    else if (type == 4) test[2] = test[3] = false;  // sides 0 and 1
    else if (type == 5) test[1] = test[2] = false;  // sides 3 and 0
    for (int side = 0; side < 4; side++)
        if (test[side]) wall[side] = map_side(tiles, side, c, r);
    // Corners where two walls meet. Sides 1 and 2 meet at the lower right
    // and 3 and 0 at the upper left, yet those two marks land on the upper
    // right and lower left, so the lower-right and upper-left outer corners
    // stay bare and the other two may be inked twice. It looks like a slip,
    // but it is how the map pages have always looked, and the tests' golden
    // maps hold that look: kept on purpose.
    const int t = r * TILES_SIDE + c;
    for (int j = 0; j < 4; j++) {
        if (!wall[j] || !wall[(j + 1) % 4]) continue;
        int64_t mx = j < 2 ? 3 * c + 2 : 3 * c - 2, my = j < 2 ? 190 - 3 * r : 194 - 3 * r;
        ink_map_pixel(mx, my, mark_seed(t, MARK_CORNER + uint32_t(j)), [](uint32_t h) { return (h & 1) + 3; });
    }
}

// Screen positions of the map page to image positions.
struct page {
    screen_view screen;
    int64_t ox, oy, k;
    int64_t image_x(int64_t x) const { return ox + k * x; }
    int64_t image_y(int64_t row) const { return oy + k * row; }
};

// The picture gives a shape only: where it is opaque the screen's own
// pixels under it are drawn.
void put_pic(const ui_picture* pic, const page& pg, int64_t x, int64_t y) {
    if (!pic || !pic->rgba || pic->width <= 0 || pic->height <= 0) return;
    const int64_t row0 = SCREEN_BOTTOM_ROW - y;
    int64_t i0 = std::max<int64_t>(0, -x), i1 = std::min<int64_t>(pic->width, pg.screen.w - x);
    int64_t j0 = std::max<int64_t>(0, -row0), j1 = std::min<int64_t>(pic->height, pg.screen.h - row0);
    for (int64_t j = j0; j < j1; j++)
        for (int64_t i = i0; i < i1; i++) {
            const uint8_t* p = pic->rgba + (size_t(j) * size_t(pic->width) + size_t(i)) * 4;
            if (p[3] < PICTURE_OPAQUE) continue;
            int64_t sx = x + i, sy = row0 + j;
            fill_block(pg.image_x(sx), pg.image_y(sy), pg.k, pg.k, to_image(pg.screen.at(sx, sy)));
        }
}

// Text in the game's small font from screen position (x, 199 - y), at most
// max_len bytes; glyphs follow each other without a gap.
void map_text(const char* text, size_t max_len, const page& pg, int64_t x, int64_t y, uint32_t rgb) {
    const int64_t row = SCREEN_BOTTOM_ROW - y;
    int64_t pen = x;
    for (size_t n = 0; n < max_len && text[n] && pg.image_x(pen) < bw; n++) {
        uint8_t c = uint8_t(text[n]);
        draw_font_glyph(MAP_FONT, c, pg.image_x(pen), pg.image_y(row), pg.k, to_image(rgb));
        int w = 0;
        ui_glyph(MAP_FONT, c, &w, nullptr, nullptr);
        pen += std::max(w, 0);
    }
}

// The conversation text drawn into the image (qzv_conv_text's work after
// its checks); the number of lines, or -1 when the line height is refused.
int draw_conv_text(const uint32_t* screen, int32_t sw, int32_t sh, int32_t x0, int32_t y0, int32_t w, int32_t h,
                   int32_t dx, int32_t dy, int32_t k, const uint32_t* text_colours, int32_t n_text_colours,
                   const char* text, const uint32_t* colours, int32_t text_x, int32_t line_h, int32_t scroll,
                   int32_t paper, int32_t* line_starts, int32_t n_starts, bool original) {
    const screen_view s{screen, sw, sh};
    colour_set text_set;
    text_set.n = text_colours ? std::clamp<int32_t>(n_text_colours, 0, QZCONV_TEXT_COLOURS_MAX) : 0;
    for (int i = 0; i < text_set.n; i++) text_set.v[i] = text_colours[i] & RGB_MASK;

    // The area, clipped to the screen; block (x, y) lands at
    // (dx + k (x - x0), dy + k (y - y0)).
    const int64_t ax0 = std::max<int64_t>(x0, 0), ax1 = std::min<int64_t>(int64_t(x0) + w, s.w);
    const int64_t ay0 = std::max<int64_t>(y0, 0), ay1 = std::min<int64_t>(int64_t(y0) + h, s.h);
    auto block = [&](int64_t x, int64_t y, uint32_t v) {
        fill_block(dx + int64_t(k) * (x - x0), dy + int64_t(k) * (y - y0), k, k, to_image(v));
    };

    // The game's text is painted over with the colour left of it; text met
    // after a transparent pixel is left alone.
    for (int64_t y = ay0; y < ay1 && ax0 < ax1; y++) {
        uint32_t left = s.at(std::max<int64_t>(ax0, 1) - 1, y) & RGB_MASK;
        for (int64_t x = ax0; x < ax1; x++) {
            uint32_t c = s.at(x, y) & RGB_MASK;
            if (!text_set.has(c)) left = c;
            else if (left != TRANSPARENT) block(x, y, left);
        }
    }

    int n = 0;
    if (text && text[0]) {
        const uint8_t* t = (const uint8_t*)text;
        tf_k = k;
        tf_line = int64_t(k) * line_h;
        tf_original = original;
        if (tf_line < 1) {
            refuse("conversation text: line height %d refused", line_h);
            return -1;
        }
        if (!tf_original) glyphs_for_line(tf_line);
        n = text_lines(t, (int64_t(x0) + w - text_x) * k);
        const int64_t area_h = int64_t(k) * h;
        const int64_t vis = std::max<int64_t>(1, area_h / tf_line);
        clip_y0 = std::max<int64_t>(dy, 0);
        clip_y1 = dy + area_h;
        int64_t first = 0, shown = n, y = dy;
        if (n > vis) {
            int64_t back = std::clamp<int64_t>(scroll, 0, n - vis);
            first = n - vis - back;
            shown = vis;
            y = dy + area_h - vis * tf_line;
        }
        const int64_t x = dx + int64_t(k) * (int64_t(text_x) - x0);
        for (int64_t i = 0; i < shown; i++, y += tf_line) {
            const text_line& line = tl[first + i];
            if (i < n_starts) line_starts[i] = int32_t(std::min<int64_t>(line.start, INT32_MAX));
            if (colours) draw_line(line, t, x, y, colours);
        }
        clip_y0 = 0;
        clip_y1 = bh;
    }

    // The scroll's edges and pictures stay in front of the text.
    if (paper != -1) {
        const uint32_t paper_rgb = uint32_t(paper) & RGB_MASK;
        for (int64_t y = ay0; y < ay1; y++)
            for (int64_t x = ax0; x < ax1; x++) {
                uint32_t c = s.at(x, y) & RGB_MASK;
                if (c != paper_rgb && c != TRANSPARENT && !text_set.has(c)) block(x, y, c);
            }
    }
    return n;
}

// The key of a qzv_conv_text call drawn over the page: its arguments and
// every byte it reads (the screen's area and the column left of it, the
// text, the colours), the font it draws in and the image it draws into.
void text_key_of(std::vector<uint32_t>& key, const uint32_t* screen, int32_t sw, int32_t sh, int32_t x0, int32_t y0,
                 int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t k, const uint32_t* text_colours,
                 int32_t n_text_colours, const char* text, const uint32_t* colours, int32_t text_x, int32_t line_h,
                 int32_t scroll, int32_t paper, bool line_starts, int32_t n_starts, bool original) {
    key.clear();
    const int32_t n_tc = text_colours ? std::clamp<int32_t>(n_text_colours, 0, QZCONV_TEXT_COLOURS_MAX) : 0;
    key.insert(key.end(), {uint32_t(sw), uint32_t(sh), uint32_t(x0), uint32_t(y0), uint32_t(w), uint32_t(h), uint32_t(dx),
                           uint32_t(dy), uint32_t(k), uint32_t(n_tc), uint32_t(text_x), uint32_t(line_h), uint32_t(scroll),
                           uint32_t(paper), uint32_t(line_starts), uint32_t(n_starts), uint32_t(original),
                           uint32_t(colours != nullptr), uint32_t(bw), uint32_t(bh), ui_generation(), st_generation()});
    if (n_tc) key.insert(key.end(), text_colours, text_colours + n_tc);
    if (colours) key.insert(key.end(), colours, colours + (CODE_LAST - CODE_FIRST + 1));
    const int64_t ax0 = std::max<int64_t>(x0, 0), ax1 = std::min<int64_t>(int64_t(x0) + w, sw);
    const int64_t ay0 = std::max<int64_t>(y0, 0), ay1 = std::min<int64_t>(int64_t(y0) + h, sh);
    for (int64_t y = ay0; y < ay1 && ax0 < ax1; y++) {
        const int64_t c0 = std::max<int64_t>(ax0, 1) - 1;
        key.insert(key.end(), screen + y * sw + c0, screen + y * sw + ax1);
    }
    const size_t len = text ? strlen(text) : 0;
    key.push_back(uint32_t(len));
    for (size_t i = 0; i < len; i += 4) {
        uint32_t v = 0;
        memcpy(&v, text + i, std::min<size_t>(4, len - i));
        key.push_back(v);
    }
}

// The first x in [x, end) where rows a and b differ, or end.
int64_t first_difference(const uint32_t* a, const uint32_t* b, int64_t x, int64_t end) {
    for (; x + 8 <= end; x += 8)
        if (memcmp(a + x, b + x, 8 * sizeof(uint32_t)) != 0) break;
    while (x < end && a[x] == b[x]) x++;
    return x;
}

// Keeps what a text call that started on the clean page did: the pixels
// that differ from the kept page (the call drew only there), in runs.
// Pixels up to JOIN apart join one run.
void keep_text() {
    constexpr int64_t JOIN = 16;
    kept_text& t = g_text;
    t.runs.clear();
    t.px.clear();
    for (int64_t y = std::max<int64_t>(touched.y0, 0); y < std::min<int64_t>(touched.y1, bh); y++) {
        const uint32_t* before = g_page.row(y);
        const uint32_t* now = buf + y * bw;
        for (int64_t x = first_difference(before, now, touched.x0, touched.x1); x < touched.x1;) {
            int64_t e = x + 1;
            for (;;) {
                while (e < touched.x1 && before[e] != now[e]) e++;
                const int64_t next = first_difference(before, now, e, std::min(e + JOIN, touched.x1));
                if (next >= std::min(e + JOIN, touched.x1)) break;
                e = next;
            }
            t.runs.push_back({y, x, e, t.px.size()});
            t.px.insert(t.px.end(), now + x, now + e);
            x = first_difference(before, now, e, touched.x1);
        }
    }
}

}  // namespace

void qzconv_reset(void) {
    conv_key.clear();
    conv_key_valid = false;
    touched = box64{};
    free(buf);
    buf = nullptr;
    bw = bh = 0;
    free(sg.cells);
    sg = conv_glyphs{};
    free(map_bg);
    map_bg = nullptr;
    map_bg_tried = false;
    map_bg_folder[0] = 0;
    free(mapidx);
    free(noise_x);
    free(noise_y);
    mapidx = nullptr;
    noise_x = noise_y = nullptr;
    mk = 0;
    map_w = map_h = 0;
    g_last_refusal[0] = 0;
    g_text = kept_text{};
    g_page = kept_page{};
    g_last_text_key.clear();
}

extern "C" {

QZV_API uint32_t* qzv_conv(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ow, int32_t oh,
                           const qzv_conv_rect* rects, int32_t n, int32_t k, uint32_t bg_alpha) {
    static std::vector<uint32_t> key;
    const bool keyed = screen && conv_key_of(key, screen, sw, sh, ow, oh, rects, n, k, bg_alpha);
    if (keyed && conv_key_valid && buf && bw == ow && bh == oh && key == conv_key && g_page.page == page_serial) {
        // The same page: the whole image filled again from the kept page.
        for (int64_t y = 0; y < bh; y++) memcpy(buf + y * bw, g_page.row(y), size_t(bw) * sizeof(uint32_t));
        touched = box64{};
        accepted();
        return buf;
    }
    if (!make_image("conversation", screen, ow, oh, k, bg_alpha)) return nullptr;
    draw_pieces(screen_view{screen, sw, sh}, rects, n, k);
    touched = box64{};
    if (keyed) keep_page();
    conv_key.swap(key);
    conv_key_valid = keyed;
    accepted();
    return buf;
}

QZV_API uint32_t* qzv_cutscene(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ow, int32_t oh, int32_t sx,
                               int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t k, uint32_t bg_alpha) {
    if (!make_image("cutscene", screen, ow, oh, k, bg_alpha)) return nullptr;
    const ui_picture* still = ui_pic_file(STILL_PICTURE);
    auto differs = [still](uint32_t v, int64_t x, int64_t y) {
        uint32_t c = v & RGB_MASK;
        if (c == 0 || c == TRANSPARENT) return false;
        if (!still || !still->rgba || x >= still->width || y >= still->height) return true;
        const uint8_t* p = still->rgba + (size_t(y) * size_t(still->width) + size_t(x)) * 4;
        int d = std::abs(int(c >> 16) - p[0]) + std::abs(int((c >> 8) & 0xFF) - p[1]) + std::abs(int(c & 0xFF) - p[2]);
        return d >= STILL_MATCH;
    };
    copy_scaled(screen_view{screen, sw, sh}, sx, sy, w, h, dx, dy, k, differs);
    accepted();
    return buf;
}
QZV_API int32_t qzv_conv_text(const uint32_t* screen, int32_t sw, int32_t sh, int32_t x0, int32_t y0, int32_t w,
                              int32_t h, int32_t dx, int32_t dy, int32_t k, const uint32_t* text_colours,
                              int32_t n_text_colours, const char* text, const uint32_t* colours, int32_t text_x,
                              int32_t line_h, int32_t scroll, int32_t paper, int32_t* line_starts,
                              int32_t n_line_starts) {
    const int32_t n_starts = line_starts ? std::clamp<int32_t>(n_line_starts, 0, QZCONV_LINES_MAX) : 0;
    std::fill(line_starts, line_starts + n_starts, -1);
    if (!buf || !screen || k <= 0 || k > QZCONV_SIDE_MAX) {
        refuse("conversation text: %s", !buf ? "no image" : !screen ? "no screen" : "scale refused");
        return 0;
    }
    const bool original = text && text[0] && ui_core_conv_font_original() && ui_core_ready();
    // Over the page as qzv_conv left it, the same call as the kept one
    // leaves the same pixels.
    static std::vector<uint32_t> key;
    kept_text& t = g_text;
    const bool clean = touched.empty();
    if (clean) {
        text_key_of(key, screen, sw, sh, x0, y0, w, h, dx, dy, k, text_colours, n_text_colours, text, colours, text_x, line_h,
                    scroll, paper, line_starts != nullptr, n_starts, original);
        if (t.valid && t.page == page_serial && key == t.key) {
            for (const kept_text::run& r : t.runs)
                std::copy(t.px.begin() + long(r.first), t.px.begin() + long(r.first + size_t(r.x1 - r.x0)),
                          buf + r.y * bw + r.x0);
            touch(t.touched.x0, t.touched.y0, t.touched.x1, t.touched.y1);
            std::copy(t.starts.begin(), t.starts.end(), line_starts);
            accepted();
            return t.n;
        }
    }
    const int n = draw_conv_text(screen, sw, sh, x0, y0, w, h, dx, dy, k, text_colours, n_text_colours, text, colours, text_x,
                                 line_h, scroll, paper, line_starts, n_starts, original);
    if (n < 0) return 0;
    accepted();
    if (clean) {
        // The second call in a row with one key is kept.
        t.valid = false;
        if (key == g_last_text_key && g_page.page == page_serial) {
            keep_text();
            t.valid = true;
            t.page = page_serial;
            t.touched = touched;
            t.key = key;
            t.n = n;
            t.starts.assign(line_starts, line_starts + n_starts);
        }
        g_last_text_key.swap(key);
    }
    return n;
}

QZV_API int32_t qzv_map(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ox, int32_t oy, int32_t k,
                        const uint8_t tiles[4096], const int32_t palette[256], const qzv_map_note* notes,
                        const int16_t* note_x, const int16_t* note_y, int32_t n_notes, const char* caption,
                        int32_t caption_x, int32_t caption_y, int32_t button_x, int32_t button_y,
                        int32_t show_cursor, int32_t cursor_x, int32_t cursor_y, int32_t cursor_w, int32_t cursor_h,
                        int32_t cursor_id) {
    if (!buf || !screen || !tiles || !palette) {
        refuse("map: no %s", !buf ? "image" : !screen ? "screen" : !tiles ? "tiles" : "palette");
        return 0;
    }
    if (sw != SCREEN_W || sh != SCREEN_H) {
        refuse("map: a %dx%d screen refused", sw, sh);
        return 0;
    }
    if (k < 1 || k > QZCONV_MAP_K_MAX) {
        refuse("map: scale %d outside 1..%d", k, QZCONV_MAP_K_MAX);
        return 0;
    }
    if (!ui_core_ready()) {
        refuse("map: the interface is not ready");
        return 0;
    }
    if (!blank_map_ready() || !map_table(k)) return 0;
    touch(0, 0, bw, bh);  // the page covers the conversation's drawing
    map_from_blank(k);
    // Each tile is inked whole (floor, dots, walls, corners) before the
    // next; a corner mark may land in a later tile's cell and be set over.
    for (int r = 1; r <= TILE_LAST; r++)
        for (int c = 1; c <= TILE_LAST; c++) ink_tile(tiles, c, r);

    const page pg{screen_view{screen, sw, sh}, ox, oy, k};
    uint32_t colour[256];
    for (int i = 0; i < 256; i++) colour[i] = to_image(uint32_t(palette[i]) & RGB_MASK);
    const int64_t mx0 = pg.image_x(MAP_X), my0 = pg.image_y(MAP_Y);
    const int64_t x0 = std::max<int64_t>(mx0, 0), x1 = std::min<int64_t>(mx0 + map_w, bw);
    const int64_t y0 = std::max<int64_t>(my0, 0), y1 = std::min<int64_t>(my0 + map_h, bh);
    for (int64_t y = y0; y < y1; y++) {
        const uint16_t* src = mapidx + (y - my0) * map_w - mx0;
        uint32_t* row = buf + y * bw;
        for (int64_t x = x0; x < x1; x++) row[x] = colour[src[x] & 0xFF];
    }

    if (button_x >= 0) put_pic(ui_pic("ui\\buttons", BUTTON_PICTURE), pg, button_x, button_y);
    const uint32_t ink = uint32_t(palette[INK_COLOUR]) & RGB_MASK;
    for (int32_t i = 0; notes && note_x && note_y && i < n_notes; i++)
        if (note_x[i] >= 0) map_text(notes[i].text, sizeof notes[i].text, pg, note_x[i], note_y[i], ink);
    if (caption) map_text(caption, SIZE_MAX, pg, caption_x, caption_y, ink);
    if (show_cursor) {
        const int64_t picture = int64_t(cursor_id) - CURSOR_FIRST;
        const int64_t row = SCREEN_BOTTOM_ROW - int64_t(cursor_y);
        if (picture >= 0 && picture < CURSOR_COUNT) {
            put_pic(ui_pic("ui\\cursors", int(picture)), pg, cursor_x, cursor_y);
        } else if (cursor_w > 0 && cursor_h > 0 && pg.screen.inside(cursor_x, row)) {
            // The patch under the cursor; a cursor off the screen has none.
            copy_scaled(pg.screen, cursor_x, row, cursor_w, cursor_h, pg.image_x(cursor_x), pg.image_y(row), k,
                        [](uint32_t, int64_t, int64_t) { return true; });
        }
    }
    accepted();
    return 1;
}

}  // extern "C"
