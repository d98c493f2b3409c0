// level_build: qzv_level and the level build. The host's level block and
// our text level file make the level record; its lights, mesh and atlases
// go to the renderer; the doors are listed and the block's shape is noted,
// so that the frame builds again when the host changes the level's shape.
// The first build also prepares the data side: the arena, the in-memory
// data tree, the unpacking of the game's files, the first-run relief maps
// and the game's 3D models. What the unpacking found on disk and so did
// not make in memory (a user's pack), and with the tree on disk what it
// wrote there, is noted; a later build that finds some of it gone from the
// disk unpacks again, making the game's own in its place before the level
// reads it, and, when that fails, tries again at the build after.
//
// Memory: everything a build allocates lives in the arena above the mark
// taken after the first build, until the next build resets to it; the
// atlases are world building's own, kept from build to build (dropped here
// when the game folder or the upscaled-texture settings change). Bad
// input: a missing level file or a failed upload fails the build (result
// 0, the previous level dropped, no level shown); object chains are
// followed at most 1024 steps and at most 128 doors are listed. Relief
// meshes are off: the build never reads a relief OBJ file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "extract.h"
#include "forwarding.h"
#include "hires.h"
#include "models.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "settings.h"
#include "startup_platform.h"
#include "vol_emitters.h"

const void* g_level_block;
level_rec g_level;
level_gpu g_level_gpu;
light_rec g_lights[MAX_LIGHTS];
int32_t g_light_count;
int32_t g_level_number;
uint32_t g_level_shape;
uint32_t g_acoustic_epoch;
door_rec g_doors[CORE_MAX_DOORS];
int32_t g_door_count;

namespace {

constexpr int LEVELS = 9;
constexpr int DOOR_FIRST = 320, DOOR_LAST = 335, DOOR_OPEN_FIRST = 328;

bool g_arena_ready;
uint64_t g_level_mark;
// The folders the first build unpacked from and into.
char g_unpacked_game[CORE_PATH_MAX], g_unpacked_data[CORE_PATH_MAX];
// The first build's unpacking could not read the game's files (the game
// folder missing or unreadable then): each later build tries it again
// until it succeeds, so a game folder that comes back (a drive plugged in
// again) gives its levels without a restart of the host.
bool g_unpack_owed;

// What world building's kept atlases were built for: the game folder and
// the upscaled-texture settings. Another of either drops them (a new data
// folder is noticed by world building itself, a changed file by its stamp).
struct atlases_built_for {
    char game[CORE_PATH_MAX];
    int32_t tex_res, map_res[3];
};
atlases_built_for g_atlases_for;

void atlases_keep_or_forget(const char* game) {
    atlases_built_for now{};
    qzb_str_copy(now.game, sizeof now.game, game);
    now.tex_res = g_option_set.tex_res;
    memcpy(now.map_res, g_option_set.map_res, sizeof now.map_res);
    if (memcmp(&now, &g_atlases_for, sizeof now) != 0) level_atlases_forget();
    g_atlases_for = now;
}

}  // namespace

uint32_t level_shape_hash(const void* block) {
    const uint8_t* b = (const uint8_t*)block;
    uint32_t h = 2166136261u;
    for (int i = 0; i < MAP_TILES; i++) {
        uint32_t w0 = uint32_t(b[4 * i] | b[4 * i + 1] << 8);
        uint32_t w1 = uint32_t(b[4 * i + 2] | b[4 * i + 3] << 8);
        h ^= w0 | ((w1 & 63) << 16);
        h *= 16777619u;
    }
    return h;
}

