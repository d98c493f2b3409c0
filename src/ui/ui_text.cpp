// ui_text: the game's three bitmap fonts (.sys files) and interface text:
// single lines, width and height measures, and word-wrapped text with
// optional justification. Text goes smooth (into the text layer) when a
// smooth face is chosen and usable; otherwise, and whenever no smooth face
// can be had, it is drawn in the bitmap fonts so it never vanishes.
//
// Inputs: "%s\ui\fonts\NAME.sys" under the data folder, copied there from
// the game's own font files when missing. A font file shorter than its
// 12-byte header, or whose glyph bitmaps do not fit their records, is
// refused (logged once per load) and the font draws nothing. Positions and
// widths are overlay pixels; only smooth drawing works in frame pixels.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "game_files.h"
#include "smoothtext.h"
#include "ui.h"

namespace {

// Each glyph record starts after this header. The header's fields are read as little-endian 16-bit
// values from bytes 2 to 9.
constexpr uint64_t SYS_HEADER = 12;
// Height reported for a font without rows or without a loaded file, so measuring and line stepping
// still advance.
constexpr int MISSING_FONT_HEIGHT = 6;
constexpr int INK_SHADOW_MIN = 1600;  // 3r + 6g + b from which text gets a shadow
constexpr unsigned SHADOW_ALPHA = 200;
// A line is cut after this many bytes even without a space; the line buffer holds one byte more
// for the NUL.
constexpr int WRAP_LINE_MAX = 510;
// A justified line keeps at most this many words, and later words on it are not drawn.
constexpr int JUSTIFY_WORDS = 64;
// Longer words are cut to this many bytes when stored, although their whole length is skipped in
// the line.
constexpr int JUSTIFY_WORD_MAX = 95;
// These two bounds are wide enough that every line passes ui_text_wrap's clip test; ui_clip with
// both values negative restores them.
constexpr int CLIP_NONE_TOP = int(0xC0000000);
constexpr int CLIP_NONE_BOTTOM = 0x40000000;
// Smooth pixel sizes of the small and big fonts, as percentages of the game em; the font between
// them uses the em itself.
constexpr int SMOOTH_SMALL_PCT = 85;
constexpr int SMOOTH_BIG_PCT = 130;
// Below this scale the shadow sits 1 frame pixel off; from it on the offset is s / 3, so scale 9
// gives 3.
constexpr int SHADOW_SCALE_STEP = 6;  // from this overlay scale the shadow grows

const char* const FONT_FILES[UI_FONT_COUNT] = {"font4x5p", "font5x6p", "fontbig"};

// copy is malloc'ed and owned here, and f.data points into it; has is set only after parsing
// succeeded and the copy was made.
struct font_rec {
    uint8_t* copy = nullptr;  // heap copy of the file
    ui_sys_font f;
    bool has = false;
};
font_rec F[UI_FONT_COUNT];
// 0 draws the bitmap fonts; n above 0 chose smooth face n - 1 (see ui_set_font).
int g_font;
int g_justify;
// Overlay rows that wrapped lines must lie within to be drawn (see ui_text_wrap).
int g_clip0 = CLIP_NONE_TOP, g_clip1 = CLIP_NONE_BOTTOM;

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Out-of-range font numbers are clamped: -3 reads font 0, and 7 reads the last font.
const font_rec& font_at(int font) {
    if (font < 0) font = 0;
    if (font >= UI_FONT_COUNT) font = UI_FONT_COUNT - 1;
    return F[font];
}

// Text goes smooth only with a chosen face that actually gives glyphs.
bool measure_smooth() { return g_font != 0 && ui_frame_h() != 0 && st_usable(); }
// Measuring can go smooth while drawing does not: without a text layer, ui_text falls back to the
// bitmap fonts, yet widths stay smooth.
bool draw_smooth() { return measure_smooth() && ui_text_layer() != nullptr; }

// Held at 1 or more, so the rounding divisions by s below never divide by zero.
int scale() {
    int s = ui_overlay()->scale;
    return s < 1 ? 1 : s;
}

// Width of byte c in a bitmap font, and whether it has a glyph to draw.
int char_width(const font_rec& r, unsigned c, const uint8_t** bits) {
    // A record is bpc bitmap bytes followed by one width byte. For bpc 7 and 'A' (65), the bits
    // are at 12 + 65 * 8 = 532 and the width is at 539.
    if (bits) *bits = nullptr;
    if (!r.has) return r.f.space_w;
    // A space and any code at or past count use the space width and give no bits, so nothing is
    // drawn.
    if (c == ' ' || int(c) >= r.f.count) return r.f.space_w;
    const uint8_t* rec = r.f.data + SYS_HEADER + uint64_t(c) * uint64_t(r.f.bpc + 1);
    if (bits) *bits = rec;
    return rec[r.f.bpc];
}

void load_one(int i) {
    char iface[4096], found[4096];
    const char* data = ui_data_dir();
    const char* game = ui_game_folder();
    const char* name = FONT_FILES[i];
    // File reads come from the arena and are released by the reset at the end; a kept font is
    // copied to the heap before that.
    uint64_t mark = arena_mark();
    file_data fd;
    // With a data folder, a missing data-tree font is first copied in, from the game tree beside
    // the data folder or else from the game folder.
    if (data[0]) {
        if (!fmt_path(iface, sizeof iface, "%s\\ui\\fonts\\%s.sys", data, name)) return;
        if (!file_exists(iface)) {
            bool have = fmt_path(found, sizeof found, "%s\\..\\game\\data\\%s.sys", data, name) && file_exists(found);
            if (!have && game[0]) have = fmt_path(found, sizeof found, "%s\\data\\%s.sys", game, name);
            if (have) {
                file_data src = game_file_read(found);
                // The copy is written only when the source gave bytes.
                if (src.len) {
                    make_dirs_for(iface);
                    file_write(iface, src.data, src.len);
                }
            }
        }
        // The data tree's copy is held to the game file's limit too.
        fd = game_file_read(iface);
    } else if (game[0]) {
        // No data folder yet: read the game's own file without copying it.
        if (fmt_path(found, sizeof found, "%s\\data\\%s.sys", game, name)) fd = game_file_read(found);
        // This names the path read in the log line below.
        qzb_str_copy(iface, sizeof iface, found);
    }
    // A file shorter than the header is dropped without a log line; only a failed parse is logged.
    if (fd.len >= SYS_HEADER) {
        ui_sys_font f;
        if (!ui_sys_font_parse(fd.data, fd.len, &f)) {
            logf_("ui: %s: the glyph records do not fit the font file (or it has no rows), font not used\n", iface);
        } else if (uint8_t* copy = (uint8_t*)malloc(fd.len)) {
            memcpy(copy, fd.data, fd.len);
            f.data = copy;
            F[i].copy = copy;
            F[i].f = f;
            F[i].has = true;
        }
    }
    arena_reset(mark);
}

}  // namespace

