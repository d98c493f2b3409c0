// qzhost: a small host program for the viewer library. It loads libqzview
// at run time the way a real host does, hands it a game folder, starts off
// screen, builds a level from the game's own LEV.ARK map block (as the
// host's live level block), walks the camera along the level's longest open
// corridor (or holds it where --eye puts it: x, y, z in tiles and the yaw in
// radians) and writes the frames as PNG files. --pick asks what lies under a
// point of the view (fractions 0..1) after the last frame and prints the
// hit codes. --lib names the library to load; without it, the library of the
// build that made this program through the build's own install root
// (QZHOST_LIB), where it finds the maps tool as in an installed root. The
// host names the library and the install root it runs with (the library's
// rule: the first of its folder and the 7 above it with a "dlss" folder,
// else its own folder) and says when that root has no maps tool.
//
// A command line it cannot follow (an unknown option, an option without its
// value, a malformed or out-of-range value, a game folder that does not
// exist or is not a folder, a frames folder that cannot be made or written)
// is refused with a message and status 2 before anything is loaded; --help
// prints the usage. A failure later ends with a message and status 1;
// nothing throws past main.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "corridor.h"
#include "game_files.h"
#include "os_posix.h"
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

const char USAGE[] =
    "usage: qzhost [--lib PATH] [--game DIR] [--level N] [--size WxH] [--frames N]\n"
    "              [--out DIR] [--rt 0|1] [--eye X,Y,Z,YAW] [--light N] [--pick SX,SY]\n"
    "\n"
    "Loads the viewer library, builds a level of a game folder and writes frames\n"
    "of a walk down its longest corridor as PNG files, off screen.\n"
    "\n"
    "  --lib PATH       the library to load (default: the build's own, through\n"
    "                   the build's install root: " QZHOST_LIB ")\n"
    "  --game DIR       the game folder (default: out/game)\n"
    "  --level N        the level, 1..9 (default: 1)\n"
    "  --size WxH       the frames' size, each 1..16384 (default: 320x200)\n"
    "  --frames N       how many frames, 1..1000000 (default: 4)\n"
    "  --out DIR        where the frames go (default: out/frames)\n"
    "  --rt 0|1         ray tracing off or on (default: the settings')\n"
    "  --eye X,Y,Z,YAW  hold the eye there (tiles, radians) instead of walking\n"
    "  --light N        the light level, 0..7 (default: 4)\n"
    "  --pick SX,SY     after the last frame, print what lies under that point\n"
    "                   of the view (fractions 0..1)\n"
    "  -h, --help       this text\n";

// The options as the command line gives them.
struct options {
    std::string lib = QZHOST_LIB, game = "out/game", out = "out/frames";
    int level = 1, w = 320, h = 200, frames = 4, rt = -1, light = 4;
    float eye[4] = {0, 0, 0, 0}, at[2] = {0.5f, 0.5f};
    bool fixed_eye = false, want_pick = false, help = false;
};

// A decimal number lo..hi (lo >= 0) that fills `text` from `*at` up to
// `stop` (or its end); `*at` moves to `stop`. Digits only: no blanks, no
// sign.
bool whole_number(const char* text, size_t* at, char stop, int lo, int hi, int* out) {
    const char* p = text + *at;
    if (!(*p >= '0' && *p <= '9')) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (errno != 0 || end == p || *end != stop || v < lo || v > hi) return false;
    *out = int(v);
    *at = size_t(end - text);
    return true;
}

// `n` finite decimal numbers separated by commas, filling `text` whole.
bool number_list(const char* text, float* out, int n) {
    const char* p = text;
    for (int i = 0; i < n; i++) {
        if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.')) return false;
        errno = 0;
        char* end = nullptr;
        float v = strtof(p, &end);
        if (errno != 0 || end == p || !std::isfinite(v) || *end != (i + 1 < n ? ',' : '\0')) return false;
        out[i] = v;
        p = end + 1;
    }
    return true;
}

// A command line that cannot be followed: the message and a pointer to the
// usage; false.
bool refuse(const char* what) {
    fprintf(stderr, "qzhost: %s\nqzhost --help lists the options\n", what);
    return false;
}

// Reads the command line into `o`; false, with the message written, when it
// cannot be followed.
bool parse_options(int argc, char** argv, options* o) {
    char why[512];
    for (int i = 1; i < argc; i++) {
        const std::string k = argv[i];
        if (k == "-h" || k == "--help") {
            o->help = true;
            return true;
        }
        static const char* const WITH_VALUE[] = {"--lib", "--game", "--level", "--size", "--frames", "--out",
                                                 "--rt",  "--light", "--eye", "--pick"};
        bool known = false;
        for (const char* name : WITH_VALUE) known = known || k == name;
        if (!known) {
            snprintf(why, sizeof why, "unknown option %s", k.c_str());
            return refuse(why);
        }
        if (i + 1 >= argc) {
            snprintf(why, sizeof why, "%s needs a value", k.c_str());
            return refuse(why);
        }
        const char* v = argv[++i];
        if (strncmp(v, "--", 2) == 0) {
            snprintf(why, sizeof why, "%s needs a value, not the option %s", k.c_str(), v);
            return refuse(why);
        }
        size_t at = 0;
        bool ok = true;
        const char* takes = "";
        if (k == "--lib") {
            o->lib = v;
        } else if (k == "--game") {
            o->game = v;
        } else if (k == "--out") {
            o->out = v;
        } else if (k == "--level") {
            takes = "1..9";
            ok = whole_number(v, &at, '\0', 1, 9, &o->level);
        } else if (k == "--frames") {
            takes = "1..1000000";
            ok = whole_number(v, &at, '\0', 1, 1000000, &o->frames);
        } else if (k == "--rt") {
            takes = "0 or 1";
            ok = whole_number(v, &at, '\0', 0, 1, &o->rt);
        } else if (k == "--light") {
            takes = "0..7";
            ok = whole_number(v, &at, '\0', 0, 7, &o->light);
        } else if (k == "--size") {
            takes = "WxH, each 1..16384";
            ok = whole_number(v, &at, 'x', 1, 16384, &o->w);
            at++;  // past the "x"
            ok = ok && whole_number(v, &at, '\0', 1, 16384, &o->h);
        } else if (k == "--eye") {
            takes = "X,Y,Z,YAW (four numbers)";
            ok = o->fixed_eye = number_list(v, o->eye, 4);
        } else if (k == "--pick") {
            takes = "SX,SY (two fractions 0..1)";
            ok = o->want_pick = number_list(v, o->at, 2) && o->at[0] >= 0 && o->at[0] <= 1 && o->at[1] >= 0 &&
                                o->at[1] <= 1;
        }
        if (!ok) {
            snprintf(why, sizeof why, "%s takes %s, not \"%s\"", k.c_str(), takes, v);
            return refuse(why);
        }
    }
    return true;
}

