// smoothtext_stb: the Linux back end of smooth text. It maps the Windows
// family names the interface offers to font files (a `freefonts` folder
// beside the library, else the system's DejaVu, Carlito and Caladea
// fonts), adds the faces of the install root's fonts folder, keeps up to
// 16 parsed font files, and rasterises Windows-1252 characters into glyph
// cells with stb_truetype. Log lines go to standard error ("smoothtext: ").
//
// stb_truetype trusts its input, so every file is checked here first: the
// table directory and every table lie inside the file, the outlines are
// glyf outlines (compact-font (CFF) outlines, whose structures stb_truetype
// walks without bounds, are refused with their own log line), units per em is not
// zero, the glyph, metric and location tables are as long as their counts
// say, and each glyph outline is walked the way stb_truetype will walk it
// (points and contours inside the glyph's bytes, compound glyphs within a
// depth and size budget and with transforms that keep 16-bit coordinates)
// before stb_truetype reads it; a glyph that fails draws nothing. Character lookups go
// through a bounds-checked cmap reader of our own, and each glyph is
// rasterised only inside the part of its box that lands in the cell, so no
// font can make us allocate more than one cell. A file that fails is
// refused with one log line and remembered.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "os_posix.h"
#include "smoothtext.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// The outline reader's own buffer reads are bounds-checked; its asserts
// would stop the host on a malformed compact-font program instead.
#define STBTT_assert(x) ((void)0)
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int PATH_LEN = 512;
constexpr int FONT_FILES = 16;
constexpr int FREEFONTS_UP = 4;       // folders above the library searched
constexpr int FONT_DIR_NAME_MAX = 599;
constexpr int GLYPH_DEPTH_MAX = 8;    // nesting of compound glyphs
constexpr int GLYPH_BUDGET = 256;     // outlines walked for one glyph
constexpr int CONTOURS_MAX = 4096;
constexpr int SCRATCH_MAX = (ST_PX_MAX + ST_PX_MAX / 3 + 2) * 2 * (2 * ST_PX_MAX);
constexpr int CONV_CELL_MAX = 64 * 64;
constexpr int QUESTION_MARK = 63;

struct st_face {
    char name[ST_FACE_NAME];
    char regular[PATH_LEN];
    char bold[PATH_LEN];
};
st_face faces[ST_MAX_FACES];
int nfaces = -1;
char ff_dir[PATH_LEN];

// What the checks found, in absolute file offsets.
struct font_tables {
    uint32_t cmap, cmap_len, hmtx, hmtx_len, glyf, glyf_len, loca, loca_len, os2, os2_len, hhea;
    int32_t num_glyphs, n_hmetrics, loc_format;
    uint16_t upem;
};

// What font_check found: a font stb_truetype may read, a damaged file, or
// a font whose outlines are compact-font (CFF) programs, which are not read.
enum font_verdict { FONT_OK, FONT_DAMAGED, FONT_CFF };

struct font_file {
    char path[PATH_LEN];
    uint8_t* bytes;  // heap; null when free or refused
    size_t len;
    bool used;
    bool parsed;
    stbtt_fontinfo info;
    font_tables t;
};
font_file files[FONT_FILES];

// Windows-1252 bytes 128..159; 0 = unassigned.
const uint16_t CP1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                             0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

struct builtin_face {
    const char* family;
    const char* regular;
    const char* bold;
};
const builtin_face BUILTIN[] = {
    {"Segoe UI", "selawk.ttf", "selawksb.ttf"},
    {"Verdana", "dejavusans.ttf", "dejavusans-bold.ttf"},
    {"Georgia", "gelasio.ttf", nullptr},
    {"Tahoma", "dejavusans.ttf", "dejavusans-bold.ttf"},
    {"Calibri", "carlito-regular.ttf", "carlito-bold.ttf"},
    {"Cambria", "caladea-regular.ttf", "caladea-bold.ttf"},
    {"Consolas", "inconsolata.ttf", nullptr},
};

