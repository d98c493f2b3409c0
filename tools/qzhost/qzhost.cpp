// qzhost: a small host program for the viewer library. It loads libqzview
// at run time the way a real host does, hands it a game folder, starts off
// screen, builds a level from the game's own LEV.ARK map block (as the
// host's live level block), walks the camera along the level's longest open
// corridor (or holds it where --eye puts it: x, y, z in tiles and the yaw in
// radians) and writes the frames as PNG files. --pick asks what lies under a
// point of the view (fractions 0..1) after the last frame and prints the
// hit codes. --lib names the library to load; without it, the library of the
// build that made this program, where the build put it (QZHOST_LIB). A
// failure ends with a message and status 1; nothing throws past main.
//
//   qzhost [--lib PATH] [--game DIR] [--level N] [--size WxH] [--frames N]
//          [--out DIR] [--rt 0|1] [--eye X,Y,Z,YAW] [--light N]
//          [--pick SX,SY]
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "corridor.h"
#include "game_files.h"
#include "png.h"

namespace {

// The camera walks along the level's longest corridor.
using qzhost::floor_y;
using qzhost::longest_run;
using qzhost::path;

constexpr size_t HOST_BLOCK = 29440;  // tiles and objects of the map block
constexpr size_t MAP_BLOCK = 31752;

struct api {
    void (*game_dir)(const char*);
    int (*init)(void*, int, int);
    void (*shutdown)();
    const char* (*status)();
    void (*ui_size)(int*, int*);
    int (*level)(const void*, int);
    void (*camera)(float, float, float, float, float);
    void (*light)(int);
    void (*want_shot)();
    int (*frame)(const uint32_t*);
    int (*readback)(uint8_t*);
    int (*pick)(float, float, int32_t*, int32_t);
};

template <typename F>
bool resolve(void* lib, const char* name, F* out) {
    *out = (F)dlsym(lib, name);
    if (!*out) fprintf(stderr, "qzhost: %s is missing from the library\n", name);
    return *out != nullptr;
}

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The map block of level n from LEV.ARK (block n - 1), checked against the
// file's length. The archive is read as the library reads the game's
// files (any letter case; a regular file no larger than LEV.ARK can be).
bool load_block(const std::string& game, int n, std::vector<uint8_t>* block) {
    char path[4096];
    if (!fmt_path(path, sizeof path, "%s\\DATA\\LEV.ARK", game.c_str())) return false;
    uint64_t mark = arena_mark();
    file_data ark = game_file_read(path);
    bool ok = false;
    if (ark.len >= 2) {
        uint64_t count = ark.data[0] | ark.data[1] << 8;
        uint64_t off = 0;
        if (uint64_t(n) <= count && 2 + 4 * count <= ark.len) off = u32(ark.data + 2 + 4 * (n - 1));
        ok = off != 0 && off <= ark.len && ark.len - off >= MAP_BLOCK;
        if (ok) block->assign(ark.data + off, ark.data + off + HOST_BLOCK);
    }
    arena_reset(mark);
    return ok;
}

int run(int argc, char** argv) {
    std::string lib_path = QZHOST_LIB, game = "out/game", out = "out/frames";
    int level = 1, w = 320, h = 200, frames = 4, rt = -1, light = 4;
    float eye[4] = {0, 0, 0, 0}, at[2] = {0.5f, 0.5f};
    bool fixed_eye = false, want_pick = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--lib") lib_path = v;
        else if (k == "--game") game = v;
        else if (k == "--level") level = atoi(v.c_str());
        else if (k == "--size") sscanf(v.c_str(), "%dx%d", &w, &h);
        else if (k == "--frames") frames = atoi(v.c_str());
        else if (k == "--out") out = v;
        else if (k == "--rt") rt = atoi(v.c_str());
        else if (k == "--light") light = atoi(v.c_str());
        else if (k == "--eye") fixed_eye = sscanf(v.c_str(), "%f,%f,%f,%f", &eye[0], &eye[1], &eye[2], &eye[3]) == 4;
        else if (k == "--pick") want_pick = sscanf(v.c_str(), "%f,%f", &at[0], &at[1]) == 2;
        else {
            fprintf(stderr, "qzhost: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (w <= 0 || h <= 0 || frames <= 0 || level < 1 || level > 9) {
        fprintf(stderr, "qzhost: bad size, frame count or level\n");
        return 2;
    }
    if (rt >= 0) setenv("QZVIEW_RT", rt ? "1" : "0", 1);

    void* lib = dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "qzhost: cannot load %s: %s\n", lib_path.c_str(), dlerror());
        return 1;
    }
    api q{};
    bool ok = resolve(lib, "qzv_game_dir", &q.game_dir) && resolve(lib, "qzv_init", &q.init) &&
              resolve(lib, "qzv_shutdown", &q.shutdown) && resolve(lib, "qzv_status", &q.status) &&
              resolve(lib, "qzv_ui_size", &q.ui_size) && resolve(lib, "qzv_level", &q.level) &&
              resolve(lib, "qzv_camera", &q.camera) && resolve(lib, "qzv_light", &q.light) &&
              resolve(lib, "qzv_want_shot", &q.want_shot) && resolve(lib, "qzv_frame", &q.frame) &&
              resolve(lib, "qzv_readback", &q.readback) && resolve(lib, "qzv_pick", &q.pick);
    if (!ok) return 1;

