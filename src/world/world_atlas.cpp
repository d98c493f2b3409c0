// world_atlas: the first half of level_mesh: the four texture atlases, the
// sizes of every sprite placed in them, the creature frames of the kinds the
// level holds, the terrain kinds of the floor textures and the per-tile grid.
//
// Inputs (data folder): textures\walls|floors\NNN.png, the relief maps
// relyst\walls|floors\NNN_n|_p|_o.png (else textures\*_normal\NNN.png for the
// normal map), sprites\objects|flat_objects|wall_objects|doors\NNN.png,
// ui\animo\NNN.png, sprites\creatures\NN\anim.txt and pP_FFF.png, and
// levels\terrain.txt. Every picture is read inside an arena mark that is
// reset once it is copied; its header is checked against the size its use
// allows before it is decoded, and every copy is clipped to its cell
// whatever size the picture claims.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "level.h"
#include "png.h"
#include "textscan.h"
#include "world.h"

// The largest wall or floor picture (colour or relief map) taken; bigger
// ones are refused before decoding so a stray huge file cannot use up the
// arena. Upscaled textures and their 4x maps stay well inside.
constexpr int MAX_TEXTURE_SIDE = 4096;

constexpr uint8_t CHECKER_ON[4] = {255, 0, 255, 255};
constexpr uint8_t CHECKER_OFF[4] = {40, 0, 40, 255};
constexpr int CHECKER_BIT = 8;
constexpr uint8_t CLEAR[4] = {0, 0, 0, 0};  // the colour atlas's start value

constexpr int CHAIN_MAX = LEVEL_OBJECTS;
constexpr int CREATURE_ITEM_FIRST = 64, CREATURE_ITEM_LAST = 127;
constexpr uint8_t DOOR_OPAQUE_ALPHA = 128;
constexpr int TERRAIN_LINE_MAX = 127;

static uint8_t g_terrain[TERRAIN_FLOORS];

uint8_t world_terrain_kind(int floor_texture) {
    return floor_texture >= 0 && floor_texture < TERRAIN_FLOORS ? g_terrain[floor_texture] : TERRAIN_NONE;
}

// ---- pictures -------------------------------------------------------------------

static uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// True the first time a path is reported: a picture refused at every level
// build is named once per process (a small table of path hashes; when it is
// full, further pictures are still named).
static bool first_report(const char* path) {
    constexpr uint32_t SLOTS = 1024;
    static uint32_t seen[SLOTS];
    uint32_t h = 2166136261u;
    for (const char* p = path; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    if (h == 0) h = 1;
    for (uint32_t i = 0; i < SLOTS; i++) {
        uint32_t& slot = seen[(h + i) & (SLOTS - 1)];
        if (slot == h) return false;
        if (slot == 0) {
            slot = h;
            return true;
        }
    }
    return true;
}

// Reads a PNG of at most max_w x max_h. A missing or unreadable picture is
// false without a word; a larger one is refused from its header, logged.
// The caller holds an arena mark around the call and the picture's use.
static bool read_picture(const char* path, int max_w, int max_h, png_image* img) {
    *img = png_image{};
    // Pictures kept in memory are decoded where they lie, not copied first.
    file_span f = file_view(path);
    static const uint8_t SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!f.data || f.len < 24 || memcmp(f.data, SIG, 8) != 0 || memcmp(f.data + 12, "IHDR", 4) != 0) return false;
    uint32_t w = be32(f.data + 16), h = be32(f.data + 20);
    if (w > uint32_t(max_w) || h > uint32_t(max_h)) {
        if (first_report(path))
            logf_("level: %s is %u x %u, larger than the %d x %d it may be; not used\n", path, w, h, max_w, max_h);
        return false;
    }
    return png_decode(f.data, f.len, img) && img->width > 0 && img->height > 0;
}

static void put_texel(uint8_t* atlas, int width, int x, int y, const uint8_t* rgba) {
    memcpy(atlas + (size_t(y) * size_t(width) + size_t(x)) * 4, rgba, 4);
}

// Copies a picture's rows unscaled into the colour atlas at (x, y), clipped
// to its cell of cell_w x cell_h texels (and to the atlas) whatever size the
// picture claims; the size copied goes to w, h.
static void copy_rows(level_gpu* m, const png_image& img, int x, int y, int cell_w, int cell_h, int* w, int* h) {
    int cw = img.width < cell_w ? img.width : cell_w, ch = img.height < cell_h ? img.height : cell_h;
    if (cw > ATLAS_W - x) cw = ATLAS_W - x;
    if (ch > ATLAS_H - y) ch = ATLAS_H - y;
    if (x < 0 || y < 0 || cw < 0 || ch < 0) cw = ch = 0;
    for (int r = 0; r < ch; r++)
        memcpy(m->atlas + (size_t(y + r) * ATLAS_W + size_t(x)) * 4, img.rgba + size_t(r) * size_t(img.width) * 4,
               size_t(cw) * 4);
    *w = cw;
    *h = ch;
}

// Bilinear resampling of a picture's red channel to an n x n cell, the
// source point of output texel (c, r) being ((c + 0.5) w / n - 0.5,
// (r + 0.5) h / n - 0.5), neighbours wrapping round the picture's edges;
// each result (rounded) goes to channel `channel` of the RGBA texel
// out[r * stride + c * 4].
struct wrap_tap {
    int i0, i1;
    float f;
};

static void wrap_taps(int src, int n, wrap_tap* taps) {
    for (int k = 0; k < n; k++) {
        float s = (float(k) + 0.5f) * float(src) / float(n) - 0.5f;
        float s0 = floorf(s);
        int i0 = int(s0) % src;
        if (i0 < 0) i0 += src;
        taps[k] = {i0, (i0 + 1) % src, s - s0};
    }
}

