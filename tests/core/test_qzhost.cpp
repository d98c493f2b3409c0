// End to end: the host program loads libqzview at run time, hands it the
// synthetic game, builds a level from the game's own map block and renders
// frames on lavapipe. The frames must show the level: lit walls on both
// sides of the corridor the camera walks, a lit floor below, many colours;
// and in a room of its own the level's things: items, a creature, doors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base.h"
#include "gamegen.h"
#include "png.h"
#include "testutil.h"

namespace {

using qztest::run_command;

// Mean brightness (0..255) of a rectangle of the frame.
double brightness(const png_image& img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = img.rgba + 4 * (size_t(y) * size_t(img.width) + size_t(x));
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

}  // namespace

// With the default settings (the fog and smoke on) and the host's default
// library: the one this build made, through the build's install root. The
// data folder says the relief maps were made (made.txt), so the maps tool,
// which takes minutes in a sanitizer build, is not started here.
TEST(QzHost, RendersTheLevel) {
    qztest::TempDir tmp;
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, true}));
    qztest::write_file(tmp / "data/relyst/made.txt", "");
    std::string out;
    std::string cmd = "QZVIEW_DATA='" + tmp / "data" + "' LP_NUM_THREADS=2 '" QZHOST "' --game '" + tmp / "game" +
                      "' --level 1 --size 160x100 --frames 2 --out '" + tmp / "frames" + "'";
    ASSERT_EQ(run_command(cmd, &out), 0) << out;
    EXPECT_NE(out.find("qzview: level 1: "), std::string::npos) << out;
    std::set<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "frames")) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept, (std::set<std::string>{"frame000.png", "frame001.png"})) << "the frames' folder holds the frames alone";

    for (const char* name : {"/frame000.png", "/frame001.png"}) {
        uint64_t mark = arena_mark();
        png_image img;
        ASSERT_TRUE(png_read((tmp.str() + "/frames" + name).c_str(), &img)) << name;
        ASSERT_EQ(img.width, 160);
        ASSERT_EQ(img.height, 100);
        std::set<uint32_t> colours;
        for (int i = 0; i < 160 * 100; i++) colours.insert(uint32_t(img.rgba[4 * i]) << 16 | img.rgba[4 * i + 1] << 8 | img.rgba[4 * i + 2]);
        EXPECT_GT(colours.size(), 200u) << name << ": not a cleared screen";
        EXPECT_GT(brightness(img, 0, 20, 30, 80), 20) << name << ": the left wall is lit";
        EXPECT_GT(brightness(img, 130, 20, 160, 80), 20) << name << ": the right wall is lit";
        EXPECT_GT(brightness(img, 40, 85, 120, 100), 20) << name << ": the floor below is lit";
        EXPECT_LT(brightness(img, 72, 42, 88, 58), brightness(img, 40, 85, 120, 100))
            << name << ": the carried light lights what is near, the corridor's far end is darker";
        arena_reset(mark);
    }
}

// ---- the level's things ------------------------------------------------------------

