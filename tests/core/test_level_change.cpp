// Level changes through the viewer core on lavapipe (read back at 160 x
// 100, the clocks held): a level shown again after another gives the same
// pixels as when it was shown first, a texture rewritten on disk between
// two builds shows, and ten changes leave the arena and the renderer's
// device memory as they were; the validation layer, when installed, stays
// silent over all of it. Each test runs in its own process (what the level
// build keeps lives for the process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base.h"
#include "gamegen.h"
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

uint64_t held_render_clock() { return 987654321ull; }
double held_core_clock() { return 5000.0; }

class LevelChange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{21, false}));
        gg_game g = gg_make_game(gg_options{21, false});
        for (int n = 1; n <= 2; n++) {
            gg_bytes b = gg_level_host_block(g.levels[size_t(n - 1)]);
            blocks[n].assign(b.begin(), b.end());
        }
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
        setenv("QZVIEW_EXTRACT_TO_DISK", "0", 1);
        setenv("QZVIEW_STEADY", "1", 1);
        render_clock_ms = held_render_clock;
        render_hold_time(1);
        core_clock_ms = held_core_clock;
        validated = validation_layer_present();
        if (validated) setenv("QZVK_VALIDATE", "1", 1);
        qzv_game_dir((tmp / "game").c_str());
        ASSERT_EQ(qzv_init(nullptr, W, H), 1);
        messages = g_vk_messages;
        g_option_set.smooth_on = 0;
        int uw = 0, uh = 0;
        qzv_ui_size(&uw, &uh);
        ui.assign(size_t(uw) * size_t(uh), 0);
    }
    void TearDown() override {
        if (validated) {
            EXPECT_EQ(g_vk_messages, messages) << "validation messages";
        }
        qzv_shutdown();
        render_hold_time(0);
        render_clock_ms = render_clock_ms_system;
        for (const char* v : {"QZVIEW_DATA", "QZVIEW_EXTRACT_TO_DISK", "QZVIEW_STEADY", "QZVK_VALIDATE"}) unsetenv(v);
    }

    // Level n built (or kept) and one frame of it from its first open tile
    // looking along +z, read back.
    std::vector<uint8_t> show(int n) {
        EXPECT_EQ(qzv_level(blocks[n].data(), n), 1) << "level " << n;
        int tile = 0;
        while (tile < MAP_TILES && !tile_is_open(g_level.tiles[tile])) tile++;
        float x = float(tile % MAP_SIZE) + 0.5f, z = float(tile / MAP_SIZE) + 0.5f;
        qzv_camera(x, level_floor_y(&g_level, x, z) + 0.75f, z, 0.3f, 0.0f);
        qzv_light(4);
        qzv_want_shot();
        std::vector<uint8_t> px(size_t(W) * H * 4);
        EXPECT_EQ(qzv_frame(ui.data()), 1);
        EXPECT_EQ(qzv_readback(px.data()), 1);
        return px;
    }

    // Writes the picture next to the test's output when pixels differ.
    void keep_picture(const std::vector<uint8_t>& px, const char* name) {
        std::string path = tmp / name;
        png_write(path.c_str(), px.data(), W, H, 4);
        ADD_FAILURE() << "read-back kept in " << path;
    }

    qztest::TempDir tmp;
    std::vector<uint8_t> blocks[3];
    std::vector<uint32_t> ui;
    bool validated = false;
    int messages = 0;
};

}  // namespace

TEST_F(LevelChange, ShownAgainAfterAnotherLevelGivesTheFirstPixels) {
    const std::vector<uint8_t> first = show(1);
    const std::vector<uint8_t> other = show(2);
    const std::vector<uint8_t> again = show(1);
    EXPECT_NE(first, other) << "the two levels look different";
    if (first != again) {
        keep_picture(first, "level1-first.png");
        keep_picture(again, "level1-again.png");
    }
    size_t lit = 0;
    for (size_t i = 0; i < first.size(); i += 4) lit += first[i] + first[i + 1] + first[i + 2] > 30;
    EXPECT_GT(lit, first.size() / 4 / 4) << "a quarter of the picture shows the level";
}