// The font is cleared first, so a failed parse leaves an empty font. count is the number of whole
// records that fit, capped at 256 because glyphs are indexed by a byte: size 2060 with bpc 7 gives
// 2048 / 8 = 256.
int ui_sys_font_parse(const uint8_t* data, uint64_t size, ui_sys_font* font) {
    *font = ui_sys_font{};
    if (!data || size < SYS_HEADER) return 0;
    font->data = data;
    font->size = size;
    font->bpc = rd16(data + 2);
    font->space_w = rd16(data + 4);
    font->height = rd16(data + 6);
    font->row_bytes = rd16(data + 8);
    // bpc + 1 is at least 1, so this never divides by zero.
    uint64_t count = (size - SYS_HEADER) / uint64_t(font->bpc + 1);
    font->count = count > 256 ? 256 : int32_t(count);
    // Each record holds bpc bitmap bytes: the rows drawn must lie inside. A
    // font without rows would be measured as 6 rows by the glyph readers.
    if (font->height == 0 || uint64_t(font->height) * uint64_t(font->row_bytes) > uint64_t(font->bpc)) return 0;
    return 1;
}

void ui_fonts_free() {
    // The interface generation is bumped before the fonts go, so pictures keyed through it are
    // drawn anew.
    ui_generation_bump();
    for (auto& r : F) {
        free(r.copy);
        r = font_rec{};
    }
}