static void resample_red_wrapped(const png_image& img, int n, uint8_t* out, size_t stride, int channel) {
    constexpr int MAX_CELL = WALL_CELL * RELIEF_SCALE;
    constexpr size_t step = 4;
    wrap_tap cols[MAX_CELL], rows[MAX_CELL];
    if (n > MAX_CELL || channel < 0 || channel > 3) return;
    if (img.width == n && img.height == n) {
        // Every source point falls on a texel: the samples are the texels,
        // moved a whole texel at a time (a loop the compiler vectorises).
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t keep = ~(0xFFu << (8 * channel));
            for (int r = 0; r < n; r++) {
                uint8_t* dst = out + size_t(r) * stride;
                const uint8_t* src = img.rgba + size_t(r) * size_t(n) * 4;
                for (int c = 0; c < n; c++) {
                    uint32_t d, v;
                    memcpy(&d, dst + size_t(c) * 4, 4);
                    memcpy(&v, src + size_t(c) * 4, 4);
                    d = (d & keep) | (v & 0xFFu) << (8 * channel);
                    memcpy(dst + size_t(c) * 4, &d, 4);
                }
            }
        } else {
            for (int r = 0; r < n; r++)
                for (int c = 0; c < n; c++)
                    out[size_t(r) * stride + size_t(c) * step + size_t(channel)] = img.rgba[(size_t(r) * size_t(n) + size_t(c)) * 4];
        }
        return;
    }
    out += channel;
    wrap_taps(img.width, n, cols);
    wrap_taps(img.height, n, rows);
    auto red = [&](int x, int y) { return float(img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4]); };
    for (int r = 0; r < n; r++) {
        const wrap_tap& ty = rows[r];
        for (int c = 0; c < n; c++) {
            const wrap_tap& tx = cols[c];
            float top = red(tx.i0, ty.i0) + (red(tx.i1, ty.i0) - red(tx.i0, ty.i0)) * tx.f;
            float bottom = red(tx.i0, ty.i1) + (red(tx.i1, ty.i1) - red(tx.i0, ty.i1)) * tx.f;
            float v = top + (bottom - top) * ty.f + 0.5f;
            out[size_t(r) * stride + size_t(c) * step] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// Fills `texels` RGBA texels with one value: a byte fill when its four
// bytes are equal, else a plain 32-bit loop the compiler vectorises.
static void fill32(uint8_t* p, size_t texels, const uint8_t v[4]) {
    if (v[0] == v[1] && v[1] == v[2] && v[2] == v[3]) {
        memset(p, v[0], texels * 4);
        return;
    }
    uint32_t word;
    memcpy(&word, v, 4);
    uint32_t* w = (uint32_t*)p;  // arena blocks start on 16-byte boundaries
    for (size_t i = 0; i < texels; i++) w[i] = word;
}

// ---- wall and floor textures ------------------------------------------------------

// Nearest-texel scaling of a picture to an n x n RGBA cell whose first row
// starts at `out`, rows `stride` bytes apart.
static void scale_nearest_rgba(const png_image& img, int n, uint8_t* out, size_t stride) {
    for (int r = 0; r < n; r++) {
        int sr = int(int64_t(img.height) * r / n);
        const uint8_t* src = img.rgba + size_t(sr) * size_t(img.width) * 4;
        uint8_t* dst = out + size_t(r) * stride;
        if (img.width == n) {
            memcpy(dst, src, size_t(n) * 4);
            continue;
        }
        for (int c = 0; c < n; c++) memcpy(dst + size_t(c) * 4, src + size_t(int64_t(img.width) * c / n) * 4, 4);
    }
}

// What load_texture found: the colour picture was missing (drawn as the
// checker), a normal map was read.
constexpr int TEXTURE_MISSING = 1, TEXTURE_NORMAL_MAP = 2;

static int load_texture(level_gpu* m, const char* data_dir, int t) {
    bool wall = t < FLOOR_TEX_BASE;
    const char* kind = wall ? "walls" : "floors";
    int k = wall ? t : t - FLOOR_TEX_BASE;
    int s = wall ? WALL_CELL : FLOOR_CELL;
    float rect[4];
    level_texture_rect(t, rect);
    int cx = int(rect[0]), cy = int(rect[1]);
    int ns = s * RELIEF_SCALE, nx = cx * RELIEF_SCALE, ny = cy * RELIEF_SCALE;
    auto ntexel = [&](int c, int r) { return m->natlas + (size_t(ny + r) * NATLAS_W + size_t(nx + c)) * 4; };
    char path[1024];
    png_image img;

    // Normal map: the maps tool's, else the normal-map maker's.
    uint64_t mark = arena_mark();
    bool normal_map = false;
    if (fmt_path(path, sizeof path, "%s\\relyst\\%s\\%03d_n.png", data_dir, kind, k)) {
        normal_map = read_picture(path, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, &img);
        // Only a map that is not there at all gives way to the maker's.
        if (!normal_map && !file_exists(path) &&
            fmt_path(path, sizeof path, "%s\\textures\\%s_normal\\%03d.png", data_dir, kind, k))
            normal_map = read_picture(path, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, &img);
    }
    if (normal_map) {
        scale_nearest_rgba(img, ns, ntexel(0, 0), size_t(NATLAS_W) * 4);
    } else {
        // The cell's start value: level_atlases leaves the texture cells
        // to this step, as a normal map writes every texel of its cell.
        for (int r = 0; r < ns; r++) fill32(ntexel(0, r), size_t(ns), RELIEF_NEUTRAL);
    }
    arena_reset(mark);

    // Height into channel 3.
    if (fmt_path(path, sizeof path, "%s\\relyst\\%s\\%03d_p.png", data_dir, kind, k) &&
        read_picture(path, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, &img))
        resample_red_wrapped(img, ns, ntexel(0, 0), size_t(NATLAS_W) * 4, 3);
    arena_reset(mark);

    // Occlusion: the map into saoatlas and channel 2, else channel 2 full
    // (the start value unless a normal map came over it). The map's
    // sampling writes every texel of the cell.
    bool occlusion = fmt_path(path, sizeof path, "%s\\relyst\\%s\\%03d_o.png", data_dir, kind, k) &&
                     read_picture(path, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, &img);
    if (occlusion) {
        for (int r = 0; r < s; r++) {
            int sr = int(int64_t(img.height) * r / s);
            for (int c = 0; c < s; c++) {
                int sc = int(int64_t(img.width) * c / s);
                m->saoatlas[size_t(cy + r) * SNATLAS_W + size_t(cx + c)] =
                    img.rgba[(size_t(sr) * size_t(img.width) + size_t(sc)) * 4];
            }
        }
        resample_red_wrapped(img, ns, ntexel(0, 0), size_t(NATLAS_W) * 4, 2);
    } else if (normal_map) {
        for (int r = 0; r < ns; r++)
            for (int c = 0; c < ns; c++) ntexel(c, r)[2] = OCCLUSION_NEUTRAL;
    }
    arena_reset(mark);

    // Colour, or the magenta checker.
    int found = normal_map ? TEXTURE_NORMAL_MAP : 0;
    if (fmt_path(path, sizeof path, "%s\\textures\\%s\\%03d.png", data_dir, kind, k) &&
        read_picture(path, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, &img)) {
        scale_nearest_rgba(img, s, m->atlas + (size_t(cy) * ATLAS_W + size_t(cx)) * 4, size_t(ATLAS_W) * 4);
    } else {
        for (int r = 0; r < s; r++)
            for (int c = 0; c < s; c++)
                put_texel(m->atlas, ATLAS_W, cx + c, cy + r, ((r ^ c) & CHECKER_BIT) ? CHECKER_ON : CHECKER_OFF);
        found |= TEXTURE_MISSING;
    }
    arena_reset(mark);
    return found;
}

// ---- sprites ------------------------------------------------------------------------

// Where the folder `marker` (written "\sprites\") begins in `path`, with
// "/" and "\" alike (Linux builds paths with "/"); null when it does not.
static const char* find_folder(const char* path, const char* marker) {
    size_t n = strlen(marker);
    for (const char* p = path; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && (p[i] == marker[i] || (marker[i] == '\\' && p[i] == '/'))) i++;
        if (i == n) return p;
    }
    return nullptr;
}

// The path of a sprite's relief map: the picture path with "\relyst" put
// before its "\sprites\" (else "\ui\animo\") part and its extension
// replaced by "_n.png", "_p.png" or "_o.png". False when the picture path
// has no such part or the result does not fit.
static bool sprite_relief_path(const char* picture_path, char suffix, char* out, size_t size) {
    const char* folder = find_folder(picture_path, "\\sprites\\");
    if (!folder) folder = find_folder(picture_path, "\\ui\\animo\\");
    if (!folder) return false;
    const char* dot = strrchr(folder, '.');
    if (!dot) return false;
    return fmt_path(out, size, "%.*s\\relyst%.*s_%c.png", int(folder - picture_path), picture_path,
                    int(dot - folder), folder, suffix);
}

static const char SPRITE_RELIEF_SUFFIX[3] = {'n', 'p', 'o'};

void sprite_normal(level_gpu* m, const char* picture_path, int x, int y, int w, int h) {
    if (!m || !picture_path || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > SNATLAS_W || y + h > SNATLAS_H) return;
    for (char suffix : SPRITE_RELIEF_SUFFIX) {
        char path[1024];
        if (!sprite_relief_path(picture_path, suffix, path, sizeof path)) return;
        uint64_t mark = arena_mark();
        png_image img;
        if (read_picture(path, w, h, &img) && img.width == w && img.height == h) {
            for (int r = 0; r < h; r++)
                for (int c = 0; c < w; c++) {
                    const uint8_t* src = img.rgba + (size_t(r) * size_t(w) + size_t(c)) * 4;
                    size_t at = size_t(y + r) * SNATLAS_W + size_t(x + c);
                    if (suffix == 'n') memcpy(m->snatlas + at * 4, src, 3);
                    else if (suffix == 'p') m->snatlas[at * 4 + 3] = src[0];
                    else m->saoatlas[at] = src[0];
                }
        }
        arena_reset(mark);
    }
}

// Reads a sprite of at most max_w x max_h, copies it into its cell of that
// size at (x, y) with its relief; its size into w, h. False when there is
// none to place.
static bool place_sprite(level_gpu* m, const char* path, int x, int y, int max_w, int max_h, int* w, int* h) {
    uint64_t mark = arena_mark();
    png_image img;
    bool ok = read_picture(path, max_w, max_h, &img);
    if (ok) copy_rows(m, img, x, y, max_w, max_h, w, h);
    arena_reset(mark);
    if (ok) sprite_normal(m, path, x, y, *w, *h);
    return ok;
}

// The sprites that every level shares, in the order they are placed: item
// sprites, flat objects, wall objects (the 512 item slots), effect sprites
// and door pictures.
enum sprite_group { GROUP_ITEMS, GROUP_FLAT_OBJECTS, GROUP_WALL_OBJECTS, GROUP_ANIMO, GROUP_DOORS, SPRITE_GROUPS };

struct sprite_group_rec {
    const char* format;  // the picture under the data folder, by number
    int count;
    int cell_w, cell_h;
};

static const sprite_group_rec SPRITE_GROUP[SPRITE_GROUPS] = {
    {"%s\\sprites\\objects\\%03d.png", ITEM_SPRITES, SPRITE_CELL, SPRITE_CELL},
    {"%s\\sprites\\flat_objects\\%03d.png", FLAT_OBJ_COUNT, SPRITE_CELL, SPRITE_CELL},
    {"%s\\sprites\\wall_objects\\%03d.png", WALL_OBJ_COUNT, SPRITE_CELL, SPRITE_CELL},
    {"%s\\ui\\animo\\%03d.png", ANIMO_COUNT, SPRITE_CELL, SPRITE_CELL},
    {"%s\\sprites\\doors\\%03d.png", DOOR_PICTURES, DOOR_CELL_W, DOOR_CELL_H},
};

// The cell of sprite k of a group.
static void sprite_cell(int group, int k, int* x, int* y) {
    constexpr int PER_ROW = ATLAS_W / SPRITE_CELL;
    switch (group) {
    case GROUP_ITEMS: *x = SPRITE_CELL * (k % PER_ROW), *y = ITEM_Y + SPRITE_CELL * (k / PER_ROW); break;
    case GROUP_FLAT_OBJECTS: *x = FLAT_OBJ_X + SPRITE_CELL * k, *y = FLAT_OBJ_Y; break;
    case GROUP_WALL_OBJECTS: *x = SPRITE_CELL * k, *y = WALL_OBJ_Y; break;
    case GROUP_ANIMO: *x = SPRITE_CELL * (k % PER_ROW), *y = ANIMO_Y + SPRITE_CELL * (k / PER_ROW); break;
    default: *x = DOOR_CELL_W * k, *y = DOOR_Y; break;
    }
}

// The size entries of sprite k of a group.
static void sprite_size_of(level_gpu* m, int group, int k, uint8_t** w, uint8_t** h) {
    switch (group) {
    case GROUP_ITEMS: *w = &m->item_w[k], *h = &m->item_h[k]; break;
    case GROUP_FLAT_OBJECTS: *w = &m->item_w[FLAT_OBJ_SLOT + k], *h = &m->item_h[FLAT_OBJ_SLOT + k]; break;
    case GROUP_WALL_OBJECTS: *w = &m->item_w[WALL_OBJ_SLOT + k], *h = &m->item_h[WALL_OBJ_SLOT + k]; break;
    case GROUP_ANIMO: *w = &m->animo_w[k], *h = &m->animo_h[k]; break;
    default: *w = &m->door_w[k], *h = &m->door_h[k]; break;
    }
}

// The door's opaque box from its texels whose alpha is 128 or more.
static void door_box(level_gpu* m, int k, int x, int w, int h) {
    int top = -1, left = w, right = -1;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (m->atlas[(size_t(DOOR_Y + r) * ATLAS_W + size_t(x + c)) * 4 + 3] >= DOOR_OPAQUE_ALPHA) {
                if (top < 0) top = r;
                if (c < left) left = c;
                if (c > right) right = c;
            }
    m->door_top[k] = uint8_t(top < 0 ? 0 : top);
    m->door_left[k] = uint8_t(top < 0 ? 0 : left);
    m->door_right[k] = uint8_t(top < 0 ? w : right + 1);
}

// Places sprite k of a group, with its relief, and notes its size.
static void load_sprite(level_gpu* m, const char* data_dir, int group, int k) {
    const sprite_group_rec& g = SPRITE_GROUP[group];
    char path[1024];
    int x, y, w, h;
    sprite_cell(group, k, &x, &y);
    if (!fmt_path(path, sizeof path, g.format, data_dir, k) || !place_sprite(m, path, x, y, g.cell_w, g.cell_h, &w, &h))
        return;
    uint8_t *sw, *sh;
    sprite_size_of(m, group, k, &sw, &sh);
    *sw = uint8_t(w);
    *sh = uint8_t(h);
    if (group == GROUP_DOORS) door_box(m, k, x, w, h);
}

static void load_sprite_groups(level_gpu* m, const char* data_dir, int first, int end) {
    for (int group = first; group < end; group++)
        for (int k = 0; k < SPRITE_GROUP[group].count; k++) load_sprite(m, data_dir, group, k);
}

static void draw_glow(level_gpu* m) {
    const float centre = (SPRITE_CELL - 1) * 0.5f;
    for (int r = 0; r < SPRITE_CELL; r++)
        for (int c = 0; c < SPRITE_CELL; c++) {
            float dx = float(c) - centre, dy = float(r) - centre;
            float d = sqrtf(dx * dx + dy * dy) / centre;
            float v = d >= 1 ? 0 : 1 - d;
            uint8_t grey = uint8_t(255.0f * powf(v, 0.7f));
            uint8_t px[4] = {grey, grey, grey, uint8_t(v > 0.3f ? 255 : 0)};
            put_texel(m->atlas, ATLAS_W, GLOW_X + c, GLOW_Y + r, px);
        }
}

// ---- creatures ------------------------------------------------------------------------

static void creature_kinds_present(const level_rec* lv, bool present[CREATURE_KINDS]) {
    memset(present, 0, CREATURE_KINDS);
    for (int t = 0; t < MAP_TILES; t++) {
        int o = lv->tiles[t].first_object;
        for (int steps = 0; o >= 1 && o < LEVEL_OBJECTS && steps < CHAIN_MAX; steps++) {
            int id = lv->objects[o].item;
            if (id >= CREATURE_ITEM_FIRST && id <= CREATURE_ITEM_LAST) present[id - CREATURE_ITEM_FIRST] = true;
            o = lv->objects[o].next;
        }
    }
}

// Up to n numbers into out (as bytes), stopping at the first non-number.
static void read_bytes(text_span* s, uint8_t* out, int n) {
    for (int i = 0; i < n; i++) {
        long long v;
        if (!text_long(s, &v)) return;
        out[i] = uint8_t(v);
    }
}

static void read_anim(anim_rec* a, const char* path) {
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    while (f.data && text_next_line(&all, &line)) {
        long long page;
        if (!text_word(&line, "page") || !text_long(&line, &page)) continue;
        text_skip_blanks(&line);
        if (text_word(&line, "slots")) {
            if (page == 0) read_bytes(&line, a->slots0, ANIM_SLOTS0);
            else if (page == 1) read_bytes(&line, a->slots1, ANIM_SLOTS1);
        } else if (text_word(&line, "segment")) {
            long long seg;
            if (!text_long(&line, &seg)) continue;
            if (page == 0 && seg >= 0 && seg < ANIM_SEGS0) {
                read_bytes(&line, a->seg0[seg], ANIM_SEG_FRAMES);
                if (a->nseg0 < seg + 1) a->nseg0 = int32_t(seg + 1);
            } else if (page == 1 && seg >= 0 && seg < ANIM_SEGS1) {
                read_bytes(&line, a->seg1[seg], ANIM_SEG_FRAMES);
                if (a->nseg1 < seg + 1) a->nseg1 = int32_t(seg + 1);
            }
        } else if (text_word(&line, "frame")) {
            long long v[5];
            bool all_there = true;
            for (long long& x : v) all_there = all_there && text_long(&line, &x);
            if (!all_there) continue;
            bool bytes = true;  // size and hot spot are bytes in the game's pages
            for (int i = 1; i < 5; i++) bytes = bytes && v[i] >= 0 && v[i] <= 255;
            long long index;
            if (page == 0) {
                if (v[0] < 0 || v[0] >= PAGE0_FRAMES) continue;
                index = v[0];
            } else if (page == 1) {
                if (a->base1 < 0) a->base1 = a->nframes;
                index = a->base1 + v[0];
                if (index < 0 || index >= ANIM_FRAMES) continue;
            } else {
                continue;
            }
            if (!bytes) continue;
            a->w[index] = uint8_t(v[1]);
            a->h[index] = uint8_t(v[2]);
            a->hx[index] = uint8_t(v[3]);
            a->hy[index] = uint8_t(v[4]);
            if (a->nframes < index + 1) a->nframes = int32_t(index + 1);
        }
    }
    arena_reset(mark);
}

struct shelf_packer {
    int x, y, shelf;
};

// The picture of frame i of kind k, as anim `a` numbers it: frames from
// base1 on are page 1's; a kind without page 1 has only page 0.
static bool creature_frame_path(char* path, size_t size, const char* data_dir, int k, const anim_rec& a, int i) {
    bool page1 = a.base1 >= 0 && i >= a.base1;
    return fmt_path(path, size, "%s\\sprites\\creatures\\%02d\\p%d_%03d.png", data_dir, k, page1 ? 1 : 0,
                    page1 ? i - a.base1 : i);
}

// ---- creature kinds kept from build to build ---------------------------------------------

// What a build read for one creature kind: its anim.txt as read and each
// frame's texels as placed (the colour, and the sprite relief where a
// relief map changed its start values), with what tells that its files
// are unchanged. A later build that holds the kind places it from here,
// wherever the packer puts it, instead of decoding every frame again.
// Heap memory, at most KEPT_KINDS_MAX bytes for all kinds: a kind that
// would pass it (once the kinds the level does not hold are dropped) is
// read afresh at every build.
constexpr uint64_t KEPT_KINDS_MAX = 64ull << 20;

struct kept_frame {
    uint16_t w, h;  // texels placed; 0 when the frame had no picture
    bool relief;    // sprite relief (w x h x 4) and occlusion (w x h) follow the colour
    uint64_t at;    // where its colour (w x h x 4) starts in the kind's bytes
};

struct kept_kind {
    bool valid;
    uint64_t tree;   // the tree stamp the kind's files had when last checked (0: none)
    uint64_t stamp;  // kind_stamp when it was read
    anim_rec anim;   // as read from anim.txt, before packing
    kept_frame frame[ANIM_FRAMES];
    uint8_t* bytes;  // heap, `size` bytes
    uint64_t size;
};
static kept_kind g_kinds[CREATURE_KINDS];
static uint64_t g_kinds_bytes;

static void kept_kind_drop(kept_kind& kk) {
    free(kk.bytes);
    g_kinds_bytes -= kk.size;
    kk.bytes = nullptr;
    kk.size = 0;
    kk.valid = false;
}

static void kept_kinds_drop_all() {
    for (kept_kind& kk : g_kinds) kept_kind_drop(kk);
}

// The stamps of a kind's files folded: anim.txt's (taken by the caller
// before it read the file) and each frame's picture and relief maps, for
// the frames anim `a` lists.
static uint64_t kind_stamp(const char* data_dir, int k, uint64_t anim_stamp, const anim_rec& a) {
    uint64_t h = stamp_fold(STAMP_FOLD_START, anim_stamp);
    char path[1024], relief[1024];
    for (int i = 0; i < a.nframes && i < ANIM_FRAMES; i++) {
        if (!creature_frame_path(path, sizeof path, data_dir, k, a, i)) {
            h = stamp_fold(h, 0);
            continue;
        }
        h = stamp_fold(h, file_stamp(path));
        for (char suffix : SPRITE_RELIEF_SUFFIX)
            h = stamp_fold(h, sprite_relief_path(path, suffix, relief, sizeof relief) ? file_stamp(relief) : 0);
    }
    return h;
}

static bool region_is(const uint8_t* p, size_t stride, int w, int h, int texel_bytes, const uint8_t* value) {
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (memcmp(p + size_t(r) * stride + size_t(c) * size_t(texel_bytes), value, size_t(texel_bytes)) != 0)
                return false;
    return true;
}

// Copies rows of `bytes_per_row` bytes between a block and an atlas.
static void copy_block(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, int rows,
                       size_t bytes_per_row) {
    for (int r = 0; r < rows; r++) memcpy(dst + size_t(r) * dst_stride, src + size_t(r) * src_stride, bytes_per_row);
}

// True when a relief map changed the sprite relief or occlusion start
// values of the w x h texels at (x, y).
static bool relief_written(const level_gpu* m, int x, int y, int w, int h) {
    size_t at = size_t(y) * SNATLAS_W + size_t(x);
    return !region_is(m->snatlas + at * 4, size_t(SNATLAS_W) * 4, w, h, 4, RELIEF_NEUTRAL) ||
           !region_is(m->saoatlas + at, SNATLAS_W, w, h, 1, &OCCLUSION_NEUTRAL);
}

// Keeps the kind just placed in `m` (anim `as_read`, placed as `placed`
// with the frames `frames`). Room is made by dropping the kinds the level
// does not hold; a kind that still does not fit is not kept.
static void kept_kind_store(kept_kind& kk, const level_gpu* m, const anim_rec& as_read, const anim_rec& placed,
                            const kept_frame* frames, uint64_t tree, uint64_t stamp,
                            const bool present[CREATURE_KINDS]) {
    kept_kind_drop(kk);
    const size_t colour_stride = size_t(ATLAS_W) * 4, relief_stride = size_t(SNATLAS_W) * 4;
    uint64_t size = 0;
    for (int i = 0; i < placed.nframes; i++) {
        kk.frame[i] = frames[i];
        kk.frame[i].at = size;
        size += uint64_t(frames[i].w) * frames[i].h * (frames[i].relief ? 9 : 4);
    }
    if (g_kinds_bytes + size > KEPT_KINDS_MAX)
        for (int k = 0; k < CREATURE_KINDS; k++)
            if (!present[k]) kept_kind_drop(g_kinds[k]);
    if (g_kinds_bytes + size > KEPT_KINDS_MAX) return;
    kk.bytes = (uint8_t*)malloc(size ? size : 1);
    if (!kk.bytes) return;
    kk.size = size;
    g_kinds_bytes += size;
    for (int i = 0; i < placed.nframes; i++) {
        const kept_frame& f = kk.frame[i];
        if (!f.w || !f.h) continue;
        size_t at = size_t(placed.ay[i]) * ATLAS_W + placed.ax[i];
        uint8_t* dst = kk.bytes + f.at;
        copy_block(dst, size_t(f.w) * 4, m->atlas + at * 4, colour_stride, f.h, size_t(f.w) * 4);
        if (!f.relief) continue;
        dst += size_t(f.w) * f.h * 4;
        copy_block(dst, size_t(f.w) * 4, m->snatlas + at * 4, relief_stride, f.h, size_t(f.w) * 4);
        dst += size_t(f.w) * f.h * 4;
        copy_block(dst, f.w, m->saoatlas + at, SNATLAS_W, f.h, f.w);
    }
    kk.anim = as_read;
    kk.tree = tree;
    kk.stamp = stamp;
    kk.valid = true;
}

// Places a kept kind's frames at the cells the packer gave them.
static void kept_kind_place(const kept_kind& kk, level_gpu* m, const anim_rec& a) {
    const size_t colour_stride = size_t(ATLAS_W) * 4, relief_stride = size_t(SNATLAS_W) * 4;
    for (int i = 0; i < a.nframes; i++) {
        const kept_frame& f = kk.frame[i];
        int x = a.ax[i], y = a.ay[i];
        // The cells are as large as when the kind was kept; the check
        // only keeps every write inside the atlas whatever happens.
        if (!f.w || !f.h || x + f.w > ATLAS_W || y + f.h > ATLAS_H) continue;
        size_t at = size_t(y) * ATLAS_W + size_t(x);
        const uint8_t* src = kk.bytes + f.at;
        copy_block(m->atlas + at * 4, colour_stride, src, size_t(f.w) * 4, f.h, size_t(f.w) * 4);
        if (!f.relief) continue;
        src += size_t(f.w) * f.h * 4;
        copy_block(m->snatlas + at * 4, relief_stride, src, size_t(f.w) * 4, f.h, size_t(f.w) * 4);
        src += size_t(f.w) * f.h * 4;
        copy_block(m->saoatlas + at, SNATLAS_W, src, f.w, f.h, f.w);
    }
}

// The texels a build's creature frames wrote (colour, and sprite relief
// where `relief`), so that the next build of the kept atlases puts the
// start values back there alone rather than in the band's whole rows.
struct band_rect {
    uint16_t x, y, w, h;
    bool relief;
};
struct creature_band {
    band_rect rects[CREATURE_KINDS * ANIM_FRAMES];
    int n;
};

// Places the frames of the kinds the level holds from CREATURE_Y down;
// returns the first row below them. With `band` (the build into the kept
// atlases, whose frames it lists; `tree` the tree stamp of the folders the
// frames come from, 0 when not known), a kind whose files are unchanged
// since it was kept is placed from there, and a kind read afresh is kept.
static int load_creatures(const level_rec* lv, level_gpu* m, const char* data_dir, creature_band* band = nullptr,
                          uint64_t tree = 0) {
    const bool keep = band != nullptr;
    bool present[CREATURE_KINDS];
    creature_kinds_present(lv, present);
    shelf_packer pk = {0, CREATURE_Y, 0};
    int placed = 0;
    char path[1024];
    for (int k = 0; k < CREATURE_KINDS; k++) {
        if (!present[k]) continue;
        anim_rec* a = &m->anim[k];
        kept_kind* kk = keep ? &g_kinds[k] : nullptr;
        bool have_path = fmt_path(path, sizeof path, "%s\\sprites\\creatures\\%02d\\anim.txt", data_dir, k);
        // Whether the kept kind still holds: its folders unchanged as a
        // whole, else every file's stamp as it was.
        bool from_kept = kk && kk->valid && tree && kk->tree == tree;
        uint64_t anim_stamp = 0;
        if (kk && !from_kept) {
            anim_stamp = have_path ? file_stamp(path) : 0;
            from_kept = kk->valid && kind_stamp(data_dir, k, anim_stamp, kk->anim) == kk->stamp;
            if (from_kept) kk->tree = tree;
        }
        if (from_kept) {
            *a = kk->anim;
        } else {
            a->base1 = -1;
            memset(a->slots1, 255, sizeof a->slots1);
            if (have_path) read_anim(a, path);
        }
        a->first = placed;
        const anim_rec as_read = *a;

        shelf_packer before = pk;
        bool fits = true;
        for (int i = 0; i < a->nframes && fits; i++) {
            if (pk.x + a->w[i] >= ATLAS_W) {
                pk.y += pk.shelf;
                pk.x = 0;
                pk.shelf = 0;
            }
            if (pk.y + a->h[i] + 1 > ATLAS_H) {
                fits = false;
                break;
            }
            a->ax[i] = uint16_t(pk.x);
            a->ay[i] = uint16_t(pk.y);
            pk.x += a->w[i] + 1;
            if (pk.shelf < a->h[i] + 1) pk.shelf = a->h[i] + 1;
        }
        if (!fits) {
            pk = before;
            a->nframes = 0;
            a->present = 0;
            continue;
        }
        const kept_frame* frames;
        kept_frame read[ANIM_FRAMES];
        if (from_kept) {
            kept_kind_place(*kk, m, *a);
            frames = kk->frame;
        } else {
            // The stamps are taken before the pictures are read: a picture
            // changed in between shows at the next build.
            uint64_t stamp = kk ? kind_stamp(data_dir, k, anim_stamp, *a) : 0;
            for (int i = 0; i < a->nframes; i++) {
                read[i] = kept_frame{};
                int w, h;
                if (!creature_frame_path(path, sizeof path, data_dir, k, *a, i) ||
                    !place_sprite(m, path, a->ax[i], a->ay[i], a->w[i] + 1, a->h[i] + 1, &w, &h))
                    continue;
                read[i].w = uint16_t(w);
                read[i].h = uint16_t(h);
                read[i].relief = keep && relief_written(m, a->ax[i], a->ay[i], w, h);
            }
            if (kk) kept_kind_store(*kk, m, as_read, *a, read, tree, stamp, present);
            frames = read;
        }
        for (int i = 0; band && i < a->nframes; i++)
            if (frames[i].w && frames[i].h)
                band->rects[band->n++] = band_rect{a->ax[i], a->ay[i], frames[i].w, frames[i].h, frames[i].relief};
        a->present = a->nframes > 0;
        placed += a->nframes;
    }
    return pk.y + pk.shelf;
}

// ---- terrain and grid ----------------------------------------------------------------

static void load_terrain(const char* data_dir) {
    memset(g_terrain, 0, sizeof g_terrain);
    char path[1024];
    if (!fmt_path(path, sizeof path, "%s\\levels\\terrain.txt", data_dir)) return;
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    while (f.data && text_next_line(&all, &line)) {
        char buf[TERRAIN_LINE_MAX + 1], word[16];
        text_copy_line(&line, buf, sizeof buf);
        int floor;
        if (sscanf(buf, "floor %d %15s", &floor, word) != 2 || floor < 0 || floor >= TERRAIN_FLOORS) continue;
        g_terrain[floor] = word[0] == 'w' ? TERRAIN_WATER : word[0] == 'l' ? TERRAIN_LAVA : TERRAIN_NONE;
    }
    arena_reset(mark);
}

static void fill_grid(const level_rec* lv, level_gpu* m) {
    for (int t = 0; t < MAP_TILES; t++) {
        const tile_rec& tile = lv->tiles[t];
        bool open = tile_is_open(tile);
        int f = lv->floors[tile.floor % LEVEL_FLOORS];
        if (f > FLOOR_COUNT - 1) f = FLOOR_COUNT - 1;
        m->grid[t][0] = open ? tile.type : uint8_t(TILE_SOLID);
        m->grid[t][1] = tile.height;
        m->grid[t][2] = open ? world_terrain_kind(f) : TERRAIN_NONE;
        m->grid[t][3] = 0;
    }
}

// ---- the first half of the build -----------------------------------------------------------

// Fills natlas with its start value everywhere but the wall and floor
// cells, which load_texture fills (or covers with a normal map) itself.
// Every cell lies on a grid of RELIEF_BLOCK texels.
constexpr int RELIEF_BLOCK = FLOOR_CELL * RELIEF_SCALE;
constexpr int RELIEF_BLOCKS_X = NATLAS_W / RELIEF_BLOCK, RELIEF_BLOCKS_Y = NATLAS_H / RELIEF_BLOCK;
static_assert(WALL_CELL % FLOOR_CELL == 0 && FLOOR_Y % FLOOR_CELL == 0);
static_assert(NATLAS_W % RELIEF_BLOCK == 0 && NATLAS_H % RELIEF_BLOCK == 0);

static void fill_relief_outside_cells(uint8_t* natlas) {
    bool cell[RELIEF_BLOCKS_Y][RELIEF_BLOCKS_X] = {};
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        float rect[4];
        level_texture_rect(t, rect);
        int bx = int(rect[0]) * RELIEF_SCALE / RELIEF_BLOCK, by = int(rect[1]) * RELIEF_SCALE / RELIEF_BLOCK;
        int bn = int(rect[2]) * RELIEF_SCALE / RELIEF_BLOCK;
        for (int y = by; y < by + bn && y < RELIEF_BLOCKS_Y; y++)
            for (int x = bx; x < bx + bn && x < RELIEF_BLOCKS_X; x++) cell[y][x] = true;
    }
    for (int by = 0; by < RELIEF_BLOCKS_Y; by++)
        for (int bx = 0; bx < RELIEF_BLOCKS_X;) {
            if (cell[by][bx]) {
                bx++;
                continue;
            }
            int run = 1;
            while (bx + run < RELIEF_BLOCKS_X && !cell[by][bx + run]) run++;
            for (int r = 0; r < RELIEF_BLOCK; r++)
                fill32(natlas + ((size_t(by) * RELIEF_BLOCK + size_t(r)) * NATLAS_W + size_t(bx) * RELIEF_BLOCK) * 4,
                       size_t(run) * RELIEF_BLOCK, RELIEF_NEUTRAL);
            bx += run;
        }
}

