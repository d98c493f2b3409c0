// The viewer core against a recording stand-in of the renderer: start-up,
// the environment overrides, the level build and its shape check, the
// frame's calls, and the folders and maps tool rules that are decided once
// per process (each of those in a process of its own).
#include <gtest/gtest.h>

#include <cfloat>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "core_game.h"
#include "extract.h"
#include "gamegen.h"
#include "png.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_common.h"
#include "render_recorder.h"
#include "settings.h"
#include "testutil.h"

using qztest::shown;
using qztest::TempDir;

namespace {

std::string map_res_shown() {
    const int32_t* r = g_option_set.map_res;
    return shown(r[0]) + "," + shown(r[1]) + "," + shown(r[2]);
}

const char* const ENV_USED[] = {"QZVIEW_TEST", "QZVIEW_DATA", "QZVIEW_SETTINGS", "QZVIEW_EXTRACT_TO_DISK",
                                "QZVIEW_TEXRES", "QZVIEW_MAPRES", "QZVIEW_RT", "QZVIEW_NORMALS", "QZVIEW_SHEEN",
                                "QZVIEW_CONVFONT", "QZVIEW_DEBUG", "QZVIEW_FULLBRIGHT", "QZVIEW_FX_PARTICLES"};

// A fresh start: the recorder cleared, no overrides, the search for the
// install root starting in the test's own folder.
class Core : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : ENV_USED) unsetenv(v);
        qzv_shutdown();
        g_rec = render_recorder();
        std::filesystem::create_directories(tmp.path() / "lib");
        core_self_dir_override((tmp / "lib").c_str());
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
    }
    void TearDown() override {
        qzv_shutdown();
        for (const char* v : ENV_USED) unsetenv(v);
        core_self_dir_override(nullptr);
    }
    TempDir tmp;
};

const std::string& game_folder() { return qztest::game_folder("qz-core-game"); }
using qztest::host_block;

}  // namespace

TEST_F(Core, ExportsAnswerNothingBeforeTheStart) {
    std::vector<uint8_t> block(29440);
    EXPECT_STREQ(qzv_status(), "not started");
    EXPECT_EQ(qzv_level(block.data(), 1), 0);
    EXPECT_EQ(qzv_frame(nullptr), 0);
    uint8_t px[4];
    EXPECT_EQ(qzv_readback(px), 0);
    int w = 7, h = 7;
    qzv_ui_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(g_rec.calls.empty());
}

TEST_F(Core, StartTestHooksAndRestart) {
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 1);
    EXPECT_STRNE(qzv_status(), "not started");
    EXPECT_EQ(g_rec.config.width, 320);
    EXPECT_EQ(g_rec.config.ui_scale, 1);
    EXPECT_EQ(g_rec.only({"render_shutdown", "render_fx_attach", "render_init", "render_set_dlss"}),
              (std::vector<std::string>{"render_fx_attach", "render_init", "render_set_dlss"}));
    g_rec.clear_calls();
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 1) << "a second start is a restart";
    EXPECT_EQ(g_rec.only({"render_shutdown", "render_fx_attach", "render_init", "render_set_dlss"}),
              (std::vector<std::string>{"render_shutdown", "render_fx_attach", "render_init", "render_set_dlss"}));

    // "fail" stops the running renderer and starts nothing.
    setenv("QZVIEW_TEST", "fail", 1);
    g_rec.clear_calls();
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 0);
    EXPECT_STREQ(qzv_status(), "not started");
    EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"render_shutdown"}));

    // "nodlss": no DLSS folder, whatever the settings say.
    std::filesystem::create_directories(tmp.path() / "dlss");
    core_self_dir_override(tmp.str().c_str());
    setenv("QZVIEW_TEST", "nodlss", 1);
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 1);
    EXPECT_EQ(g_rec.config.dlss, 0);
    EXPECT_EQ(g_rec.config.dlss_dir, nullptr);
    unsetenv("QZVIEW_TEST");
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 1);
    EXPECT_EQ(g_rec.config.dlss, 1) << "a found dlss folder offers DLSS";
    EXPECT_NE(g_rec.config.dlss_dir, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "logs"));

    // A failed start is reported by the result alone.
    g_rec.init_result = false;
    EXPECT_EQ(qzv_init(nullptr, 320, 200), 0);
    EXPECT_STREQ(qzv_status(), "not started");
}

