// The level record: the host's block, the text level file both ways, and
// the level queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "level.h"
#include "testutil.h"

namespace {

// A random host block with every bit in use (tile types kept to 0..9).
std::vector<uint8_t> random_block(uint32_t seed) {
    // The seeded generator makes each seed give the same block on every run, so a failing seed can
    // be rerun as is.
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(LV_BLOCK_SIZE);
    for (auto& x : b) x = uint8_t(rng());
    // Each tile's first byte keeps its high bits but gets a type from 0 to 9; level_from_block
    // turns higher types solid and logs a line, as the test further down checks.
    for (int i = 0; i < MAP_TILES; i++) b[4 * i] = uint8_t((b[4 * i] & 0xF0) | rng() % 10);
    return b;
}

// Little endian, low byte first: 0x1234 stores 0x34 then 0x12, the order the block's fields are
// read in.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A level text with all 4096 tiles open at step 0; `edit` changes lines.
std::string level_text(const std::function<void(std::vector<std::string>&)>& edit = {}) {
    // With four header lines first, tile (x, y) sits at index 4 + x + 64 * y, the index the edits
    // below use; walls lists only three numbers, so the rest read as 0.
    std::vector<std::string> lines = {"# a level", "walls 1 2 3", "floors 4 5 6 7 8 9 10 11 12 13", "doors 1 2 3 4 5 6"};
    for (int y = 0; y < MAP_SIZE; y++)
        for (int x = 0; x < MAP_SIZE; x++) lines.push_back("tile " + std::to_string(x) + " " + std::to_string(y) + " 1 0 0 0 0 0 0 0");
    // The edit sees the lines before they are joined, so it can replace, erase or append lines by
    // index.
    if (edit) edit(lines);
    std::string s;
    // CR LF endings, as in the unpacked files that level_load also reads.
    for (auto& l : lines) s += l + "\r\n";
    return s;
}

class LevelFile : public ::testing::Test {
protected:
    // Clears the saved-state folder so that one set by another test cannot supply the file in
    // place of this test's own.
    void SetUp() override { level_set_dir(nullptr); }
    void write(const std::string& text, int level = 1) {
        // Writes to levels/levelN.txt under the temp folder, the path level_load names in its log
        // lines.
        qztest::write_file(dir / ("levels/level" + std::to_string(level) + ".txt"), text);
    }
    // Returns level_load's 1 on success or 0 on failure, and leaves the result in lv.
    uint8_t load(int level = 1) { return level_load(&lv, dir.str().c_str(), level); }
    qztest::TempDir dir;
    level_rec lv;
};

}  // namespace