// ---- what every level shares, kept from build to build ---------------------------------

// Units: the pieces of the atlases that every level of a game shares, each
// built again alone when a file it reads changed: the 262 wall and floor
// textures, then the sprites of SPRITE_GROUP in order.
constexpr int SPRITE_UNIT_BASE = TEXTURE_COUNT;
constexpr int UNIT_COUNT =
    TEXTURE_COUNT + ITEM_SPRITES + FLAT_OBJ_COUNT + WALL_OBJ_COUNT + ANIMO_COUNT + DOOR_PICTURES;

static void unit_sprite(int u, int* group, int* k) {
    int i = u - SPRITE_UNIT_BASE, g = 0;
    while (g + 1 < SPRITE_GROUPS && i >= SPRITE_GROUP[g].count) i -= SPRITE_GROUP[g++].count;
    *group = g;
    *k = i;
}

// One value for the folders of the data folder that the kept pieces (the
// shared units and the creature kinds) read from, while each is unchanged
// as a whole (file_tree_stamp: in the in-memory store, or under the file
// layer's watch on disk); 0 when that cannot be told for one of them, and
// then each file is stamped. Asked before any file is stamped, and of
// every folder even when one gives 0, so that the watches of all of them
// on disk are made at one build.
static uint64_t kept_tree_stamp(const char* data_dir) {
    static const char* const FOLDERS[] = {"textures", "relyst", "sprites", "ui"};
    uint64_t h = STAMP_FOLD_START;
    bool told = true;
    for (const char* folder : FOLDERS) {
        char path[1024];
        uint64_t s = fmt_path(path, sizeof path, "%s\\%s", data_dir, folder) ? file_tree_stamp(path) : 0;
        told = told && s;
        h = stamp_fold(h, s);
    }
    return !told ? 0 : h ? h : 1;
}