TEST_F(Core, EnvironmentOverrides) {
    qztest::write_file(tmp / "data/settings.txt", "raytracing 1\nnormal_maps 1\nsheen 0.5\ntexture_res 512\n");
    struct {
        const char *var, *value;
        std::string (*got)();
        std::string expected;
    } rows[] = {
        {"QZVIEW_RT", "0", [] { return shown(g_view_set.raytracing); }, "0"},
        {"QZVIEW_RT", "0", [] { return shown(g_rec.config.raytracing); }, "0"},
        {"QZVIEW_NORMALS", "0", [] { return shown(g_view_set.normal_maps); }, "0"},
        {"QZVIEW_SHEEN", "2.5x", [] { return shown(g_view_set.sheen); }, "2.5"},
        {"QZVIEW_SHEEN", "abc", [] { return shown(g_view_set.sheen); }, "0"},
        {"QZVIEW_SHEEN", "inf", [] { return shown(g_view_set.sheen); }, "0.5"},  // not finite: the file's value
        {"QZVIEW_SHEEN", "1e999", [] { return shown(g_view_set.sheen); }, "0.5"},
        {"QZVIEW_NORMALS", "nan", [] { return shown(g_view_set.normal_maps); }, "1"},
        {"QZVIEW_TEXRES", "300", [] { return shown(g_option_set.tex_res); }, "0"},
        {"QZVIEW_MAPRES", "512", map_res_shown, "512,-1,-1"},
        {"QZVIEW_MAPRES", "300,256,-5", map_res_shown, "0,256,-1"},
        {"QZVIEW_CONVFONT", "ORIGINAL", [] { return shown(g_option_set.qzv_conv_font_original); }, "1"},
        {"QZVIEW_FX_PARTICLES", "1", [] { return shown(g_fx_set.fx_particles); }, "1"},
        {"QZVIEW_RT", "", [] { return shown(g_view_set.raytracing); }, "1"},  // empty: no override
    };
    for (auto& r : rows) {
        setenv(r.var, r.value, 1);
        ASSERT_EQ(qzv_init(nullptr, 64, 64), 1);
        EXPECT_EQ(r.got(), r.expected) << r.var << "=" << r.value;
        unsetenv(r.var);
    }
}

TEST_F(Core, LevelBuildShapeCheckAndFrameCalls) {
    qzv_game_dir(game_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::vector<uint8_t> block = host_block(1);

    g_rec.clear_calls();
    EXPECT_EQ(qzv_level(block.data(), 0), 0);
    EXPECT_EQ(qzv_level(block.data(), 10), 0);
    EXPECT_EQ(qzv_level(block.data(), -1), 0);
    EXPECT_EQ(qzv_level(nullptr, 1), 0);
    EXPECT_EQ(g_rec.uploads, 0);

    ASSERT_EQ(qzv_level(block.data(), 1), 1);
    EXPECT_EQ(g_rec.uploads, 1);
    EXPECT_EQ(g_rec.only({"render_upload", "render_set_lights", "render_set_dlss", "render_particles_clear",
                          "render_decals_clear"}),
              (std::vector<std::string>{"render_upload", "render_set_lights", "render_set_dlss", "render_particles_clear",
                                        "render_decals_clear"}));
    EXPECT_EQ(qzv_level(block.data(), 1), 1);
    EXPECT_EQ(g_rec.uploads, 1) << "the same level is not built again";

    // A frame with a level: the interface, the volume, the cards, the frame.
    std::vector<uint32_t> ui(64 * 40, 0x11223344);
    g_rec.clear_calls();
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(g_rec.only({"render_ui_size", "render_set_ui", "render_volume", "render_set_torch_original",
                          "render_set_sprites", "render_frame"}),
              (std::vector<std::string>{"render_ui_size", "render_set_ui", "render_volume", "render_set_torch_original",
                                        "render_set_sprites", "render_frame"}));
    EXPECT_EQ(g_rec.ui[0], 0x44);
    EXPECT_EQ(g_rec.last_reset, 1) << "the first frame of a level starts without history";
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(g_rec.last_reset, 0);
    // Light level 0: the torch is steady and white.
    EXPECT_EQ(g_torch_steady, 1);
    EXPECT_EQ(g_torch_rgb[0], 1.0f);
    EXPECT_EQ(g_torch_rgb[2], 1.0f);
    qzv_light(5);
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(g_torch_steady, 0);
    EXPECT_LT(g_torch_rgb[2], g_torch_rgb[0]) << "a 1700 K flame is warm";
    qzv_light(0);

    // Objects only: no rebuild. A tile's type: one rebuild, with its line.
    block[16384 + 27 * 5] ^= 0x7;
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(g_rec.uploads, 1);
    int open_tile = -1;
    for (int t = 0; t < 4096 && open_tile < 0; t++)
        if ((block[4 * t] & 15) == 1) open_tile = t;
    ASSERT_GE(open_tile, 0);
    block[4 * open_tile] = uint8_t((block[4 * open_tile] & ~15) | 0);  // open becomes solid
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rec.uploads, 2);
    EXPECT_NE(log.find("qzview: level 1 changed shape: built again"), std::string::npos) << log;
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(g_rec.uploads, 2);

    // The acoustic dump of a build: a heading, 4096 tiles, the doors, "end".
    // The dump's path goes through the file layer: "\\" is a separator.
    setenv("QZVIEW_ACOUSTIC_DUMP", (tmp.str() + "\\acoustic.txt").c_str(), 1);
    block[4 * open_tile] = uint8_t((block[4 * open_tile] & ~15) | 1);
    EXPECT_EQ(qzv_frame(ui.data()), 1);
    unsetenv("QZVIEW_ACOUSTIC_DUMP");
    std::string dump = qztest::read_file(tmp / "acoustic.txt");
    EXPECT_EQ(dump.rfind("acoustic epoch ", 0), 0u) << dump.substr(0, 80);
    size_t tiles = 0;
    for (size_t at = 0; (at = dump.find("\ntile ", at)) != std::string::npos; at++) tiles++;
    EXPECT_EQ(tiles, 4096u);
    EXPECT_EQ(dump.substr(dump.size() - 4), "end\n");

    // A restart forgets the built level: the same number builds again.
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    EXPECT_EQ(qzv_level(block.data(), 1), 1);
    EXPECT_EQ(g_rec.uploads, 4);
}