TEST(LevelBlock, FieldsComeFromTheirBits) {
    std::vector<uint8_t> b(LV_BLOCK_SIZE, 0);
    // Tile 5 + 64 * 7: type 8, height 13, unknown8 2, floor 11, nomagic, door; wall 45, first object 1000.
    size_t t = 4 * (5 + 64 * 7);
    // Tile word 0: type in bits 0-3, height 4-7, unknown8 8-9, floor 10-13, nomagic 14, door 15.
    put16(b, t, uint16_t(8 | 13 << 4 | 2 << 8 | 11 << 10 | 1 << 14 | 1 << 15));
    // Tile word 1: wall in bits 0-5, first_object in bits 6-15, so 1000 still fits in its 10 bits.
    put16(b, t + 2, uint16_t(45 | 1000 << 6));
    // Mobile object 3 and static object 700.
    auto header = [&](size_t at) {
        // Object word 0: item in bits 0-8 (0x1A5 is 421, below 512) and flags in bits 9-15.
        put16(b, at, uint16_t(0x1A5 | 0x55 << 9));
        // Object word 1: z in bits 0-6, heading 7-9, y 10-12, x 13-15.
        put16(b, at + 2, uint16_t(100 | 5 << 7 | 6 << 10 | 3 << 13));
        // The next 32 bits hold quality in 0-5, next in 6-15, owner in 16-21 and link in 22-31;
        // they are stored low byte first.
        uint32_t w2 = 33u | 777u << 6 | 41u << 16 | 999u << 22;
        for (int k = 0; k < 4; k++) b[at + 4 + k] = uint8_t(w2 >> (8 * k));
    };
    // Mobile objects take 27 bytes each from LV_BLOCK_OBJECTS; static objects start with number
    // 256 and take 8 bytes each, so object 700 is static record 444.
    size_t mob = LV_BLOCK_OBJECTS + 27 * 3, stat = LV_BLOCK_STATICS + 8 * (700 - 256);
    header(mob);
    header(stat);
    // Mobile bytes follow the 8-byte header; the distinct values show that their order is kept.
    for (int k = 0; k < OBJ_MOBILE_BYTES; k++) b[mob + 8 + k] = uint8_t(0xA0 + k);

    level_rec lv{};
    // level and walls are not in the block; 360 checks that level_from_block leaves them as they
    // were.
    lv.level = 4;
    lv.walls[0] = 77;
    level_from_block(&lv, b.data());
    const tile_rec& tr = lv.tiles[5 + 64 * 7];
    EXPECT_EQ(tr.type, 8);
    EXPECT_EQ(tr.height, 13);
    EXPECT_EQ(tr.unknown8, 2);
    EXPECT_EQ(tr.floor, 11);
    EXPECT_EQ(tr.nomagic, 1);
    EXPECT_EQ(tr.door, 1);
    EXPECT_EQ(tr.wall, 45);
    EXPECT_EQ(tr.first_object, 1000);
    for (int i : {3, 700}) {
        const obj_rec& o = lv.objects[i];
        EXPECT_EQ(o.item, 0x1A5);
        EXPECT_EQ(o.flags, 0x55);
        EXPECT_EQ(o.z, 100);
        EXPECT_EQ(o.heading, 5);
        EXPECT_EQ(o.y, 6);
        EXPECT_EQ(o.x, 3);
        EXPECT_EQ(o.quality, 33);
        EXPECT_EQ(o.next, 777);
        EXPECT_EQ(o.owner, 41);
        EXPECT_EQ(o.link, 999);
    }
    EXPECT_EQ(lv.objects[3].mobile[0], 0xA0);
    EXPECT_EQ(lv.objects[3].mobile[18], 0xA0 + 18);
    EXPECT_EQ(lv.level, 4);      // not the block's to change
    EXPECT_EQ(lv.walls[0], 77);

    obj_rec one;
    // Decoding a single object must give exactly the bytes the whole-block decode gave.
    level_obj_from_block(b.data(), 700, &one);
    EXPECT_EQ(0, memcmp(&one, &lv.objects[700], sizeof one));
    // 1024 is one past the last object; the result has item 0 although `one` still held object 700
    // before the call.
    level_obj_from_block(b.data(), 1024, &one);
    EXPECT_EQ(one.item, 0);
}

TEST(LevelBlock, StaticObjectsHaveNoMobileBytes) {
    auto b = random_block(7);
    level_rec lv{};
    // The 0xEE fill means zero mobile bytes on static objects show they were cleared, not just
    // left alone.
    memset(lv.objects, 0xEE, sizeof lv.objects);
    level_from_block(&lv, b.data());
    for (int i = LEVEL_MOBILES; i < LEVEL_OBJECTS; i++)
        for (int k = 0; k < OBJ_MOBILE_BYTES; k++) ASSERT_EQ(lv.objects[i].mobile[k], 0) << i;
}

TEST(LevelBlock, TypesAboveNineAreSolidAndLoggedOncePerLevel) {
    std::vector<uint8_t> b(LV_BLOCK_SIZE, 0);
    b[4 * 10] = 1;
    b[4 * 11] = 12;
    b[4 * 12] = 15;
    level_rec lv{};
    lv.level = 6;
    testing::internal::CaptureStdout();
    level_from_block(&lv, b.data());
    // The second call must log nothing more, since the expected output holds a single line.
    level_from_block(&lv, b.data());  // the frame applies it again
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lv.tiles[10].type, TILE_OPEN);
    EXPECT_EQ(lv.tiles[11].type, TILE_SOLID);
    EXPECT_EQ(lv.tiles[12].type, TILE_SOLID);
    // Tiles 11 and 12 (types 12 and 15) make the count 2; tile 10's type 1 does not.
    EXPECT_EQ(out, "level: level 6: 2 tiles of the host's block have a type above 9; they are solid\n");
}

