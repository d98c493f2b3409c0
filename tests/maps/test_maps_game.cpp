// The game-data mode end to end on a small data tree written here, and the
// texture pipeline's own pieces (taps, periodic blur, height and occlusion).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base.h"
#include "gamegen.h"
#include "game_maps.h"
#include "picture.h"
#include "png.h"
#include "relief_tool.h"
#include "settings.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void picture(const std::string& path, int w, int h, int seed, bool sprite) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 17 + seed * 31);
            p[1] = uint8_t(y * 23 + seed);
            p[2] = uint8_t((x ^ y) * 9);
            bool inside = !sprite || (x > 0 && y > 0 && x < w - 1 && y < h - 1);
            p[3] = inside ? 255 : 0;
        }
    ASSERT_TRUE(png_write(path.c_str(), px.data(), w, h, 4));
}

struct Expected {
    std::string map;
    int w, h, channels_hint;
};

// A small data tree: 3 walls (16 x 16), 2 floors (8 x 8) and one sprite or
// two in each sprite folder; `tiny` halves the textures.
std::vector<Expected> write_tree(const std::string& data, bool tiny = false) {
    const int wall = tiny ? 8 : 16, floor = tiny ? 4 : 8;
    std::vector<Expected> maps;
    auto texture = [&](const char* folder, int i, int side) {
        char name[16];
        snprintf(name, sizeof name, "%03d", i);
        picture(data + "/textures/" + folder + "/" + name + ".png", side, side, i, false);
        for (const char* suffix : {"_n.png", "_o.png", "_p.png"})
            maps.push_back({std::string("relyst/") + folder + "/" + name + suffix, side * 4, side * 4, 0});
    };
    for (int i = 0; i < 3; ++i) texture("walls", i, wall);
    for (int i = 0; i < 2; ++i) texture("floors", i, floor);
    auto sprite = [&](const std::string& rel, int w, int h) {
        picture(data + "/" + rel + ".png", w, h, int(rel.size()), true);
        for (const char* suffix : {"_n.png", "_o.png", "_p.png"}) maps.push_back({"relyst/" + rel + suffix, w, h, 0});
    };
    sprite("sprites/doors/000", 8, 16);
    sprite("sprites/flat_objects/000", 6, 6);
    sprite("sprites/wall_objects/003", 10, 7);
    sprite("sprites/creatures/00/p0_000", 20, 30);
    sprite("sprites/creatures/01/p1_002", 12, 14);
    sprite("sprites/objects/000", 16, 16);
    sprite("ui/animo/000", 9, 9);
    return maps;
}

struct ToolRun {
    int code;
    std::string out, err;
};