// A failed build shows no level: the renderer drops the one it held, the
// frame asks for no cards, and the palette writes its cycling colours into
// no atlas (the failed build gave the last one's arena space back).
TEST_F(Core, FailedBuildDropsThePreviousLevel) {
    qzv_game_dir(game_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::string pals = qztest::read_file(game_folder() + "/DATA/PALS.DAT");
    ASSERT_GE(pals.size(), 768u);
    std::vector<uint8_t> palette(pals.begin(), pals.begin() + 768);
    std::vector<uint8_t> block = host_block(1);
    auto cycle = [&] {
        palette[3 * 16] = uint8_t((palette[3 * 16] + 7) & 63);
        qzv_palette(palette.data());
    };
    struct {
        const char* why;
        int level;
        bool upload_ok;
    } rows[] = {{"an empty level file", 2, true}, {"the upload fails", 3, false}};
    // An empty file on disk hides the level file the unpacking put in memory.
    qztest::write_file(tmp / "data/levels/level2.txt", "");
    for (auto& r : rows) {
        SCOPED_TRACE(r.why);
        g_rec.upload_result = true;
        ASSERT_EQ(qzv_level(block.data(), 1), 1);
        qzv_palette(palette.data());
        g_rec.clear_calls();
        cycle();
        ASSERT_EQ(g_rec.count("render_update_atlas"), 1) << "the built level's atlas takes the cycling colours";

        g_rec.upload_result = r.upload_ok;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block.data(), r.level), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(g_rec.level_shown) << "the previous level is dropped";
        EXPECT_EQ(g_level_gpu.atlas, nullptr);
        EXPECT_EQ(g_level_gpu.verts, nullptr);
        g_rec.clear_calls();
        cycle();
        cycle();
        EXPECT_EQ(g_rec.count("render_update_atlas"), 0);
        EXPECT_EQ(qzv_frame(nullptr), 1);
        EXPECT_EQ(g_rec.count("render_set_sprites"), 0);
    }
    g_rec.upload_result = true;
    EXPECT_EQ(qzv_level(block.data(), 1), 1) << "the next build draws again";
    EXPECT_TRUE(g_rec.level_shown);
}