TEST_F(LevelChange, TextureRewrittenOnDiskShowsAtTheNextBuild) {
    const std::vector<uint8_t> before = show(1);
    // Every wall texture on disk, where the disk goes first: pure green.
    std::vector<uint8_t> green(64 * 64 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    for (int n = 0; n < WALL_COUNT; n++) {
        char rel[64];
        snprintf(rel, sizeof rel, "/data/textures/walls/%03d.png", n);
        std::filesystem::create_directories((tmp / "data/textures/walls"));
        ASSERT_TRUE(png_write((tmp.str() + rel).c_str(), green.data(), 64, 64, 4));
    }
    show(2);
    const std::vector<uint8_t> after = show(1);
    size_t green_px = 0, green_before = 0;
    for (size_t i = 0; i < after.size(); i += 4) {
        green_px += after[i + 1] > 2 * after[i] + 10 && after[i + 1] > 2 * after[i + 2] + 10;
        green_before += before[i + 1] > 2 * before[i] + 10 && before[i + 1] > 2 * before[i + 2] + 10;
    }
    EXPECT_GT(green_px, after.size() / 4 / 5) << "walls are green now";
    EXPECT_LT(green_before, green_px / 4);
}

TEST_F(LevelChange, TenChangesLeaveMemoryFlat) {
    show(1);
    show(2);
    show(1);
    const uint64_t arena = arena_used();
    uint32_t allocations = 0, allocations_after = 0;
    uint64_t bytes = 0, bytes_after = 0;
    render_vk_memory(&allocations, &bytes);
    EXPECT_GT(allocations, 0u);
    for (int i = 0; i < 10; i++) ASSERT_EQ(qzv_level(blocks[2 - (i & 1)].data(), 2 - (i & 1)), 1);
    show(1);
    render_vk_memory(&allocations_after, &bytes_after);
    EXPECT_EQ(arena_used(), arena);
    EXPECT_EQ(allocations_after, allocations);
    EXPECT_EQ(bytes_after, bytes);
}

// A lit light source standing just ahead of the camera lights what lies in
// front (the carried torch out): the frame with it in the host's block is
// brighter than the same frame without it, and only by its light.
TEST_F(LevelChange, ABurningTorchLightsItsWall) {
    ASSERT_EQ(qzv_level(blocks[1].data(), 1), 1);
    int tile = 0;
    while (tile < MAP_TILES && !tile_is_open(g_level.tiles[tile])) tile++;
    ASSERT_LT(tile, MAP_TILES);
    const int tx = tile % MAP_SIZE, ty = tile / MAP_SIZE;

    gg_level lit = gg_make_game(gg_options{21, false}).levels[0];
    int slot = GG_OBJECTS - 1;
    while (slot > 1 && lit.objects[size_t(slot)].item != 0) slot--;
    gg_object torch;
    torch.item = 148;  // a lit light source
    torch.x = 3;
    torch.y = 7;  // the tile's far edge, ahead of the camera
    torch.z = uint8_t(lit.tiles[size_t(tile)].height * 8);
    gg_level_put_object(lit, tx, ty, slot, torch);
    gg_bytes b = gg_level_host_block(lit);
    std::vector<uint8_t> with_torch(b.begin(), b.end());

    auto frame = [&](const std::vector<uint8_t>& block) {
        EXPECT_EQ(qzv_level(block.data(), 1), 1);
        float x = float(tx) + 0.5f, z = float(ty) + 0.5f;
        qzv_camera(x, level_floor_y(&g_level, x, z) + 0.75f, z, 0.3f, 0.0f);
        qzv_light(0);
        qzv_want_shot();
        std::vector<uint8_t> px(size_t(W) * H * 4);
        EXPECT_EQ(qzv_frame(ui.data()), 1);
        EXPECT_EQ(qzv_readback(px.data()), 1);
        uint64_t sum = 0;
        for (size_t i = 0; i < px.size(); i += 4) sum += uint64_t(px[i]) + px[i + 1] + px[i + 2];
        return std::make_pair(sum, px);
    };
    auto dark = frame(blocks[1]);
    auto lit_frame = frame(with_torch);
    auto dark_again = frame(blocks[1]);
    EXPECT_GT(lit_frame.first, dark.first + dark.first / 10) << "the torch's light adds at least a tenth";
    // Taken away, its light goes (the bounced light settles over frames, so
    // not to the last pixel).
    EXPECT_LT(dark_again.first, dark.first + (lit_frame.first - dark.first) / 2) << "taken away, its light is gone";
    if (lit_frame.first <= dark.first + dark.first / 10) {
        keep_picture(dark.second, "torch-out.png");
        keep_picture(lit_frame.second, "torch-in.png");
    }
}
