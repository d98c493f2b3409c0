// The atlases: where walls, floors, sprites, doors and creature frames land,
// the checker for missing textures, relief maps and pictures too large.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "disk_calls.h"
#include "level.h"
#include "png.h"
#include "testutil.h"
#include "world.h"

namespace {

using Pixel = std::function<void(int x, int y, uint8_t* rgba)>;

void write_png(const std::string& path, int w, int h, const Pixel& px) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px(x, y, &p[(size_t(y) * w + x) * 4]);
    ASSERT_TRUE(png_write(path.c_str(), p.data(), w, h, 4)) << path;
}

Pixel solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return [=](int, int, uint8_t* o) { o[0] = r, o[1] = g, o[2] = b, o[3] = a; };
}

class AtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena_ensure();
        mark = arena_mark();
        m = std::make_unique<level_gpu>();
        memset(&lv, 0, sizeof lv);
        lv.level = 1;
    }
    void TearDown() override {
        arena_reset(mark);
        file_stamp_settle(2);
    }
    std::string build() {
        testing::internal::CaptureStdout();
        level_atlases(&lv, dir.str().c_str(), m.get());
        return testing::internal::GetCapturedStdout();
    }
    const uint8_t* at(int x, int y) const { return m->atlas + (size_t(y) * ATLAS_W + x) * 4; }
    const uint8_t* nat(int x, int y) const { return m->natlas + (size_t(y) * NATLAS_W + x) * 4; }
    const uint8_t* snat(int x, int y) const { return m->snatlas + (size_t(y) * ATLAS_W + x) * 4; }
    uint8_t ao(int x, int y) const { return m->saoatlas[size_t(y) * ATLAS_W + x]; }
    void expect_rgba(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a, const char* what) {
        EXPECT_EQ(p[0], r) << what;
        EXPECT_EQ(p[1], g) << what;
        EXPECT_EQ(p[2], b) << what;
        EXPECT_EQ(p[3], a) << what;
    }
    // Puts creature item `id` on a chain at tile (x, 1).
    void creature_on_tile(int x, int object, int id) {
        lv.tiles[x + 64].first_object = uint16_t(object);
        lv.objects[object].item = uint16_t(id);
    }
    uint64_t mark = 0;
    qztest::TempDir dir;
    level_rec lv;
    std::unique_ptr<level_gpu> m;
};

}  // namespace

TEST_F(AtlasTest, NothingOnDiskGivesCheckersAndStartValues) {
    std::string out = build();
    EXPECT_EQ(out, "level: 262 textures could not be read (drawn magenta)\n");
    expect_rgba(at(0, 0), 40, 0, 40, 255, "wall 0 at (0, 0)");
    expect_rgba(at(8, 0), 255, 0, 255, 255, "wall 0 at (8, 0)");
    expect_rgba(at(64 + 8, 8), 40, 0, 40, 255, "wall 1 at (8, 8)");
    expect_rgba(at(19 * 32 + 31, 928 + 31), 40, 0, 40, 255, "floor 51's last texel");
    expect_rgba(at(0, 1024), 0, 0, 0, 0, "item cells start clear");
    expect_rgba(nat(100, 4000), 128, 128, 255, 255, "relief start");
    // Every relief texel, in the texture cells and between them, starts flat.
    std::vector<uint8_t> flat_row(size_t(NATLAS_W) * 4);
    for (size_t i = 0; i < flat_row.size(); i++) flat_row[i] = RELIEF_NEUTRAL[i % 4];
    int rows_off = 0;
    for (int y = 0; y < NATLAS_H; y++) rows_off += memcmp(nat(0, y), flat_row.data(), flat_row.size()) != 0;
    EXPECT_EQ(rows_off, 0);
    expect_rgba(snat(1000, 8000), 128, 128, 255, 255, "sprite relief start");
    EXPECT_EQ(ao(5, 5000), 255);
    EXPECT_EQ(m->nmaps, 0);
    // The drawn glow over item slot 463: bright in the middle, clear at the corners.
    EXPECT_GT(at(480 + 16, 1472 + 16)[0], 240);
    EXPECT_EQ(at(480 + 16, 1472 + 16)[3], 255);
    expect_rgba(at(480, 1472), 0, 0, 0, 0, "glow corner");
    for (int n = 0; n < ITEM_SLOTS; n++) EXPECT_EQ(m->item_w[n], 0);
    for (const anim_rec& a : m->anim) EXPECT_EQ(a.present, 0);
}