// The level build turns relief meshes off: relief OBJ files in the data
// tree change nothing.
TEST_F(Core, ReliefMeshesStayOff) {
    qzv_game_dir(game_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::vector<uint8_t> block = host_block(1);
    ASSERT_EQ(qzv_level(block.data(), 1), 1);
    const int flat = g_level_gpu.nindices;
    ASSERT_GT(flat, 0);
    // A pyramid on every floor texture and a square on every wall one.
    for (int t = 0; t < 52; t++) {
        char name[64];
        snprintf(name, sizeof name, "data/textures/floors_mesh/%03d.obj", t);
        qztest::write_file(tmp / name, "v 0 0 0\nv 32 0 0\nv 32 32 0\nv 0 32 0\nv 16 16 1\n"
                                       "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n");
    }
    for (int t = 0; t < 210; t++) {
        char name[64];
        snprintf(name, sizeof name, "data/textures/walls_mesh/%03d.obj", t);
        qztest::write_file(tmp / name, "v 0 0 0\nv 64 0 0\nv 64 64 0\nv 0 64 0\nv 32 32 2\n"
                                       "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n");
    }
    level_relief = 1;  // as a tool that used world building before might leave it
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    ASSERT_EQ(qzv_level(block.data(), 1), 1);
    EXPECT_EQ(g_level_gpu.nindices, flat);
    EXPECT_EQ(g_level_gpu.nrelief, 0);
}

// The keys handed to the renderer go back to their start when a second
// start no longer finds them in the file.
TEST_F(Core, RestartForgetsRendererKeysTakenOutOfTheFile) {
    qztest::write_file(tmp / "data/settings.txt", "hdr 0\nlight_fade 0\nflame_breath 0.3\nflame_swell 0.25\n"
                                                  "campfire_swell 0.5\nobject_shadows 0\n");
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    EXPECT_EQ(render_hdr_wanted(), 0);
    EXPECT_EQ(render_light_fade(), 0);
    EXPECT_FLOAT_EQ(render_breath_depth(), 0.3f);
    qztest::write_file(tmp / "data/settings.txt", "fov 90\n");
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    EXPECT_EQ(render_hdr_wanted(), 1);
    EXPECT_EQ(render_light_fade(), 1);
    EXPECT_EQ(render_object_shadows(), 1);
    EXPECT_FLOAT_EQ(render_breath_depth(), 0.2f);
    EXPECT_FLOAT_EQ(g_puff_depth, 0.15f);
    EXPECT_FLOAT_EQ(g_camp_depth, 0.35f);
}

// The interface frame and the size the renderer copies have one source: a
// frame painted before a restart at a larger size is not handed over (the
// renderer would read past its end) until it is painted again.
TEST_F(Core, InterfaceFrameFollowsTheInterfaceLayer) {
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::vector<uint32_t> screen(320 * 200, 0x202020);
    uint32_t* frame = qzv_hud(screen.data(), 320, 200);
    ASSERT_NE(frame, nullptr);
    int w = 0, h = 0;
    qzv_ui_size(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    g_rec.clear_calls();
    EXPECT_EQ(qzv_frame(frame), 1);
    EXPECT_EQ(g_rec.count("render_set_ui"), 1);

    ASSERT_EQ(qzv_init(nullptr, 128, 80), 1);
    g_rec.clear_calls();
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzv_frame(frame), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rec.count("render_set_ui"), 0);
    EXPECT_NE(log.find("qzview: the interface frame is 64x40, the interface layer 128x80"), std::string::npos) << log;

    frame = qzv_hud(screen.data(), 320, 200);
    ASSERT_NE(frame, nullptr);
    g_rec.clear_calls();
    EXPECT_EQ(qzv_frame(frame), 1);
    EXPECT_EQ(g_rec.count("render_set_ui"), 1);
    EXPECT_EQ(g_rec.ui.size(), size_t(128 * 80 * 4));
}

// The palette: the tint against the game's base palette, and the cycling
// colours written into the level's atlas (their texels and the strip in its
// last row). Each build lists the texels of its own atlas again: the lists
// live in the arena with the level.
TEST_F(Core, PaletteTintAndCyclingColours) {
    qzv_game_dir(game_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::string pals = qztest::read_file(game_folder() + "/DATA/PALS.DAT");
    ASSERT_GE(pals.size(), 768u);
    const std::vector<uint8_t> base(pals.begin(), pals.begin() + 768);
    std::vector<uint8_t> red = base;  // cycling colour 16 turns bright red
    red[3 * 16] = 63;
    red[3 * 16 + 1] = red[3 * 16 + 2] = 0;
    auto strip = [] { return g_level_gpu.atlas + 4 * (size_t(1023) * ATLAS_W + 16); };

    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> block = host_block(level);
        ASSERT_EQ(qzv_level(block.data(), level), 1);
        testing::internal::CaptureStderr();
        qzv_palette(base.data());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("texture pixels in the cycling colours"), std::string::npos) << log;
        EXPECT_EQ(g_tint[3], 0.0f) << "the base palette: no tint";
        EXPECT_FLOAT_EQ(g_tint[0], 1.0f);

        g_rec.clear_calls();
        qzv_palette(red.data());
        EXPECT_EQ(g_rec.count("render_update_atlas"), 1);
        EXPECT_EQ(strip()[0], 255);
        EXPECT_EQ(strip()[1], 0);
        EXPECT_EQ(strip()[3], 255);
        qzv_palette(red.data());
        EXPECT_EQ(g_rec.count("render_update_atlas"), 1) << "no cycling colour changed";
    }
    const std::vector<uint8_t> black(768, 0);
    qzv_palette(black.data());
    EXPECT_EQ(g_tint[0], 0.0f);
    EXPECT_EQ(g_tint[3], 1.0f) << "an all-black palette tints";
}

#ifndef _WIN32
// The game's base palette (what the tint and the cycling colours go by) is
// read with the game files' checks: a device or a folder in its place
// gives no palette, said, rather than one of zeros.
TEST_F(Core, BasePaletteOnlyFromARegularFile) {
    TempDir game;
    std::string pals = game / "DATA/PALS.DAT";
    qztest::write_file(pals, std::string(6144, '\x01'));
    qzv_game_dir(game.str().c_str());
    palette_level_reset();
    ASSERT_NE(palette_base(), nullptr);
    EXPECT_EQ(palette_base()[767], 1);
    std::filesystem::remove(pals);
    std::filesystem::create_symlink("/dev/zero", pals);
    palette_level_reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(palette_base(), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("files: " + pals + " is not a regular file"), std::string::npos) << log;
    palette_level_reset();
}
#endif

TEST(CoreShape, HashIgnoresTheObjectIndexBits) {
    std::vector<uint8_t> a(29440, 0), b;
    for (int t = 0; t < 4096; t++) a[4 * t] = uint8_t(t & 0x1F);
    b = a;
    b[4 * 100 + 2] ^= 0xC0;  // bits 6..7 of the second word: the first object
    b[4 * 100 + 3] ^= 0xFF;
    EXPECT_EQ(level_shape_hash(a.data()), level_shape_hash(b.data()));
    b[4 * 100 + 2] ^= 0x01;  // the wall texture field
    EXPECT_NE(level_shape_hash(a.data()), level_shape_hash(b.data()));
}