// Freeing first lets a reload replace the fonts without leaking the old copies; the arena must
// exist before load_one marks it.
void ui_fonts_load() {
    ui_fonts_free();
    arena_ensure();
    for (int i = 0; i < UI_FONT_COUNT; i++) load_one(i);
}

// Negative fonts count as 0, and 0 leaves the smooth face as it was.
void ui_set_font(int font) {
    g_font = font > 0 ? font : 0;
    if (font > 0) st_set_face(font - 1);
}

int ui_font(void) { return g_font; }

void ui_set_justify(int on) { g_justify = on; }

void ui_text_mode(int* justify, int* clip_top, int* clip_bottom) {
    if (justify) *justify = g_justify;
    if (clip_top) *clip_top = g_clip0;
    if (clip_bottom) *clip_bottom = g_clip1;
}

// Only both values negative remove the clip; a single negative bound is taken as given.
void ui_clip(int top, int bottom) {
    if (top < 0 && bottom < 0) {
        g_clip0 = CLIP_NONE_TOP;
        g_clip1 = CLIP_NONE_BOTTOM;
    } else {
        g_clip0 = top;
        g_clip1 = bottom;
    }
}

// With an em of 20, the small font is 17 pixels and the big one 26.
int ui_smooth_px(int font) {
    int em = st_game_em(ui_frame_h());
    if (font == UI_FONT_SMALL) return em * SMOOTH_SMALL_PCT / 100;
    if (font == UI_FONT_BIG) return em * SMOOTH_BIG_PCT / 100;
    return em;
}

// Smooth heights are rounded up to overlay pixels: 25 frame pixels at scale 3 give 9.
int ui_font_height(int font) {
    if (measure_smooth()) {
        int s = scale();
        return (st_height(0, ui_smooth_px(font)) + s - 1) / s;
    }
    const font_rec& r = font_at(font);
    return r.f.height ? r.f.height : MISSING_FONT_HEIGHT;
}

// Each byte adds its width plus one gap, so the result includes a trailing gap; the sum is capped
// to fit an int.
int ui_text_width(int font, const char* text) {
    if (!text) return 0;
    if (measure_smooth()) {
        int s = scale();
        return (st_width(0, ui_smooth_px(font), text) + s - 1) / s;
    }
    const font_rec& r = font_at(font);
    int64_t w = 0;
    for (const uint8_t* p = (const uint8_t*)text; *p; p++) w += char_width(r, *p, nullptr) + 1;
    return w > 0x3FFFFFFF ? 0x3FFFFFFF : int(w);
}

// c is taken as a byte; null bits mean a space, a code past the glyphs or an unloaded font, and
// the width is still given.
const uint8_t* ui_glyph(int font, int c, int* width, int* height, int* row_bytes) {
    const font_rec& r = font_at(font);
    if (height) *height = r.f.height ? r.f.height : MISSING_FONT_HEIGHT;
    if (row_bytes) *row_bytes = r.f.row_bytes;
    const uint8_t* bits = nullptr;
    int w = char_width(r, unsigned(c) & 0xFF, &bits);
    if (width) *width = w;
    return bits;
}