struct system_fallback {
    const char* file;
    const char* path;
};
const system_fallback SYSTEM_FONTS[] = {
    {"dejavusans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"dejavusans-bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"carlito-regular.ttf", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"},
    {"carlito-bold.ttf", "/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf"},
    {"caladea-regular.ttf", "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf"},
    {"caladea-bold.ttf", "/usr/share/fonts/truetype/crosextra/Caladea-Bold.ttf"},
};

uint8_t scratch[SCRATCH_MAX];
uint8_t point_flags[65536];  // flags of the outline being checked, one a point

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
int16_t bes16(const uint8_t* p) { return int16_t(be16(p)); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

bool is_regular_file(const char* path) {
    struct stat st {};
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for "freefonts/selawk.ttf" in `start` and up to four folders above it.
void find_freefonts_from(const char* start) {
    ff_dir[0] = 0;
    char dir[QZOS_PATH_MAX];
    qzb_str_copy(dir, sizeof dir, start);
    for (int up = 0; up <= FREEFONTS_UP && dir[0]; up++) {
        char probe[QZOS_PATH_MAX];
        if (fmt_path(probe, sizeof probe, "%s/freefonts/selawk.ttf", dir) && is_regular_file(probe)) {
            if (!fmt_path(ff_dir, sizeof ff_dir, "%s/freefonts", dir)) ff_dir[0] = 0;
            return;
        }
        char* slash = strrchr(dir, '/');
        if (!slash) return;
        if (slash == dir) {
            if (!dir[1]) return;  // already at "/"
            dir[1] = 0;
        } else {
            *slash = 0;
        }
    }
}

char g_freefonts_start[QZOS_PATH_MAX];  // set by tests in place of the library's folder

void find_freefonts() {
    char dir[QZOS_PATH_MAX];
    if (g_freefonts_start[0]) find_freefonts_from(g_freefonts_start);
    else if (qzos_self_dir((const void*)&find_freefonts, dir, sizeof dir)) find_freefonts_from(dir);
    else ff_dir[0] = 0;
}

void standin_path(const char* file, char* out) {
    out[0] = 0;
    if (!file) return;
    char probe[PATH_LEN];
    if (ff_dir[0] && fmt_path(probe, sizeof probe, "%s/%s", ff_dir, file) && is_regular_file(probe)) {
        qzb_str_copy(out, PATH_LEN, probe);
        return;
    }
    for (const auto& s : SYSTEM_FONTS)
        if (strcmp(s.file, file) == 0 && is_regular_file(s.path)) {
            qzb_str_copy(out, PATH_LEN, s.path);
            return;
        }
}

void faces_add(const char* name, const char* regular, const char* bold) {
    if (!name || !name[0] || !regular || !regular[0] || nfaces < 0 || nfaces >= ST_MAX_FACES) return;
    for (int i = 0; i < nfaces; i++)
        if (str_ieq(faces[i].name, name)) return;
    st_face& f = faces[nfaces++];
    qzb_str_copy(f.name, sizeof f.name, name);
    qzb_str_copy(f.regular, sizeof f.regular, regular);
    qzb_str_copy(f.bold, sizeof f.bold, bold && bold[0] ? bold : regular);
}


// ---- checks before stb_truetype sees a file -------------------------------------

bool table_at(const uint8_t* d, size_t len, size_t dir, size_t n, const char* tag, uint32_t* off, uint32_t* tlen) {
    for (size_t i = 0; i < n; i++) {
        const uint8_t* rec = d + dir + 16 * i;
        if (memcmp(rec, tag, 4) == 0) {
            *off = be32(rec + 8);
            *tlen = be32(rec + 12);
            return uint64_t(*off) + *tlen <= len;
        }
    }
    return false;
}

uint32_t loca_entry(const uint8_t* d, const font_tables& t, int32_t g) {
    return t.loc_format ? be32(d + t.loca + 4 * size_t(g)) : 2u * be16(d + t.loca + 2 * size_t(g));
}

font_verdict font_check(const uint8_t* d, size_t len, size_t start, font_tables* t) {
    *t = font_tables{};
    if (start > len || len - start < 12) return FONT_DAMAGED;
    size_t n = be16(d + start + 4), dir = start + 12;
    if (n > (len - dir) / 16) return FONT_DAMAGED;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* rec = d + dir + 16 * i;
        if (uint64_t(be32(rec + 8)) + be32(rec + 12) > len) return FONT_DAMAGED;
    }
    // stb_truetype reads glyf outlines when the font has a glyf table and
    // compact-font outlines only when it has none.
    uint32_t glyf_at = 0, glyf_len = 0, cff, cff_len;
    if (!table_at(d, len, dir, n, "glyf", &glyf_at, &glyf_len))
        return table_at(d, len, dir, n, "CFF ", &cff, &cff_len) ? FONT_CFF : FONT_DAMAGED;
    uint32_t head, head_len, hhea_len, maxp, maxp_len;
    if (!table_at(d, len, dir, n, "cmap", &t->cmap, &t->cmap_len) || t->cmap_len < 4) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "head", &head, &head_len) || head_len < 54) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "hhea", &t->hhea, &hhea_len) || hhea_len < 36) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "hmtx", &t->hmtx, &t->hmtx_len)) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "maxp", &maxp, &maxp_len) || maxp_len < 6) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "OS/2", &t->os2, &t->os2_len)) t->os2 = t->os2_len = 0;
    t->upem = be16(d + head + 18);
    if (t->upem == 0) return FONT_DAMAGED;
    t->num_glyphs = be16(d + maxp + 4);
    t->n_hmetrics = be16(d + t->hhea + 34);
    if (t->num_glyphs < 1 || t->n_hmetrics < 1) return FONT_DAMAGED;
    uint64_t hmtx_need = 4ull * t->n_hmetrics;
    if (t->num_glyphs > t->n_hmetrics) hmtx_need += 2ull * (t->num_glyphs - t->n_hmetrics);
    if (t->hmtx_len < hmtx_need) return FONT_DAMAGED;
    if (uint64_t(be16(d + t->cmap + 2)) * 8 + 4 > t->cmap_len) return FONT_DAMAGED;
    t->glyf = glyf_at;
    t->glyf_len = glyf_len;
    t->loc_format = bes16(d + head + 50);
    if (t->loc_format != 0 && t->loc_format != 1) return FONT_DAMAGED;
    if (!table_at(d, len, dir, n, "loca", &t->loca, &t->loca_len)) return FONT_DAMAGED;
    if (uint64_t(t->num_glyphs + 1) * (t->loc_format ? 4 : 2) > t->loca_len) return FONT_DAMAGED;
    for (int32_t g = 0; g <= t->num_glyphs; g++)
        if (loca_entry(d, *t, g) > t->glyf_len) return FONT_DAMAGED;
    return FONT_OK;
}