TEST(LevelBlock, BlockToTextToRecordRoundTrip) {
    qztest::TempDir dir;
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto b = random_block(seed);
        level_rec a;
        // Zeroing the whole record also zeroes padding, so the whole-record memcmp below compares
        // only real fields.
        memset(&a, 0, sizeof a);
        a.level = int(seed);
        // The texture tables are not in the block, so values that differ by seed test that the
        // text file carries them.
        for (int i = 0; i < LEVEL_WALLS; i++) a.walls[i] = uint16_t(i * 4 + seed);
        for (int i = 0; i < LEVEL_FLOORS; i++) a.floors[i] = uint16_t(i * 5);
        for (int i = 0; i < LEVEL_DOORS; i++) a.doors[i] = uint8_t(i + 1);
        level_from_block(&a, b.data());
        ASSERT_EQ(level_save(&a, dir.str().c_str()), 1);
        // Pointing the saved-state folder at the saved file while the data folder does not exist
        // shows the load came from the saved copy.
        level_set_dir(dir.str().c_str());
        level_rec c;
        ASSERT_EQ(level_load(&c, "/nonexistent", int(seed)), 1);
        // Reset so that later loads in this loop and in other tests use only their own folder.
        level_set_dir(nullptr);
        EXPECT_EQ(0, memcmp(&a, &c, sizeof a)) << "seed " << seed;
    }
}

// A level file in the form the unpacking writes from a LEV.ARK map block
// (header comments, CR LF, "%u" fields, the undecoded rest and overlay).
static std::string unpacked_level_text(const std::vector<uint8_t>& map_block, int n) {
    std::string t;
    char line[512];
    auto add = [&](const char* fmt, auto... args) {
        snprintf(line, sizeof line, fmt, args...);
        t += line;
    };
    add("# Velmar Grimhollow level %d (LEV.ARK blocks %d, %d, %d), written by tarnel\r\n", n, n - 1, n + 8, n + 17);
    t += "# Edit freely: the engine reads this file. Delete it to have it extracted again from game\\DATA\\LEV.ARK.\r\n";
    t += "walls";
    for (int i = 0; i < 48; i++) add(" %u", unsigned(i * 3));
    t += "\r\nfloors";
    for (int i = 0; i < 10; i++) add(" %u", unsigned(i + 40));
    t += "\r\ndoors";
    for (int i = 0; i < 6; i++) add(" %u", unsigned(i * 2));
    t += "\r\n# tile x y type height floor wall door nomagic unknown8 first_object  (y 0 = south)\r\n";
    // Reads a little-endian 16-bit word, the same order put16 writes.
    auto w16 = [&](size_t at) { return unsigned(map_block[at] | map_block[at + 1] << 8); };
    for (int i = 0; i < 4096; i++) {
        unsigned a = w16(4 * i), b = w16(4 * i + 2);
        // Tile fields come from the same bits as in FieldsComeFromTheirBits, in the line's order
        // type height floor wall door nomagic unknown8 first_object; y is i >> 6, the row.
        add("tile %d %d %u %u %u %u %u %u %u %u\r\n", i & 63, i >> 6, a & 15, (a >> 4) & 15, (a >> 10) & 15, b & 63,
            a >> 15, (a >> 14) & 1, (a >> 8) & 3, b >> 6);
    }
    t += "# object index item flags z heading y x quality next owner link [19 more bytes for 0-255, hex]\r\n";
    for (int j = 0; j < 1024; j++) {
        // 16384 is 4096 tiles of 4 bytes, and 6912 is 256 mobiles of 27 bytes, so the 8-byte
        // statics start right after the mobiles.
        size_t o = j < 256 ? 16384 + 27 * j : 16384 + 6912 + 8 * (j - 256);
        // w2 holds quality and next and w3 holds owner and link, the two halves of the 32-bit
        // layout used above.
        unsigned w0 = w16(o), w1 = w16(o + 2), w2 = w16(o + 4), w3 = w16(o + 6);
        add("object %d %u %u %u %u %u %u %u %u %u %u", j, w0 & 511, w0 >> 9, w1 & 127, (w1 >> 7) & 7, (w1 >> 10) & 7,
            w1 >> 13, w2 & 63, w2 >> 6, w3 & 63, w3 >> 6);
        // Only objects below 256 carry the 19 extra bytes, as two hex digits each.
        if (j < 256) {
            t += " ";
            for (int k = 0; k < 19; k++) add("%02x", unsigned(map_block[o + 8 + k]));
        }
        t += "\r\n";
    }
    t += "# the rest of the level block (not decoded yet): offset, then bytes in hex\r\n";
    // 29440 is 16384 + 6912 + 768 * 8, the end of the statics; each line carries 32 bytes, and the
    // last of the 31752 bytes gives a shorter line of 8.
    for (size_t off = 29440; off < map_block.size(); off += 32) {
        add("rest %zu ", off);
        for (size_t k = off; k < off + 32 && k < map_block.size(); k++) add("%02x", unsigned(map_block[k]));
        t += "\r\n";
    }
    add("# LEV.ARK block %d (not decoded yet; 384 bytes when present)\r\noverlay 0 00ff\r\n", n + 8);
    return t;
}