namespace {

constexpr int SCENE_W = 320, SCENE_H = 200;
constexpr float EYE[4] = {32.5f, 0.5f, 28.5f, 0.0f};  // looking north along +z

// The palette-0 index whose colour leans most toward channel c.
int purest(const gg_bytes& pals, int c) {
    int best = 1, score = -1000;
    for (int i = 1; i < 256; i++) {
        const uint8_t* p = &pals[size_t(3 * i)];
        int s = p[c] - std::max(p[(c + 1) % 3], p[(c + 2) % 3]);
        if (s > score) score = s, best = i;
    }
    return best;
}

gg_gr_entry solid(int w, int h, int colour) {
    gg_gr_entry e;
    e.picture.type = 4;
    e.picture.width = w;
    e.picture.height = h;
    e.picture.pixels.assign(size_t(w * h), uint8_t(colour));
    return e;
}

// A room x 29..35, z 26..31 with two doors in its north wall, a closed one
// at (31, 32) and an open one at (33, 32), corridors behind them; a green
// item at (31, 30), a red one at (33, 30), a creature at (32, 31). With
// `things` false the same map without any object.
gg_level scene(const gg_level& textures, bool things) {
    gg_level lv;
    lv.walls = textures.walls;
    lv.floors = textures.floors;
    lv.doors = {0, 0, 0, 0, 0, 0};
    auto open = [&](int x, int z) {
        gg_tile& t = lv.tiles[size_t(x + 64 * z)];
        t.type = 1;
        t.wall = uint8_t((x + z) % 48);
        t.floor = 1;
    };
    for (int z = 26; z <= 31; z++)
        for (int x = 29; x <= 35; x++) open(x, z);
    for (int x : {31, 33}) {
        for (int z = 32; z <= 36; z++) open(x, z);
        lv.tiles[size_t(x + 64 * 32)].door = 1;
    }
    if (!things) return lv;
    auto object = [](int item, int fx, int fy) {
        gg_object o;
        o.item = uint16_t(item);
        o.x = uint8_t(fx);
        o.y = uint8_t(fy);
        return o;
    };
    gg_level_put_object(lv, 31, 32, 256, object(320, 3, 3));  // closed
    gg_level_put_object(lv, 33, 32, 257, object(328, 3, 3));  // open
    gg_level_put_object(lv, 31, 30, 258, object(7, 3, 4));
    gg_level_put_object(lv, 33, 30, 259, object(9, 3, 4));
    gg_object c = object(64, 4, 4);
    uint16_t at = uint16_t(32 << 10 | 31 << 4);
    c.mobile[14] = uint8_t(at);
    c.mobile[15] = uint8_t(at >> 8);
    gg_level_put_object(lv, 32, 31, 2, c);
    return lv;
}

// The pixel a world point lands on (the camera of EYE, the vertical field
// of view 1.15, square pixels).
std::array<int, 2> project(float x, float y, float z) {
    float ty = std::tan(1.15f / 2), tx = ty * SCENE_W / SCENE_H;
    float dz = z - EYE[2];
    return {int((0.5f + (x - EYE[0]) / dz / tx / 2) * SCENE_W), int((0.5f - (y - EYE[1]) / dz / ty / 2) * SCENE_H)};
}

struct region {
    int x0, y0, x1, y1;
};
// The middle of the box a world rectangle (x0..x1 wide, y0..y1 high at
// depth z) covers on the screen.
region inner(float x0, float x1, float y0, float y1, float z) {
    std::array<int, 2> a = project(x0, y1, z), b = project(x1, y0, z);
    int mx = (b[0] - a[0]) / 4, my = (b[1] - a[1]) / 4;
    return {a[0] + mx, a[1] + my, b[0] - mx, b[1] - my};
}

std::array<double, 3> mean(const png_image& img, const region& r) {
    std::array<double, 3> m = {0, 0, 0};
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++)
            for (int c = 0; c < 3; c++) m[size_t(c)] += img.rgba[4 * (size_t(y) * SCENE_W + size_t(x)) + size_t(c)];
    double n = double((r.x1 - r.x0) * (r.y1 - r.y0));
    for (double& v : m) v /= n;
    return m;
}

// How far channel c stands above the other two (0..255).
double lean(const std::array<double, 3>& m, int c) {
    return m[size_t(c)] - std::max(m[size_t((c + 1) % 3)], m[size_t((c + 2) % 3)]);
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

}  // namespace