// The largest coordinate (either axis, as stb_truetype stores it in 16
// bits) of a simple outline whose flags start at `flags_at` and whose
// coordinates were checked to lie inside the glyph.
int32_t simple_bound(const uint8_t* p, size_t flags_at, size_t coords_at, size_t points) {
    int32_t bound = 0;
    size_t at = coords_at;
    for (int axis = 0; axis < 2; axis++) {
        const unsigned short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        size_t f = flags_at;
        unsigned flags = 0, repeat = 0;
        int32_t v = 0;
        for (size_t i = 0; i < points; i++) {
            if (repeat == 0) {
                flags = p[f++];
                if (flags & 8) repeat = p[f++];
            } else {
                repeat--;
            }
            if (flags & short_bit) {
                int32_t d = p[at++];
                v += (flags & same_bit) ? d : -d;
            } else if (!(flags & same_bit)) {
                v += int16_t(be16(p + at));
                at += 2;
            }
            int32_t stored = int16_t(uint16_t(uint32_t(v) & 0xFFFF));
            int32_t mag = stored < 0 ? -stored : stored;
            if (mag > bound) bound = mag;
        }
    }
    return bound;
}

// Walks one glyph outline (and the glyphs a compound one names) and says
// whether stb_truetype can read it without leaving its bytes and without
// its compound transforms leaving 16-bit coordinates. `bound` receives the
// largest coordinate of the outline.
bool glyph_ok(const font_file& ff, int32_t g, int depth, int* budget, int32_t* bound) {
    constexpr float COORD_LIMIT = 32000.0f;  // below the 16-bit range stb_truetype stores
    constexpr float F2DOT14 = 16384.0f;
    *bound = 0;
    const font_tables& t = ff.t;
    if (g < 0 || g >= t.num_glyphs || depth > GLYPH_DEPTH_MAX || --*budget < 0) return false;
    const uint8_t* d = ff.bytes;
    uint32_t g1 = loca_entry(d, t, g), g2 = loca_entry(d, t, g + 1);
    if (g1 == g2) return true;
    if (g2 < g1 || g2 - g1 < 10) return false;
    const uint8_t* p = d + t.glyf + g1;
    size_t size = g2 - g1;
    int contours = bes16(p);
    if (contours == 0) return true;
    if (contours > 0) {
        if (contours > CONTOURS_MAX) return false;
        size_t at = 10 + 2 * size_t(contours);
        if (at + 2 > size) return false;
        size_t points = size_t(be16(p + at - 2)) + 1;
        size_t ins = be16(p + at);
        at += 2 + ins;
        size_t flags_at = at;
        size_t xbytes = 0, ybytes = 0;
        unsigned flags = 0, repeat = 0;
        for (size_t i = 0; i < points; i++) {
            if (repeat == 0) {
                if (at >= size) return false;
                flags = p[at++];
                if (flags & 8) {
                    if (at >= size) return false;
                    repeat = p[at++];
                }
            } else {
                repeat--;
            }
            point_flags[i] = uint8_t(flags);
            xbytes += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
            ybytes += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
        }
        if (at + xbytes + ybytes > size) return false;
        // Walk the contours the way stb_truetype does: it sizes its vertex
        // array for `contours` contours and looks one point ahead when a
        // contour starts off the curve.
        size_t next_move = 0, starts = 0;
        for (size_t i = 0; i < points; i++) {
            if (next_move != i) continue;
            if (!(point_flags[i] & 1)) {
                if (i + 1 >= points) return false;
                if (point_flags[i + 1] & 1) i++;
            }
            if (++starts > size_t(contours)) return false;
            next_move = 1 + size_t(be16(p + 10 + 2 * (starts - 1)));
        }
        *bound = simple_bound(p, flags_at, at, points);
        return true;
    }
    size_t at = 10;
    for (;;) {
        if (at + 4 > size) return false;
        unsigned flags = be16(p + at);
        int32_t child = be16(p + at + 2);
        at += 4;
        // Components placed by matching points are not read by stb_truetype.
        if (!(flags & 2)) return false;
        size_t args = (flags & 1) ? 4 : 2;
        if (at + args > size) return false;
        float e = (flags & 1) ? bes16(p + at) : int8_t(p[at]);
        float f = (flags & 1) ? bes16(p + at + 2) : int8_t(p[at + 1]);
        at += args;
        float m[4] = {1, 0, 0, 1};
        size_t scale_bytes = (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (at + scale_bytes > size) return false;
        if (flags & 8) {
            m[0] = m[3] = bes16(p + at) / F2DOT14;
        } else if (flags & 0x40) {
            m[0] = bes16(p + at) / F2DOT14;
            m[3] = bes16(p + at + 2) / F2DOT14;
        } else if (flags & 0x80) {
            for (int k = 0; k < 4; k++) m[k] = bes16(p + at + 2 * k) / F2DOT14;
        }
        at += scale_bytes;
        int32_t child_bound = 0;
        if (!glyph_ok(ff, child, depth + 1, budget, &child_bound)) return false;
        float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]), sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
        float bx = sx * ((std::fabs(m[0]) + std::fabs(m[2])) * float(child_bound) + std::fabs(e));
        float by = sy * ((std::fabs(m[1]) + std::fabs(m[3])) * float(child_bound) + std::fabs(f));
        if (!(bx < COORD_LIMIT) || !(by < COORD_LIMIT)) return false;
        int32_t b = int32_t(bx > by ? bx : by) + 1;
        if (b > *bound) *bound = b;
        if (!(flags & 0x20)) return true;
    }
}