TEST_F(Core, CameraEasesSnapsAndWraps) {
    double now = 1000;
    static double* clock = &now;
    core_clock_ms = [] { return *clock; };
    qzv_camera(10, 1, 10, 3.1f, 0);  // the first pose is taken as it is
    EXPECT_FLOAT_EQ(g_camera.x, 10);
    now += 10;
    qzv_camera(11.5f, 1, 10, -3.1f, 0);  // 1.5 tiles: eased from here
    EXPECT_FLOAT_EQ(g_camera.x, 10);
    now += 15;
    qzv_camera(11.5f, 1, 10, -3.1f, 0);  // the same pose: the easing goes on
    EXPECT_GT(g_camera.x, 10.0f);
    EXPECT_LT(g_camera.x, 11.5f);
    EXPECT_GT(std::fabs(g_camera.yaw), 3.1f) << "the short way round through pi";
    now += 40;
    qzv_camera(11.5f, 1, 10, -3.1f, 0);
    EXPECT_FLOAT_EQ(g_camera.x, 11.5f);
    g_camera_reset = 0;
    now += 5;
    qzv_camera(14, 1, 10, -3.1f, 0);  // 2.5 tiles: a snap and a camera cut
    EXPECT_FLOAT_EQ(g_camera.x, 14);
    EXPECT_EQ(g_camera_reset, 1);
    core_clock_ms = core_monotonic_ms;

    qzv_light(9);
    EXPECT_EQ(g_light_level, 0);
    qzv_light(5);
    EXPECT_EQ(g_light_level, 5);
    qzv_light(-1);
    EXPECT_EQ(g_light_level, 0);
}

// What the host hands over that is not finite keeps the last good value:
// the camera's easing never takes it in, and the next good pose eases on.
TEST_F(Core, NonFiniteSetterValuesKeepTheLastGoodOnes) {
    double now = 1000;
    static double* clock = &now;
    core_clock_ms = [] { return *clock; };
    const float bad[] = {NAN, INFINITY, -INFINITY};
    qzv_camera(10, 1, 12, 0.5f, 0.1f);
    for (int arg = 0; arg < 5; arg++)
        for (float b : bad) {
            float v[5] = {10, 1, 12, 0.5f, 0.1f};
            v[arg] = b;
            now += 50;
            qzv_camera(v[0], v[1], v[2], v[3], v[4]);
            const float got[5] = {g_camera.x, g_camera.y, g_camera.z, g_camera.yaw, g_camera.pitch};
            for (int k = 0; k < 5; k++) EXPECT_EQ(got[k], k == 0 ? 10 : k == 1 ? 1 : k == 2 ? 12 : k == 3 ? 0.5f : 0.1f)
                << "argument " << arg << " = " << b << ", value " << k;
        }
    now += 50;
    qzv_camera(11, 1, 12, 0.5f, 0.1f);  // eases from the last good pose
    now += 15;
    qzv_camera(11, 1, 12, 0.5f, 0.1f);
    EXPECT_GT(g_camera.x, 10.0f);
    EXPECT_LT(g_camera.x, 11.0f);
    now += 50;
    qzv_camera(11, 1, 12, 0.5f, 0.1f);
    EXPECT_EQ(g_camera.x, 11.0f);
    // Finite values so far apart that easing between them would overflow.
    qzv_camera(11, -3e38f, 12, 0.5f, 0.1f);
    now += 10;
    qzv_camera(11, 3e38f, 12, 0.5f, 0.1f);
    EXPECT_TRUE(std::isfinite(g_camera.y));
    core_clock_ms = core_monotonic_ms;

    qzv_roll(0.25f);
    qzv_roll(NAN);
    EXPECT_EQ(g_camera.roll, 0.25f);
    qzv_lens(0.5f, 0.75f);
    qzv_lens(INFINITY, NAN);
    EXPECT_EQ(g_lens[0], 0.5f);
    EXPECT_EQ(g_lens[1], 0.75f);
    qzv_lens(0, 0);
    qzv_roll(0);
    qzv_shade_scale(1.5f);
    qzv_shade_scale(NAN);
    EXPECT_EQ(g_shade_k, 1.5f);
    g_view_set.fov = FLT_MAX;  // what "fov 3.4028235e38" reads as
    EXPECT_TRUE(std::isfinite(qzv_fov()));
    settings_defaults();
}

// ---- once per process: the data folder and the maps tool ------------------------

namespace {

std::string data_dir_for(const std::string& root) {
    for (const char* v : ENV_USED) unsetenv(v);
    core_self_dir_override(root.c_str());
    std::filesystem::create_directories(root + "/dlss");
    qzv_init(nullptr, 16, 16);
    char data[4096], game[4096];
    data_dirs(data, game);
    return data;
}

}  // namespace

TEST(CoreOnce, DataFolderGameBesideTheRoot) {
    TempDir tmp;
    qztest::write_file(tmp / "root/QZ.EXE", "x");
    IN_OWN_PROCESS(EXPECT_EQ(data_dir_for(tmp / "root"), tmp / "root" + "/qzr"));
}

TEST(CoreOnce, DataFolderGameInItsFolder) {
    TempDir tmp;
    qztest::write_file(tmp / "root/QZ.EXE", "x");
    qztest::write_file(tmp / "root/game/qz.exe", "x");
    IN_OWN_PROCESS(EXPECT_EQ(data_dir_for(tmp / "root"), tmp / "root" + "/data"));
}