TEST_F(AtlasTest, TexturesAndReliefLandInTheirCells) {
    const std::string d = dir.str();
    write_png(d + "/textures/walls/005.png", 64, 64, [](int x, int y, uint8_t* o) { o[0] = uint8_t(4 * x), o[1] = uint8_t(4 * y), o[2] = 7, o[3] = 255; });
    write_png(d + "/textures/walls/007.png", 128, 128, [](int x, int y, uint8_t* o) { o[0] = uint8_t(x), o[1] = uint8_t(y), o[2] = 1, o[3] = 255; });
    write_png(d + "/textures/floors/003.png", 32, 32, [](int x, int y, uint8_t* o) { o[0] = uint8_t(8 * x), o[1] = uint8_t(8 * y), o[2] = 9, o[3] = 255; });
    write_png(d + "/textures/walls/011.png", 8192, 1, solid(1, 2, 3));  // too large to take
    write_png(d + "/relyst/walls/009_n.png", 16, 16, [](int x, int y, uint8_t* o) { o[0] = uint8_t(16 * x), o[1] = uint8_t(16 * y), o[2] = 200, o[3] = 77; });
    write_png(d + "/relyst/walls/009_o.png", 64, 64, solid(50, 0, 0));
    write_png(d + "/relyst/walls/010_p.png", 4, 4, solid(100, 0, 0));
    write_png(d + "/textures/floors_normal/000.png", 8, 8, solid(10, 20, 30, 40));
    std::string out = build();

    EXPECT_NE(out.find("level: " + d + "/textures/walls/011.png is 8192 x 1, larger than the 4096 x 4096 it may be; not used\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("level: 259 textures could not be read (drawn magenta)\n"), std::string::npos) << out;
    // The next build refuses it again without naming it again.
    arena_reset(mark);
    std::string again = build();
    EXPECT_EQ(again.find("larger than"), std::string::npos) << again;
    expect_rgba(at(5 * 64 + 10, 20), 40, 80, 7, 255, "wall 5");
    expect_rgba(at(7 * 64 + 10, 20), 20, 40, 1, 255, "wall 7 scaled by nearest texel");
    expect_rgba(at(3 * 32 + 5, 896 + 6), 40, 48, 9, 255, "floor 3");
    expect_rgba(at(11 * 64 + 8, 0), 255, 0, 255, 255, "wall 11 refused: checker");
    EXPECT_EQ(m->nmaps, 2);
    // Wall 9's normal map fills its 256 x 256 relief cell; occlusion then its own map.
    expect_rgba(nat(4 * 9 * 64 + 40, 100), 32, 96, 50, 77, "wall 9 relief");
    expect_rgba(nat(4 * 9 * 64 + 255, 255), 240, 240, 50, 77, "wall 9 relief corner");
    EXPECT_EQ(ao(9 * 64 + 63, 63), 50);
    EXPECT_EQ(ao(10 * 64, 0), 255);
    // Wall 10's height only: channel 3; floor 0 from the normal-map maker's folder.
    expect_rgba(nat(4 * 10 * 64 + 7, 9), 128, 128, 255, 100, "wall 10 height");
    expect_rgba(nat(0, 4 * 896), 10, 20, 255, 40, "floor 0 fallback normal map, occlusion full");
}

// Relief maps at the relief cell's own size are taken texel for texel, each
// into its channel only; a floor's maps likewise at its smaller cell.
TEST_F(AtlasTest, ReliefMapsAtCellSizeKeepTheirTexels) {
    const std::string d = dir.str();
    auto pattern = [](int k) { return [k](int x, int y, uint8_t* o) { o[0] = uint8_t(x * 7 + y * 3 + k), o[1] = uint8_t(y), o[2] = 1, o[3] = 255; }; };
    write_png(d + "/relyst/walls/017_n.png", 256, 256, pattern(0));
    write_png(d + "/relyst/walls/017_p.png", 256, 256, pattern(50));
    write_png(d + "/relyst/walls/017_o.png", 256, 256, pattern(90));
    write_png(d + "/relyst/floors/005_p.png", 128, 128, pattern(20));
    build();
    const int wx = 4 * 64 * (17 % 16), wy = 4 * 64 * (17 / 16);
    const int fx = 4 * 32 * 5, fy = 4 * 896;
    for (int y : {0, 1, 77, 255})
        for (int x : {0, 3, 130, 255}) {
            expect_rgba(nat(wx + x, wy + y), uint8_t(x * 7 + y * 3), uint8_t(y), uint8_t(x * 7 + y * 3 + 90),
                        uint8_t(x * 7 + y * 3 + 50), "wall 17 relief");
            if (x < 128 && y < 128)
                expect_rgba(nat(fx + x, fy + y), 128, 128, 255, uint8_t(x * 7 + y * 3 + 20), "floor 5 height only");
        }
    expect_rgba(nat(wx + 256, wy), 128, 128, 255, 255, "next cell untouched");
    expect_rgba(nat(fx + 128, fy), 128, 128, 255, 255, "next floor cell untouched");
}

TEST_F(AtlasTest, SpritesDoorsAndEffects) {
    const std::string d = dir.str();
    auto code = [](uint8_t k) { return [k](int x, int y, uint8_t* o) { o[0] = k, o[1] = uint8_t(x), o[2] = uint8_t(y), o[3] = 255; }; };
    write_png(d + "/sprites/objects/040.png", 20, 10, code(40));
    write_png(d + "/sprites/objects/041.png", 33, 20, code(41));
    write_png(d + "/sprites/objects/042.png", 8, 8, code(42));
    write_png(d + "/sprites/flat_objects/002.png", 16, 16, code(2));
    write_png(d + "/sprites/wall_objects/003.png", 32, 32, code(3));
    write_png(d + "/sprites/doors/001.png", 32, 64, [](int x, int y, uint8_t* o) {
        o[0] = 9, o[1] = uint8_t(x), o[2] = uint8_t(y), o[3] = (y >= 10 && x >= 4 && x <= 27) ? 200 : 100;
    });
    write_png(d + "/sprites/doors/002.png", 33, 64, code(2));
    write_png(d + "/sprites/doors/003.png", 8, 8, solid(1, 1, 1, 0));
    write_png(d + "/ui/animo/005.png", 16, 16, code(5));
    // Item 40's relief: normal and height of its size are used, occlusion of another size is not.
    write_png(d + "/relyst/sprites/objects/040_n.png", 20, 10, solid(11, 22, 33, 44));
    write_png(d + "/relyst/sprites/objects/040_p.png", 20, 10, solid(66, 0, 0));
    write_png(d + "/relyst/sprites/objects/040_o.png", 10, 10, solid(7, 0, 0));
    write_png(d + "/relyst/sprites/objects/042_n.png", 16, 16, solid(1, 2, 3));
    write_png(d + "/relyst/ui/animo/005_o.png", 16, 16, solid(99, 0, 0));
    std::string out = build();

    EXPECT_NE(out.find("objects/041.png is 33 x 20, larger than the 32 x 32 it may be"), std::string::npos) << out;
    EXPECT_EQ(m->item_w[40], 20);
    EXPECT_EQ(m->item_h[40], 10);
    expect_rgba(at(256 + 3, 1056 + 4), 40, 3, 4, 255, "item 40");
    EXPECT_EQ(m->item_w[41], 0);
    expect_rgba(at(288, 1056), 0, 0, 0, 0, "item 41 not placed");
    EXPECT_EQ(m->item_w[FLAT_OBJ_SLOT + 2], 16);
    expect_rgba(at(512 + 64 + 1, 1472 + 2), 2, 1, 2, 255, "flat object 2");
    EXPECT_EQ(m->item_h[WALL_OBJ_SLOT + 3], 32);
    expect_rgba(at(96 + 31, 1504 + 31), 3, 31, 31, 255, "wall object 3");
    expect_rgba(snat(256 + 19, 1056 + 9), 11, 22, 33, 66, "item 40 relief");
    EXPECT_EQ(ao(256 + 1, 1056 + 1), 255);
    expect_rgba(snat(320, 1056), 128, 128, 255, 255, "item 42: relief map of another size");
    EXPECT_EQ(ao(160 + 4, 1600 + 4), 99);

    EXPECT_EQ(m->door_w[1], 32);
    EXPECT_EQ(m->door_h[1], 64);
    EXPECT_EQ(m->door_top[1], 10);
    EXPECT_EQ(m->door_left[1], 4);
    EXPECT_EQ(m->door_right[1], 28);
    expect_rgba(at(32 + 31, 1536 + 63), 9, 31, 63, 100, "door 1");
    EXPECT_EQ(m->door_w[2], 0);
    EXPECT_EQ(m->door_top[3], 0);
    EXPECT_EQ(m->door_left[3], 0);
    EXPECT_EQ(m->door_right[3], 8);
    EXPECT_EQ(m->animo_w[5], 16);
    expect_rgba(at(160 + 2, 1600 + 3), 5, 2, 3, 255, "effect sprite 5");
}

// A picture whose first header is small and a second one large is not
// copied as the large one: the cells beside its own keep their texels.
TEST_F(AtlasTest, PictureWithTwoHeadersStaysOutOfItsNeighbours) {
    const std::string d = dir.str();
    const int big = 40;
    std::vector<uint8_t> px(size_t(big) * big * 4, 200);
    uint8_t* file = nullptr;
    uint64_t len = 0;
    ASSERT_TRUE(png_encode_mem(px.data(), big, big, 4, 6, nullptr, &file, &len));
    std::string bytes((const char*)file, len);
    free(file);
    // An 8 x 8 header in front of the file's own 40 x 40 one.
    std::string small = bytes.substr(8, 25);
    small[8 + 3] = 8, small[12 + 3] = 8;
    uint32_t crc = crc32_update(0, (const uint8_t*)small.data() + 4, 17);
    for (int k = 0; k < 4; k++) small[21 + k] = char(crc >> (24 - 8 * k));
    bytes.insert(8, small);
    qztest::write_file(d + "/sprites/objects/040.png", bytes);
    qztest::write_file(d + "/sprites/creatures/03/anim.txt", "page 0 frame 0 8 8 0 0\n");
    qztest::write_file(d + "/sprites/creatures/03/p0_000.png", bytes);
    creature_on_tile(1, 10, 64 + 3);
    build();

    EXPECT_EQ(m->item_w[40], 0);
    for (int y = 1056; y < 1056 + big; y++)
        for (int x = 256; x < 256 + big; x++) ASSERT_EQ(at(x, y)[3], 0) << "item cells, texel " << x << ", " << y;
    for (int y = CREATURE_Y; y < CREATURE_Y + big; y++)
        for (int x = 0; x < big; x++) ASSERT_EQ(at(x, y)[3], 0) << "creature frames, texel " << x << ", " << y;
}

TEST_F(AtlasTest, CreatureFramesFromBothPages) {
    const std::string d = dir.str();
    creature_on_tile(1, 10, 64 + 3);
    lv.objects[10].next = 11;
    lv.objects[11].item = 64 + 4;
    lv.objects[11].next = 11;  // a chain that loops ends all the same
    creature_on_tile(2, 12, 64 + 9);  // a kind without anim.txt
    // Kind 3 has page 0 only: its frames must come from the p0 pictures.
    qztest::write_file(d + "/sprites/creatures/03/anim.txt",
                       "# tarnel creature v2: 3\r\npage 0 slots 0 1\r\npage 0 frame 0 4 3 2 2\r\npage 0 frame 1 5 2 0 0\r\n");
    write_png(d + "/sprites/creatures/03/p0_000.png", 4, 3, solid(30, 0, 0));
    write_png(d + "/sprites/creatures/03/p0_001.png", 6, 3, solid(31, 0, 0));  // one larger: still copied
    qztest::write_file(d + "/sprites/creatures/04/anim.txt",
                       "page 0 slots 1 2 3 x 4\n"
                       "page 0 segment 2 5 6 7\n"
                       "page 0 frame 0 4 4 2 3\n"
                       "page 1 slots 9\n"
                       "page 1 segment 70 1\n"
                       "page 1 segment 1 8\n"
                       "page 1 frame 0 3 3 1 1\n"
                       "page 1 frame 1 3 3 1 1\n"
                       "page 0 frame 64 1 1 0 0\n"
                       "page 1 frame 2 300 3 1 1\n"
                       "page 1 frame 3 2 2\n");
    write_png(d + "/sprites/creatures/04/p0_000.png", 4, 4, solid(40, 0, 0));
    write_png(d + "/sprites/creatures/04/p1_000.png", 3, 3, solid(41, 0, 0));
    write_png(d + "/sprites/creatures/04/p1_001.png", 5, 5, solid(42, 0, 0));  // two larger: skipped
    std::string out = build();

    const anim_rec& a = m->anim[3];
    EXPECT_EQ(a.present, 1);
    EXPECT_EQ(a.first, 0);
    EXPECT_EQ(a.nframes, 2);
    EXPECT_EQ(a.base1, -1);
    EXPECT_EQ(a.slots1[0], 255);
    EXPECT_EQ(a.slots0[1], 1);
    EXPECT_EQ(a.hx[0], 2);
    EXPECT_EQ(a.ax[0], 0);
    EXPECT_EQ(a.ay[0], CREATURE_Y);
    EXPECT_EQ(a.ax[1], 5);
    EXPECT_EQ(at(0, CREATURE_Y)[0], 30);
    EXPECT_EQ(at(5 + 5, CREATURE_Y + 2)[0], 31);

    const anim_rec& b = m->anim[4];
    EXPECT_EQ(b.present, 1);
    EXPECT_EQ(b.first, 2);
    EXPECT_EQ(b.nframes, 3);
    EXPECT_EQ(b.base1, 1);
    EXPECT_EQ(b.slots0[2], 3);
    EXPECT_EQ(b.slots0[3], 0);  // reading stopped at "x"
    EXPECT_EQ(b.slots1[0], 9);
    EXPECT_EQ(b.slots1[1], 255);
    EXPECT_EQ(b.nseg0, 3);
    EXPECT_EQ(b.seg0[2][2], 7);
    EXPECT_EQ(b.nseg1, 2);
    EXPECT_EQ(b.seg1[1][0], 8);
    EXPECT_EQ(b.ax[0], 11);
    EXPECT_EQ(b.ax[1], 16);
    EXPECT_EQ(b.ax[2], 20);
    EXPECT_EQ(at(11, CREATURE_Y)[0], 40);
    EXPECT_EQ(at(16, CREATURE_Y)[0], 41);
    EXPECT_EQ(at(20, CREATURE_Y)[0], 0);
    EXPECT_NE(out.find("p1_001.png is 5 x 5, larger than the 4 x 4"), std::string::npos) << out;

    EXPECT_EQ(m->anim[9].present, 0);
    EXPECT_EQ(m->anim[9].first, 5);
    EXPECT_EQ(m->anim[5].present, 0);
}

TEST_F(AtlasTest, CreatureKindThatCannotFitGetsNoFrames) {
    const std::string d = dir.str();
    creature_on_tile(1, 10, 64 + 1);
    creature_on_tile(2, 11, 64 + 2);
    creature_on_tile(3, 12, 64 + 3);
    qztest::write_file(d + "/sprites/creatures/01/anim.txt", "page 0 frame 0 10 10 0 0\npage 0 frame 1 10 10 0 0\n");
    std::string big;
    for (int f = 0; f < 64; f++) big += "page 0 frame " + std::to_string(f) + " 255 255 0 0\n";
    for (int f = 0; f < 100; f++) big += "page 1 frame " + std::to_string(f) + " 255 255 0 0\n";
    qztest::write_file(d + "/sprites/creatures/02/anim.txt", big);
    qztest::write_file(d + "/sprites/creatures/03/anim.txt", "page 0 frame 0 10 10 0 0\n");
    build();
    EXPECT_EQ(m->anim[1].nframes, 2);
    EXPECT_EQ(m->anim[2].present, 0);
    EXPECT_EQ(m->anim[2].nframes, 0);
    EXPECT_EQ(m->anim[3].present, 1);
    EXPECT_EQ(m->anim[3].first, 2);
    EXPECT_EQ(m->anim[3].ax[0], 22);  // packs on from where kind 1 ended
    EXPECT_EQ(m->anim[3].ay[0], CREATURE_Y);
}

TEST_F(AtlasTest, GridFromTilesAndTerrain) {
    qztest::write_file(dir / "levels/terrain.txt", "floor 51 lava\nfloor 2 water\n");
    lv.floors[0] = 2;
    lv.floors[1] = 60;  // past the last floor: the terrain of floor 51
    lv.tiles[3].type = TILE_SLOPE_W;
    lv.tiles[3].height = 7;
    lv.tiles[4].type = TILE_OPEN;
    lv.tiles[4].floor = 11;
    lv.tiles[5].type = TILE_SOLID;
    build();
    EXPECT_EQ(m->grid[3][0], TILE_SLOPE_W);
    EXPECT_EQ(m->grid[3][1], 7);
    EXPECT_EQ(m->grid[3][2], TERRAIN_WATER);
    EXPECT_EQ(m->grid[4][2], TERRAIN_LAVA);
    EXPECT_EQ(m->grid[5][2], TERRAIN_NONE);
    EXPECT_EQ(m->grid[3][3], 0);
}

TEST_F(AtlasTest, SpriteNormalNeedsItsFolderAndSize) {
    // Only the two sprite atlases, at their start values.
    m->snatlas = (uint8_t*)arena_alloc(size_t(ATLAS_W) * ATLAS_H * 4);
    m->saoatlas = (uint8_t*)arena_alloc(size_t(ATLAS_W) * ATLAS_H);
    for (size_t i = 0; i < size_t(ATLAS_W) * ATLAS_H; i++) memcpy(m->snatlas + 4 * i, RELIEF_NEUTRAL, 4);
    memset(m->saoatlas, OCCLUSION_NEUTRAL, size_t(ATLAS_W) * ATLAS_H);
    const std::string d = dir.str();
    write_png(d + "/relyst/elsewhere/001_n.png", 4, 4, solid(1, 2, 3));
    write_png(d + "/relyst/sprites/objects/001_n.png", 4, 4, solid(1, 2, 3));
    write_png(d + "/relyst/sprites/objects/001_o.png", 4, 4, solid(9, 0, 0));
    write_png(d + "/relyst/sprites/creatures/02/p1_003_p.png", 2, 3, solid(77, 0, 0));
    sprite_normal(m.get(), (d + "\\elsewhere\\001.png").c_str(), 0, 1024, 4, 4);
    sprite_normal(m.get(), (d + "\\sprites\\x").c_str(), 0, 1024, 4, 4);
    sprite_normal(m.get(), (d + "\\sprites\\objects\\001.png").c_str(), 1022, 8190, 4, 4);  // off the atlas
    sprite_normal(m.get(), (d + "\\sprites\\objects\\001.png").c_str(), 8, 1024, 5, 4);     // another size
    expect_rgba(snat(0, 1024), 128, 128, 255, 255, "untouched");
    expect_rgba(snat(8, 1024), 128, 128, 255, 255, "maps of another size are not used");
    sprite_normal(m.get(), (d + "\\sprites\\objects\\001.png").c_str(), 8, 1024, 4, 4);
    expect_rgba(snat(8 + 3, 1024 + 3), 1, 2, 3, 255, "normal map, height untouched");
    EXPECT_EQ(ao(8 + 3, 1024 + 3), 9);
    EXPECT_EQ(ao(8 + 4, 1024), 255);
    sprite_normal(m.get(), (d + "\\sprites\\creatures\\02\\p1_003.png").c_str(), 100, 2000, 2, 3);
    expect_rgba(snat(101, 2002), 128, 128, 255, 77, "creature frame height");
}

// ---- what is kept from one build to the next ----------------------------------------

namespace {

struct atlas_copy {
    std::vector<uint8_t> bytes[ATLAS_KINDS];
};

atlas_copy copy_of(const level_gpu& g) {
    atlas_copy c;
    const uint8_t* src[ATLAS_KINDS] = {g.atlas, g.natlas, g.snatlas, g.saoatlas};
    const size_t len[ATLAS_KINDS] = {size_t(ATLAS_W) * ATLAS_H * 4, size_t(NATLAS_W) * NATLAS_H * 4,
                                     size_t(SNATLAS_W) * SNATLAS_H * 4, size_t(SNATLAS_W) * SNATLAS_H};
    for (int k = 0; k < ATLAS_KINDS; k++) c.bytes[k].assign(src[k], src[k] + len[k]);
    return c;
}

// The first row where two copies of an atlas differ, -1 when none.
int first_row_apart(const atlas_copy& a, const atlas_copy& b, int kind) {
    const size_t row = kind == ATLAS_RELIEF ? size_t(NATLAS_W) * 4 : kind == ATLAS_SPRITE_OCCLUSION ? ATLAS_W : ATLAS_W * 4;
    for (size_t i = 0; i < a.bytes[kind].size(); i += row)
        if (memcmp(&a.bytes[kind][i], &b.bytes[kind][i], row) != 0) return int(i / row);
    return -1;
}

const char* const KIND_NAME[ATLAS_KINDS] = {"colour", "relief", "sprite relief", "sprite occlusion"};

}  // namespace

// Two levels of one game: different creature kinds, shared textures and
// sprites. Level 1, then 2, then 1 again gives level 1's atlases byte for
// byte, and each change names only the creature band as changed.
TEST_F(AtlasTest, LevelChangeBackGivesTheFirstBuildsAtlases) {
    file_stamp_settle(0);  // files written a moment ago count as settled
    const std::string d = dir.str();
    write_png(d + "/textures/walls/000.png", 64, 64, solid(200, 10, 10));
    write_png(d + "/relyst/walls/000_n.png", 256, 256, solid(100, 150, 250));
    write_png(d + "/sprites/objects/002.png", 20, 10, solid(0, 200, 0));
    write_png(d + "/relyst/sprites/objects/002_n.png", 20, 10, solid(90, 91, 92));
    qztest::write_file(d + "/sprites/creatures/01/anim.txt", "page 0 frame 0 40 30 0 0\npage 0 frame 1 40 30 0 0\n");
    write_png(d + "/sprites/creatures/01/p0_000.png", 40, 30, solid(1, 2, 3));
    write_png(d + "/sprites/creatures/01/p0_001.png", 40, 30, solid(4, 5, 6));
    write_png(d + "/relyst/sprites/creatures/01/p0_000_o.png", 40, 30, solid(77, 0, 0));
    // Kind 2's frames fill many more rows than kind 1's.
    std::string big;
    for (int f = 0; f < 40; f++) big += "page 0 frame " + std::to_string(f) + " 200 100 0 0\n";
    qztest::write_file(d + "/sprites/creatures/02/anim.txt", big);
    for (int f = 0; f < 40; f++) {
        char name[64];
        snprintf(name, sizeof name, "/sprites/creatures/02/p0_%03d.png", f);
        write_png(d + name, 200, 100, solid(uint8_t(f), 9, 9));
    }
    level_rec one = lv, two = lv;
    one.tiles[65].first_object = 10;
    one.objects[10].item = 64 + 1;
    two.tiles[66].first_object = 11;
    two.objects[11].item = 64 + 2;

    lv = one;
    build();
    const atlas_copy first = copy_of(*m);
    const anim_rec first_kind = m->anim[1];
    lv = two;
    build();
    EXPECT_TRUE(m->anim[2].present);
    EXPECT_FALSE(m->anim[1].present);
    for (int k = 0; k < ATLAS_KINDS; k++) {
        const atlas_change& c = m->changes[k];
        if (k == ATLAS_RELIEF) {
            EXPECT_EQ(c.version, c.since) << "no wall or floor changed";
            EXPECT_GE(c.row_first, c.row_end);
        } else {
            EXPECT_NE(c.version, c.since) << KIND_NAME[k];
            EXPECT_EQ(c.row_first, CREATURE_Y) << KIND_NAME[k] << ": the creature band only";
        }
    }
    const atlas_copy second = copy_of(*m);
    lv = one;
    build();
    const atlas_copy again = copy_of(*m);
    for (int k = 0; k < ATLAS_KINDS; k++) {
        EXPECT_EQ(first_row_apart(first, again, k), -1) << KIND_NAME[k] << " atlas after 1, 2, 1";
        // What changed lies inside the rows the build named.
        int apart = first_row_apart(second, again, k);
        if (apart >= 0) {
            EXPECT_GE(apart, m->changes[k].row_first) << KIND_NAME[k];
            EXPECT_LT(apart, m->changes[k].row_end) << KIND_NAME[k];
        }
    }
    EXPECT_EQ(memcmp(&m->anim[1], &first_kind, sizeof first_kind), 0);
    EXPECT_FALSE(m->anim[2].present);
}

// The disk goes first and is asked at every build: a texture rewritten on
// disk, a relief map that appears, a sprite that goes away all show at the
// next build, and only their rows are named as changed.
TEST_F(AtlasTest, FilesChangedOnDiskShowAtTheNextBuild) {
    file_stamp_settle(0);
    const std::string d = dir.str();
    write_png(d + "/textures/walls/017.png", 64, 64, solid(10, 20, 30));
    write_png(d + "/sprites/objects/005.png", 16, 16, solid(0, 0, 250));
    build();
    const int wx = 64 * (17 % 16), wy = 64 * (17 / 16);
    expect_rgba(at(wx + 5, wy + 5), 10, 20, 30, 255, "wall 17 as first read");
    expect_rgba(nat(4 * wx + 9, 4 * wy + 9), 128, 128, 255, 255, "wall 17 without a normal map");
    const uint32_t colour_version = m->changes[ATLAS_COLOUR].version;

    // Nothing changed: nothing named.
    build();
    EXPECT_EQ(m->changes[ATLAS_COLOUR].version, colour_version);
    EXPECT_GE(m->changes[ATLAS_RELIEF].row_first, m->changes[ATLAS_RELIEF].row_end);

    write_png(d + "/textures/walls/017.png", 64, 64, solid(220, 20, 30));
    write_png(d + "/relyst/walls/017_n.png", 256, 256, solid(10, 240, 128));
    std::filesystem::remove(d + "/sprites/objects/005.png");
    build();
    expect_rgba(at(wx + 5, wy + 5), 220, 20, 30, 255, "wall 17 rewritten");
    expect_rgba(nat(4 * wx + 9, 4 * wy + 9), 10, 240, 255, 255, "wall 17's new normal map, full occlusion value");
    expect_rgba(at(5 * 32 + 3, ITEM_Y + 3), 0, 0, 0, 0, "item 5 gone");
    EXPECT_EQ(m->item_w[5], 0);
    EXPECT_EQ(m->nmaps, 1);
    const atlas_change& c = m->changes[ATLAS_COLOUR];
    EXPECT_EQ(c.since, colour_version);
    EXPECT_LE(c.row_first, wy);
    EXPECT_GE(c.row_end, ITEM_Y + 32);
    EXPECT_EQ(m->changes[ATLAS_RELIEF].row_first, 4 * wy);
    EXPECT_EQ(m->changes[ATLAS_RELIEF].row_end, 4 * (wy + 64));
}

// A creature kind placed at the last build is placed again from what was
// kept only while its files are unchanged: a frame rewritten, a relief map
// that appears and a changed anim.txt all show at the next build, as does
// a wall texture rewritten, whether the files lie on disk or in the
// in-memory store; over the store, a disk copy that appears and goes away
// again shows too.
TEST_F(AtlasTest, KeptCreaturesAndTexturesFollowTheirFiles) {
    file_stamp_settle(0);
    creature_on_tile(1, 10, 64 + 1);
    for (bool in_store : {false, true}) {
        SCOPED_TRACE(in_store ? "in the store" : "on disk");
        const std::string data = dir / (in_store ? "store" : "disk");
        if (in_store) file_memory_root(data.c_str());
        const std::string kind = data + "/sprites/creatures/01/";
        auto put_anim = [&](const std::string& text) {
            make_dirs_for((kind + "anim.txt").c_str());
            ASSERT_TRUE(file_write((kind + "anim.txt").c_str(), text.data(), text.size()));
        };
        auto build_level = [&] {
            file_scope scope;  // as the level build reads
            testing::internal::CaptureStdout();
            level_atlases(&lv, data.c_str(), m.get());
            testing::internal::GetCapturedStdout();
        };
        put_anim("page 0 frame 0 8 8 0 0\npage 0 frame 1 8 8 0 0\n");
        write_png(kind + "p0_000.png", 8, 8, solid(10, 0, 0));
        write_png(kind + "p0_001.png", 8, 8, solid(11, 0, 0));
        write_png(data + "/textures/walls/003.png", 64, 64, solid(30, 0, 0));
        build_level();
        ASSERT_EQ(m->anim[1].nframes, 2);
        const int x1 = m->anim[1].ax[1];
        EXPECT_EQ(at(0, CREATURE_Y)[0], 10);
        EXPECT_EQ(at(3 * 64 + 1, 1)[0], 30);
        build_level();
        EXPECT_EQ(at(0, CREATURE_Y)[0], 10) << "unchanged, placed again";
        EXPECT_EQ(at(x1, CREATURE_Y)[0], 11);

        write_png(kind + "p0_000.png", 8, 8, solid(20, 0, 0));
        write_png(data + "/relyst/sprites/creatures/01/p0_001_o.png", 8, 8, solid(77, 0, 0));
        write_png(data + "/textures/walls/003.png", 64, 64, solid(40, 0, 0));
        build_level();
        EXPECT_EQ(at(3 * 64 + 1, 1)[0], 40) << "wall 3 rewritten";
        EXPECT_EQ(at(0, CREATURE_Y)[0], 20) << "frame rewritten";
        EXPECT_EQ(ao(x1 + 2, CREATURE_Y + 2), 77) << "relief map that appeared";

        put_anim("page 0 frame 0 9 9 0 0\npage 0 frame 1 8 8 0 0\n");
        build_level();
        EXPECT_EQ(m->anim[1].w[0], 9) << "anim.txt changed";
        ASSERT_EQ(m->anim[1].ax[1], x1 + 1);
        EXPECT_EQ(at(x1 + 1, CREATURE_Y)[0], 11);
        EXPECT_EQ(ao(x1 + 1, CREATURE_Y + 2), 77) << "the relief moves with its frame";
        EXPECT_EQ(ao(x1, CREATURE_Y + 2), OCCLUSION_NEUTRAL) << "and is gone from where it was";
        EXPECT_EQ(at(x1, CREATURE_Y)[3], 0);

        if (in_store) {
            // A disk copy over the store's.
            file_memory_root("");
            write_png(kind + "p0_001.png", 8, 8, solid(90, 0, 0));
            file_memory_root(data.c_str());
            build_level();
            EXPECT_EQ(at(x1 + 1, CREATURE_Y)[0], 90) << "the disk goes first";
            EXPECT_EQ(at(0, CREATURE_Y)[0], 20) << "a frame the disk lacks: the store's";
            std::filesystem::remove_all(data);
            build_level();
            EXPECT_EQ(at(x1 + 1, CREATURE_Y)[0], 11) << "the store's again";
            EXPECT_EQ(at(0, CREATURE_Y)[0], 20);
            file_memory_root("");
        }
    }
}

// The palette's cycling colours rewrite texels of the top rows between
// builds; the next build starts from the pictures again.
TEST_F(AtlasTest, CycledTexelsAreCleanAgainAtTheNextBuild) {
    write_png(dir.str() + "/textures/walls/000.png", 64, 64, solid(60, 70, 80));
    build();
    const atlas_copy first = copy_of(*m);
    m->atlas[4 * 10] = 1;                                  // a wall texel
    m->atlas[4 * (size_t(ATLAS_CYCLE_ROWS - 1) * ATLAS_W + 20)] = 2;  // the colour strip
    build();
    EXPECT_EQ(first_row_apart(first, copy_of(*m), ATLAS_COLOUR), -1);
}

// Another data folder shares nothing with the last one; forgetting builds
// everything again from the same files.
TEST_F(AtlasTest, AnotherDataFolderOrForgettingBuildsAgain) {
    write_png(dir.str() + "/textures/floors/003.png", 32, 32, solid(1, 99, 1));
    const std::string other = dir.str() + "/other";
    write_png(other + "/textures/floors/003.png", 32, 32, solid(99, 1, 1));
    float rect[4];
    level_texture_rect(FLOOR_TEX_BASE + 3, rect);
    build();
    expect_rgba(at(int(rect[0]) + 1, int(rect[1]) + 1), 1, 99, 1, 255, "floor 3 of the first folder");
    testing::internal::CaptureStdout();
    level_atlases(&lv, other.c_str(), m.get());
    testing::internal::GetCapturedStdout();
    expect_rgba(at(int(rect[0]) + 1, int(rect[1]) + 1), 99, 1, 1, 255, "floor 3 of the other folder");
    EXPECT_EQ(m->changes[ATLAS_COLOUR].row_first, 0);
    EXPECT_EQ(m->changes[ATLAS_COLOUR].row_end, ATLAS_H);
    level_atlases_forget();
    build();
    expect_rgba(at(int(rect[0]) + 1, int(rect[1]) + 1), 1, 99, 1, 255, "floor 3 of the first folder again");
    EXPECT_EQ(m->changes[ATLAS_RELIEF].row_end, NATLAS_H) << "everything built again";
}

// The kept atlases over the data tree on disk (no store): after each change
// of a table, made between level builds, the next builds give what a build
// from scratch gives, byte for byte. Each change is followed by two builds
// before the atlases are compared, so that the folders' watches stand
// again by then; a change then made where a watch cannot see it (through a
// link) must still show.
TEST_F(AtlasTest, KeptAtlasesFollowEveryChangeOfTheTreeOnDisk) {
    file_stamp_settle(0);  // files written a moment ago count as settled
    namespace fs = std::filesystem;
    const std::string d = dir.str() + "/data", outside = dir.str() + "/outside";
    auto wall = [&](int n) {
        char name[32];
        snprintf(name, sizeof name, "/textures/walls/%03d.png", n);
        return d + name;
    };
    for (int n = 0; n < 4; n++) write_png(wall(n), 64, 64, solid(uint8_t(10 * n + 10), 20, 30));
    write_png(d + "/textures/floors/000.png", 32, 32, solid(5, 6, 7));
    write_png(d + "/relyst/walls/000_n.png", 256, 256, solid(100, 150, 250));
    write_png(d + "/sprites/objects/002.png", 20, 10, solid(0, 200, 0));
    qztest::write_file(d + "/sprites/creatures/01/anim.txt", "page 0 frame 0 8 8 0 0\n");
    write_png(d + "/sprites/creatures/01/p0_000.png", 8, 8, solid(1, 2, 3));
    write_png(outside + "/in.png", 64, 64, solid(77, 77, 77));
    write_png(outside + "/target.png", 64, 64, solid(1, 1, 1));
    write_png(outside + "/other name.png", 64, 64, solid(1, 1, 2));
    creature_on_tile(1, 10, 64 + 1);
    // Rewrites a picture in place with another of the same size, its times
    // put back as they were.
    auto rewrite_in_place = [](const std::string& path, const Pixel& px) {
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const std::string scratch = path + ".new";
        write_png(scratch, 64, 64, px);
        const std::string bytes = qztest::read_file(scratch);
        fs::remove(scratch);
        ASSERT_EQ(bytes.size(), size_t(before.st_size)) << "a picture of the same size";
        FILE* f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const struct {
        const char* what;
        std::function<void()> change, then;  // `then`: after two builds
    } rows[] = {
        {"a wall rewritten in place, its size and times kept", [&] { rewrite_in_place(wall(1), solid(200, 20, 30)); }, {}},
        {"a wall added", [&] { write_png(wall(5), 64, 64, solid(50, 60, 70)); }, {}},
        {"a wall removed", [&] { fs::remove(wall(5)); }, {}},
        {"a wall renamed out of the tree", [&] { fs::rename(wall(3), outside + "/out.png"); }, {}},
        {"a wall renamed into the tree", [&] { fs::rename(outside + "/in.png", wall(3)); }, {}},
        {"a folder added with a file in it", [&] { write_png(d + "/relyst/floors/000_n.png", 128, 128, solid(9, 200, 9)); }, {}},
        {"a folder replaced", [&] {
             fs::remove_all(d + "/sprites/objects");
             write_png(d + "/sprites/objects/002.png", 20, 10, solid(200, 0, 200));
         }, {}},
        {"a creature frame rewritten", [&] { write_png(d + "/sprites/creatures/01/p0_000.png", 8, 8, solid(4, 5, 6)); }, {}},
        {"a symbolic link put in, then its target rewritten",
         [&] { fs::create_symlink(outside + "/target.png", wall(6)); },
         [&] { rewrite_in_place(outside + "/target.png", solid(2, 200, 2)); }},
        {"the symbolic link taken out, a hard link put in, then the other name rewritten in place",
         [&] {
             fs::remove(wall(6));
             fs::create_hard_link(outside + "/other name.png", wall(7));
         },
         [&] { rewrite_in_place(outside + "/other name.png", solid(3, 3, 210)); }},
        {"the textures folder removed and made again", [&] {
             fs::remove_all(d + "/textures");
             write_png(wall(0), 64, 64, solid(123, 45, 67));
         }, {}},
    };
    auto build_in = [&] {
        testing::internal::CaptureStdout();
        level_atlases(&lv, d.c_str(), m.get());
        testing::internal::GetCapturedStdout();
    };
    build_in();
    build_in();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        build_in();
        build_in();
        if (r.then) {
            r.then();
            build_in();
        }
        const atlas_copy kept = copy_of(*m);
        level_atlases_forget();
        build_in();
        const atlas_copy fresh = copy_of(*m);
        for (int k = 0; k < ATLAS_KINDS; k++) EXPECT_EQ(first_row_apart(kept, fresh, k), -1) << KIND_NAME[k];
        build_in();
        build_in();
    }
}

// With the data tree on disk and nothing changed, the second build after
// the first watches each of the four folders the kept atlases read from
// (textures, relyst, sprites, ui) and asks no file one by one: a few
// status queries in all, whichever folder's watch had to be made first.
TEST_F(AtlasTest, ABuildWithNothingChangedAsksNoFileOneByOne) {
    const std::string d = dir.str();
    write_png(d + "/textures/walls/000.png", 64, 64, solid(200, 10, 10));
    write_png(d + "/relyst/walls/000_n.png", 256, 256, solid(100, 150, 250));
    write_png(d + "/sprites/objects/002.png", 20, 10, solid(0, 200, 0));
    write_png(d + "/ui/animo/000.png", 8, 8, solid(1, 2, 3));
    build();
    build();
    const long before = disk_calls_all();
    build();
    EXPECT_LE(disk_calls_all() - before, 16);
}