TEST(LevelBlock, UnpackedLevelFileEqualsTheBlock) {
    qztest::TempDir dir;
    std::mt19937 rng(5);
    // Random bytes fill every field, including the rest that is only copied through.
    std::vector<uint8_t> map_block(31752);
    for (auto& x : map_block) x = uint8_t(rng());
    for (int i = 0; i < MAP_TILES; i++) map_block[4 * i] = uint8_t((map_block[4 * i] & 0xF0) | rng() % 10);
    qztest::write_file(dir / "levels/level4.txt", unpacked_level_text(map_block, 4));
    level_rec from_file, from_block;
    ASSERT_EQ(level_load(&from_file, dir.str().c_str(), 4), 1);
    // walls are i * 3, floors i + 40 and doors i * 2, so the last entries are 141, 49 and 10.
    EXPECT_EQ(from_file.walls[47], 141);
    EXPECT_EQ(from_file.floors[9], 49);
    EXPECT_EQ(from_file.doors[5], 10);
    // Copying first gives both records the level number and texture tables, which the block does
    // not set, so the memcmp compares only what the block decodes.
    memcpy(&from_block, &from_file, sizeof from_block);
    level_from_block(&from_block, map_block.data());
    EXPECT_EQ(0, memcmp(&from_file, &from_block, sizeof from_file));
}

TEST(LevelBlock, SavedFileFormat) {
    qztest::TempDir dir;
    level_rec a;
    memset(&a, 0, sizeof a);
    a.level = 3;
    a.objects[2].mobile[0] = 0xAB;
    // The subfolder does not exist yet; reading the file from it below shows level_save creates
    // it.
    ASSERT_EQ(level_save(&a, (dir.str() + "/sub").c_str()), 1);
    std::string text = qztest::read_file(dir / "sub/level3.txt");
    // rfind at position 0 checks that the text starts with this header.
    EXPECT_EQ(text.rfind("# Velmar Grimhollow level 3 as the player left it (tarnel)\r\nwalls 0 0", 0), 0u);
    EXPECT_NE(text.find("\r\ntile 63 63 0 0 0 0 0 0 0 0\r\n"), std::string::npos);
    // Object 2 is mobile, so its line ends with 19 hex bytes: ab then 18 zero pairs.
    EXPECT_NE(text.find("\r\nobject 2 0 0 0 0 0 0 0 0 0 0 ab000000000000000000000000000000000000\r\n"), std::string::npos);
    // Object 1023 is static and gets no hex field.
    EXPECT_NE(text.find("\r\nobject 1023 0 0 0 0 0 0 0 0 0 0\r\n"), std::string::npos);
}

TEST_F(LevelFile, ReadsTexturesTilesAndObjects) {
    write(level_text([](auto& l) {
        // The leading spaces are accepted; every field takes its largest value (height 15, wall
        // 63, unknown8 3).
        l[4 + 3 + 64 * 2] = "  tile 3 2 7 15 15 63 1 1 3 900";
        // 0a0B fills two bytes whatever the letter case; the rest of mobile stays 0.
        l.push_back("object 5 300 2 40 6 1 7 50 8 9 10 0a0B");
        l.push_back("object 300 1 2 3 4 5 6 7 8 9 10 ffff");
        // A rest line is accepted and does not cause the load to fail.
        l.push_back("rest 0 00ff");
    }));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(lv.level, 1);
    EXPECT_EQ(lv.walls[2], 3);
    EXPECT_EQ(lv.walls[3], 0);  // missing numbers read as 0
    EXPECT_EQ(lv.floors[9], 13);
    EXPECT_EQ(lv.doors[5], 6);
    const tile_rec& t = lv.tiles[3 + 64 * 2];
    EXPECT_EQ(t.type, 7);
    EXPECT_EQ(t.height, 15);
    EXPECT_EQ(t.floor, 15);
    EXPECT_EQ(t.wall, 63);
    EXPECT_EQ(t.door, 1);
    EXPECT_EQ(t.nomagic, 1);
    EXPECT_EQ(t.unknown8, 3);
    EXPECT_EQ(t.first_object, 900);
    const obj_rec& o = lv.objects[5];
    EXPECT_EQ(o.item, 300);
    EXPECT_EQ(o.x, 7);
    EXPECT_EQ(o.next, 8);
    EXPECT_EQ(o.owner, 9);
    EXPECT_EQ(o.link, 10);
    // Only the hex pairs present fill `mobile`; either case.
    EXPECT_EQ(o.mobile[0], 0x0A);
    EXPECT_EQ(o.mobile[1], 0x0B);
    EXPECT_EQ(o.mobile[2], 0);
    EXPECT_EQ(lv.objects[300].mobile[0], 0);  // static objects take no hex
    EXPECT_EQ(lv.objects[300].link, 10);
}

