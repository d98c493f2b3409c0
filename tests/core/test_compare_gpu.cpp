// Comparison runs through the viewer core on lavapipe (160 x 100, the
// clocks held, steady frames): for the texture occlusion, the particles and
// the decals, a run writes its "on" and "off" pictures, they differ where
// the feature shows, the run's log line reports the difference, and (for
// the particles and the decals, which draw on the random generator) the
// same run in two fresh processes writes byte-identical pictures. One run
// per process is the rule, so each run is a child process of this program
// (the RunChild test, started by the tests below); the validation layer,
// when installed, stays silent in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base.h"
#include "compare.h"
#include "gamegen.h"
#include "layout.h"
#include "level.h"
#include "png.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_common.h"
#include "render_vk.h"
#include "settings.h"
#include "testutil.h"
#include "vk_test_util.h"


namespace {

constexpr int W = 160, H = 100;
constexpr uint64_t GAME_SEED = 21;
constexpr int STILL_FRAMES = 45;  // frames before the run with the effect test (it fires at 40 still frames)
constexpr int RUN_FRAMES_MAX = 200;
constexpr int TORCH_ITEM = 148;  // a lit light source: a flame that sends up sparks and embers

// The renderer's millisecond clock in the child: 10 ms further at each
// reading, the same readings in every process. The effect clock is held
// (QZVIEW_HOLD_SECS) all the same; what runs on this clock is what a held
// clock does not stop: the decals' fade-in.
uint64_t held_render_clock() {
    static uint64_t ms = 987654321ull;
    return ms += 10;
}
double held_core_clock() { return 5000.0; }

// The synthetic game's level 1 with three burning torches along the far edge
// of its first open tile, and that tile.
struct torch_level {
    std::vector<uint8_t> block;
    int tile = 0;
};

torch_level make_torch_level() {
    gg_level lv = gg_make_game(gg_options{GAME_SEED, false}).levels[0];
    torch_level out;
    while (out.tile < MAP_TILES && lv.tiles[size_t(out.tile)].type == TILE_SOLID) out.tile++;
    int slot = GG_OBJECTS - 1;
    for (uint8_t fine_x : {1, 4, 7}) {
        while (slot > 1 && lv.objects[size_t(slot)].item != 0) slot--;
        gg_object torch;
        torch.item = TORCH_ITEM;
        torch.x = fine_x;
        torch.y = 7;
        torch.z = uint8_t(lv.tiles[size_t(out.tile)].height * 8);
        gg_level_put_object(lv, out.tile % MAP_SIZE, out.tile / MAP_SIZE, slot, torch);
    }
    gg_bytes b = gg_level_host_block(lv);
    out.block.assign(b.begin(), b.end());
    return out;
}

// Occlusion maps of every wall and floor texture, in dark and light bands,
// and the maps tool's mark of a finished tree (so the start-up runs no tool).
void write_occlusion_maps(const std::string& data) {
    std::vector<uint8_t> bands(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* p = &bands[size_t(y * 64 + x) * 4];
            p[0] = p[1] = p[2] = (y / 8) % 2 ? 255 : 40;
            p[3] = 255;
        }
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        bool wall = t < FLOOR_TEX_BASE;
        char rel[64];
        snprintf(rel, sizeof rel, "/relyst/%s/%03d_o.png", wall ? "walls" : "floors", wall ? t : t - FLOOR_TEX_BASE);
        ASSERT_TRUE(png_write((data + rel).c_str(), bands.data(), 64, 64, 4));
    }
    qztest::write_file(data + "/relyst/made.txt", "made\n");
}

