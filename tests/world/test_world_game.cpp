// World building on the unpacked synthetic game: every level file the
// unpacking writes loads and equals the LEV.ARK block it came from, and a
// level builds with the unpacked textures, sprites and creature frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "level.h"
#include "lights.h"
#include "testutil.h"
#include "world.h"

namespace {

// The game made and unpacked into memory once per suite: the full-size game
// (nine levels of rooms, slopes, water, doors and creatures) or the minimal one.
template <bool FULL>
class UnpackedGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        arena_ensure();
        game_ = new gg_game(gg_make_game(FULL ? gg_options{7, true} : gg_options{3, false}));
        tmp_ = new qztest::TempDir;
        game_dir_ = new std::string(*tmp_ / "game");
        ASSERT_TRUE(gg_write_files(*game_dir_, gg_game_files(*game_)));
        data_ = new std::string(*tmp_ / "data");
        file_memory_root(data_->c_str());
        ASSERT_GT(extract_missing(data_->c_str(), game_dir_->c_str()), 0);
    }
    static void TearDownTestSuite() {
        file_memory_root("");
        delete data_;
        delete game_dir_;
        delete tmp_;
        delete game_;
    }
    void SetUp() override { mark = arena_mark(); }
    void TearDown() override { arena_reset(mark); }
    uint64_t mark = 0;
    static gg_game* game_;
    static qztest::TempDir* tmp_;
    static std::string *game_dir_, *data_;
};
template <bool FULL>
gg_game* UnpackedGame<FULL>::game_ = nullptr;
template <bool FULL>
qztest::TempDir* UnpackedGame<FULL>::tmp_ = nullptr;
template <bool FULL>
std::string* UnpackedGame<FULL>::game_dir_ = nullptr;
template <bool FULL>
std::string* UnpackedGame<FULL>::data_ = nullptr;

using FullGame = UnpackedGame<true>;
using SmallGame = UnpackedGame<false>;

}  // namespace

TEST_F(FullGame, LevelFilesEqualTheirBlocks) {
    ASSERT_EQ(game_->levels.size(), 9u);
    auto from_file = std::make_unique<level_rec>();
    auto from_block = std::make_unique<level_rec>();
    for (int n = 1; n <= 9; n++) {
        const gg_level& g = game_->levels[size_t(n - 1)];
        ASSERT_EQ(level_load(from_file.get(), data_->c_str(), n), 1) << "level " << n;
        EXPECT_EQ(from_file->level, n);
        for (int i = 0; i < LEVEL_WALLS; i++) EXPECT_EQ(from_file->walls[i], g.walls[size_t(i)]);
        for (int i = 0; i < LEVEL_FLOORS; i++) EXPECT_EQ(from_file->floors[i], g.floors[size_t(i)]);
        for (int i = 0; i < LEVEL_DOORS; i++) EXPECT_EQ(from_file->doors[i], g.doors[size_t(i)]);
        // The same LEV.ARK bytes laid over the record as the host's block.
        gg_bytes map = gg_level_map_block(g);
        memcpy(from_block.get(), from_file.get(), sizeof(level_rec));
        level_from_block(from_block.get(), map.data());
        EXPECT_EQ(0, memcmp(from_file.get(), from_block.get(), sizeof(level_rec))) << "level " << n;
    }
}

TEST_F(SmallGame, LevelBuildsWithTheUnpackedPictures) {
    auto lv = std::make_unique<level_rec>();
    auto m = std::make_unique<level_gpu>();
    ASSERT_EQ(level_load(lv.get(), data_->c_str(), 1), 1);
    gg_bytes host = gg_level_host_block(game_->levels[0]);
    level_from_block(lv.get(), host.data());
    light_rec lights[MAX_LIGHTS];
    int n = lights_load(data_->c_str(), lv.get(), lights, MAX_LIGHTS);
    EXPECT_EQ(n, 0);
    static int tiles[MAP_TILES][TILE_LIGHTS];
    lights_tiles(lv.get(), lights, n, tiles);
    level_relief = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(level_mesh(lv.get(), data_->c_str(), nullptr, 0, m.get()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    level_relief = 1;
    EXPECT_EQ(out.find("textures could not be read"), std::string::npos) << out;
    EXPECT_GT(m->nfaces, 0);
    EXPECT_EQ(m->nindices % 3, 0);
    for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
    // Wall texture 0's cell holds its picture (opaque), not the checker.
    EXPECT_EQ(m->atlas[3], 255);
    // Every creature kind on the level found frames when its pictures exist.
    for (int k = 0; k < CREATURE_KINDS; k++) {
        if (m->anim[k].present) {
            EXPECT_GT(m->anim[k].nframes, 0);
        }
    }
    int open = 0;
    for (int t = 0; t < MAP_TILES; t++) open += tile_is_open(lv->tiles[t]);
    EXPECT_GT(open, 0);
}