ToolRun run_qzr(const std::string& data, const std::string& presets) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = qzr_run("relyst-cli", data, data, presets, 2);
    return ToolRun{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

std::map<std::string, fs::file_time_type> map_times(const std::string& relyst) {
    std::map<std::string, fs::file_time_type> t;
    for (auto& e : fs::recursive_directory_iterator(relyst))
        if (e.is_regular_file() && e.path().filename() != "made.txt") t[e.path().string()] = e.last_write_time();
    return t;
}

TEST(MapsGame, DataTreeEndToEnd) {
    qztest::TempDir dir;
    const std::string data = dir.str();
    std::vector<Expected> maps = write_tree(data);

    ToolRun first = run_qzr(data, RELYST_PRESET_DIR);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "qzr maps: walls: normal, occlusion and height maps for 3 textures\n"));
    EXPECT_TRUE(contains(first.out, "qzr maps: walls: 1 of 3 textures\n")) << first.out;
    EXPECT_TRUE(contains(first.out, "qzr maps: sprites/creatures: 1 of 2 pictures\n")) << first.out;
    EXPECT_TRUE(contains(first.out, "qzr maps: all made in " + data + "/relyst")) << first.out;

    for (const Expected& e : maps) {
        Picture p;
        ASSERT_TRUE(load_picture(data + "/" + e.map, p)) << e.map;
        EXPECT_EQ(p.width, e.w) << e.map;
        EXPECT_EQ(p.height, e.h) << e.map;
    }
    const std::string made = data + "/relyst/made.txt";
    EXPECT_EQ(qztest::read_file(made), "made by relyst-cli from the game's own textures and sprites\n");
    auto times = map_times(data + "/relyst");
    EXPECT_EQ(times.size(), maps.size()) << "no other files in the maps tree";
    for (auto& [path, t] : times) EXPECT_LE(t, fs::last_write_time(made)) << path << " after made.txt";

    // A second run makes every map again, whatever their dates say: maps cut
    // short are whole again, and a texture replaced by one dated before its
    // maps gets the new texture's maps.
    const std::string wall_map = data + "/relyst/walls/000_n.png", door_map = data + "/relyst/sprites/doors/000_n.png";
    const std::string wall_bytes = qztest::read_file(wall_map), door_bytes = qztest::read_file(door_map);
    const std::string replaced_map = data + "/relyst/walls/002_o.png";
    const std::string replaced_before = qztest::read_file(replaced_map);
    fs::resize_file(wall_map, 100);
    fs::resize_file(door_map, 100);
    picture(data + "/textures/walls/002.png", 16, 16, 9, false);
    fs::last_write_time(data + "/textures/walls/002.png", fs::last_write_time(replaced_map) - std::chrono::hours(24));
    ToolRun second = run_qzr(data, RELYST_PRESET_DIR);
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_TRUE(fs::exists(made));
    EXPECT_TRUE(qztest::read_file(wall_map) == wall_bytes) << "a map cut short is made again";
    EXPECT_TRUE(qztest::read_file(door_map) == door_bytes) << "a sprite map cut short is made again";
    EXPECT_TRUE(qztest::read_file(replaced_map) != replaced_before) << "the replaced texture's maps are its own";
    EXPECT_TRUE(contains(second.out, "qzr maps: walls: 3 textures' maps made, 0 failed")) << second.out;
    EXPECT_TRUE(contains(second.out, "2 pictures made, 0 skipped, 0 failed")) << second.out;

    // A texture that goes missing fails the run; no made.txt is left.
    fs::remove(data + "/textures/walls/001.png");
    ToolRun missing = run_qzr(data, RELYST_PRESET_DIR);
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(contains(missing.err, "missing texture " + data + "/textures/walls/001.png")) << missing.err;
    EXPECT_TRUE(contains(missing.out, "qzr maps: 1 steps FAILED")) << missing.out;
    EXPECT_FALSE(fs::exists(made));
}

TEST(MapsGame, UnreadablePicturesAndMissingPresetsFail) {
    qztest::TempDir dir;
    const std::string data = dir / "data";
    write_tree(data);
    qztest::write_file(data + "/textures/floors/001.png", "\x89PNG truncated");
    qztest::write_file(data + "/sprites/objects/001.png", "not a picture");
    // Presets without texture.preset: both texture folders fail.
    const std::string presets = dir / "presets";
    fs::create_directories(presets);
    for (const char* name : {"sprite_op.preset", "creature.preset", "item.preset"})
        fs::copy_file(std::string(RELYST_PRESET_DIR) + "/" + name, presets + "/" + name);
    ToolRun r = run_qzr(data, presets);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "preset " + presets + "/texture.preset: cannot open\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot read " + data + "/sprites/objects/001.png")) << r.err;
    EXPECT_TRUE(contains(r.out, "qzr maps: 3 steps FAILED")) << r.out;
    EXPECT_TRUE(fs::exists(data + "/relyst/sprites/objects/000_n.png")) << "the other maps are still made";
    EXPECT_FALSE(fs::exists(data + "/relyst/made.txt"));

    // With every preset, the unreadable floor texture is the one failure left
    // besides the unreadable sprite.
    fs::copy_file(std::string(RELYST_PRESET_DIR) + "/texture.preset", presets + "/texture.preset");
    ToolRun t = run_qzr(data, presets);
    EXPECT_TRUE(contains(t.err, "cannot read " + data + "/textures/floors/001.png")) << t.err;
    EXPECT_TRUE(contains(t.out, "qzr maps: 2 steps FAILED")) << t.out;
}