namespace {

void list_doors() {
    g_door_count = 0;
    for (int t = 0; t < MAP_TILES && g_door_count < CORE_MAX_DOORS; t++) {
        int steps = 0;
        for (int o = g_level.tiles[t].first_object; o >= 1 && o < LEVEL_OBJECTS && steps < LEVEL_OBJECTS;
             o = g_level.objects[o].next, steps++) {
            int item = g_level.objects[o].item;
            if (item < DOOR_FIRST || item > DOOR_LAST || g_door_count >= CORE_MAX_DOORS) continue;
            door_rec& d = g_doors[g_door_count++];
            d.x = t & 63;
            d.z = t >> 6;
            d.heading = g_level.objects[o].heading & 6;
            d.item = item;
            d.object = o;
            d.open = item >= DOOR_OPEN_FIRST ? 1.0f : 0.0f;
        }
    }
}

// The acoustic picture of the built level, appended to the file that
// QZVIEW_ACOUSTIC_DUMP names (for checking what a host's sound engine gets).
void acoustic_dump(int n) {
    const char* path = core_env("QZVIEW_ACOUSTIC_DUMP");
    if (!path) return;
    FILE* f = fopen_native(path, "a");
    if (!f) return;
    auto min_of = [](int a, int b) { return a < b ? a : b; };
    int written = min_of(g_door_count, CORE_MAX_DOORS);
    fprintf(f, "acoustic epoch %u level %d ceil %d doors %d\n", g_acoustic_epoch, n, acoustic_ceiling(), written);
    for (int t = 0; t < MAP_TILES; t++) {
        const qzv_acoustic_tile r = acoustic_tile(t);
        fprintf(f, "tile %d %d %d %d %d %d\n", t & 63, t >> 6, r.type, r.step, r.wall_tex, r.floor_tex);
    }
    for (int i = 0; i < written; i++) {
        const qzv_acoustic_door d = acoustic_door(g_doors[i]);
        fprintf(f, "door %d %d %d %d %d %d %d\n", d.object, d.x, d.z, d.heading, d.item, d.material, d.closed);
    }
    fprintf(f, "end\n");
    fclose(f);
}

void first_build(const char* data, const char* game) {
    arena_ensure();
    const char* disk = getenv("QZVIEW_EXTRACT_TO_DISK");
    bool to_disk = disk && disk[0] && disk[0] != '0';
    double t0 = core_monotonic_ms();
    char list[160] = "";
    for (const char* name : {"settings.txt", "acoustics.txt", "relyst\\walls\\000_n.png"}) {
        char p[CORE_PATH_MAX];
        bool there = fmt_path(p, sizeof p, "%s\\%s", data, name) && file_exists(p);
        char shown[32];  // the name as the system writes paths
        qzb_str_copy(shown, sizeof shown, name);
        path_native(shown);
        size_t n = strlen(list);
        snprintf(list + n, sizeof list - n, " %s %s,", shown, there ? "there" : "MISSING");
    }
    core_log("the game's own files in %s; ours in %s:%s\n", game, data, list);
    core_log("reading the game's own files (textures, sprites, levels, texts)\n");
    if (!to_disk) file_memory_root(data);
    // The files of the tree on disk (the user's; with the tree on disk,
    // also those the unpacking writes) are noted, so that a later build can
    // make the game's own when one of them goes.
    file_disk_notes(data);
    int made = extract_missing(data, game);
    file_disk_notes(nullptr);
    g_unpack_owed = made < 0;
    qzb_str_copy(g_unpacked_game, sizeof g_unpacked_game, game);
    qzb_str_copy(g_unpacked_data, sizeof g_unpacked_data, data);
    uint64_t bytes = 0;
    uint32_t held = file_memory_count(&bytes);
    core_log("the game's files read: %d made, %u kept in memory (%zu KB), %ld ms\n", made, held,
             size_t(bytes >> 10), long(core_monotonic_ms() - t0));
    maps_make_if_missing(data, game);
    // The models stay loaded for the process (a failure is logged there and
    // leaves the doors to the quads built from the door pictures).
    core_log("reading the game's 3D models\n");
    models_load(game);
    g_level_mark = arena_mark();
    g_arena_ready = true;
}

// The files of ours that were on disk at the first build's unpacking (the
// user's, or with the tree on disk all of them) are there still; any that
// went since is made again from the game's own, by the same unpacking into
// the same folder (into memory, or with the tree on disk onto it), before
// the level reads it. The unpacking makes only what is missing, never over
// a file the user has. When it fails (the game folder gone meanwhile), the
// lost files stay owed and the next build tries again.
void unpack_lost_files() {
    uint32_t lost = file_disk_notes_take_lost();
    if (!lost) return;
    file_disk_notes(g_unpacked_data);
    int made = extract_missing(g_unpacked_data, g_unpacked_game);
    file_disk_notes(nullptr);
    if (made < 0) {
        file_disk_notes_put_back();
        core_log("%u of our files went from %s: the game's own could not be made again (see above); the next build "
                 "tries again\n",
                 lost, g_unpacked_data);
        return;
    }
    core_log("%u of our files went from %s: %d made again from the game's own\n", lost, g_unpacked_data, made);
}

// The first build's unpacking, tried again while it has not succeeded
// (see g_unpack_owed); with it the game's 3D models, which came from the
// same folder.
void unpack_owed() {
    file_disk_notes(g_unpacked_data);
    int made = extract_missing(g_unpacked_data, g_unpacked_game);
    file_disk_notes(nullptr);
    if (made < 0) {
        core_log("the game's files in %s still cannot be read (see above); the next build tries again\n",
                 g_unpacked_game);
        return;
    }
    g_unpack_owed = false;
    core_log("the game's files in %s read at last: %d made\n", g_unpacked_game, made);
    models_load(g_unpacked_game);
}

// A failed build shows no level: the renderer drops the previous one, and
// nothing keeps pointing into the arena (the palette's cycling colours go
// into the atlas only while one is built).
int level_build_failed() {
    memset(&g_level_gpu, 0, sizeof g_level_gpu);
    render_upload(nullptr);
    return 0;
}

}  // namespace