// The stamps of every file a unit reads (file_stamp), folded into one value.
static uint64_t unit_stamp(const char* data_dir, int u) {
    uint64_t h = STAMP_FOLD_START;
    auto add = [&h](const char* path) { h = stamp_fold(h, path ? file_stamp(path) : 0); };
    char path[1024], relief[1024];
    if (u < TEXTURE_COUNT) {
        static const char* const FORMATS[] = {
            "%s\\relyst\\%s\\%03d_n.png", "%s\\textures\\%s_normal\\%03d.png", "%s\\relyst\\%s\\%03d_p.png",
            "%s\\relyst\\%s\\%03d_o.png", "%s\\textures\\%s\\%03d.png"};
        bool wall = u < FLOOR_TEX_BASE;
        for (const char* format : FORMATS)
            add(fmt_path(path, sizeof path, format, data_dir, wall ? "walls" : "floors", wall ? u : u - FLOOR_TEX_BASE)
                    ? path
                    : nullptr);
        return h;
    }
    int group, k;
    unit_sprite(u, &group, &k);
    if (!fmt_path(path, sizeof path, SPRITE_GROUP[group].format, data_dir, k)) return h;
    add(path);
    for (char suffix : SPRITE_RELIEF_SUFFIX) add(sprite_relief_path(path, suffix, relief, sizeof relief) ? relief : nullptr);
    return h;
}