// Items, a creature and two doors drawn by the library in a host (the
// brightest light level, so the doorways 4 tiles away are lit): the item
// cards show their pictures' colours, the closed door's leaf fills its
// doorway in its picture's colour, the open one leaves it clear; what the
// host picks under the closed door is that door.
TEST(QzHost, ShowsTheLevelsThings) {
    qztest::TempDir tmp;
    gg_game g = gg_make_game(gg_options{3, false});
    const int green = purest(g.pals, 1), red = purest(g.pals, 0), blue = purest(g.pals, 2);
    for (gg_archive& a : g.archives) {
        if (a.name == "OBJECTS.GR") {
            while (a.entries.size() < 10) a.entries.push_back(solid(8, 8, 1));
            a.entries[7] = solid(24, 24, green);
            a.entries[9] = solid(24, 24, red);
        }
        if (a.name == "DOORS.GR") a.entries[0] = solid(32, 64, blue);
    }
    // The creature: frames of 24 x 30 standing on their bottom middle.
    for (gg_crit_page& page : g.anims[0].page)
        for (gg_frame& f : page.frames) {
            f.width = 24;
            f.height = 30;
            f.hot_x = 12;
            f.hot_y = 29;
            f.values.assign(24 * 30, 9);
        }
    g.levels[2] = scene(g.levels[0], true);
    g.levels[3] = scene(g.levels[0], false);
    ASSERT_TRUE(gg_write_files(tmp / "game", gg_game_files(g)));

    auto render = [&](int level, std::string* out) {
        char eye[96];
        snprintf(eye, sizeof eye, "%g,%g,%g,%g", EYE[0], EYE[1], EYE[2], EYE[3]);
        std::string dir = tmp / ("frames" + std::to_string(level));
        // The fog and smoke are off: this test is about the level's things.
        std::string cmd = "QZVIEW_DATA='" + tmp / ("data" + std::to_string(level)) +
                          "' QZVIEW_VOL=0 QZVK_VALIDATE=1 LP_NUM_THREADS=2 '" QZHOST "' --lib '" QZVIEW_SO "' --game '" +
                          tmp / "game" + "' --level " + std::to_string(level) +
                          " --size 320x200 --frames 2 --light 7 --eye " + eye + " --pick 0.38,0.5 --out '" + dir + "'";
        EXPECT_EQ(run_command(cmd, out), 0) << *out;
        png_image img{};
        EXPECT_TRUE(png_read((dir + "/frame001.png").c_str(), &img)) << dir;
        return img;
    };
    uint64_t mark = arena_mark();
    std::string log_things, log_empty;
    png_image things = render(3, &log_things), empty = render(4, &log_empty);
    ASSERT_EQ(things.width, SCENE_W);
    ASSERT_EQ(empty.width, SCENE_W);
    EXPECT_NE(log_things.find("object cards, 1 creatures"), std::string::npos) << log_things;
    for (const std::string* log : {&log_things, &log_empty}) {
        if (log->find("render: Vulkan validation on") != std::string::npos) {
            EXPECT_NE(log->find("render: Vulkan validation: 0 warnings and errors"), std::string::npos) << *log;
        }
    }

    // The items: anchored at (31.4375, 30.5625) and (33.4375, 30.5625), 0.5 tiles wide and high.
    region green_item = inner(30.9375f, 31.9375f, 0, 0.5f, 30.5625f);
    region red_item = inner(32.9375f, 33.9375f, 0, 0.5f, 30.5625f);
    EXPECT_GT(lean(mean(things, green_item), 1), 30) << "the green item's card";
    EXPECT_GT(lean(mean(things, red_item), 0), 30) << "the red item's card";
    EXPECT_LT(lean(mean(empty, green_item), 1), lean(mean(things, green_item), 1) - 30);
    // The creature: 0.4 wide and 0.5 high at (32.5625, 31.5625).
    region creature = inner(32.3625f, 32.7625f, 0, 0.5f, 31.5625f);
    EXPECT_GT(distance(mean(things, creature), mean(empty, creature)), 30) << "the creature's card";
    // The doorways: the closed leaf in its picture's blue, the open one clear.
    region closed = inner(31.0f, 32.0f, 0, 1, 32.5f), opened = inner(33.0f, 34.0f, 0, 1, 32.5f);
    EXPECT_GT(lean(mean(things, closed), 2), 20) << "the closed door's leaf";
    EXPECT_GT(distance(mean(things, closed), mean(empty, closed)), 40);
    EXPECT_LT(lean(mean(things, opened), 2), lean(mean(things, closed), 2) - 30) << "the open door's doorway shows no leaf";
    // The host's pick at the closed door: the door, its object 256 on tile (31, 32).
    size_t at = log_things.find("qzhost: pick at 0.380 0.500: ");
    ASSERT_NE(at, std::string::npos) << log_things;
    unsigned hits = 0, code = 0;
    ASSERT_EQ(sscanf(log_things.c_str() + at, "qzhost: pick at 0.380 0.500: %u hits %x", &hits, &code), 2)
        << log_things.substr(at, 80);
    EXPECT_EQ(code & 0x803FFFFFu, 0x80000000u | 32u << 16 | 31u << 10 | 256u);
    arena_reset(mark);
    if (::testing::Test::HasFailure()) {
        // The frames for a person to look at.
        std::string keep = (std::filesystem::temp_directory_path() / "qz-failed-QzHost.ShowsTheLevelsThings").string();
        std::error_code ec;
        std::filesystem::remove_all(keep, ec);
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy_file(tmp / "frames3/frame001.png", keep + "/things.png", ec);
        std::filesystem::copy_file(tmp / "frames4/frame001.png", keep + "/empty.png", ec);
        printf("the frames are kept in %s\n", keep.c_str());
    }
}

