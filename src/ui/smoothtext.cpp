// smoothtext: the platform-independent half of smooth text: the size
// percentage, the game em, the cache of 12 glyph sets with its least-
// recently-used eviction, measuring and drawing, face selection, and the
// reader of a font file's family name. The face list and the rasteriser
// live in the back end (smoothtext_stb.cpp on Linux).
//
// Drawing clips every cell to the target buffer; measures saturate
// instead of overflowing.
#include "smoothtext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "ui_plan.h"

// Label of the selected face. st_set_face compares against it to decide whether the glyph sets
// must be rebuilt, and st_shutdown empties it.
char st_cur_name[64];

namespace {

// st_set_size_pct clamps any percentage into 20..300. For example, 500 becomes 300 and 10 becomes
// 20.
constexpr int SIZE_PCT_MIN = 20;
constexpr int SIZE_PCT_MAX = 300;
constexpr int SIZE_PCT_DEFAULT = 100;
constexpr int EM_GAME_PX = 19;       // the game's text height at 1080 rows
constexpr int EM_REF_ROWS = 1080;
constexpr int EM_MIN = 6;
constexpr int EM_MAX = 60;
// This is the least product at which st_game_em's rounded result reaches 6: (594000 / 100 + 540) /
// 1080 = 6.
constexpr int64_t EM_MIN_PRODUCT = 594000;  // below this the em is EM_MIN

int size_pct = SIZE_PCT_DEFAULT;
// The glyph-set cache. A slot whose cells pointer is null counts as free.
st_glyph_set sets[ST_SETS];
// Increasing stamp written into last_use on every hit or build. The slot with the smallest stamp
// is the one evicted.
uint32_t set_clock;
// Bumped whenever glyph sets are freed or built or the size changes, so any such change shows in
// st_generation().
uint32_t g_st_generation;

// Keeps the pen within ±0x3FFFFFFF so the final int conversion cannot overflow, and adding one
// more advance to a clamped value stays far inside int64.
int64_t clamp_pen(int64_t v) { return v < -0x3FFFFFFF ? -0x3FFFFFFF : v > 0x3FFFFFFF ? 0x3FFFFFFF : v; }

// Font tables store integers big-endian, whatever the host order.
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Each cell's inked box.
void find_ink(st_glyph_set* s) {
    // Cells lie back to back, so cell c starts c × cell_w × cell_h bytes into cells.
    const size_t cell_bytes = size_t(s->cell_w) * size_t(s->cell_h);
    for (int c = 0; c < ST_CELLS; c++) {
        const uint8_t* cell = s->cells + size_t(c) * cell_bytes;
        // The box starts inverted so that the first inked pixel sets all four edges.
        int x0 = s->cell_w, x1 = 0, y0 = s->cell_h, y1 = 0;
        for (int i = 0; i < s->cell_h; i++) {
            const uint8_t* row = cell + size_t(i) * size_t(s->cell_w);
            for (int j = 0; j < s->cell_w; j++)
                if (row[j]) {
                    if (j < x0) x0 = j;
                    // x1 and y1 are exclusive. Rows are scanned downward, so the last inked row
                    // simply overwrites y1.
                    if (j >= x1) x1 = j + 1;
                    if (i < y0) y0 = i;
                    y1 = i + 1;
                }
        }
        // A blank cell gets an empty 0..0 box, so drawing skips it while its advance still moves
        // the pen.
        if (x1 <= x0) x0 = x1 = y0 = y1 = 0;
        s->ink_x0[c] = int16_t(x0);
        s->ink_x1[c] = int16_t(x1);
        s->ink_y0[c] = int16_t(y0);
        s->ink_y1[c] = int16_t(y1);
    }
}

}  // namespace

void st_free_sets(void) {
    g_st_generation++;
    for (auto& s : sets) {
        free(s.cells);
        // Resetting the slot to a default value nulls cells, which marks it free for set_get.
        s = st_glyph_set{};
    }
}

void st_shutdown(void) {
    st_free_sets();
    st_backend_shutdown();
    // The clock may restart at 0 because st_free_sets cleared every slot's stamp.
    set_clock = 0;
    size_pct = SIZE_PCT_DEFAULT;
    st_cur_name[0] = 0;
}

// Case-insensitive match on the face labels. Returns -1 for a null or unknown name.
int st_face_find(const char* name) {
    if (!name) return -1;
    faces_init();
    int n = st_face_count();
    for (int i = 0; i < n; i++)
        if (str_ieq(st_face_label(i), name)) return i;
    return -1;
}