// x is in frame pixels and y in overlay rows. The smooth line is centred in the h overlay rows: s
// 3, h 9, sh 25 and y 10 give ty = 30 + (27 - 25) / 2 = 31. The width is returned in overlay
// pixels, and it is returned even when there is no layer to draw into.
int t_draw(int font, const char* text, int x_frame, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (!text) return 0;
    int s = scale();
    int p = ui_smooth_px(font);
    int h = ui_font_height(font);
    int o = s < SHADOW_SCALE_STEP ? 1 : s / 3;
    int sh = st_height(0, p);
    int64_t ty64 = int64_t(y) * s + (int64_t(s) * h - sh) / 2;
    int ty = int(ty64 < -0x3FFFFFFF ? -0x3FFFFFFF : ty64 > 0x3FFFFFFF ? 0x3FFFFFFF : ty64);
    int width = st_width(0, p, text);
    uint32_t* layer = ui_text_layer();
    int fw = ui_frame_w(), fh = ui_frame_h();
    if (layer) {
        const ui_target to{layer, fw, fh};
        st_box ink;
        // Only bright colours get a shadow, drawn first in colour 0 so the text lies over it:
        // white gives 2550, while pure red gives only 765.
        if (3 * r + 6 * g + b >= INK_SHADOW_MIN) st_draw_to(to, x_frame + o, ty + o, 0, p, text, 0, &ink);
        st_draw_to(to, x_frame, ty, 0, p, text, (uint32_t(r) << 16) | (uint32_t(g) << 8) | b, &ink);
        ui_text_written(ink.x0, ink.y0, ink.x1, ink.y1);
        // The dirty box is padded by p on the left and right and runs o + 2p below ty, clamped to
        // the frame.
        int64_t bx0 = int64_t(x_frame) - p, bx1 = int64_t(x_frame) + o + p + width;
        int64_t by0 = ty, by1 = int64_t(ty) + o + 2 * p;
        if (bx0 < 0) bx0 = 0;
        if (by0 < 0) by0 = 0;
        if (bx1 > fw - 1) bx1 = fw - 1;
        if (by1 > fh - 1) by1 = fh - 1;
        // The ink is noted as written; the box around it only widens the dirty rectangle.
        if (bx0 <= bx1 && by0 <= by1) ui_text_dirty(int(bx0), int(by0), int(bx1), int(by1), false);
    }
    return (width + s - 1) / s;
}

int ui_text(int font, const char* text, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (!text) return 0;
    if (draw_smooth()) return t_draw(font, text, x * scale(), y, r, g, b);
    const font_rec& rec = font_at(font);
    const uint8_t rgb[3] = {r, g, b};
    static const uint8_t black[3] = {0, 0, 0};
    // A bright colour gets a black shadow 1 overlay pixel down and right at alpha 200, blended
    // before each lit pixel.
    bool shadow = 3 * r + 6 * g + b >= INK_SHADOW_MIN;
    int64_t pen = x;
    for (const uint8_t* p = (const uint8_t*)text; *p; p++) {
        const uint8_t* bits = nullptr;
        int w = char_width(rec, *p, &bits);
        if (bits && rec.f.height > 0 && w > 0) {
            // Only the bits a row holds are read, even when the width byte claims more columns.
            int cols = w < 8 * rec.f.row_bytes ? w : 8 * rec.f.row_bytes;
            for (int row = 0; row < rec.f.height; row++) {
                const uint8_t* line = bits + size_t(row) * size_t(rec.f.row_bytes);
                for (int col = 0; col < cols; col++) {
                    // Bits are read most significant first, and each row is row_bytes apart.
                    if (!(line[col >> 3] & (0x80 >> (col & 7)))) continue;
                    int64_t px = pen + col, py = int64_t(y) + row;
                    // Pixels far out of range are skipped, so the int conversions and the shadow's
                    // + 1 cannot overflow.
                    if (px < -1 || px > 0x3FFFFFFF || py < -1 || py > 0x3FFFFFFF) continue;
                    if (shadow) blend(int(px + 1), int(py + 1), black, SHADOW_ALPHA);
                    blend(int(px), int(py), rgb, 255);
                }
            }
        }
        pen += w + 1;
    }
    int64_t adv = pen - x;
    return adv > 0x3FFFFFFF ? 0x3FFFFFFF : int(adv);
}