TEST(CoreOnce, DataFolderNamedWins) {
    TempDir tmp;
    qztest::write_file(tmp / "root/QZ.EXE", "x");
    IN_OWN_PROCESS({
        data_dir_for(tmp / "root");
        setenv("QZVIEW_DATA", (tmp / "mine").c_str(), 1);
        char data[4096], game[4096];
        data_dirs(data, game);
        EXPECT_EQ(std::string(data), tmp / "mine");
    });
}

TEST(CoreOnce, NoRootMeansTheLibrarysOwnFolder) {
    TempDir tmp;
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        core_self_dir_override((tmp / "lib/deep").c_str());
        std::filesystem::create_directories(tmp / "lib/deep");
        qzv_init(nullptr, 16, 16);
        EXPECT_EQ(std::string(core_root_dir()), tmp / "lib/deep");
        char data[4096], game[4096];
        data_dirs(data, game);
        EXPECT_EQ(std::string(data).rfind(tmp / "lib/deep", 0), 0u) << data;
    });
}

// The maps tool: started with an argument list, its output on standard
// error, once per process, and not at all once made.txt is there.
TEST(CoreOnce, MapsToolLaunch) {
    TempDir tmp;
    std::string root = tmp / "root";
    std::filesystem::create_directories(root + "/dlss");
    std::string args = tmp / "args.txt";
    qztest::write_file(root + "/relyst/relyst-cli",
                       "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args + "'\necho to-stdout\nexit 0\n");
    std::string game = tmp / "my game";  // a blank and quotes must reach the tool as they are
    std::filesystem::create_directories(game);
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        setenv("QZVIEW_DATA", (tmp / "da'ta").c_str(), 1);
        core_self_dir_override(root.c_str());
        qzv_game_dir(game.c_str());
        testing::internal::CaptureStderr();
        qzv_init(nullptr, 16, 16);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("to-stdout"), std::string::npos) << "the tool's output goes to standard error";
        EXPECT_NE(err.find("qzview: the relief maps: made"), std::string::npos) << err;
        EXPECT_EQ(qztest::read_file(args), "--qzr-game\n" + game + "\n" + tmp / "da'ta" + "\n");
        std::filesystem::remove(args);
        qzv_init(nullptr, 16, 16);
        EXPECT_FALSE(std::filesystem::exists(args)) << "not started twice in one process";
    });
    // With made.txt the tool is never started; maps without it still count as unmade.
    qztest::write_file(tmp / "da'ta/relyst/walls/000_n.png", "x");
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        setenv("QZVIEW_DATA", (tmp / "da'ta").c_str(), 1);
        core_self_dir_override(root.c_str());
        qzv_game_dir(game.c_str());
        qzv_init(nullptr, 16, 16);
        EXPECT_TRUE(std::filesystem::exists(args)) << "a partly made tree is made again";
    });
    std::filesystem::remove(args);
    qztest::write_file(tmp / "da'ta/relyst/made.txt", "x");
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        setenv("QZVIEW_DATA", (tmp / "da'ta").c_str(), 1);
        core_self_dir_override(root.c_str());
        qzv_game_dir(game.c_str());
        qzv_init(nullptr, 16, 16);
        EXPECT_FALSE(std::filesystem::exists(args));
    });
}

// A host that ignores SIGCHLD has its children reaped for it: the wait for
// the maps tool fails, and what it cannot tell is not counted as made.
TEST(CoreOnce, MapsToolWaitThatFailsIsNotMade) {
    TempDir tmp;
    std::string root = tmp / "root";
    std::filesystem::create_directories(root + "/dlss");
    qztest::write_file(root + "/relyst/relyst-cli", "#!/bin/sh\nexit 0\n");
    std::filesystem::create_directories(tmp / "game");
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
        core_self_dir_override(root.c_str());
        qzv_game_dir((tmp / "game").c_str());
        signal(SIGCHLD, SIG_IGN);
        testing::internal::CaptureStderr();
        qzv_init(nullptr, 16, 16);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("qzview: the relief maps: NOT made (relyst-cli failed)"), std::string::npos) << err;
    });
}