// A sprite preset that is there but cannot be read fails its steps: the
// relief tool alone would go on with its defaults and the run would count
// maps the preset does not describe as made.
TEST(MapsGame, UnreadableSpritePresetFailsItsSteps) {
    qztest::TempDir dir;
    const std::string data = dir / "data", presets = dir / "presets";
    write_tree(data, true);
    fs::create_directories(presets);
    for (const char* name : {"texture.preset", "creature.preset", "item.preset"})
        fs::copy_file(std::string(RELYST_PRESET_DIR) + "/" + name, presets + "/" + name);
    // Larger than any preset: refused unread.
    qztest::write_file(presets + "/sprite_op.preset", std::string(2 << 20, '\n'));
    ToolRun r = run_qzr(data, presets);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "preset " + presets + "/sprite_op.preset: cannot open\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "qzr maps: 4 steps FAILED")) << r.out;
    EXPECT_FALSE(fs::exists(data + "/relyst/sprites/doors/000_n.png")) << "no maps without their preset";
    EXPECT_TRUE(fs::exists(data + "/relyst/sprites/objects/000_n.png")) << "the other steps still run";
    EXPECT_FALSE(fs::exists(data + "/relyst/made.txt"));
}

int run_binary(const std::string& args, std::string* output) {
    return qztest::run_command(std::string(RELYST_CLI) + " " + args, output);
}

TEST(MapsGame, ProgramModesAndItsOwnPresets) {
    qztest::TempDir dir;
    std::string out;
    EXPECT_EQ(run_binary("--qzr", &out), 2);
    EXPECT_TRUE(contains(out, "relyst-cli --qzr DATA [PRESETS] [-j N]\n")) << out;
    out.clear();
    EXPECT_EQ(run_binary("--qzr-game " + dir / "game", &out), 2);
    EXPECT_TRUE(contains(out, "relyst-cli --qzr-game GAME OUT [PRESETS] [-j N]\n")) << out;

    // The presets beside the program are found without a PRESETS argument.
    write_tree(dir / "data", true);
    out.clear();
    EXPECT_EQ(run_binary("--qzr " + dir / "data" + " -j 2", &out), 0) << out;
    EXPECT_TRUE(fs::exists(dir / "data/relyst/made.txt"));

    // A game folder that is not there fails cleanly and leaves no scratch folder.
    out.clear();
    EXPECT_EQ(run_binary("--qzr-game " + dir / "game" + " " + dir / "out" + " -j 2", &out), 1);
    EXPECT_TRUE(contains(out, "relyst-cli: cannot read the game's files in " + dir / "game")) << out;
    EXPECT_FALSE(fs::exists(dir / "out/relyst/unpack-tmp"));

    // An output folder under a file: nothing can be written there, and the
    // message says so rather than blaming the game's files.
    ASSERT_TRUE(gg_write_folder(dir / "game", gg_options{3, false}));
    qztest::write_file(dir / "a file", "x");
    out.clear();
    EXPECT_EQ(run_binary("--qzr-game " + dir / "game" + " '" + dir / "a file/out" + "' -j 2", &out), 1);
    EXPECT_TRUE(contains(out, "relyst-cli: cannot make the folder " + dir / "a file/out/relyst/unpack-tmp\n")) << out;
    EXPECT_FALSE(contains(out, "cannot read the game's files")) << out;
}

// The first-run mode on the synthetic game folder: the game's files are
// unpacked into a scratch folder, every texture gets its maps at four times
// its size, made.txt comes last, the scratch folder goes; another game's run
// into the same folder makes every map again (as a run into a fresh folder
// makes them), and a broken texture file fails the run.
TEST(MapsGame, GameFolderEndToEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_ASAN_BUILD)
    // Some hundred textures through the image filters take minutes under the
    // sanitizers; the same steps run there on the small tree of
    // DataTreeEndToEnd.
    GTEST_SKIP() << "the whole game's maps are made in the plain build only";