// Rows of one atlas written by a build; empty while first >= end.
struct row_span {
    int first = 0, end = 0;
    void widen(int a, int b) {
        if (a >= b) return;
        if (first >= end) first = a, end = b;
        if (a < first) first = a;
        if (b > end) end = b;
    }
};

static void fill_rect(uint8_t* atlas, int width, int texel_bytes, int x, int y, int w, int h, const uint8_t* value) {
    for (int r = y; r < y + h; r++) {
        uint8_t* row = atlas + (size_t(r) * size_t(width) + size_t(x)) * size_t(texel_bytes);
        if (texel_bytes == 4) fill32(row, size_t(w), value);
        else memset(row, value[0], size_t(w));
    }
}

// Builds unit u again from the start values of its cells; the rows it
// wrote widen `rows`; a texture's findings go to *found.
static void build_unit(level_gpu* m, const char* data_dir, int u, row_span rows[ATLAS_KINDS], uint8_t* found) {
    if (u < TEXTURE_COUNT) {
        float rect[4];
        level_texture_rect(u, rect);
        int cx = int(rect[0]), cy = int(rect[1]), s = int(rect[2]);
        fill_rect(m->saoatlas, SNATLAS_W, 1, cx, cy, s, s, &OCCLUSION_NEUTRAL);
        *found = uint8_t(load_texture(m, data_dir, u));
        rows[ATLAS_COLOUR].widen(cy, cy + s);
        rows[ATLAS_SPRITE_OCCLUSION].widen(cy, cy + s);
        rows[ATLAS_RELIEF].widen(cy * RELIEF_SCALE, (cy + s) * RELIEF_SCALE);
        return;
    }
    int group, k, x, y;
    unit_sprite(u, &group, &k);
    sprite_cell(group, k, &x, &y);
    const sprite_group_rec& g = SPRITE_GROUP[group];
    fill_rect(m->atlas, ATLAS_W, 4, x, y, g.cell_w, g.cell_h, CLEAR);
    fill_rect(m->snatlas, SNATLAS_W, 4, x, y, g.cell_w, g.cell_h, RELIEF_NEUTRAL);
    fill_rect(m->saoatlas, SNATLAS_W, 1, x, y, g.cell_w, g.cell_h, &OCCLUSION_NEUTRAL);
    uint8_t *w, *h;
    sprite_size_of(m, group, k, &w, &h);
    *w = *h = 0;
    if (group == GROUP_DOORS) m->door_top[k] = m->door_left[k] = m->door_right[k] = 0;
    load_sprite(m, data_dir, group, k);
    for (int kind : {ATLAS_COLOUR, ATLAS_SPRITE_RELIEF, ATLAS_SPRITE_OCCLUSION}) rows[kind].widen(y, y + g.cell_h);
}