TEST_F(LevelFile, TileCountsAndRanges) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> edit;
        uint8_t ok;
        const char* message;  // the log line after the path, or null
    };
    const std::vector<Case> cases = {
        {"duplicate replaces a missing one", [](auto& l) { l[4 + 10] = l[4 + 9]; }, 1, nullptr},
        {"4095 tiles", [](auto& l) { l.erase(l.begin() + 4 + 100); }, 0, " has 4095 tiles, not 4096\n"},
        {"x 64 is skipped, not counted", [](auto& l) { l[4 + 7] = "tile 64 0 1 0 0 0 0 0 0 0"; }, 0,
         " has 4095 tiles, not 4096\n"},
        {"negative y is skipped", [](auto& l) { l[4 + 7] = "tile 7 -1 1 0 0 0 0 0 0 0"; }, 0, " has 4095 tiles, not 4096\n"},
        {"type 10 fails", [](auto& l) { l[4 + 7] = "tile 7 0 10 0 0 0 0 0 0 0"; }, 0, ": tile 7 0 has a value out of range\n"},
        {"height 16 fails", [](auto& l) { l[4 + 7] = "tile 7 0 1 16 0 0 0 0 0 0"; }, 0, ": tile 7 0 has a value out of range\n"},
        {"wall 64 fails", [](auto& l) { l[4 + 7] = "tile 7 0 1 0 0 64 0 0 0 0"; }, 0, ": tile 7 0 has a value out of range\n"},
        {"object 1024 and short lines are skipped",
         [](auto& l) {
             // An object number of 1024 and lines with too few fields are skipped without failing
             // the load.
             l.push_back("object 1024 1 1 1 1 1 1 1 1 1 1");
             l.push_back("object 4 1 1");
             l.push_back("tile 1 1 1");
         },
         1, nullptr},
        {"no final newline, NUL bytes inside", [](auto& l) { l.push_back(std::string("# x\0y", 5)); }, 1, nullptr},
    };
    for (const Case& c : cases) {
        write(level_text(c.edit));
        // Captured so that each case's log line can be compared exactly, path included.
        testing::internal::CaptureStdout();
        uint8_t ok = load();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << c.name;
        std::string path = dir.str() + "/levels/level1.txt";
        EXPECT_EQ(out, c.message ? "level: " + path + c.message : "") << c.name;
    }
    // The text has no object lines, so every item staying 0 shows object 1024 wrote into no slot.
    write(level_text([](auto& l) { l.push_back("object 1024 1 1 1 1 1 1 1 1 1 1"); }));
    ASSERT_EQ(load(), 1);
    for (const obj_rec& o : lv.objects) EXPECT_EQ(o.item, 0);
}

