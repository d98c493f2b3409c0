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

// Places the frames of the kinds the level holds from CREATURE_Y down;
// returns the first row below them.
static int load_creatures(const level_rec* lv, level_gpu* m, const char* data_dir) {
    bool present[CREATURE_KINDS];
    creature_kinds_present(lv, present);
    shelf_packer pk = {0, CREATURE_Y, 0};
    int placed = 0;
    char path[1024];
    for (int k = 0; k < CREATURE_KINDS; k++) {
        if (!present[k]) continue;
        anim_rec* a = &m->anim[k];
        a->first = placed;
        a->base1 = -1;
        memset(a->slots1, 255, sizeof a->slots1);
        if (fmt_path(path, sizeof path, "%s\\sprites\\creatures\\%02d\\anim.txt", data_dir, k)) read_anim(a, path);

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
        for (int i = 0; i < a->nframes; i++) {
            // Frames from base1 on are page 1's; a kind without page 1 has only page 0.
            bool page1 = a->base1 >= 0 && i >= a->base1;
            int in_page = page1 ? i - a->base1 : i;
            if (!fmt_path(path, sizeof path, "%s\\sprites\\creatures\\%02d\\p%d_%03d.png", data_dir, k, page1 ? 1 : 0,
                          in_page))
                continue;
            int w, h;
            place_sprite(m, path, a->ax[i], a->ay[i], a->w[i] + 1, a->h[i] + 1, &w, &h);
        }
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

// The stamps of every file a unit reads (file_stamp), folded into one value.
static uint64_t unit_stamp(const char* data_dir, int u) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](const char* path) {
        h = (h ^ (path ? file_stamp(path) : 0)) * 0x100000001B3ull;
        h ^= h >> 29;
    };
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
    static const uint8_t CLEAR[4] = {0, 0, 0, 0};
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
    uint8_t texture_found[TEXTURE_COUNT];  // TEXTURE_MISSING, TEXTURE_NORMAL_MAP
    int band_end;                          // the first row below the last build's creature frames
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
}

void level_atlases_release() {
    if (g_kept.block) block_release(g_kept.block, KEPT_BYTES);
    memset(&g_kept, 0, sizeof g_kept);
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
    k.filled = true;
    rows[ATLAS_COLOUR].widen(0, ATLAS_H);
    rows[ATLAS_RELIEF].widen(0, NATLAS_H);
    rows[ATLAS_SPRITE_RELIEF].widen(0, SNATLAS_H);
    rows[ATLAS_SPRITE_OCCLUSION].widen(0, SNATLAS_H);
}

// The creature band of this level: the last build's frames cleared, this
// level's placed.
static void kept_creatures(const level_rec* lv, const char* data_dir, row_span rows[ATLAS_KINDS]) {
    kept_atlases& k = g_kept;
    level_gpu& g = k.gpu;
    int old_rows = k.band_end - CREATURE_Y;
    if (old_rows > 0) {
        memset(g.atlas + size_t(CREATURE_Y) * ATLAS_W * 4, 0, size_t(old_rows) * ATLAS_W * 4);
        fill_rect(g.snatlas, SNATLAS_W, 4, 0, CREATURE_Y, SNATLAS_W, old_rows, RELIEF_NEUTRAL);
        memset(g.saoatlas + size_t(CREATURE_Y) * SNATLAS_W, OCCLUSION_NEUTRAL, size_t(old_rows) * SNATLAS_W);
    }
    memset(g.anim, 0, sizeof g.anim);
    int end = load_creatures(lv, &g, data_dir);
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
    if (!k.filled) kept_fill(rows);

    // The shared units whose files changed (the disk asked first, as
    // file_read does), each from its cells' start values.
    bool glow = !k.built[SPRITE_UNIT_BASE + GLOW_SLOT];
    for (int u = 0; u < UNIT_COUNT; u++) {
        uint64_t stamp = unit_stamp(data_dir, u);
        if (k.built[u] && k.stamp[u] == stamp) continue;
        build_unit(&g, data_dir, u, rows, u < TEXTURE_COUNT ? &k.texture_found[u] : nullptr);
        k.built[u] = true;
        k.stamp[u] = stamp;
        if (u == SPRITE_UNIT_BASE + GLOW_SLOT) glow = true;
    }
    // The glow lies over item slot 463's colour.
    if (glow) {
        draw_glow(&g);
        rows[ATLAS_COLOUR].widen(GLOW_Y, GLOW_Y + SPRITE_CELL);
    }
    kept_creatures(lv, data_dir, rows);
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