void level_list_doors() { list_doors(); }

int level_build(int n) {
    char data[CORE_PATH_MAX], game[CORE_PATH_MAX];
    data_dirs(data, game);
    const bool first = !g_arena_ready;
    if (first) first_build(data, game);
    // The build reads a few thousand files of the data folder: what its top
    // holds on disk is asked once for all of them (the files themselves
    // still go to the disk first).
    file_scope scope;
    arena_reset(g_level_mark);
    // Everything of the previous level lay above the mark: its arrays and
    // the palette's lists go with it.
    memset(&g_level_gpu, 0, sizeof g_level_gpu);
    palette_level_reset();
    g_level_number = 0;
    if (!first && g_unpack_owed) unpack_owed();
    if (!first) unpack_lost_files();
    // The new level's first frame lists its burning things again, and the
    // moving light goes with the old level.
    burning_level_reset();
    moving_light_level_reset();
    vol_emitters_level_reset();
    core_log("building level %d (its walls, floors, textures and lights)\n", n);
    if (!level_load(&g_level, data, n)) {
        core_log("level %d: cannot read our level data in %s\n", n, data);
        return level_build_failed();
    }
    level_from_block(&g_level, g_level_block);
    int count = lights_load(data, &g_level, g_lights, MAX_LIGHTS);
    if (count < 0) count = 0;
    lights_tiles(&g_level, g_lights, count, g_tile_lights);
    // The level build turns relief meshes off: no relief OBJ is looked for.
    level_relief = 0;
    atlases_keep_or_forget(game);
    if (!level_mesh(&g_level, data, nullptr, 0, &g_level_gpu) || !render_upload(&g_level_gpu)) {
        core_log("level %d: no mesh\n", n);
        return level_build_failed();
    }
    render_set_lights(g_lights, count, &g_tile_lights[0][0]);
    g_light_count = count;
    g_light_base = count;
    render_set_dlss(g_view_set.dlss != 0);
    render_particles_clear();
    render_decals_clear();
    if (getenv("QZVIEW_FX_LOG")) {
        core_log("decals: level %d: cleared, %d\n", n, render_decals_count());
        core_log("particles: level %d: cleared, %d live\n", n, render_particles_live());
    }
    g_level_number = n;
    g_camera_reset = 1;
    g_level_shape = level_shape_hash(g_level_block);
    list_doors();
    g_acoustic_epoch++;
    acoustic_dump(n);
    hires_apply();
    core_log("level %d: %d triangles, %d lights\n", n, g_level_gpu.nindices / 3, count);
    return 1;
}

extern "C" QZV_API int32_t qzv_level(const void* block, int32_t n) {
    if (unsigned(n) - 1u >= unsigned(LEVELS) || !block || !core_started()) return 0;
    g_level_block = block;
    if (n == g_level_number) return 1;
    return level_build(n);
}