// The first build's summary of our own files names every path with the
// system's separator: on Linux no "\" reaches a log line.
TEST(CoreOnce, FirstBuildSummaryNamesPathsAsTheSystemWritesThem) {
    TempDir tmp;
    qztest::write_file(tmp / "data/relyst/walls/000_n.png", "x");
    std::filesystem::create_directories(tmp / "lib");
    IN_OWN_PROCESS({
        for (const char* v : ENV_USED) unsetenv(v);
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
        setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
        core_self_dir_override((tmp / "lib").c_str());
        qzv_game_dir(game_folder().c_str());
        ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
        std::vector<uint8_t> block = host_block(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block.data(), 1), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        const size_t at = log.find("qzview: the game's own files in ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(" relyst/walls/000_n.png there,"), std::string::npos) << line;
        EXPECT_NE(line.find(" acoustics.txt MISSING,"), std::string::npos) << line;
        EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    });
}

namespace {

// The game's own tree, unpacked to disk into `own`: what the files must
// hold.
void unpack_own(const std::string& own, const std::string& game) {
    arena_ensure();
    file_memory_root("");
    ASSERT_GT(extract_missing(own.c_str(), game.c_str()), 0);
}

// A user's pack of 210 green walls in `data`.
void green_walls(const std::string& data) {
    std::vector<uint8_t> green(64 * 64 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    std::filesystem::create_directories(data + "/textures/walls");
    for (int n = 0; n < 210; n++) {
        char rel[64];
        snprintf(rel, sizeof rel, "/textures/walls/%03d.png", n);
        ASSERT_TRUE(png_write((data + rel).c_str(), green.data(), 64, 64, 4));
    }
}

// How many of the 210 walls file_read does not give as the game's own.
int walls_not_own(const std::string& data, const std::string& own) {
    int not_own = 0;
    uint64_t mark = arena_mark();
    for (int n = 0; n < 210; n++) {
        char rel[64];
        snprintf(rel, sizeof rel, "/textures/walls/%03d.png", n);
        file_data d = file_read((data + rel).c_str());
        not_own += std::string((const char*)d.data, d.len) != qztest::read_file(own + rel);
    }
    arena_reset(mark);
    return not_own;
}

std::string read_whole(const std::string& path) {
    uint64_t mark = arena_mark();
    file_data d = file_read(path.c_str());
    std::string s((const char*)d.data, d.len);
    arena_reset(mark);
    return s;
}

// Starts the viewer on `game` with the data folder `data`.
void start_viewer(const TempDir& tmp, const std::string& data, const std::string& game) {
    for (const char* v : ENV_USED) unsetenv(v);
    setenv("QZVIEW_DATA", data.c_str(), 1);
    std::filesystem::create_directories(tmp / "lib");
    core_self_dir_override((tmp / "lib").c_str());
    qzv_game_dir(game.c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
}

}  // namespace

// Files a user put into the data folder before the first build are not
// made in memory then (the disk has them). Deleted while the host runs,
// the next build makes the game's own in their place, as it would for a
// pack dropped and deleted after the start: the walls are not drawn
// magenta, the level file is there, and both hold the game's own bytes.
TEST(CoreOnce, UserFilesDeletedAfterTheFirstBuildComeBackAtTheNext) {
    TempDir tmp;
    IN_OWN_PROCESS({
        const std::string own = tmp / "own", data = tmp / "data";
        unpack_own(own, game_folder());
        // The user's pack: green walls and the level files.
        green_walls(data);
        std::filesystem::copy(own + "/levels", data + "/levels");
        start_viewer(tmp, data, game_folder());
        std::vector<uint8_t> block1 = host_block(1), block2 = host_block(2);
        ASSERT_EQ(qzv_level(block1.data(), 1), 1);

        std::filesystem::remove_all(data + "/textures");
        testing::internal::CaptureStdout();
        EXPECT_EQ(qzv_level(block2.data(), 2), 1);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("drawn magenta"), std::string::npos) << log;
        EXPECT_EQ(walls_not_own(data, own), 0) << "walls that are not the game's own";

        std::filesystem::remove_all(data + "/levels");
        EXPECT_EQ(qzv_level(block1.data(), 1), 1) << "the level file comes back";
        file_data level = file_read((data + "/levels/level1.txt").c_str());
        EXPECT_EQ(std::string((const char*)level.data, level.len), qztest::read_file(own + "/levels/level1.txt"));
    });
}

// The game folder is away at the first build: its unpacking cannot read
// the game's files and the level is not built. With the folder back, the
// next build unpacks it and builds the level, the game's own walls and
// all, without a restart of the host.
TEST(CoreOnce, GameFolderAwayAtTheFirstBuildIsReadWhenItComesBack) {
    TempDir tmp;
    IN_OWN_PROCESS({
        const std::string own = tmp / "own", data = tmp / "data", game = tmp / "game";
        std::filesystem::copy(game_folder(), game, std::filesystem::copy_options::recursive);
        unpack_own(own, game);
        std::filesystem::rename(game, tmp / "away");
        start_viewer(tmp, data, game);
        std::vector<uint8_t> block1 = host_block(1);
        EXPECT_EQ(qzv_level(block1.data(), 1), 0) << "no game files, no level";

        std::filesystem::rename(tmp / "away", game);
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block1.data(), 1), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("the game's files in " + game + " read at last: "), std::string::npos) << log;
        EXPECT_EQ(walls_not_own(data, own), 0) << "walls that are not the game's own";
    });
}