// Lines are the font height plus one row apart. A line breaks at its last space once it grows
// wider than width, and breaks hard at a newline or after 510 bytes. The height of every line is
// returned, clipped lines included, even when draw is 0.
int ui_text_wrap(int font, const char* text, int x, int y, int width, uint8_t r, uint8_t g, uint8_t b, int draw) {
    if (!text || !*text) return 0;
    int lh = ui_font_height(font) + 1;
    int lines = 0;
    int64_t yy = y;
    char line[WRAP_LINE_MAX + 1];
    const char* p = text;
    while (*p) {
        int n = 0, last_space = -1, len = -1;
        while (p[n] && p[n] != '\n' && n < WRAP_LINE_MAX) {
            line[n] = p[n];
            // A space in the first byte is never a break point, so a line broken at a space never
            // comes out empty.
            if (p[n] == ' ' && n > 0) last_space = n;
            n++;
            line[n] = 0;
            // Each longer prefix is measured again, so the work grows with the square of the
            // line's length.
            if (last_space > 0 && ui_text_width(font, line) > width) {
                len = last_space;
                break;
            }
        }
        bool at_space = len >= 0;
        if (!at_space) len = n;
        line[len] = 0;
        int ly = int(yy < -0x3FFFFFFF ? -0x3FFFFFFF : yy > 0x3FFFFFFF ? 0x3FFFFFFF : yy);
        // Only lines lying wholly between the clip rows are drawn.
        if (draw && yy >= g_clip0 && yy + lh <= g_clip1) {
            bool done = false;
            // Only lines broken at a space are justified, so a paragraph's last line is drawn
            // plain.
            if (g_justify && at_space) {
                char words[JUSTIFY_WORDS][JUSTIFY_WORD_MAX + 1];
                int nw = 0;
                for (const char* q = line; *q && nw < JUSTIFY_WORDS;) {
                    while (*q == ' ') q++;
                    if (!*q) break;
                    int k = 0;
                    while (q[k] && q[k] != ' ') {
                        if (k < JUSTIFY_WORD_MAX) words[nw][k] = q[k];
                        k++;
                    }
                    words[nw][k < JUSTIFY_WORD_MAX ? k : JUSTIFY_WORD_MAX] = 0;
                    nw++;
                    q += k;
                }
                bool smooth = draw_smooth();
                int s = scale();
                int px = ui_smooth_px(font);
                // The natural space is in frame pixels; for bitmaps it is (space_w + 1) * s.
                double natural = smooth ? st_width(0, px, " ") : double(font_at(font).f.space_w + 1) * s;
                double total = 0;
                double ww[JUSTIFY_WORDS];
                for (int k = 0; k < nw; k++) {
                    ww[k] = smooth ? st_width(0, px, words[k]) : double(ui_text_width(font, words[k])) * s;
                    total += ww[k];
                }
                if (nw > 1) {
                    // For s 2, width 100 and words totalling 170 frame pixels over 4 words, the
                    // gap is (200 - 170) / 3 = 10. It is used only between half and three times
                    // the natural space; otherwise the line is drawn plain.
                    double gap = (double(s) * width - total) / (nw - 1);
                    if (gap >= natural / 2 && gap <= natural * 3) {
                        double pos = double(s) * x;
                        for (int k = 0; k < nw; k++) {
                            // Each word's start is rounded from the exact position, so rounding
                            // errors do not add up across the line.
                            long at = lround(pos);
                            if (smooth)
                                t_draw(font, words[k], int(at), ly, r, g, b);
                            else
                                ui_text(font, words[k], int(at / s), ly, r, g, b);
                            pos += ww[k] + gap;
                        }
                        done = true;
                    }
                }
            }
            if (!done) ui_text(font, line, x, ly, r, g, b);
        }
        // All spaces and newlines after a line are skipped, so blank lines in the text produce no
        // empty lines.
        p += len;
        while (*p == ' ' || *p == '\n') p++;
        yy += lh;
        lines++;
    }
    int64_t total = int64_t(lines) * lh;
    return total > 0x3FFFFFFF ? 0x3FFFFFFF : int(total);
}