// The child: one comparison run (QZVIEW_COMPARE, QZVIEW_COMPARE_FX) over
// level 1 seen from the torches' tile, with the settings' particles and
// decals on; with QZVIEW_FX_TEST the eye stands still for the effect test
// before the run.
TEST(CompareGpu, RunChild) {
    const char* game = getenv("QZ_CMP_GAME");
    if (!game) GTEST_SKIP() << "started by the comparison tests below";
    const torch_level lv = make_torch_level();
    render_clock_ms = held_render_clock;
    core_clock_ms = held_core_clock;
    const bool validated = validation_layer_present();
    if (validated) setenv("QZVK_VALIDATE", "1", 1);
    qzv_game_dir(game);
    ASSERT_EQ(qzv_init(nullptr, W, H), 1);
    const int messages = g_vk_messages;
    g_option_set.smooth_on = 0;
    g_fx_set.fx_particles = 1;
    g_fx_set.fx_decals = 1;
    int uw = 0, uh = 0;
    qzv_ui_size(&uw, &uh);
    std::vector<uint32_t> ui(size_t(uw) * size_t(uh), 0);

    ASSERT_EQ(qzv_level(lv.block.data(), 1), 1);
    const float x = float(lv.tile % MAP_SIZE) + 0.5f, z = float(lv.tile / MAP_SIZE) + 0.5f;
    const float y = level_floor_y(&g_level, x, z) + 0.75f;
    const int before_run = getenv("QZVIEW_FX_TEST") ? STILL_FRAMES : 1;
    for (int i = 0; i < before_run; i++) {
        qzv_camera(x, y, z, 0.0f, -0.35f);
        ASSERT_EQ(qzv_frame(ui.data()), 1);
    }
    qzv_want_shot();
    ASSERT_EQ(cmp_phase(), 1);
    for (int i = 0; i < RUN_FRAMES_MAX && cmp_phase() != 3; i++) ASSERT_EQ(qzv_frame(ui.data()), 1);
    EXPECT_EQ(cmp_phase(), 3);
    if (validated) {
        EXPECT_EQ(g_vk_messages, messages) << "validation messages";
    }
    qzv_shutdown();
}

// Starts RunChild for `fx` (and the effect test `fx_test`, or none; the
// particles' fixed step when `fixed_step`) with its own data folder, its output (the log lines, the renderer's and the
// test's) in `log`; the pid, or -1.
pid_t start_run(const std::string& game, const std::string& data, const std::string& prefix, const char* fx,
                const char* fx_test, bool fixed_step, const std::string& log) {
    std::vector<std::string> env{"QZ_CMP_GAME=" + game,
                                 "QZVIEW_DATA=" + data,
                                 "QZVIEW_EXTRACT_TO_DISK=0",
                                 "QZVIEW_STEADY=1",
                                 "QZVIEW_COMPARE=" + prefix,
                                 std::string("QZVIEW_COMPARE_FX=") + fx,
                                 "QZVIEW_HOLD_SECS=3"};
    if (fixed_step) env.push_back("QZVIEW_PART_DT=16");
    if (fx_test) env.push_back(std::string("QZVIEW_FX_TEST=") + fx_test);
    return qztest::spawn_self("CompareGpu.RunChild", env, log);
}

// "" when the child passed, else how it ended.
std::string child_end(pid_t pid) {
    if (pid < 0) return "not started";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "not waited for";
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit code " + std::to_string(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "stopped";
}

struct picture {
    std::string bytes;  // the file as written
    png_image img{};
    bool read = false;
};

picture load(const std::string& path) {
    picture p;
    p.bytes = qztest::read_file(path);
    p.read = !p.bytes.empty() && png_decode((const uint8_t*)p.bytes.data(), p.bytes.size(), &p.img);
    return p;
}

int lum(const uint8_t* px) { return px[0] + px[1] + px[2]; }

// What a feature's pictures must show: where the pixels that differ by more
// than the run's limit lie and which way they go.
struct feature_case {
    const char* fx;
    const char* fx_test;  // QZVIEW_FX_TEST, or none
    bool twice;           // run again in a second process: the same bytes
    // Of the pixels that differ: the share where the "on" shot is darker
    // (occlusion darkens), brighter (sparks add light) or redder (blood).
    enum { DARKER, BRIGHTER, REDDER } way;
    bool lower_half;  // they lie mostly in the lower half (the floor)
    bool fixed_step;  // QZVIEW_PART_DT set (else only the held clock)
};

void PrintTo(const feature_case& c, std::ostream* os) { *os << c.fx; }

class CompareRun : public ::testing::TestWithParam<feature_case> {};