// The game folder is away at the build that finds the user's walls gone:
// the unpacking cannot make the game's own then, and says so. The next
// build, the folder back, makes them: the walls are not left magenta.
TEST(CoreOnce, UserFilesLostWhileTheGameFolderIsAwayComeBackWithIt) {
    TempDir tmp;
    IN_OWN_PROCESS({
        const std::string own = tmp / "own", data = tmp / "data", game = tmp / "game";
        std::filesystem::copy(game_folder(), game, std::filesystem::copy_options::recursive);
        unpack_own(own, game);
        green_walls(data);
        start_viewer(tmp, data, game);
        std::vector<uint8_t> block1 = host_block(1), block2 = host_block(2);
        ASSERT_EQ(qzv_level(block1.data(), 1), 1);

        std::filesystem::remove_all(data + "/textures");
        std::filesystem::rename(game, tmp / "away");
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block2.data(), 2), 1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("210 of our files went from " + data +
                           ": the game's own could not be made again (see above); the next build tries again"),
                  std::string::npos)
            << log;
        EXPECT_EQ(walls_not_own(data, own), 210);

        std::filesystem::rename(tmp / "away", game);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block1.data(), 1), 1);
        log = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("210 of our files went from " + data + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(" made again from the game's own"), std::string::npos) << log;
        EXPECT_EQ(out.find("drawn magenta"), std::string::npos) << out;
        EXPECT_EQ(walls_not_own(data, own), 0) << "walls that are not the game's own";
    });
}

// With the data tree on disk, files of it deleted between builds are made
// again on disk at the next build, by the same unpacking: the game's own
// where the game's own were, never over what the user has.
TEST(CoreOnce, TreeOnDiskFilesDeletedBetweenBuildsAreMadeAgain) {
    TempDir tmp;
    IN_OWN_PROCESS({
        const std::string own = tmp / "own", data = tmp / "data";
        unpack_own(own, game_folder());
        // The user's own first wall.
        std::vector<uint8_t> green(64 * 64 * 4);
        for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
        std::filesystem::create_directories(data + "/textures/walls");
        ASSERT_TRUE(png_write((data + "/textures/walls/000.png").c_str(), green.data(), 64, 64, 4));
        const std::string users = qztest::read_file(data + "/textures/walls/000.png");
        setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
        start_viewer(tmp, data, game_folder());
        setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
        std::vector<uint8_t> block1 = host_block(1), block2 = host_block(2);
        ASSERT_EQ(qzv_level(block1.data(), 1), 1);
        ASSERT_EQ(file_memory_count(nullptr), 0u) << "the tree is on disk";

        for (const char* rel : {"/textures/walls/005.png", "/levels/level2.txt", "/ui/screens/BLNKMAP.png"})
            ASSERT_TRUE(std::filesystem::remove(data + rel)) << rel;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block2.data(), 2), 1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("3 of our files went from " + data + ": 3 made again from the game's own"),
                  std::string::npos)
            << log;
        for (const char* rel : {"/textures/walls/005.png", "/levels/level2.txt", "/ui/screens/BLNKMAP.png"})
            EXPECT_EQ(qztest::read_file(data + rel), qztest::read_file(own + rel)) << rel << " on disk";
        EXPECT_EQ(qztest::read_file(data + "/textures/walls/000.png"), users) << "the user's wall is kept";

        // Nothing gone: the next build makes nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_level(block1.data(), 1), 1);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("of our files went"), std::string::npos) << log;
        ASSERT_EQ(file_memory_count(nullptr), 0u);
    });
}

// Something other than a file where our level file goes (a folder, at the
// first build or put there in place of the user's file later) is never
// taken for the user's level: the level builds from the game's own, kept
// in memory, in memory mode and with the tree on disk, and the folder is
// left as it is.
TEST(CoreOnce, AFolderWhereTheLevelFileGoesIsNotTheUsersLevel) {
    for (bool to_disk : {false, true}) {
        SCOPED_TRACE(to_disk ? "the tree on disk" : "the tree in memory");
        TempDir tmp;
        IN_OWN_PROCESS({
            const std::string own = tmp / "own", data = tmp / "data";
            unpack_own(own, game_folder());
            std::filesystem::create_directories(data + "/levels/level1.txt/inside");
            std::filesystem::copy_file(own + "/levels/level2.txt", data + "/levels/level2.txt");
            if (to_disk) setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
            start_viewer(tmp, data, game_folder());
            if (to_disk) setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
            std::vector<uint8_t> block1 = host_block(1), block2 = host_block(2);
            testing::internal::CaptureStdout();
            EXPECT_EQ(qzv_level(block1.data(), 1), 1);
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("extract: left out 1 file of the data folder: something other than a file stands "
                               "where it goes (levels/level1.txt: a folder)"),
                      std::string::npos)
                << out;
            EXPECT_EQ(read_whole(data + "/levels/level1.txt"), qztest::read_file(own + "/levels/level1.txt"));
            EXPECT_TRUE(std::filesystem::is_directory(data + "/levels/level1.txt/inside"));

            // The user's level 2, found at the first build, becomes a folder.
            std::filesystem::remove(data + "/levels/level2.txt");
            std::filesystem::create_directories(data + "/levels/level2.txt");
            EXPECT_EQ(qzv_level(block2.data(), 2), 1) << "the level reads the game's own";
            EXPECT_EQ(read_whole(data + "/levels/level2.txt"), qztest::read_file(own + "/levels/level2.txt"));
            EXPECT_TRUE(std::filesystem::is_directory(data + "/levels/level2.txt"));
        });
    }
}
