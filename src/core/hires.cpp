// hires: the upscaled wall and floor textures (see hires.h): the choice
// among "upscaled with relief maps", "upscaled colour only" and "none" from
// the settings, the assembly of the high-resolution texture from the
// upscaled files and the level's atlases, the colour key that keeps the
// game's cycling colours cycling on upscaled pictures, the hand-over to the
// renderer, the options rows' changes held for the next frame, and what a
// texture was made from (the level's atlas versions, the upscaled files'
// stamps by folder), so that a level build builds it again when that
// changed.
//
// Bad input: every file is checked as hires.h says; a picture of any size
// from 1 x 1 up to its folder's resolution is stretched to its cell by
// nearest sampling, never read outside its rows.
#include "hires.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "layout.h"
#include "level.h"
#include "png.h"
#include "qzview_internal.h"
#include "settings.h"

void* (*hires_calloc)(size_t count, size_t size) = std::calloc;

namespace {

constexpr int RES_LOW = 256, RES_HIGH = 512;     // the upscaled resolutions
constexpr int SCALE_LOW = 4, SCALE_HIGH = 8;     // the texture's size over the atlas's
constexpr int MAP_CHANNEL_GROUPS = 3;            // normal (x and y), occlusion, height
constexpr size_t KEY_ENTRIES = size_t(1) << 24;  // one byte a 24-bit RGB value
constexpr int KEY_REACH = 2;                     // a colour within 2 a channel counts as the cycling one
constexpr int MAX_CELL_SIDE = WALL_CELL * SCALE_HIGH;
constexpr int REFUSALS_NAMED = 8;  // refused files named a build; the rest are counted
// The colour atlas's rows that the wall and floor textures take (the
// texture mirrors those); the relief atlas holds nothing else.
constexpr int TEXTURE_ROWS = FLOOR_Y + (FLOOR_COUNT + FLOORS_PER_ROW - 1) / FLOORS_PER_ROW * FLOOR_CELL;
static_assert(TEXTURE_ROWS == 960);

// The resolutions a build is made for: the texture resolution and the
// effective normal, occlusion and height resolutions.
struct hires_choice {
    int32_t tex = 0;
    int32_t maps[MAP_CHANNEL_GROUPS] = {0, 0, 0};
};

bool same_choice(const hires_choice& a, const hires_choice& b) {
    return a.tex == b.tex && memcmp(a.maps, b.maps, sizeof a.maps) == 0;
}

// What the renderer holds: a started renderer has the white texture, which
// is what the all-0 choice asks for. `g_built_known` is false after a build
// that did not give the renderer what was asked, so the next call tries again.
hires_choice g_built;
bool g_built_known = true;
bool g_apply_pending;  // a settings change waits for the next frame
uint64_t g_peak_bytes;

// The upscaled files a build reads lie in at most six folders: the
// pictures' (walls, floors) at the texture resolution and the maps' (walls,
// floors) at each of the two map resolutions. For each, the folder's tree
// stamp (file_tree_stamp: one value while nothing under it changed, in the
// in-memory store or under the file layer's watch on disk; 0 when it
// cannot be told so), taken before its files' stamps (file_stamp),
// which are folded.
constexpr int UPSCALED_FOLDERS = 6;
struct folder_stamps {
    uint64_t tree = 0, files = 0;
};
struct upscaled_stamps {
    folder_stamps folder[UPSCALED_FOLDERS];
};

// What the texture in the renderer was made from besides the settings: the
// versions of the level's colour and relief atlases that it mirrors (0: not
// known), and the stamps of the upscaled files a build for those settings
// reads.
struct hires_inputs {
    uint32_t colour = 0, relief = 0;
    upscaled_stamps files;
};
hires_inputs g_inputs;

int scale_of(int res) { return res == RES_HIGH ? SCALE_HIGH : res == RES_LOW ? SCALE_LOW : 0; }

bool map_res_used(const int32_t maps[MAP_CHANNEL_GROUPS], int res) {
    return maps[0] == res || maps[1] == res || maps[2] == res;
}

// ---- files -----------------------------------------------------------------

// The upscaled picture of texture `number` of `kind` ("walls", "floors") at
// resolution `res`, and its relief map.
bool picture_path(char* path, size_t size, const char* data, const char* kind, int res, int number) {
    return fmt_path(path, size, "%s\\upscaled\\%s\\%d\\%03d.png", data, kind, res, number);
}
bool map_path(char* path, size_t size, const char* data, const char* kind, int res, int number) {
    return fmt_path(path, size, "%s\\relyst\\upscaled\\%s\\%d\\%03d_m.png", data, kind, res, number);
}

// The folders a build for `c` reads, in a fixed order: whether each holds
// maps or pictures, its kind and its resolution.
struct upscaled_folder {
    bool map;
    const char* kind;
    int res;
};
int upscaled_folders(const hires_choice& c, upscaled_folder out[UPSCALED_FOLDERS]) {
    int n = 0;
    for (const char* kind : {"walls", "floors"}) {
        if (scale_of(c.tex)) out[n++] = upscaled_folder{false, kind, c.tex};
        for (int res : {RES_LOW, RES_HIGH})
            if (map_res_used(c.maps, res)) out[n++] = upscaled_folder{true, kind, res};
    }
    return n;
}

// The stamps of the upscaled files a build for `c` reads, by folder. A
// folder whose tree stamp is what `known` (the stamps taken for the same
// settings before) holds has its files' stamps from there, unasked.
upscaled_stamps take_upscaled_stamps(const char* data, const hires_choice& c, const upscaled_stamps* known) {
    upscaled_stamps now;
    upscaled_folder folders[UPSCALED_FOLDERS];
    const int count = upscaled_folders(c, folders);
    char path[CORE_PATH_MAX];
    for (int f = 0; f < count; f++) {
        const upscaled_folder& u = folders[f];
        folder_stamps& s = now.folder[f];
        const char* top = u.map ? "relyst\\upscaled" : "upscaled";
        s.tree = fmt_path(path, sizeof path, "%s\\%s\\%s\\%d", data, top, u.kind, u.res) ? file_tree_stamp(path) : 0;
        if (known && s.tree && s.tree == known->folder[f].tree) {
            s.files = known->folder[f].files;
            continue;
        }
        const bool wall = strcmp(u.kind, "walls") == 0;
        s.files = STAMP_FOLD_START;
        for (int number = 0; number < (wall ? WALL_COUNT : FLOOR_COUNT); number++) {
            const bool named = u.map ? map_path(path, sizeof path, data, u.kind, u.res, number)
                                     : picture_path(path, sizeof path, data, u.kind, u.res, number);
            s.files = stamp_fold(s.files, named ? file_stamp(path) : 0);
        }
    }
    return now;
}

bool same_files(const upscaled_stamps& a, const upscaled_stamps& b) {
    for (int f = 0; f < UPSCALED_FOLDERS; f++)
        if (a.folder[f].files != b.folder[f].files) return false;
    return true;
}

// True when the level's atlas that `c` describes holds in its rows
// [0, rows) what version `*held` held there: the same version, or the next
// one that changed only rows below those (`*held` then moves to it). A
// version not known, or one more builds away, counts as changed.
bool atlas_rows_kept(const atlas_change& c, int rows, uint32_t* held) {
    if (!c.version || !*held) return false;
    if (c.version == *held) return true;
    if (c.since != *held || (c.row_first < c.row_end && c.row_first < rows)) return false;
    *held = c.version;
    return true;
}

// True when what a build for `c` is made from is what the texture in the
// renderer was made from: the atlases it mirrors and the upscaled files,
// whose stamps as they are now go to `files` (when the atlases have not
// changed already).
bool inputs_unchanged(const hires_choice& c, const char* data, upscaled_stamps* files, bool* files_taken) {
    const level_gpu& lv = g_level_gpu;
    const bool any_map = c.maps[0] || c.maps[1] || c.maps[2];
    if (scale_of(c.tex) && !atlas_rows_kept(lv.changes[ATLAS_COLOUR], TEXTURE_ROWS, &g_inputs.colour)) return false;
    if (any_map && !atlas_rows_kept(lv.changes[ATLAS_RELIEF], NATLAS_H, &g_inputs.relief)) return false;
    *files = take_upscaled_stamps(data, c, &g_inputs.files);
    *files_taken = true;
    if (!same_files(*files, g_inputs.files)) return false;
    g_inputs.files = *files;  // the trees' stamps as they stand now
    return true;
}

struct refusals {
    int count = 0;
    void add(const char* path, const char* why) {
        if (++count <= REFUSALS_NAMED) core_log("%s: %s; the level's own texture is used there\n", path, why);
    }
};

// Reads an upscaled picture or map of at most side x side pixels (its
// folder's resolution). False for a missing file (not logged: the build
// counts it) and for a refused one (logged through `refused`).
bool read_upscaled(const char* path, int side, png_image* img, refusals* refused) {
    *img = png_image{};
    file_span f = file_view(path);
    if (!f.data) {
        if (file_exists(path)) refused->add(path, "empty or unreadable");
        return false;
    }
    uint32_t w = 0, h = 0;
    if (!png_size(f.data, f.len, &w, &h)) {
        refused->add(path, "not a PNG picture");
        return false;
    }
    if (w > uint32_t(side) || h > uint32_t(side)) {
        char why[96];
        snprintf(why, sizeof why, "%u x %u, larger than the folder's %d x %d", w, h, side, side);
        refused->add(path, why);
        return false;
    }
    if (!png_decode(f.data, f.len, img) || img->width <= 0 || img->height <= 0) {
        *img = png_image{};
        refused->add(path, "a broken PNG picture");
        return false;
    }
    return true;
}

// ---- the texture -----------------------------------------------------------

// The colour key: every RGB value within KEY_REACH of one of the cycling
// colours 16..23 and 48..63 of the base palette (6-bit values widened to 8)
// gives that colour's index; lower indexes win.
void make_key(uint8_t* key, const uint8_t* base) {
    for (int p = 16; p <= 63; p++) {
        if ((p & 0x38) != 0x10 && (p & 0x30) != 0x30) continue;
        int c[3];
        for (int k = 0; k < 3; k++) c[k] = ((base[3 * p + k] << 2) | (base[3 * p + k] >> 4)) & 255;
        for (int r = c[0] - KEY_REACH; r <= c[0] + KEY_REACH; r++)
            for (int g = c[1] - KEY_REACH; g <= c[1] + KEY_REACH; g++)
                for (int b = c[2] - KEY_REACH; b <= c[2] + KEY_REACH; b++) {
                    if (r < 0 || g < 0 || b < 0 || r > 255 || g > 255 || b > 255) continue;
                    uint8_t& e = key[size_t(r) << 16 | size_t(g) << 8 | size_t(b)];
                    if (!e) e = uint8_t(p);
                }
    }
}

// Where one texture lands: its atlas cell (x0, y0, side) and its square in
// the texture, side x scale texels at (x0, y0) x scale.
struct cell {
    int x0, y0, side, scale, big;
};

// A source of texels for one row of a cell: an upscaled picture stretched
// to the square, or an atlas (`atlas`, `atlas_w` texels a row,
// `atlas_scale` times the colour atlas's size, the cell's texels from
// (x, y)) stepped down to it.
struct sampler {
    const uint8_t* row = nullptr;
    int cols[MAX_CELL_SIDE];
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    int src_h = 0, big = 0;
    bool picture = false;
    int atlas_x = 0, atlas_y = 0, atlas_scale = 1, scale = 1;