// The folders the command line names, checked before anything is loaded:
// the game folder must be a folder, and the frames' folder is made when it
// is not there and must take a file (a probe file is made and removed).
// False, with the message written, when either cannot be used.
bool check_folders(const options& o) {
    namespace fs = std::filesystem;
    char why[4608];
    std::error_code ec;
    const fs::file_status game = fs::status(o.game, ec);
    if (game.type() == fs::file_type::not_found) {
        snprintf(why, sizeof why, "the game folder %s does not exist", o.game.c_str());
        return refuse(why);
    }
    if (ec) {
        snprintf(why, sizeof why, "the game folder %s cannot be reached: %s", o.game.c_str(), ec.message().c_str());
        return refuse(why);
    }
    if (!fs::is_directory(game)) {
        snprintf(why, sizeof why, "the game folder %s is not a folder", o.game.c_str());
        return refuse(why);
    }
    const fs::file_status out = fs::status(o.out, ec);
    if (fs::exists(out) && !fs::is_directory(out)) {
        snprintf(why, sizeof why, "the frames' folder %s is not a folder", o.out.c_str());
        return refuse(why);
    }
    fs::create_directories(o.out, ec);
    if (ec) {
        snprintf(why, sizeof why, "the frames' folder %s cannot be made: %s", o.out.c_str(), ec.message().c_str());
        return refuse(why);
    }
    std::string probe = o.out + "/.qzhost-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        snprintf(why, sizeof why, "the frames' folder %s cannot be written: %s", o.out.c_str(), strerror(errno));
        return refuse(why);
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Names the library and the install root it takes (found by the library's
// own rule from the folder it was loaded from), and says when that root has
// no maps tool, so no relief maps are made for the game.
void name_library_and_root(const std::string& lib_path, const void* inside) {
    printf("qzhost: library %s\n", lib_path.c_str());
    char dir[QZOS_PATH_MAX], root[QZOS_PATH_MAX];
    if (!qzos_self_dir(inside, dir, sizeof dir)) {
        printf("qzhost: the library's folder is not known: no install root\n");
    } else {
        bool found = qzos_install_root(dir, root, sizeof root);
        if (!found) snprintf(root, sizeof root, "%s", dir);
        std::error_code ec;
        bool tool = std::filesystem::exists(std::string(root) + "/relyst/relyst-cli", ec);
        printf("qzhost: install root %s%s\n", root,
               found ? "" : ", the library's own folder (no \"dlss\" folder in it or the 7 above it)");
        if (!tool)
            printf("qzhost: %s has no maps tool (relyst/relyst-cli): relief maps the data folder does not hold "
                   "already are not made, and the level is drawn without them\n",
                   root);
    }
    fflush(stdout);
}

int run(int argc, char** argv) {
    options o;
    if (!parse_options(argc, argv, &o)) return 2;
    if (o.help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (!check_folders(o)) return 2;
    const std::string &lib_path = o.lib, &game = o.game, &out = o.out;
    const int level = o.level, w = o.w, h = o.h, frames = o.frames, light = o.light;
    if (o.rt >= 0) setenv("QZVIEW_RT", o.rt ? "1" : "0", 1);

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
    name_library_and_root(lib_path, (const void*)q.init);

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

    path p = longest_run(block);
    float yaw = std::atan2(float(p.dx), float(p.dz));
    int written = 0;
    for (int f = 0; f < frames; f++) {
        float t = frames > 1 ? float(f) / float(frames - 1) : 0.0f;
        float along = 0.5f + t * float(p.len > 1 ? p.len - 1 : 0) * 0.8f;
        float x = float(p.x0) + 0.5f + float(p.dx) * (along - 0.5f);
        float z = float(p.z0) + 0.5f + float(p.dz) * (along - 0.5f);
        int tx = int(x), tz = int(z);
        if (o.fixed_eye)
            q.camera(o.eye[0], o.eye[1], o.eye[2], o.eye[3], 0.0f);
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
    if (o.want_pick) {
        int32_t hits[64];
        int n = q.pick(o.at[0], o.at[1], hits, 64);
        printf("qzhost: pick at %.3f %.3f: %d hits", o.at[0], o.at[1], n);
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