void st_set_face(int i) {
    faces_init();
    // An out-of-range index falls back to face 0.
    if (i < 0 || i >= st_face_count()) i = 0;
    const char* name = st_face_label(i);
    // The cache is only flushed when the label actually changes, so selecting the same face again
    // keeps the built sets.
    if (strcmp(name, st_cur_name) != 0) {
        qzb_str_copy(st_cur_name, sizeof st_cur_name, name);
        st_free_sets();
    }
}

void st_set_size_pct(int pct) {
    const int v = pct < SIZE_PCT_MIN ? SIZE_PCT_MIN : pct > SIZE_PCT_MAX ? SIZE_PCT_MAX : pct;
    // Only a real change bumps the generation. A value clamped to the current size leaves the
    // generation as it is.
    if (v != size_pct) g_st_generation++;
    size_pct = v;
}

uint32_t st_generation(void) { return g_st_generation; }
int st_size_pct(void) { return size_pct; }

int st_game_em(int frame_h) {
    // Worked example at 1080 rows and 100 %: v = 1080 × 100 × 19 = 2052000, and (20520 + 540) /
    // 1080 = 19. At 720 rows the same steps give 13. Adding 540 rounds to the nearest row unit.
    int64_t v = int64_t(frame_h) * size_pct * EM_GAME_PX;
    if (v < EM_MIN_PRODUCT) return EM_MIN;
    int64_t em = (v / 100 + EM_REF_ROWS / 2) / EM_REF_ROWS;
    return em > EM_MAX ? EM_MAX : int(em);
}

// Returns the set for style at px after px is clamped to ST_PX_MIN..ST_PX_MAX. A hit refreshes its
// stamp. On a miss it takes a free slot, or else the least recently used one, and builds it there.
// Returns null if the build fails.
st_glyph_set* set_get(int style, int px) {
    if (px < ST_PX_MIN) px = ST_PX_MIN;
    if (px > ST_PX_MAX) px = ST_PX_MAX;
    for (auto& s : sets)
        if (s.cells && s.style == style && s.px == px) {
            s.last_use = ++set_clock;
            return &s;
        }
    st_glyph_set* pick = nullptr;
    for (auto& s : sets)
        if (!s.cells) {
            pick = &s;
            break;
        }
    if (!pick) {
        pick = &sets[0];
        for (auto& s : sets)
            if (s.last_use < pick->last_use) pick = &s;
        free(pick->cells);
        *pick = st_glyph_set{};
    }
    // The generation is bumped for every build attempt, including one that fails.
    g_st_generation++;
    pick->style = style;
    pick->px = px;
    // Example for px = 12: cell_w = (12 + 4 + 2) × 2 = 36, cell_h = 24, x_off = 6. When drawing,
    // x_off is subtracted from the pen, so ink left of the pen still lands inside the cell.
    pick->cell_w = (px + px / 3 + 2) * 2;
    pick->cell_h = 2 * px;
    pick->x_off = px / 3 + 2;
    // A failed build leaves the slot empty. Callers then fall back: st_height returns px, st_width
    // returns 0, and st_draw_to returns x.
    if (!st_build_cells(pick) || !pick->cells) {
        free(pick->cells);
        *pick = st_glyph_set{};
        return nullptr;
    }
    // Ink boxes are computed once per build, which lets drawing skip blank rows and columns of
    // each cell.
    find_ink(pick);
    pick->last_use = ++set_clock;
    return pick;
}

bool st_usable(void) { return st_backend_usable(); }

int st_height(int style, int px) {
    st_glyph_set* s = set_get(style, px);
    return s ? s->line_h : px;
}

// Sums the advances of the bytes at or above ST_FIRST_CODE. Lower bytes add nothing. A null text
// or a missing set gives 0.
int st_width(int style, int px, const char* text) {
    if (!text) return 0;
    st_glyph_set* s = set_get(style, px);
    if (!s) return 0;
    int64_t w = 0;
    for (const uint8_t* p = (const uint8_t*)text; *p; p++)
        if (*p >= ST_FIRST_CODE) w = clamp_pen(w + s->adv[*p - ST_FIRST_CODE]);
    return int(w);
}

int st_draw(uint32_t* buf, int w, int h, int x, int y, int style, int px, const char* text, uint32_t rgb) {
    return st_draw_to(ui_target{buf, w, h}, x, y, style, px, text, rgb);
}