    std::vector<uint8_t> block;
    if (!load_block(game, level, &block)) {
        fprintf(stderr, "qzhost: no level %d map block in %s/DATA/LEV.ARK\n", level, game.c_str());
        return 1;
    }
    q.game_dir(game.c_str());
    if (!q.init(nullptr, w, h)) {
        fprintf(stderr, "qzhost: the renderer did not start (%s)\n", q.status());
        return 1;
    }
    printf("qzhost: %s\n", q.status());
    if (!q.level(block.data(), level)) {
        fprintf(stderr, "qzhost: level %d was not built\n", level);
        q.shutdown();
        return 1;
    }
    int uw = 0, uh = 0;
    q.ui_size(&uw, &uh);
    std::vector<uint32_t> ui(size_t(uw) * size_t(uh), 0);  // a clear interface layer
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    std::error_code made_ec;
    std::filesystem::create_directories(out, made_ec);
    if (made_ec) {
        fprintf(stderr, "qzhost: cannot make the folder %s: %s\n", out.c_str(), made_ec.message().c_str());
        q.shutdown();
        return 1;
    }

    path p = longest_run(block);
    float yaw = std::atan2(float(p.dx), float(p.dz));
    int written = 0;
    for (int f = 0; f < frames; f++) {
        float t = frames > 1 ? float(f) / float(frames - 1) : 0.0f;
        float along = 0.5f + t * float(p.len > 1 ? p.len - 1 : 0) * 0.8f;
        float x = float(p.x0) + 0.5f + float(p.dx) * (along - 0.5f);
        float z = float(p.z0) + 0.5f + float(p.dz) * (along - 0.5f);
        int tx = int(x), tz = int(z);
        if (fixed_eye)
            q.camera(eye[0], eye[1], eye[2], eye[3], 0.0f);
        else
            q.camera(x, floor_y(block, tx, tz) + 0.75f, z, yaw + 0.3f * std::sin(t * 3.14159f), 0.0f);
        q.light(light);
        q.want_shot();
        if (!q.frame(ui.data()) || !q.readback(pixels.data())) {
            fprintf(stderr, "qzhost: frame %d was not drawn\n", f);
            continue;
        }
        char name[64];
        snprintf(name, sizeof name, "/frame%03d.png", f);
        if (png_write((out + name).c_str(), pixels.data(), w, h, 4)) written++;
    }
    if (want_pick) {
        int32_t hits[64];
        int n = q.pick(at[0], at[1], hits, 64);
        printf("qzhost: pick at %.3f %.3f: %d hits", at[0], at[1], n);
        for (int i = 0; i < n; i++) printf(" %08x", uint32_t(hits[i]));
        printf("\n");
    }
    q.shutdown();
    printf("qzhost: %d frames of level %d written to %s\n", written, level, out.c_str());
    return written == frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "qzhost: stopped: %s\n", e.what());
    }
    return 1;
}