TEST_F(LevelFile, MissingFileAndSavedStateFolder) {
    testing::internal::CaptureStdout();
    // A missing file returns 0 and logs the path, yet lv.level is set to the level asked for.
    EXPECT_EQ(load(2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "level: cannot read " + dir.str() + "/levels/level2.txt\n");
    EXPECT_EQ(lv.level, 2);

    // The saved-state copy wins when present; else the data folder's file.
    qztest::TempDir saved;
    write(level_text());
    // The saved copy's walls starts with 99 and the data folder's with 1, so walls[0] shows which
    // file was read.
    qztest::write_file(saved / "level1.txt", level_text([](auto& l) { l[1] = "walls 99"; }));
    level_set_dir(saved.str().c_str());
    EXPECT_STREQ(level_dir(), saved.str().c_str());
    ASSERT_EQ(load(1), 1);
    EXPECT_EQ(lv.walls[0], 99);
    // An empty folder name turns off the saved-state folder just as null does.
    level_set_dir("");
    ASSERT_EQ(load(1), 1);
    EXPECT_EQ(lv.walls[0], 1);
    // A 700-character folder name is cut to 599 characters.
    std::string long_dir(700, 'a');
    level_set_dir(long_dir.c_str());
    EXPECT_EQ(strlen(level_dir()), 599u);
    level_set_dir(nullptr);
}

TEST(LevelQueries, FloorSolidCeilingAndCells) {
    level_rec lv;
    memset(&lv, 0, sizeof lv);
    auto set = [&](int x, int z, uint8_t type, uint8_t height) {
        lv.tiles[x + 64 * z].type = type;
        lv.tiles[x + 64 * z].height = height;
    };
    set(63, 0, TILE_OPEN, 3);
    set(10, 10, TILE_SLOPE_N, 2);
    set(11, 10, TILE_SLOPE_S, 2);
    set(12, 10, TILE_SLOPE_E, 2);
    set(13, 10, TILE_SLOPE_W, 2);
    set(20, 20, TILE_DIAG_SE, 0);
    set(21, 20, TILE_DIAG_SW, 0);
    set(22, 20, TILE_DIAG_NE, 0);
    set(23, 20, TILE_DIAG_NW, 0);
    set(30, 30, 12, 0);  // a type no table knows: rock

    // Floor height is height * 0.25: height 3 gives 0.75; points off the map or NaN, and solid
    // tiles, give 4.0, the ceiling.
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 63.999f, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 64.0f, 0.5f), 4.0f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, -0.001f, 0.5f), 4.0f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, NAN, 0.5f), 4.0f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 5.5f, 5.5f), 4.0f);  // solid
    // Slopes add a quarter step times the fraction across the tile: N uses fz (0.25), S uses 1 -
    // fz (0.75), E uses fx (0.75) and W uses 1 - fx (0.25).
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 10.5f, 10.25f), (2 + 0.25f) * 0.25f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 11.5f, 10.25f), (2 + 0.75f) * 0.25f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 12.75f, 10.5f), (2 + 0.75f) * 0.25f);
    EXPECT_FLOAT_EQ(level_floor_y(&lv, 13.75f, 10.5f), (2 + 0.25f) * 0.25f);
    EXPECT_FLOAT_EQ(level_ceil_y(), 4.0f);

    struct SolidCase {
        float x, z;
        uint8_t solid;
    };
    const SolidCase solid[] = {
        {20.25f, 20.75f, 1}, {20.75f, 20.25f, 0},  // type 2: fx < fz is rock
        {21.75f, 20.75f, 1}, {21.25f, 20.25f, 0},  // type 3: fx + fz > 1
        {22.25f, 20.25f, 1}, {22.75f, 20.75f, 0},  // type 4: fx + fz < 1
        {23.75f, 20.25f, 1}, {23.25f, 20.75f, 0},  // type 5: fx > fz
        {10.5f, 10.5f, 0},   {5.5f, 5.5f, 1},      {-1, 3, 1}, {3, 64, 1}, {30.5f, 30.5f, 1},
    };
    for (const auto& c : solid) EXPECT_EQ(level_solid_at(&lv, c.x, c.z), c.solid) << c.x << " " << c.z;

    struct RectCase {
        int texture;
        float rect[4];
    };
    // Textures 0-209 are 64-pixel cells, 16 to a row (17 is row 1, column 1); from 210 on,
    // 32-pixel cells start at y 896, 32 to a row, so 261 is row 1, column 19.
    const RectCase rects[] = {
        {0, {0, 0, 64, 64}},        {17, {64, 64, 64, 64}},   {209, {64, 832, 64, 64}},
        {210, {0, 896, 32, 32}},    {242, {0, 928, 32, 32}},  {261, {19 * 32, 928, 32, 32}},
    };
    for (const auto& c : rects) {
        float r[4];
        level_texture_rect(c.texture, r);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(r[i], c.rect[i]) << c.texture;
    }
}