    void from_picture(const png_image& img, const cell& c) {
        picture = true;
        pixels = img.rgba;
        stride = size_t(img.width) * 4;
        src_h = img.height;
        big = c.big;
        for (int x = 0; x < c.big; x++) cols[x] = int(int64_t(x) * img.width / c.big);
    }
    void from_atlas(const uint8_t* atlas, int atlas_w, int atlas_scale_, int x, int y, const cell& c) {
        picture = false;
        pixels = atlas;
        stride = size_t(atlas_w) * 4;
        atlas_scale = atlas_scale_;
        scale = c.scale;
        atlas_x = x;
        atlas_y = y;
        big = c.big;
        for (int x = 0; x < c.big; x++) cols[x] = atlas_x + atlas_scale * x / c.scale;
    }
    void at_row(int y) {
        size_t r = picture ? size_t(int64_t(y) * src_h / big) : size_t(atlas_y + atlas_scale * y / scale);
        row = pixels + r * stride;
    }
    const uint8_t* at(int x) const { return row + size_t(cols[x]) * 4; }
};

// A destination row whose source rows are the previous row's is a copy of
// that row (nearest sampling repeats each source row).
void copy_colour(uint8_t* texture, size_t tex_w, const cell& c, sampler& src, const uint8_t* key) {
    const uint8_t* prev = nullptr;
    for (int y = 0; y < c.big; y++) {
        src.at_row(y);
        uint8_t* d = texture + ((size_t(c.y0) * c.scale + y) * tex_w + size_t(c.x0) * c.scale) * 4;
        if (src.row == prev) {
            memcpy(d, d - tex_w * 4, size_t(c.big) * 4);
            continue;
        }
        prev = src.row;
        for (int x = 0; x < c.big; x++, d += 4) {
            const uint8_t* s = src.at(x);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            uint8_t k = key ? key[size_t(s[0]) << 16 | size_t(s[1]) << 8 | s[2]] : 0;
            d[3] = k ? k : 255;
        }
    }
}

// The relief half: normal x and y from the normal source, occlusion from
// the occlusion source, height from the height source. An upscaled map and
// the level's relief atlas both hold normal x, normal y, occlusion and
// height in channels 0..3, so each source gives its channels in place.
void copy_relief(uint8_t* texture, size_t tex_w, size_t half, const cell& c, sampler* src[MAP_CHANNEL_GROUPS]) {
    const uint8_t* prev[MAP_CHANNEL_GROUPS] = {};
    for (int y = 0; y < c.big; y++) {
        bool same = y > 0;
        for (int g = 0; g < MAP_CHANNEL_GROUPS; g++) {
            src[g]->at_row(y);
            same = same && src[g]->row == prev[g];
            prev[g] = src[g]->row;
        }
        uint8_t* d = texture + ((size_t(c.y0) * c.scale + y) * tex_w + half + size_t(c.x0) * c.scale) * 4;
        if (same) {
            memcpy(d, d - tex_w * 4, size_t(c.big) * 4);
            continue;
        }
        for (int x = 0; x < c.big; x++, d += 4) {
            const uint8_t* n = src[0]->at(x);
            d[0] = n[0];
            d[1] = n[1];
            d[2] = src[1]->at(x)[2];
            d[3] = src[2]->at(x)[3];
        }
    }
}

// Fills `texels` RGBA texels with one value, doubling the filled part.
void fill_texels(uint8_t* to, size_t texels, const uint8_t texel[4]) {
    if (!texels) return;
    memcpy(to, texel, 4);
    const size_t bytes = texels * 4;
    for (size_t done = 4; done < bytes;) {
        size_t n = done < bytes - done ? done : bytes - done;
        memcpy(to + done, to, n);
        done += n;
    }
}

}  // namespace