#endif
    qztest::TempDir dir;
    ASSERT_TRUE(gg_write_folder(dir / "game", gg_options{11, false}));
    std::string out;
    ASSERT_EQ(run_binary("--qzr-game " + dir / "game" + " " + dir / "out" + " -j 4", &out), 0) << out;
    EXPECT_FALSE(fs::exists(dir / "out/relyst/unpack-tmp"));
    const std::string made = dir / "out/relyst/made.txt";
    ASSERT_TRUE(fs::exists(made));
    for (int i = 0; i < 210 + 52; i++) {
        bool wall = i < 210;
        char name[64];
        snprintf(name, sizeof name, "%s/%03d", wall ? "walls" : "floors", wall ? i : i - 210);
        for (const char* suffix : {"_n.png", "_o.png", "_p.png"}) {
            std::string map = dir / "out/relyst/" + name + suffix;
            Picture p;
            ASSERT_TRUE(load_picture(map, p)) << map;
            EXPECT_EQ(p.width, wall ? 256 : 128) << map;
            EXPECT_EQ(p.height, p.width) << map;
        }
    }
    auto times = map_times(dir / "out/relyst");
    for (auto& [path, t] : times) EXPECT_LE(t, fs::last_write_time(made)) << path << " after made.txt";

    // Another game into the same folder, one of the first game's maps cut
    // short: every map it has is the one a fresh folder gets.
    fs::resize_file(dir / "out/relyst/walls/000_n.png", 100);
    ASSERT_TRUE(gg_write_folder(dir / "game2", gg_options{12, false}));
    for (const char* to : {"out", "fresh"}) {
        out.clear();
        ASSERT_EQ(run_binary("--qzr-game " + dir / "game2" + " " + dir / to + " -j 4", &out), 0) << out;
    }
    EXPECT_TRUE(fs::exists(made));
    size_t compared = 0, differing = 0;
    for (auto& e : fs::recursive_directory_iterator(dir / "fresh/relyst")) {
        if (!e.is_regular_file()) continue;
        const std::string rel = e.path().lexically_relative(dir / "fresh/relyst").string();
        compared++;
        if (qztest::read_file(e.path().string()) != qztest::read_file(dir / "out/relyst/" + rel)) {
            differing++;
            ADD_FAILURE() << rel << " is not the second game's map";
        }
    }
    EXPECT_GT(compared, size_t(3 * 262));
    EXPECT_EQ(differing, 0u) << "of " << compared;

    fs::resize_file(dir / "game/DATA/W64.TR", 4 + 4 * 210 + 100);
    fs::remove_all(dir / "out2");
    out.clear();
    EXPECT_EQ(run_binary("--qzr-game " + dir / "game" + " " + dir / "out2" + " -j 4", &out), 1);
    EXPECT_TRUE(contains(out, "W64.TR texture")) << out;
    EXPECT_FALSE(fs::exists(dir / "out2/relyst/made.txt"));
    EXPECT_FALSE(fs::exists(dir / "out2/relyst/unpack-tmp"));
}

// Run by ScratchFolderGoesWhenTheRunStopsOnTheWay: "--qzr-game" with an
// arena too small for the game's files, so the unpacking stops the process
// (a fatal stop, exit code 1) while the scratch folder is full.
TEST(MapsGame, StoppedRunChild) {
    const char* game = getenv("QZ_MAPS_STOP_GAME");
    const char* out = getenv("QZ_MAPS_STOP_OUT");
    if (!game || !out) GTEST_SKIP() << "run by MapsGame.ScratchFolderGoesWhenTheRunStopsOnTheWay";
    arena_init(256 << 10);
    qzr_game("relyst-cli", game, out, RELYST_PRESET_DIR, 1);
    ADD_FAILURE() << "the run was to stop on the way";
}