// The glyph of a code point through the cmap subtable stb_truetype chose,
// reading nothing outside it; 0 (the missing glyph) when not mapped.
int32_t cmap_glyph(const font_file& ff, uint32_t cp) {
    const uint8_t* d = ff.bytes;
    const font_tables& t = ff.t;
    size_t im = size_t(ff.info.index_map);
    size_t end = size_t(t.cmap) + t.cmap_len;
    if (im < t.cmap || im + 4 > end) return 0;
    size_t avail = end - im;
    const uint8_t* p = d + im;
    int64_t g = 0;
    switch (be16(p)) {
    case 0:
        if (avail >= 6 + 256 && cp < 256) g = p[6 + cp];
        break;
    case 6: {
        if (avail < 10) break;
        uint32_t first = be16(p + 6), count = be16(p + 8);
        if (avail >= 10 + 2 * size_t(count) && cp >= first && cp < first + count) g = be16(p + 10 + 2 * (cp - first));
        break;
    }
    case 4: {
        if (avail < 14) break;
        size_t segs = be16(p + 6) / 2;
        if (avail < 16 + 8 * segs) break;
        const uint8_t* ends = p + 14;
        const uint8_t* starts = ends + 2 * segs + 2;
        const uint8_t* deltas = starts + 2 * segs;
        const uint8_t* ranges = deltas + 2 * segs;
        for (size_t i = 0; i < segs; i++) {
            if (cp > be16(ends + 2 * i)) continue;
            uint32_t start = be16(starts + 2 * i);
            if (cp < start) break;
            uint16_t delta = be16(deltas + 2 * i), ro = be16(ranges + 2 * i);
            if (ro == 0) {
                g = (cp + delta) & 0xFFFF;
            } else {
                size_t at = size_t(ranges + 2 * i - p) + ro + 2 * size_t(cp - start);
                if (at + 2 <= avail) {
                    g = be16(p + at);
                    if (g) g = (g + delta) & 0xFFFF;
                }
            }
            break;
        }
        break;
    }
    case 12:
    case 13: {
        if (avail < 16) break;
        uint64_t groups = be32(p + 12);
        if (groups > (avail - 16) / 12) break;
        for (uint64_t i = 0; i < groups; i++) {
            const uint8_t* gr = p + 16 + 12 * i;
            uint32_t lo = be32(gr), hi = be32(gr + 4), sg = be32(gr + 8);
            if (cp >= lo && cp <= hi) {
                g = be16(p) == 12 ? int64_t(sg) + (cp - lo) : sg;
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return (g < 0 || g >= t.num_glyphs) ? 0 : int32_t(g);
}

font_file* font_of(const char* path) {
    if (!path || !path[0]) return nullptr;
    for (auto& f : files)
        if (f.used && strcmp(f.path, path) == 0) return f.parsed ? &f : nullptr;
    font_file* e = nullptr;
    for (auto& f : files)
        if (!f.used) {
            e = &f;
            break;
        }
    if (!e) {
        e = &files[FONT_FILES - 1];
        free(e->bytes);
        *e = font_file{};
    }
    size_t len = 0;
    uint8_t* bytes = read_all(path, &len);
    if (!bytes) return nullptr;
    e->used = true;
    qzb_str_copy(e->path, sizeof e->path, path);
    size_t start = 0;
    bool ok = true;
    if (len >= 4 && memcmp(bytes, "ttcf", 4) == 0) {
        if (len < 16) ok = false;
        else start = be32(bytes + 12);
    }
    font_verdict verdict = ok && start <= 0x7FFFFFFF ? font_check(bytes, len, start, &e->t) : FONT_DAMAGED;
    ok = verdict == FONT_OK && stbtt_InitFont(&e->info, bytes, int(start)) != 0;
    if (!ok) {
        free(bytes);
        if (verdict == FONT_CFF)
            fprintf(stderr, "smoothtext: %s has compact-font (CFF) outlines, which are not read\n", path);
        else
            fprintf(stderr, "smoothtext: %s is not a font stb_truetype reads\n", path);
        fflush(stderr);
        return nullptr;
    }
    e->bytes = bytes;
    e->len = len;
    e->parsed = true;
    return e;
}

void font_metrics(const font_file& ff, int px, float* scale, int* ascent, int* line_h) {
    const uint8_t* d = ff.bytes;
    const font_tables& t = ff.t;
    *scale = float(px) / float(t.upem);
    int asc = 0, desc = 0;
    constexpr uint32_t OS2_WIN_METRICS_END = 78;
    uint16_t wa = 0, wd = 0;
    if (t.os2 && t.os2_len >= OS2_WIN_METRICS_END) {
        wa = be16(d + t.os2 + 74);
        wd = be16(d + t.os2 + 76);
    }
    if (wa || wd) {
        asc = wa;
        desc = wd;
    } else {
        asc = bes16(d + t.hhea + 4);
        desc = -bes16(d + t.hhea + 6);
    }
    int a = int(*scale * float(asc) + 0.5f), ds = int(*scale * float(desc) + 0.5f);
    *ascent = a;
    *line_h = a + ds;
}

int glyph_cell(const font_file& ff, int ascent, int code, uint8_t* cell, int cell_w, int cell_h, float scale, int x_off) {
    uint32_t cp = uint32_t(code);
    if (cp >= 128 && cp <= 159) cp = CP1252[cp - 128];
    if (cp == 0) cp = QUESTION_MARK;
    int32_t g = cmap_glyph(ff, cp);
    const font_tables& t = ff.t;
    int32_t m = g < t.n_hmetrics ? g : t.n_hmetrics - 1;
    int adv = int(float(be16(ff.bytes + t.hmtx + 4 * size_t(m))) * scale + 0.5f);
    int budget = GLYPH_BUDGET;
    int32_t bound = 0;
    if (!glyph_ok(ff, g, 0, &budget, &bound)) return adv;
    int x0, y0, x1, y1;
    if (!stbtt_GetGlyphBox(&ff.info, g, &x0, &y0, &x1, &y1)) return adv;
    int64_t ix0 = int64_t(floorf(float(x0) * scale)), iy0 = int64_t(floorf(-float(y1) * scale));
    int64_t ix1 = int64_t(ceilf(float(x1) * scale)), iy1 = int64_t(ceilf(-float(y0) * scale));
    if (ix1 - ix0 <= 0 || iy1 - iy0 <= 0) return adv;
    // Only the part of the box that lands in the cell is rasterised.
    int64_t wx0 = ix0 > -x_off ? ix0 : -x_off, wx1 = ix1 < int64_t(cell_w) - x_off ? ix1 : int64_t(cell_w) - x_off;
    int64_t wy0 = iy0 > -ascent ? iy0 : -ascent, wy1 = iy1 < int64_t(cell_h) - ascent ? iy1 : int64_t(cell_h) - ascent;
    if (wx1 <= wx0 || wy1 <= wy0) return adv;
    int w = int(wx1 - wx0), h = int(wy1 - wy0);
    if (int64_t(w) * h > SCRATCH_MAX) return adv;
    stbtt_vertex* verts = nullptr;
    int nv = stbtt_GetGlyphShape(&ff.info, g, &verts);
    if (nv > 0 && verts) {
        memset(scratch, 0, size_t(w) * size_t(h));
        stbtt__bitmap gbm;
        gbm.w = w;
        gbm.h = h;
        gbm.stride = w;
        gbm.pixels = scratch;
        stbtt_Rasterize(&gbm, 0.35f, verts, nv, scale, scale, 0, 0, int(wx0), int(wy0), 1, nullptr);
        for (int i = 0; i < h; i++)
            memcpy(cell + size_t(ascent + wy0 + i) * size_t(cell_w) + size_t(x_off + wx0), scratch + size_t(i) * size_t(w),
                   size_t(w));
    }
    stbtt_FreeShape(&ff.info, verts);
    return adv;
}

const st_face* face_named(const char* name) {
    for (int i = 0; i < nfaces; i++)
        if (str_ieq(faces[i].name, name)) return &faces[i];
    return nullptr;
}

}  // namespace

void faces_init(void) {
    if (nfaces >= 0) return;
    nfaces = 0;
    find_freefonts();
    for (const auto& b : BUILTIN) {
        char regular[PATH_LEN], bold[PATH_LEN];
        standin_path(b.regular, regular);
        if (!regular[0]) continue;
        standin_path(b.bold, bold);
        faces_add(b.family, regular, bold);
    }
    if (nfaces == 0) {
        fprintf(stderr, "smoothtext: no font found (freefonts\\ beside the program, or the system's DejaVu Sans)\n");
        fflush(stderr);
    }
}

void st_load_font_dir(const char* dir) {
    faces_init();
    if (!dir || !dir[0]) return;
    char folder[FONT_DIR_NAME_MAX + 1];
    qzb_str_copy(folder, sizeof folder, dir);
    for (char* c = folder; *c; c++)
        if (*c == '\\') *c = '/';
    char pattern[PATH_LEN + 8];
    if (!fmt_path(pattern, sizeof pattern, "%s\\*", folder)) return;
    char name[260];
    qzos_find* h = qzos_find_first(pattern, name);
    if (!h) return;
    do {
        size_t n = strlen(name);
        if (n < 5 || !(str_ieq(name + n - 4, ".ttf") || str_ieq(name + n - 4, ".otf"))) continue;
        char path[PATH_LEN];
        if (!fmt_path(path, sizeof path, "%s/%s", folder, name)) continue;
        size_t len = 0;
        uint8_t* bytes = read_all(path, &len);
        if (!bytes) continue;
        char family[64];
        int found = st_family_name(bytes, len, family, sizeof family);
        free(bytes);
        if (found) faces_add(family, path, path);
    } while (qzos_find_next(h, name));
    qzos_find_close(h);
}

void st_freefonts_start(const char* dir) { qzb_str_copy(g_freefonts_start, sizeof g_freefonts_start, dir ? dir : ""); }
const char* st_freefonts_dir(void) {
    faces_init();
    return ff_dir;
}

int st_face_count(void) {
    faces_init();
    return nfaces > 1 ? nfaces : 1;
}

const char* st_face_label(int i) {
    faces_init();
    if (nfaces <= 0) return "Tahoma";
    if (unsigned(i) >= unsigned(nfaces)) i = 0;
    return faces[i].name;
}

const char* st_font_name(void) {
    faces_init();
    if (!st_cur_name[0]) {
        const char* pick = "Tahoma";
        if (face_named("Segoe UI")) pick = "Segoe UI";
        else if (face_named("Tahoma")) pick = "Tahoma";
        else if (nfaces > 0) pick = faces[0].name;
        qzb_str_copy(st_cur_name, sizeof st_cur_name, pick);
    }
    return st_cur_name;
}

int st_build_cells(st_glyph_set* set) {
    const st_face* face = face_named(st_font_name());
    if (!face) return 0;
    const font_file* ff = set->style == 1 ? font_of(face->bold) : nullptr;
    if (!ff) ff = font_of(face->regular);
    if (!ff) return 0;
    size_t cell_bytes = size_t(set->cell_w) * size_t(set->cell_h);
    set->cells = (uint8_t*)calloc(ST_CELLS, cell_bytes);
    if (!set->cells) return 0;
    float scale = 0;
    int ascent = 0, line_h = 0;
    font_metrics(*ff, set->px, &scale, &ascent, &line_h);
    set->line_h = line_h < set->cell_h ? line_h : set->cell_h;
    for (int c = ST_FIRST_CODE; c < ST_FIRST_CODE + ST_CELLS; c++) {
        int adv = glyph_cell(*ff, ascent, c, set->cells + size_t(c - ST_FIRST_CODE) * cell_bytes, set->cell_w, set->cell_h,
                             scale, set->x_off);
        set->adv[c - ST_FIRST_CODE] = int16_t(adv < -32768 ? -32768 : adv > 32767 ? 32767 : adv);
    }
    return 1;
}

bool st_backend_usable(void) {
    faces_init();
    const st_face* face = face_named(st_font_name());
    return face && font_of(face->regular) != nullptr;
}

void st_backend_shutdown(void) {
    for (auto& f : files) {
        free(f.bytes);
        f = font_file{};
    }
    nfaces = -1;
    ff_dir[0] = 0;
}

int st_conv_glyph(int px, int code, uint8_t* cell, int cell_w, int cell_h, int x_off, int* advance, int* ascent) {
    faces_init();
    if (!cell || cell_w <= 0 || cell_h <= 0 || int64_t(cell_w) * cell_h > CONV_CELL_MAX || px <= 0 || px > ST_PX_MAX)
        return 0;
    const st_face* face = face_named("Tahoma");
    if (!face) face = face_named(st_font_name());
    if (!face) return 0;
    const font_file* ff = font_of(face->regular);
    if (!ff) return 0;
    float scale = 0;
    int asc = 0, line_h = 0;
    font_metrics(*ff, px, &scale, &asc, &line_h);
    int adv = glyph_cell(*ff, asc, code & 0xFF, cell, cell_w, cell_h, scale, x_off);
    if (advance) *advance = adv;
    if (ascent) *ascent = asc;
    return 1;
}