// The atlases every level build hands out: one reservation for the whole
// process, holding the four atlases and a clean copy of the colour atlas's
// top rows (the palette's cycling colours rewrite texels there between
// builds). `gpu` holds their pointers and the shared sprites' sizes.
constexpr size_t ATLAS_BYTES = size_t(ATLAS_W) * ATLAS_H * 4, NATLAS_BYTES = size_t(NATLAS_W) * NATLAS_H * 4,
                 SNATLAS_BYTES = size_t(SNATLAS_W) * SNATLAS_H * 4, SAOATLAS_BYTES = size_t(SNATLAS_W) * SNATLAS_H,
                 CLEAN_BYTES = size_t(ATLAS_W) * ATLAS_CYCLE_ROWS * 4;
constexpr uint64_t KEPT_BYTES = ATLAS_BYTES + NATLAS_BYTES + SNATLAS_BYTES + SAOATLAS_BYTES + CLEAN_BYTES;

struct kept_atlases {
    uint8_t* block;
    level_gpu gpu;
    uint8_t* clean_top;
    bool filled;      // the atlases hold their start values and built units
    bool block_zero;  // the block is as the system gave it: all zero
    char data_dir[1024];
    bool built[UNIT_COUNT];
    uint64_t stamp[UNIT_COUNT];
    uint64_t units_tree;  // kept_tree_stamp when every unit was last checked (0: none)
    uint8_t texture_found[TEXTURE_COUNT];  // TEXTURE_MISSING, TEXTURE_NORMAL_MAP
    int band_end;                          // the first row below the last build's creature frames
    creature_band band;                    // the texels they wrote
    uint32_t version[ATLAS_KINDS];
};
static kept_atlases g_kept;
static uint32_t g_atlas_versions;  // versions handed out so far (0 means unknown)