// Returns the pen position after the text, or x unchanged when nothing can be drawn. ink, when
// given, is only widened, never reset.
int st_draw_to(const ui_target& to, int x, int y, int style, int px, const char* text, uint32_t rgb, st_box* ink) {
    const int w = to.w, h = to.h;
    if ((!to.px && !to.plan) || !text || w <= 0 || h <= 0) return x;
    st_glyph_set* s = set_get(style, px);
    if (!s) return x;
    // The top byte of the colour is dropped before blending.
    rgb &= 0xFFFFFF;
    // A plan in parts notes the text with its inked box and draws it when it finishes.
    ui_plan* plan = to.px ? nullptr : to.plan;
    const bool noting = plan && plan->logging;
    st_box noted;
    const size_t cell_bytes = size_t(s->cell_w) * size_t(s->cell_h);
    int64_t pen = x;
    int64_t top = y;
    // Rows of the cell that fall inside 0..h. For example, y = -5 gives i0 = 5, and y = h - 10
    // gives i1 = 10.
    int i0 = top < 0 ? int(-top < s->cell_h ? -top : s->cell_h) : 0;
    int i1 = int64_t(h) - top < s->cell_h ? int(int64_t(h) - top < 0 ? 0 : int64_t(h) - top) : s->cell_h;
    for (const uint8_t* p = (const uint8_t*)text; *p; p++) {
        if (*p < ST_FIRST_CODE) continue;
        const int c = *p - ST_FIRST_CODE;
        const uint8_t* cell = s->cells + size_t(c) * cell_bytes;
        int64_t left = pen - s->x_off;
        // The same clipping for columns, done per glyph relative to the cell's left edge.
        int j0 = left < 0 ? int(-left < s->cell_w ? -left : s->cell_w) : 0;
        int j1 = int64_t(w) - left < s->cell_w ? int(int64_t(w) - left < 0 ? 0 : int64_t(w) - left) : s->cell_w;
        // Only the inked part of the cell.
        if (j0 < s->ink_x0[c]) j0 = s->ink_x0[c];
        if (j1 > s->ink_x1[c]) j1 = s->ink_x1[c];
        const int ci0 = i0 > s->ink_y0[c] ? i0 : s->ink_y0[c], ci1 = i1 < s->ink_y1[c] ? i1 : s->ink_y1[c];
        // Both boxes, the caller's and the noted one, use inclusive coordinates, hence the -1 on
        // the exclusive ends.
        for (st_box* b : {ink, noting ? &noted : nullptr})
            if (b && ci0 < ci1 && j0 < j1) {
                if (left + j0 < b->x0) b->x0 = int(left + j0);
                if (left + j1 - 1 > b->x1) b->x1 = int(left + j1 - 1);
                if (y + ci0 < b->y0) b->y0 = y + ci0;
                if (y + ci1 - 1 > b->y1) b->y1 = y + ci1 - 1;
            }
        // While noting, the loop starts at ci1 so no row is drawn now. The plan draws the text
        // later from its note.
        for (int i = noting ? ci1 : ci0; i < ci1; i++) {
            const uint8_t* crow = cell + size_t(i) * size_t(s->cell_w);
            const size_t row = size_t(y + i) * size_t(w);  // the index of the row's first pixel
            if (to.px) {
                uint32_t* px = to.px + row;
                for (int j = j0; j < j1; j++)
                    if (const unsigned t = crow[j]) px[left + j] = px_glyph(t, rgb, px[left + j]);
                continue;
            }
            // Recording: only the rows (and columns) it keeps; most pixels
            // under text already hold a kept value.
            const unsigned on = ui_plan_row_on(*plan, y + i);
            // 0 skips the row. 2 means each pixel must be checked with ui_plan_on.
            if (!on) continue;
            const uint8_t* cls = plan->cls + row;
            uint32_t* val = plan->val + row;
            for (int j = j0; j < j1; j++) {
                const unsigned t = crow[j];
                if (!t) continue;
                const size_t x = size_t(left + j);
                if (on == 2 && !ui_plan_on(*plan, int(x), y + i)) continue;
                // Kept pixels are blended in place. Other pixels are handed to ui_plan_glyph.
                if (cls[x] == UI_PLAN_KEPT) val[x] = px_glyph(t, rgb, val[x]);
                else ui_plan_glyph(*plan, row + x, int(x), y + i, t, rgb);
            }
        }
        // The pen advances even for glyphs clipped away entirely, so the result stays x plus the
        // text's measured width.
        pen = clamp_pen(pen + s->adv[*p - ST_FIRST_CODE]);
    }
    if (noting) ui_plan_note_glyphs(*plan, x, y, style, px, text, rgb, noted.x0, noted.y0, noted.x1, noted.y1);
    return int(pen);
}

// ---- family names ------------------------------------------------------------------