// A level archive the host cannot use ends the host with a message and
// status 1, not with an uncaught exception; one of gigabytes (sparse: it
// costs no disk) is refused unread.
TEST(QzHost, UnusableLevelArchivesEndWithAMessage) {
    struct Case {
        const char* what;
        void (*spoil)(const std::string& lev_ark);
        const char* says;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directories(p);
         },
         "/DATA/LEV.ARK is not a regular file (a folder); not read"},
        {"a symbolic link in a loop",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink("LEV.ARK", p);
         },
         nullptr},
        {"2 GB", [](const std::string& p) { std::filesystem::resize_file(p, 2ull << 30); },
         "/DATA/LEV.ARK is 2147483648 bytes, more than the 16777216 such a file may have; not read"},
    };
    qztest::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string game = tmp / "game";
        std::filesystem::remove_all(game);
        ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
        c.spoil(game + "/DATA/LEV.ARK");
        qztest::program_run run = qztest::run_program(
            {QZHOST, "--lib", QZVIEW_SO, "--game", game, "--frames", "1", "--size", "64x40", "--out", tmp / "frames"},
            tmp / "log", {"QZVIEW_DATA=" + tmp / "data"});
        std::string log = qztest::read_file(tmp / "log");
        EXPECT_EQ(run.status, 1) << log;
        EXPECT_NE(log.find("qzhost: no level 1 map block in "), std::string::npos) << log;
        if (c.says) {
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
        }
        EXPECT_LT(run.peak_kb, 256 * 1024) << "KB at the peak";
    }
}

// ---- the command line --------------------------------------------------------------