static bool kept_reserve() {
    kept_atlases& k = g_kept;
    k.block = (uint8_t*)block_reserve(KEPT_BYTES);
    if (!k.block) return false;
    uint8_t* p = k.block;
    k.gpu.atlas = p, p += ATLAS_BYTES;
    k.gpu.natlas = p, p += NATLAS_BYTES;
    k.gpu.snatlas = p, p += SNATLAS_BYTES;
    k.gpu.saoatlas = p, p += SAOATLAS_BYTES;
    k.clean_top = p;
    k.block_zero = true;
    k.filled = false;
    return true;
}

void level_atlases_forget() {
    g_kept.filled = false;
    g_kept.data_dir[0] = 0;
    kept_kinds_drop_all();
}

void level_atlases_release() {
    if (g_kept.block) block_release(g_kept.block, KEPT_BYTES);
    memset(&g_kept, 0, sizeof g_kept);
    kept_kinds_drop_all();
}

// The start values everywhere: every unit and the creature band are built
// again. Pages the system gave zeroed are not written with zeros again.
static void kept_fill(row_span rows[ATLAS_KINDS]) {
    kept_atlases& k = g_kept;
    level_gpu& g = k.gpu;
    if (!k.block_zero) {
        memset(g.atlas, 0, ATLAS_BYTES);
        memset(k.clean_top, 0, CLEAN_BYTES);
    }
    k.block_zero = false;
    fill_relief_outside_cells(g.natlas);
    fill32(g.snatlas, size_t(SNATLAS_W) * SNATLAS_H, RELIEF_NEUTRAL);
    memset(g.saoatlas, OCCLUSION_NEUTRAL, SAOATLAS_BYTES);
    memset(g.animo_w, 0, sizeof g.animo_w);
    memset(g.animo_h, 0, sizeof g.animo_h);
    memset(g.item_w, 0, sizeof g.item_w);
    memset(g.item_h, 0, sizeof g.item_h);
    for (uint8_t* t : {g.door_w, g.door_h, g.door_top, g.door_left, g.door_right}) memset(t, 0, DOOR_PICTURES);
    memset(k.built, 0, sizeof k.built);
    k.band_end = CREATURE_Y;
    k.band.n = 0;
    k.filled = true;
    rows[ATLAS_COLOUR].widen(0, ATLAS_H);
    rows[ATLAS_RELIEF].widen(0, NATLAS_H);
    rows[ATLAS_SPRITE_RELIEF].widen(0, SNATLAS_H);
    rows[ATLAS_SPRITE_OCCLUSION].widen(0, SNATLAS_H);
}