TEST_P(CompareRun, BothPicturesDifferWhereTheFeatureShowsAndRepeatExactly) {
    const feature_case& c = GetParam();
    arena_ensure();
    // Kept after the test, for a person to look at the pictures.
    const std::filesystem::path tmp =
        std::filesystem::path(getenv("QZ_TEST_TMP") ? getenv("QZ_TEST_TMP") : "/tmp") / "compare_gpu" / c.fx;
    std::filesystem::remove_all(tmp);
    const std::string game = tmp / "game";
    ASSERT_TRUE(gg_write_folder(game, gg_options{GAME_SEED, false}));
    // One run after the other (two lavapipe processes at once weigh on a
    // shared machine). The repeat checks that runs are alike, which the
    // sanitizers add nothing to: there each feature runs once, as the runs
    // take minutes there.
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_ASAN_BUILD)
    const bool twice = false;
#else
    const bool twice = c.twice;
#endif
    const int runs = twice ? 2 : 1;
    std::string prefix[2], log[2];
    for (int k = 0; k < runs; k++) {
        const std::string run = tmp / (k ? "b" : "a");
        write_occlusion_maps(run + "/data");
        prefix[k] = run + "/shots/" + c.fx;
        log[k] = run + "/log.txt";
        const std::string end = child_end(start_run(game, run + "/data", prefix[k], c.fx, c.fx_test, c.fixed_step, log[k]));
        ASSERT_EQ(end, "") << "run " << k << ":\n" << qztest::read_file(log[k]);
    }

    const picture on = load(prefix[0] + "-on.png"), off = load(prefix[0] + "-off.png");
    ASSERT_TRUE(on.read && off.read) << "both pictures written";
    ASSERT_EQ(on.img.width, W);
    ASSERT_EQ(on.img.height, H);
    ASSERT_EQ(off.img.width, W);
    ASSERT_EQ(off.img.height, H);
    if (twice) {
        EXPECT_EQ(load(prefix[1] + "-on.png").bytes, on.bytes) << "the second process's \"on\" picture";
        EXPECT_EQ(load(prefix[1] + "-off.png").bytes, off.bytes) << "the second process's \"off\" picture";
    }

    int differ = 0, way = 0, lower = 0;
    for (int i = 0; i < W * H; i++) {
        const uint8_t* a = on.img.rgba + 4 * i;
        const uint8_t* b = off.img.rgba + 4 * i;
        if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 12) continue;
        differ++;
        lower += i / W >= H / 2;
        switch (c.way) {
        case feature_case::DARKER: way += lum(a) < lum(b); break;
        case feature_case::BRIGHTER: way += lum(a) > lum(b); break;
        case feature_case::REDDER: way += a[0] - (a[1] + a[2]) / 2 > b[0] - (b[1] + b[2]) / 2; break;
        }
    }
    EXPECT_GT(differ, 20) << "the feature shows";
    EXPECT_GT(way, differ * 9 / 10) << "the pixels that differ go the feature's way";
    if (c.lower_half) {
        EXPECT_GT(lower, differ * 9 / 10) << "on the floor";
    }

    // The run's line reports that count of the picture's pixels.
    const std::string text = qztest::read_file(log[0]);
    std::smatch m;
    const std::regex line(std::string("qzview: ") + c.fx +
                          " on / off: ([0-9]+) of 16000 pixels differ by more than 12 \\([0-9.]+%\\), mean "
                          "difference [0-9]+\\.[0-9][0-9]\n");
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    EXPECT_EQ(std::stoi(m[1].str()), differ);
    EXPECT_NE(text.find("qzview: wrote " + prefix[0] + "-on.png\n"), std::string::npos) << text;
    const size_t wrote_off = text.find("qzview: wrote " + prefix[0] + "-off.png\n");
    EXPECT_NE(wrote_off, std::string::npos) << text;
    EXPECT_LT(size_t(m.position(0)), wrote_off) << "the difference line comes first";
    if (::testing::Test::HasFailure())
        fprintf(stderr, "pictures kept: %s-on.png, %s-off.png\n", prefix[0].c_str(), prefix[0].c_str());
}

INSTANTIATE_TEST_SUITE_P(Features, CompareRun,
                         ::testing::Values(feature_case{"texture", nullptr, false, feature_case::DARKER, false, true},
                                           feature_case{"particles", nullptr, true, feature_case::BRIGHTER, false, true},
                                           // A decal fades in under a held clock without a fixed step.
                                           feature_case{"decals", "decal", true, feature_case::REDDER, true, false}),
                         [](const auto& info) { return std::string(info.param.fx); });

}  // namespace