// A command line the host cannot follow is refused before anything is
// loaded: a message naming what is wrong and status 2. So are a game folder
// that is not there or not a folder, and a frames' folder that cannot be
// made or written (the game folder then is a real one: the level is not
// built for frames that cannot be kept). `--help` prints the usage and ends
// with 0.
TEST(QzHost, RefusesBadCommandLines) {
    qztest::TempDir tmp;
    const std::string game = tmp / "game", file = tmp / "a-file";
    ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
    qztest::write_file(file, "not a folder");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--size"}, "qzhost: --size needs a value"},
        {{"--size", "64x40", "--frames"}, "qzhost: --frames needs a value"},
        {{"--game"}, "qzhost: --game needs a value"},
        {{"--out", "--frames", "1"}, "qzhost: --out needs a value, not the option --frames"},
        {{"--size", "64"}, "qzhost: --size takes WxH"},
        {{"--size", "64x"}, "qzhost: --size takes WxH"},
        {{"--size", "x40"}, "qzhost: --size takes WxH"},
        {{"--size", "64x40x2"}, "qzhost: --size takes WxH"},
        {{"--size", "64x40 "}, "qzhost: --size takes WxH"},
        {{"--size", " 64x40"}, "qzhost: --size takes WxH"},
        {{"--size", "0x40"}, "qzhost: --size takes WxH"},
        {{"--size", "64x-40"}, "qzhost: --size takes WxH"},
        {{"--size", "99999x40"}, "qzhost: --size takes WxH"},
        {{"--eye", "1,2,3"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--eye", "1,2,3,4,5"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--eye", "1,2,x,4"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--eye", "1,2,3,4x"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--eye", "nan,0,0,0"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--eye", "1,2,inf,4"}, "qzhost: --eye takes X,Y,Z,YAW"},
        {{"--pick", "0.5"}, "qzhost: --pick takes SX,SY"},
        {{"--pick", "0.5;0.5"}, "qzhost: --pick takes SX,SY"},
        {{"--pick", "a,b"}, "qzhost: --pick takes SX,SY"},
        {{"--pick", "0.5,1.5"}, "qzhost: --pick takes SX,SY"},
        {{"--pick", "-0.1,0.5"}, "qzhost: --pick takes SX,SY"},
        {{"--frames", "two"}, "qzhost: --frames takes"},
        {{"--frames", "0"}, "qzhost: --frames takes"},
        {{"--level", "10"}, "qzhost: --level takes 1..9"},
        {{"--level", "1x"}, "qzhost: --level takes 1..9"},
        {{"--rt", "2"}, "qzhost: --rt takes 0 or 1"},
        {{"--light", "8"}, "qzhost: --light takes 0..7"},
        {{"--light", ""}, "qzhost: --light takes 0..7"},
        {{"--bogus", "1"}, "qzhost: unknown option --bogus"},
        {{"game"}, "qzhost: unknown option game"},
        {{"--game", tmp / "no-game"}, "qzhost: the game folder " + tmp / "no-game" + " does not exist\n"},
        {{"--game", file}, "qzhost: the game folder " + file + " is not a folder\n"},
        {{"--game", game, "--out", file}, "qzhost: the frames' folder " + file + " is not a folder\n"},
        {{"--game", game, "--out", file + "/frames"}, "qzhost: the frames' folder " + file + "/frames cannot be made: "},
        // A folder no one may make files in, root included.
        {{"--game", game, "--out", "/proc/self"}, "qzhost: the frames' folder /proc/self cannot be written: "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " '" + a + "'";
        SCOPED_TRACE("qzhost" + line);
        std::vector<std::string> args = {QZHOST};
        args.insert(args.end(), c.args.begin(), c.args.end());
        qztest::program_run run = qztest::run_program(args, tmp / "log", {"QZVIEW_DATA=" + tmp / "data"});
        std::string log = qztest::read_file(tmp / "log");
        EXPECT_EQ(run.status, 2) << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_NE(log.find("qzhost --help lists the options"), std::string::npos) << log;
        EXPECT_EQ(log.find("qzview: "), std::string::npos) << "the library was started:\n" << log;
    }
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        qztest::program_run run = qztest::run_program({QZHOST, help, "--size", "bad"}, tmp / "log");
        std::string log = qztest::read_file(tmp / "log");
        EXPECT_EQ(run.status, 0) << log;
        EXPECT_EQ(log.rfind("usage: qzhost [--lib PATH]", 0), 0u) << log;
        for (const char* option :
             {"--game", "--level", "--size", "--frames", "--out", "--rt", "--eye", "--light", "--pick"})
            EXPECT_NE(log.find(option), std::string::npos) << option << " is not in the usage:\n" << log;
        EXPECT_EQ(log.find("qzview: "), std::string::npos) << log;
    }
}

// ---- the library and its install root ----------------------------------------------

namespace {

// The share of pixels (0..1) whose channels differ by more than 8.
double share_differing(const png_image& a, const png_image& b) {
    int n = 0;
    for (int i = 0; i < a.width * a.height; i++)
        for (int c = 0; c < 3; c++)
            if (std::abs(int(a.rgba[4 * i + c]) - int(b.rgba[4 * i + c])) > 8) {
                n++;
                break;
            }
    return double(n) / double(a.width * a.height);
}

}  // namespace

// The host's default library, the one its build made, draws what the same
// library draws from an install root (steady frames, so that two runs can
// be compared): its maps tool makes the relief maps on the first run. The
// same library loaded from its own place has no root above it: the host
// says so, no maps are made, and the picture differs. The host names the
// library and the root it runs with.
TEST(QzHost, DefaultLibraryDrawsAsAnInstallRoot) {
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_ASAN_BUILD)
    GTEST_SKIP() << "the plain build's, as the install_root test: the sanitized maps tool takes minutes";
#endif
    qztest::TempDir tmp;
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, false}));
    std::string install_log;
    const std::string install = "'" QZ_CMAKE "' --install '" QZ_BUILD_DIR "' --prefix '" + tmp / "root" + "'";
    ASSERT_EQ(run_command(install, &install_log), 0) << install_log;
    const std::string installed = tmp / "root/lib/libqzview.so";
    const std::string own = std::filesystem::path(QZVIEW_SO).parent_path().string();

    struct Run {
        const char* what;
        std::string lib;   // empty: the default
        std::string says;  // how the host names the root
        bool maps;         // the maps tool makes the relief maps
    };
    const Run runs[] = {
        {"the default library", "", "qzhost: install root " QZ_BUILD_DIR "/root\n", true},
        {"an installed root", installed, "qzhost: install root " + tmp / "root" + "\n", true},
        {"the library in its own place", QZVIEW_SO,
         "qzhost: install root " + own + ", the library's own folder (no \"dlss\" folder in it or the 7 above it)\n" +
             "qzhost: " + own + " has no maps tool (relyst/relyst-cli)",
         false},
    };
    uint64_t mark = arena_mark();
    png_image pictures[3]{};
    for (int r = 0; r < 3; r++) {
        const Run& run = runs[r];
        SCOPED_TRACE(run.what);
        const std::string data = tmp / ("data" + std::to_string(r)), out = tmp / ("frames" + std::to_string(r));
        std::vector<std::string> args = {QZHOST, "--game", tmp / "game", "--size", "160x100", "--frames", "1",
                                         "--out", out};
        if (!run.lib.empty()) args.insert(args.end(), {"--lib", run.lib});
        qztest::program_run ran =
            qztest::run_program(args, tmp / "log",
                                {"QZVIEW_DATA=" + data, "QZVIEW_VOL=0", "QZVIEW_STEADY=1", "QZVIEW_PART_DT=16",
                                 "LP_NUM_THREADS=2"});
        std::string log = qztest::read_file(tmp / "log");
        ASSERT_EQ(ran.status, 0) << log;
        const std::string lib = run.lib.empty() ? std::string(QZ_BUILD_DIR "/root/lib/libqzview.so") : run.lib;
        EXPECT_NE(log.find("qzhost: library " + lib + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(run.says), std::string::npos) << log;
        EXPECT_EQ(log.find("qzview: the relief maps: made") != std::string::npos, run.maps) << log;
        EXPECT_EQ(std::filesystem::is_regular_file(data + "/relyst/made.txt"), run.maps) << log;
        ASSERT_TRUE(png_read((out + "/frame000.png").c_str(), &pictures[r])) << log;
        ASSERT_EQ(pictures[r].width, 160);
    }
    EXPECT_LT(share_differing(pictures[0], pictures[1]), 0.01) << "the default library draws as the install root";
    EXPECT_GT(share_differing(pictures[2], pictures[1]), 0.1) << "without relief maps the picture is another";
    arena_reset(mark);
}