// The creature band of this level: the last build's frames cleared, this
// level's placed.
static void kept_creatures(const level_rec* lv, const char* data_dir, uint64_t tree, row_span rows[ATLAS_KINDS]) {
    kept_atlases& k = g_kept;
    level_gpu& g = k.gpu;
    for (int i = 0; i < k.band.n; i++) {
        const band_rect& r = k.band.rects[i];
        fill_rect(g.atlas, ATLAS_W, 4, r.x, r.y, r.w, r.h, CLEAR);
        if (!r.relief) continue;
        fill_rect(g.snatlas, SNATLAS_W, 4, r.x, r.y, r.w, r.h, RELIEF_NEUTRAL);
        fill_rect(g.saoatlas, SNATLAS_W, 1, r.x, r.y, r.w, r.h, &OCCLUSION_NEUTRAL);
    }
    k.band.n = 0;
    memset(g.anim, 0, sizeof g.anim);
    int end = load_creatures(lv, &g, data_dir, &k.band, tree);
    int changed_end = end > k.band_end ? end : k.band_end;
    for (int kind : {ATLAS_COLOUR, ATLAS_SPRITE_RELIEF, ATLAS_SPRITE_OCCLUSION}) rows[kind].widen(CREATURE_Y, changed_end);
    k.band_end = end;
}

// The whole build in the arena, as a build without the kept atlases' memory
// makes it (every picture read again).
static void atlases_in_arena(const level_rec* lv, const char* data_dir, level_gpu* m) {
    // The relief atlases are filled whole with their start values right
    // away, so the arena's zeroing would only be written over.
    m->atlas = (uint8_t*)arena_alloc(ATLAS_BYTES);
    m->natlas = (uint8_t*)arena_alloc_raw(NATLAS_BYTES);
    m->snatlas = (uint8_t*)arena_alloc_raw(SNATLAS_BYTES);
    m->saoatlas = (uint8_t*)arena_alloc_raw(SAOATLAS_BYTES);
    fill_relief_outside_cells(m->natlas);
    fill32(m->snatlas, size_t(SNATLAS_W) * SNATLAS_H, RELIEF_NEUTRAL);
    memset(m->saoatlas, OCCLUSION_NEUTRAL, SAOATLAS_BYTES);
    int missing = 0;
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        int found = load_texture(m, data_dir, t);
        missing += found & TEXTURE_MISSING ? 1 : 0;
        m->nmaps += found & TEXTURE_NORMAL_MAP ? 1 : 0;
    }
    if (missing) logf_("level: %d textures could not be read (drawn magenta)\n", missing);
    level_atlas_sprites(lv, data_dir, m);
}

void level_atlases(const level_rec* lv, const char* data_dir, level_gpu* m) {
    if (!lv || !m) return;
    memset(m, 0, sizeof *m);
    if (!data_dir) data_dir = "";
    kept_atlases& k = g_kept;
    if (!k.block && !kept_reserve()) {
        atlases_in_arena(lv, data_dir, m);
        return;
    }
    // Another data tree shares nothing with the last one. A folder name
    // too long to keep is never found again: it is built afresh each time.
    if (strcmp(k.data_dir, data_dir) != 0) {
        level_atlases_forget();
        if (strlen(data_dir) < sizeof k.data_dir) strcpy(k.data_dir, data_dir);
    }
    level_gpu& g = k.gpu;
    row_span rows[ATLAS_KINDS];
    memcpy(g.atlas, k.clean_top, CLEAN_BYTES);

    // The shared units whose files changed (the disk asked first, as
    // file_read does), each from its cells' start values. While their
    // folders are unchanged as a whole (kept_tree_stamp), no file is asked.
    const bool refill = !k.filled;
    if (refill) kept_fill(rows);
    const uint64_t tree = kept_tree_stamp(data_dir);
    bool glow = !k.built[SPRITE_UNIT_BASE + GLOW_SLOT];
    if (refill || !tree || tree != k.units_tree) {
        for (int u = 0; u < UNIT_COUNT; u++) {
            uint64_t stamp = unit_stamp(data_dir, u);
            if (k.built[u] && k.stamp[u] == stamp) continue;
            build_unit(&g, data_dir, u, rows, u < TEXTURE_COUNT ? &k.texture_found[u] : nullptr);
            k.built[u] = true;
            k.stamp[u] = stamp;
            if (u == SPRITE_UNIT_BASE + GLOW_SLOT) glow = true;
        }
    }
    k.units_tree = tree;
    // The glow lies over item slot 463's colour.
    if (glow) {
        draw_glow(&g);
        rows[ATLAS_COLOUR].widen(GLOW_Y, GLOW_Y + SPRITE_CELL);
    }
    kept_creatures(lv, data_dir, tree, rows);
    load_terrain(data_dir);

    // The clean copy follows what was built in the top rows.
    const row_span& top = rows[ATLAS_COLOUR];
    if (top.first < top.end && top.first < ATLAS_CYCLE_ROWS) {
        int end = top.end < ATLAS_CYCLE_ROWS ? top.end : ATLAS_CYCLE_ROWS;
        size_t at = size_t(top.first) * ATLAS_W * 4;
        memcpy(k.clean_top + at, g.atlas + at, size_t(end - top.first) * ATLAS_W * 4);
    }
    for (int kind = 0; kind < ATLAS_KINDS; kind++) {
        atlas_change& c = g.changes[kind];
        c.since = k.version[kind];
        if (rows[kind].first < rows[kind].end) k.version[kind] = ++g_atlas_versions;
        c.version = k.version[kind];
        c.row_first = rows[kind].first;
        c.row_end = rows[kind].end;
    }

    *m = g;
    int missing = 0;
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        missing += k.texture_found[t] & TEXTURE_MISSING ? 1 : 0;
        m->nmaps += k.texture_found[t] & TEXTURE_NORMAL_MAP ? 1 : 0;
    }
    if (missing) logf_("level: %d textures could not be read (drawn magenta)\n", missing);
    fill_grid(lv, m);
}

int level_atlas_texture(level_gpu* m, const char* data_dir, int t) {
    if (!m || !data_dir || t < 0 || t >= TEXTURE_COUNT) return 0;
    int found = load_texture(m, data_dir, t);
    if (found & TEXTURE_NORMAL_MAP) m->nmaps++;
    return found & TEXTURE_MISSING ? 1 : 0;
}

void level_atlas_sprites(const level_rec* lv, const char* data_dir, level_gpu* m) {
    if (!lv || !m || !data_dir) return;
    load_sprite_groups(m, data_dir, GROUP_ITEMS, GROUP_ANIMO);
    load_creatures(lv, m, data_dir);
    load_terrain(data_dir);
    draw_glow(m);
    load_sprite_groups(m, data_dir, GROUP_ANIMO, SPRITE_GROUPS);
    fill_grid(lv, m);
}