// However a "--qzr-game" run ends, its scratch folder goes: here the process
// is stopped on the way (exit() from deep inside the unpacking).
TEST(MapsGame, ScratchFolderGoesWhenTheRunStopsOnTheWay) {
    qztest::TempDir dir;
    ASSERT_TRUE(gg_write_folder(dir / "game", gg_options{3, false}));
    const std::string log = dir / "child.log";
    pid_t pid = qztest::spawn_self("MapsGame.StoppedRunChild",
                                   {"QZ_MAPS_STOP_GAME=" + dir / "game", "QZ_MAPS_STOP_OUT=" + dir / "out"}, log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string said = qztest::read_file(log);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_TRUE(contains(said, "qzr maps: reading the game's own pictures from " + dir / "game")) << said;
    EXPECT_TRUE(contains(said, "fatal: arena full")) << said;
    EXPECT_TRUE(fs::is_directory(dir / "out/relyst")) << "the run had begun";
    EXPECT_FALSE(fs::exists(dir / "out/relyst/unpack-tmp"));
}

TEST(MapsTexturePipeline, TapsAndKernels) {
    for (int n : {1, 3, 8, 64}) {
        std::vector<ResampleTap> taps = qzr_taps(n);
        ASSERT_EQ(taps.size(), size_t(4 * n));
        for (const ResampleTap& t : taps) {
            EXPECT_EQ(t.count, 4);
            double sum = 0;
            for (int j = 0; j < t.count; ++j) {
                sum += t.weight[j];
                EXPECT_GE(t.index[j], 0);
                EXPECT_LT(t.index[j], n);
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
    EXPECT_TRUE(qzr_taps(0).empty());
    // The first output samples reach across the left edge to the last ones.
    std::vector<ResampleTap> t8 = qzr_taps(8);
    EXPECT_EQ(t8[0].index[0], 6);
    EXPECT_EQ(t8[0].index[1], 7);
    EXPECT_EQ(t8[0].index[2], 0);

    EXPECT_TRUE(qzr_kernel(0, 2).empty());
    std::vector<double> k = qzr_kernel(32, 2.0);
    double sum = 0;
    for (double v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-9);
    EXPECT_NEAR(k[1], k[31], 1e-12);  // periodic and symmetric

    // A blurred constant stays constant; a blurred spot spreads with wrap-around.
    std::vector<double> flat(12 * 10, 0.3);
    qzr_blur(flat, 12, 10, 2.8);
    for (double v : flat) EXPECT_NEAR(v, 0.3, 1e-9);
    std::vector<double> spot(16 * 16, 0.0);
    spot[0] = 1.0;
    qzr_blur(spot, 16, 16, 1.5);
    EXPECT_NEAR(spot[15], spot[1], 1e-12);
    EXPECT_NEAR(spot[15 * 16], spot[16], 1e-12);
}

Picture opaque(int w, int h, const std::function<int(int, int)>& grey, std::vector<uint8_t>& straight) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.pixels.data() + (size_t(y) * w + x) * 4;
            px[0] = px[1] = px[2] = uint8_t(grey(x, y));
            px[3] = 255;
        }
    straight = p.pixels;
    return p;
}

TEST(MapsTexturePipeline, FlatTextureHeightAndOcclusion) {
    std::vector<uint8_t> straight;
    Picture p = opaque(8, 8, [](int, int) { return 120; }, straight);
    Settings s;
    s.Tile = 1;
    TextureMaps maps;
    ASSERT_TRUE(texture_maps(p, straight, s, maps));
    ASSERT_EQ(maps.width, 32);
    ASSERT_EQ(maps.height, 32);
    for (size_t i = 0; i < maps.occlusion.size(); ++i) {
        EXPECT_EQ(maps.height_map[i], 158);
        EXPECT_EQ(maps.occlusion[i], 255);
        EXPECT_EQ(maps.normal[i * 3 + 2], 255);
    }
}

TEST(MapsTexturePipeline, OcclusionDarkensThePitsInsideCorners) {
    // A dark 8 x 8 pit in a light 32 x 32 texture.
    std::vector<uint8_t> straight;
    Picture p = opaque(32, 32, [](int x, int y) { return x >= 12 && x < 20 && y >= 12 && y < 20 ? 40 : 200; },
                       straight);
    Settings s;
    s.Tile = 1;
    TextureMaps maps;
    ASSERT_TRUE(texture_maps(p, straight, s, maps));
    auto occ = [&](int x, int y) { return maps.occlusion[size_t(y) * maps.width + x]; };
    auto hgt = [&](int x, int y) { return maps.height_map[size_t(y) * maps.width + x]; };
    // Enlarged: the pit spans 48..79. Corner inside the pit vs the middle of
    // its edge vs the far field.
    EXPECT_LT(occ(50, 50), occ(64, 50));
    EXPECT_LT(occ(64, 50), occ(8, 8));
    EXPECT_EQ(occ(8, 8), 255);
    EXPECT_LT(hgt(64, 64), hgt(8, 8));  // the pit is low
    // The maps tile: the columns at both edges continue each other.
    for (int y = 0; y < maps.height; y += 5) {
        EXPECT_NEAR(occ(0, y), occ(maps.width - 1, y), 2);
        EXPECT_NEAR(hgt(0, y), hgt(maps.width - 1, y), 2);
    }
}

}  // namespace