int st_family_name(const uint8_t* data, size_t len, char* out, size_t out_size) {
    constexpr size_t TTC_HEADER = 16, DIR_HEADER = 12, DIR_RECORD = 16;
    constexpr size_t NAME_HEADER = 6, NAME_RECORD = 12;
    constexpr uint16_t NAME_FAMILY = 1, PLATFORM_UNICODE = 0, PLATFORM_MAC = 1, PLATFORM_WINDOWS = 3;
    constexpr uint16_t LANG_US_ENGLISH = 0x0409;
    constexpr size_t NAME_CHARS_MAX = 63;
    if (!out || out_size == 0) return 0;
    out[0] = 0;
    if (!data) return 0;
    size_t start = 0;
    // In a collection, bytes 12..15 hold the offset of the first font's table directory. A single
    // font starts at 0.
    if (len >= TTC_HEADER && memcmp(data, "ttcf", 4) == 0) start = be32(data + 12);
    if (start > len || len - start < DIR_HEADER) return 0;
    size_t ntables = be16(data + start + 4);
    size_t dir = start + DIR_HEADER;
    // Bounding ntables by the bytes left keeps every directory record inside data.
    if (ntables > (len - dir) / DIR_RECORD) return 0;
    size_t name_off = 0, name_len = 0;
    bool found = false;
    for (size_t i = 0; i < ntables; i++) {
        const uint8_t* rec = data + dir + i * DIR_RECORD;
        // The first table tagged "name" is used.
        if (memcmp(rec, "name", 4) == 0) {
            name_off = be32(rec + 8);
            name_len = be32(rec + 12);
            found = true;
            break;
        }
    }
    if (!found || name_off > len || len - name_off < NAME_HEADER) return 0;
    if (name_len > len - name_off) name_len = len - name_off;
    const uint8_t* nt = data + name_off;
    size_t count = be16(nt + 2);
    // String offsets are relative to the name table, plus the header's storage offset.
    size_t strings = name_off + be16(nt + 4);
    int best_rank = -1;
    size_t best_off = 0, best_len = 0;
    uint16_t best_platform = 0;
    for (size_t i = 0; i < count; i++) {
        size_t r = name_off + NAME_HEADER + i * NAME_RECORD;
        if (r > len || len - r < NAME_RECORD) break;
        const uint8_t* rec = data + r;
        uint16_t platform = be16(rec), lang = be16(rec + 4), id = be16(rec + 6);
        size_t slen = be16(rec + 8), soff = strings + be16(rec + 10);
        // A string running past the data ends the whole scan, not just this record.
        if (soff > len || len - soff < slen) break;
        if (id != NAME_FAMILY) continue;
        // Rank order: Windows US English 3, other Windows 2, Mac 1, anything else 0. The strict >
        // keeps the first record among equal ranks.
        int rank = platform == PLATFORM_WINDOWS ? (lang == LANG_US_ENGLISH ? 3 : 2) : platform == PLATFORM_MAC ? 1 : 0;
        if (rank > best_rank) {
            best_rank = rank;
            best_off = soff;
            best_len = slen;
            best_platform = platform;
        }
    }
    if (best_rank < 0) return 0;
    // Windows and Unicode strings are UTF-16BE, two bytes per character. Mac strings take one byte
    // per character.
    bool wide = best_platform == PLATFORM_WINDOWS || best_platform == PLATFORM_UNICODE;
    size_t n = 0;
    size_t step = wide ? 2 : 1;
    // Copies at most 63 characters, leaving room for the terminator. An odd trailing byte of a
    // wide string is dropped.
    for (size_t k = 0; k + step <= best_len && n < NAME_CHARS_MAX && n + 1 < out_size; k += step) {
        unsigned c = wide ? be16(data + best_off + k) : data[best_off + k];
        // Anything outside printable ASCII becomes '?'.
        out[n++] = (c >= 32 && c <= 126) ? char(c) : '?';
    }
    out[n] = 0;
    return n > 0;
}

// Reads a whole file into a malloc'd buffer that the caller frees. Returns null with *len = 0 on
// any failure.
uint8_t* read_all(const char* path, size_t* len) {
    *len = 0;
    FILE* f = fopen_native(path, "rb");
    if (!f) return nullptr;
    uint8_t* bytes = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // Empty files, files over ST_FONT_FILE_MAX and a failed ftell (-1) are all rejected.
    if (size >= 1 && size <= long(ST_FONT_FILE_MAX) && fseek(f, 0, SEEK_SET) == 0) {
        bytes = (uint8_t*)malloc(size_t(size));
        // A short read discards the buffer.
        if (bytes && fread(bytes, 1, size_t(size), f) != size_t(size)) {
            free(bytes);
            bytes = nullptr;
        }
    }
    fclose(f);
    if (bytes) *len = size_t(size);
    return bytes;
}