uint64_t hires_peak_bytes() { return g_peak_bytes; }

void hires_forget() {
    g_built = hires_choice{};
    g_built_known = true;
    g_apply_pending = false;
    g_inputs = hires_inputs{};
}

void hires_apply_later() { g_apply_pending = true; }

void hires_apply_pending() {
    if (g_apply_pending) hires_apply();
}

uint8_t hires_build(int scale, const int maps[3], uint8_t with_colour) {
    const level_gpu& lv = g_level_gpu;
    if ((scale != SCALE_LOW && scale != SCALE_HIGH) || !lv.atlas || (maps && !lv.natlas)) return 0;
    const int tex = settings_tex_res(g_option_set.tex_res);
    const size_t high = size_t(ATLAS_W) * size_t(scale);
    const size_t tex_w = maps ? 2 * high : high;
    const uint64_t tex_bytes = uint64_t(tex_w) * high * 4;
    const uint8_t* base = with_colour ? palette_base() : nullptr;
    uint8_t* texture = (uint8_t*)hires_calloc(size_t(tex_bytes), 1);
    uint8_t* key = texture && base ? (uint8_t*)hires_calloc(KEY_ENTRIES, 1) : nullptr;
    if (!texture || (base && !key)) {
        free(texture);
        core_log("textures %d%s: out of memory\n", tex, maps ? " with relief maps" : "");
        return 0;
    }
    if (maps) {
        for (size_t y = 0; y < high; y++) fill_texels(texture + (y * tex_w + high) * 4, high, RELIEF_NEUTRAL);
    }
    if (key) make_key(key, base);

    const char* data = core_data_dir();
    const bool res_used[2] = {maps && map_res_used(maps, RES_LOW), maps && map_res_used(maps, RES_HIGH)};
    int read = 0, maps_tried = 0, maps_read = 0;
    uint64_t pictures_peak = 0;
    refusals refused;
    sampler* colour = new sampler;
    // A texture without an upscaled picture takes its atlas cell as the
    // level build made it, whatever the palette's cycle rewrote since.
    struct cell_texels {
        uint8_t rgba[WALL_CELL * WALL_CELL * 4];
    }* own_cell = with_colour ? new cell_texels : nullptr;
    sampler* relief = new sampler[2 + MAP_CHANNEL_GROUPS];  // the two map sizes, then the atlas per group
    for (int n = 0; n < TEXTURE_COUNT; n++) {
        float rect[4];
        level_texture_rect(n, rect);
        const int side = int(rect[2]);
        const cell c{int(rect[0]), int(rect[1]), side, scale, side * scale};
        const bool wall = n < FLOOR_TEX_BASE;
        const char* kind = wall ? "walls" : "floors";
        const int number = wall ? n : n - FLOOR_TEX_BASE;
        const uint64_t mark = arena_mark();
        char path[CORE_PATH_MAX];
        if (with_colour) {
            png_image pic;
            bool have = scale_of(tex) != 0 && picture_path(path, sizeof path, data, kind, tex, number) &&
                        read_upscaled(path, tex, &pic, &refused);
            if (have) {
                read++;
                colour->from_picture(pic, c);
            } else if (side <= WALL_CELL && palette_atlas_cell(own_cell->rgba, c.x0, c.y0, side)) {
                colour->from_atlas(own_cell->rgba, side, 1, 0, 0, c);
            } else {
                colour->from_atlas(lv.atlas, ATLAS_W, 1, c.x0, c.y0, c);
            }
            copy_colour(texture, tex_w, c, *colour, key);
        }
        if (maps) {
            png_image map[2];
            bool have[2] = {false, false};
            for (int i = 0; i < 2; i++) {
                if (!res_used[i]) continue;
                const int res = i ? RES_HIGH : RES_LOW;
                maps_tried++;
                have[i] = map_path(path, sizeof path, data, kind, res, number) &&
                          read_upscaled(path, res, &map[i], &refused);
                if (have[i]) {
                    maps_read++;
                    relief[i].from_picture(map[i], c);
                }
            }
            sampler* src[MAP_CHANNEL_GROUPS];
            for (int g = 0; g < MAP_CHANNEL_GROUPS; g++) {
                const int i = maps[g] == RES_LOW ? 0 : maps[g] == RES_HIGH ? 1 : -1;
                if (i >= 0 && have[i]) {
                    src[g] = &relief[i];
                } else {
                    src[g] = &relief[2 + g];
                    src[g]->from_atlas(lv.natlas, NATLAS_W, RELIEF_SCALE, RELIEF_SCALE * c.x0, RELIEF_SCALE * c.y0, c);
                }
            }
            copy_relief(texture, tex_w, high, c, src);
        }
        const uint64_t used = arena_used() - mark;
        if (used > pictures_peak) pictures_peak = used;
        arena_reset(mark);
    }
    delete colour;
    delete own_cell;
    delete[] relief;
    if (refused.count > REFUSALS_NAMED) core_log("%d more upscaled files refused\n", refused.count - REFUSALS_NAMED);

    const uint64_t key_bytes = key ? KEY_ENTRIES : 0;
    g_peak_bytes = tex_bytes + key_bytes + pictures_peak;
    const uint8_t ok = render_set_hires(texture, int(high), scale, maps ? 1 : 0, with_colour ? 1 : 0);
    free(texture);
    free(key);
    const char* suffix = ok ? "" : ", NOT made (GPU memory)";
    if (with_colour) core_log("textures %d: %d of %d upscaled files read%s\n", tex, read, TEXTURE_COUNT, suffix);
    if (maps)
        core_log("relief maps (normal %d, occlusion %d, height %d): %d of %d map files read%s\n", maps[0], maps[1],
                 maps[2], maps_read, maps_tried, suffix);
    core_log("upscaled textures: %llu MiB held while building (the %zu x %zu texture, %llu MiB colour key, "
             "%llu KiB pictures)\n",
             (unsigned long long)(g_peak_bytes >> 20), tex_w, high, (unsigned long long)(key_bytes >> 20),
             (unsigned long long)(pictures_peak >> 10));
    return ok;
}

void hires_apply() {
    g_apply_pending = false;
    hires_choice want;
    want.tex = settings_tex_res(g_option_set.tex_res);
    for (int g = 0; g < MAP_CHANNEL_GROUPS; g++) {
        const int32_t m = settings_map_res(g_option_set.map_res[g]);
        want.maps[g] = m < 0 ? want.tex : m;
    }
    const int t = scale_of(want.tex);
    int s = t;
    for (int32_t m : want.maps) {
        if (m == RES_HIGH) s = SCALE_HIGH;
        else if (m == RES_LOW && s < SCALE_LOW) s = SCALE_LOW;
    }
    if (!core_started() || !g_level_gpu.atlas) return;
    const char* data = core_data_dir();
    // What this build is made from, taken before it reads anything (the
    // files' stamps once, by the check when it took them): a file that
    // changes while it runs shows at the next check.
    upscaled_stamps files;
    bool files_taken = false;
    if (g_built_known && same_choice(want, g_built) && (!s || inputs_unchanged(want, data, &files, &files_taken)))
        return;
    hires_inputs from;
    if (s) {
        from.colour = g_level_gpu.changes[ATLAS_COLOUR].version;
        from.relief = g_level_gpu.changes[ATLAS_RELIEF].version;
        from.files = files_taken ? files : take_upscaled_stamps(data, want, nullptr);
    }

    const bool any_map = want.maps[0] || want.maps[1] || want.maps[2];
    const bool maps_possible = any_map && g_level_gpu.natlas && g_level_gpu.saoatlas;
    bool upscaled = false;  // an upscaled texture is in the renderer
    bool whole = false;     // and it is the one the settings ask for
    if (s) {
        if (t) palette_base();
        if (maps_possible) whole = upscaled = hires_build(s, want.maps, t != 0) == 1;
        if (!upscaled && t) {
            upscaled = hires_build(t, nullptr, 1) == 1;
            whole = upscaled && !maps_possible;
        }
    }
    if (!upscaled) whole = render_set_hires(nullptr, 0, 0, 0, 0) == 1 && s == 0;
    g_built = want;
    g_built_known = whole;
    g_inputs = from;
}
