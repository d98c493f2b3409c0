// Item kinds: the string block reader, objects.txt line by line, and the
// generator's item tables unpacked and read back, with names, descriptions
// and what fits where.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "gamegen_items.h"
#include "objdata.h"
#include "string_block.h"
#include "testutil.h"

using qztest::TempDir;

// ---- string blocks --------------------------------------------------------------------

TEST(StringBlock, Lines) {
    // Each case gives a block's text, the count expected after parsing and the index/text pairs to
    // check. By the cases, count is one past the highest index kept: indices 1 to 3 give 4, and a
    // lone index 5 gives 6.
    struct Case {
        const char* what;
        std::string text;
        int count;
        std::vector<std::pair<int, std::string>> want;
    };
    // Indices of 1024 and above are dropped, so 1023 gives a count of 1024 and a block holding
    // only 1024 or larger gives 0. Any other kept line leaves the count as it is.
    const Case cases[] = {
        {"one blank after the colon is dropped", "# c\r\n1: one\r\n2:two\r\n3:  three\r\n", 4,
         {{0, ""}, {1, "one"}, {2, "two"}, {3, " three"}}},
        {"escapes: a doubled backslash and \\n", "0: a\\\\b\\nc \\x \\\r\n1: \\\\n\r\n", 2, {{0, "a\\b\nc \\x \\"}, {1, "\\n"}}},
        {"a carriage return ends the text", "5: ab\rcd\r\n", 6, {{5, "ab"}}},
        {"no final line end", "1: one\r\n2: two", 3, {{2, "two"}}},
        {"lines that are not strings", "-1: x\r\nabc: y\r\n 7 : z\r\n\r\n  4: four\r\n", 5, {{4, "four"}}},
        {"a later line replaces an earlier", "1: first\r\n1: second\r\n", 2, {{1, "second"}}},
        {"an index of 2000000000 is passed over", "2000000000: x\r\n3: three\r\n", 4, {{3, "three"}}},
        {"only huge indices: an empty block", "99999999999999999999: x\r\n1024: y\r\n", 0, {}},
        {"the last index kept", "1023: last\r\n1024: over\r\n", 1024, {{1023, "last"}}},
        {"an empty file", "", 0, {}},
    };
    // Each case parses into a fresh block and frees it, so no text carries from one case to the
    // next.
    for (const Case& c : cases) {
        string_block b;
        // The parser takes an explicit length rather than a terminator, which is what lets the "no
        // final line end" case read its last line.
        string_block_parse(c.text.data(), c.text.size(), &b);
        EXPECT_EQ(b.count, c.count) << c.what;
        // Only the listed indices are checked; other indices below the count may hold anything.
        for (auto& [index, text] : c.want) EXPECT_EQ(std::string(string_block_get(&b, index)), text) << c.what;
        // Reading below zero or at the count yields an empty string rather than a null pointer.
        EXPECT_STREQ(string_block_get(&b, -1), "") << c.what;
        EXPECT_STREQ(string_block_get(&b, c.count), "") << c.what;
        string_block_free(&b);
        // Freeing resets the count, so a freed block reads as empty.
        EXPECT_EQ(b.count, 0);
    }
    // A text is kept to STRING_TEXT_MAX characters.
    std::string text = "0: " + std::string(5000, 'x') + "\r\n";
    // The line holds 5000 characters, well past the limit, so only the stored length is checked.
    string_block b;
    string_block_parse(text.data(), text.size(), &b);
    EXPECT_EQ(strlen(string_block_get(&b, 0)), size_t(STRING_TEXT_MAX));
    string_block_free(&b);
    // A null block also reads as an empty string.
    EXPECT_STREQ(string_block_get(nullptr, 0), "");
}

// The unpacking's escapes come back as the game's text, through both readers.
TEST(StringBlock, RoundTripThroughTheUnpacking) {
    arena_ensure();
    TempDir tmp;
    gg_game g = gg_make_game(gg_options{3, false});
    // The second text holds a real newline, a lone backslash, a backslash followed by n and a
    // doubled backslash. The unpacking must escape each of them and the reader must undo that
    // escaping exactly for the comparison below to hold.
    g.strings.push_back({1234, {"plain", "two\nlines \\ and \\n a back\\\\slash"}});
    ASSERT_TRUE(gg_write_files(tmp / "game", gg_game_files(g)));
    file_memory_root("");
    // A positive result shows that the unpacking wrote at least one file.
    ASSERT_GT(extract_missing((tmp / "data").c_str(), (tmp / "game").c_str()), 0);
    string_block b;
    // The block number appears in the file name as four digits.
    ASSERT_TRUE(string_block_read((tmp / "data/strings/block1234.txt").c_str(), &b));
    EXPECT_STREQ(string_block_get(&b, 1), "two\nlines \\ and \\n a back\\\\slash");
    string_block_free(&b);
    // A block whose file is absent makes the read fail.
    EXPECT_FALSE(string_block_read((tmp / "data/strings/block9999.txt").c_str(), &b));
}

// ---- objects.txt ------------------------------------------------------------------------

namespace {

// The names block is written only when names are given, so a caller can leave block 4 absent.
// Block 4 is the one that str_get(4, ...) reads below.
void write_tree(const TempDir& root, const std::string& objects, const std::string& names = "") {
    qztest::write_file(root / "objects/objects.txt", objects);
    if (!names.empty()) qztest::write_file(root / "strings/block0004.txt", names);
}

}  // namespace

// Each key of a line is read as a number with C prefixes, so 0x10 is 16 and 010 is 8. A byte field
// keeps its low 8 bits and the mass its low 16 bits: 300 gives 44, and 70000 gives 4464.
TEST(ObjData, ObjectsLines) {
    arena_ensure();
    TempDir root;
    // The mass key sits beyond the 399 characters that are kept of a line, so kind 20 keeps its
    // pick but not its mass.
    const std::string long_line = "obj 20 pick 1" + std::string(400, ' ') + " mass 7\r\n";
    write_tree(root,
               "# comment\r\n"
               "armour 33 slot 1 protection 3 durability 20\r\n"
               "weapon 3 slash 1 durability 40\r\n"
               "critter 70 hp 5 armour 1 2 3 4 a1 10 20 30 a3 7 8 9\r\n"
               "critter 71 hp 6 armour 1 2 a2 5 6 7\r\n"
               "obj 5 pick 1 kind 0 mass 0x10 value 010 height 300 look 1   # 01 02 03 04 05 06 07 08 c9 0a 0b  name\r\n"
               "obj 6 mass 70000 qtype 3 nonsense 12 owner 1   # 01 02\r\n"
               "container 130 capacity 20 accepts 513\r\n"
               "container 131 accepts -1 capacity 0\r\n"
               "food 176 nutrition -20\r\n"
               "launcher 24 ammo 16\r\n"
               "critter 80 hp 4 xp 1000 material 69 death 3 attack 5 defense 6 strength 7\r\n"
               "obj -3 mass 9\r\n"
               "obj 512 mass 9\r\n"
               "objectwithaverylongname 7 mass 9\r\n"
               "obj 8\r\n"
               "obj x mass 9\r\n" +
                   long_line + "obj 9 mass",
               "4: a_sword&swords\r\n");
    // The kind table and the loaded blocks are shared state, so they are cleared first; otherwise
    // an earlier test's load would show through.
    objdata_forget();
    // Stdout is captured to check the one summary line that the load prints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(objdata_load(root.str().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "objects: 5 kinds from objects.txt\n");

    // The durability key fills the field that matches the line's kind, so armour 33 gets no weapon
    // durability and weapon 3 gets no armour durability.
    const obj_kind_info* a = obj_info(33);
    EXPECT_EQ(a->slot, 1);
    EXPECT_EQ(a->protection, 3);
    EXPECT_EQ(a->armour_durability, 20);
    EXPECT_EQ(a->weapon_durability, 0);
    const obj_kind_info* w = obj_info(3);
    EXPECT_EQ(w->weapon_durability, 40);
    EXPECT_EQ(w->armour_durability, 0);
    EXPECT_EQ(w->weapon, 1);
    EXPECT_EQ(w->slash, 1);
    // A critter's armour takes four values. Each of a1 to a3 takes three values, stored as
    // bonus[value][attack]: a1 10 20 30 fills bonus[0..2][0] and a3 7 8 9 fills bonus[0..2][2].
    const obj_kind_info* c = obj_info(70);
    EXPECT_EQ(c->critter, 1);
    EXPECT_EQ(c->hp, 5);
    EXPECT_EQ(std::vector<int>(c->armour, c->armour + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(c->bonus[0][0], 10);
    EXPECT_EQ(c->bonus[1][0], 20);
    EXPECT_EQ(c->bonus[2][0], 30);
    EXPECT_EQ(c->bonus[0][2], 7);
    EXPECT_EQ(c->bonus[2][2], 9);
    // An armour with two values is not taken; the line goes on from its first.
    const obj_kind_info* c71 = obj_info(71);
    EXPECT_EQ(c71->armour[0], 0);
    EXPECT_EQ(c71->hp, 6);
    // A trailing comment's numbers are read as hex, and raw8 comes from its ninth number, so c9
    // gives 0xc9.
    const obj_kind_info* o5 = obj_info(5);
    EXPECT_EQ(o5->mass, 16) << "hexadecimal";
    EXPECT_EQ(o5->value, 8) << "octal";
    EXPECT_EQ(o5->height, 300 & 255) << "a byte keeps its low 8 bits";
    EXPECT_EQ(o5->raw8, 0xc9) << "the ninth number of the comment";
    EXPECT_EQ(o5->look, 1);
    const obj_kind_info* o6 = obj_info(6);
    EXPECT_EQ(o6->mass, 70000 & 0xFFFF);
    EXPECT_EQ(o6->qtype, 3);
    // The unknown key nonsense takes its value 12 with it, so the owner key after it is still
    // read.
    EXPECT_EQ(o6->owner, 1) << "an unknown key is passed over with its value";
    EXPECT_EQ(o6->raw8, 0) << "a comment of fewer than eleven numbers";
    EXPECT_EQ(obj_info(130)->container, 1);
    EXPECT_EQ(obj_info(130)->capacity, 20);
    EXPECT_EQ(obj_info(130)->accepts, 513);
    // An accepts of -1 is kept as written, the same value a kind gets by default.
    EXPECT_EQ(obj_info(131)->accepts, -1);
    EXPECT_EQ(obj_info(176)->nutrition, -20);
    EXPECT_EQ(obj_info(24)->ammo, 16);
    const obj_kind_info* c80 = obj_info(80);
    EXPECT_EQ(c80->xp, 1000);
    EXPECT_EQ(c80->material, 69);
    EXPECT_EQ(c80->death, 3);
    EXPECT_EQ(c80->attack, 5);
    EXPECT_EQ(c80->defense, 6);
    EXPECT_EQ(c80->strength, 7);
    EXPECT_EQ(obj_info(20)->pick, 1);
    EXPECT_EQ(obj_info(20)->mass, 0) << "the line is cut at 399 characters";
    // A key with no value before the end of the text leaves the field at 0.
    EXPECT_EQ(obj_info(9)->mass, 0);
    // This line's kind 7 gets no mass.
    EXPECT_EQ(obj_info(7)->mass, 0);
    // A kind that no line names keeps the defaults of slot OBJ_SLOT_NONE and accepts -1.
    EXPECT_EQ(obj_info(0)->slot, OBJ_SLOT_NONE) << "defaults";
    EXPECT_EQ(obj_info(0)->accepts, -1);
    // 545 & 511 is 33, so the very same entry comes back.
    EXPECT_EQ(obj_info(512 + 33), a) << "ids are taken & 511";
    // -1 & 511 is 511 in two's complement.
    EXPECT_EQ(obj_info(-1), obj_info(511));
    // str_get takes the block first and the index second; block 4, index 4 comes from the names
    // file written above.
    EXPECT_STREQ(str_get(4, 4), "a_sword&swords");
    // Block 11 has no file, so its texts read as empty.
    EXPECT_STREQ(str_get(11, 4), "");
    EXPECT_STREQ(str_get(-1, 4), "");
    EXPECT_STREQ(str_get(4, -1), "");
}

TEST(ObjData, MissingFilesAndLoadedBlocks) {
    arena_ensure();
    TempDir root;
    objdata_forget();
    testing::internal::CaptureStdout();
    // With no objects.txt the load fails but still prints its summary, with 0 kinds.
    EXPECT_FALSE(objdata_load(root.str().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "objects: 0 kinds from objects.txt\n");
    EXPECT_FALSE(objdata_load(nullptr));

    // A loaded block stays loaded: an edit shows after objdata_forget only.
    write_tree(root, "obj 1 mass 3\r\n", "1: first\r\n");
    // The capture keeps the two load summaries out of the test output; it is discarded below.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(objdata_load(root.str().c_str()));
    write_tree(root, "obj 1 mass 4\r\n", "1: second\r\n");
    EXPECT_TRUE(objdata_load(root.str().c_str()));
    testing::internal::GetCapturedStdout();
    // Block 4 was read on the first load and is not read again, so the edit to "second" does not
    // show.
    EXPECT_STREQ(str_get(4, 1), "first");
    // objects.txt is read on every load, so the new mass of 4 shows at once.
    EXPECT_EQ(obj_info(1)->mass, 4) << "the kind table is read again";
    // Forgetting drops both the loaded blocks and the kind table, so the text reads empty and the
    // mass returns to its default of 0.
    objdata_forget();
    EXPECT_STREQ(str_get(4, 1), "");
    EXPECT_EQ(obj_info(1)->mass, 0);
}

// ---- the generator's item tables, unpacked ------------------------------------------------

class ItemKinds : public ::testing::Test {
protected:
    // The game with its items is built, written and unpacked once for the whole suite into a
    // temporary directory that every test loads from.
    static void SetUpTestSuite() {
        arena_ensure();
        // The directory must outlive each test, so it lives behind a static pointer that
        // TearDownTestSuite deletes.
        tmp_ = new TempDir;
        gg_game g = gg_make_game(gg_options{3, false});
        gg_add_items(g);
        ASSERT_TRUE(gg_write_files(*tmp_ / "game", gg_game_files(g)));
        file_memory_root("");
        ASSERT_GT(extract_missing((*tmp_ / "data").c_str(), (*tmp_ / "game").c_str()), 0);
    }
    static void TearDownTestSuite() {
        // The tables are cleared so that no later suite sees these kinds.
        objdata_forget();
        delete tmp_;
    }
    // Each test starts from a fresh load. The result and the printed summary are kept so that
    // EveryRecordKind can check them.
    void SetUp() override {
        objdata_forget();
        testing::internal::CaptureStdout();
        loaded_ = objdata_load((*tmp_ / "data").c_str());
        log_ = testing::internal::GetCapturedStdout();
    }
    // The record starts zeroed. The casts keep item and link at 16 bits and quality, flags and
    // owner at 8 bits, so object(512 + 176) still carries 688 and the lookup applies & 511 itself.
    static obj_rec object(int item, int quality = 0, int flags = 0, int link = 0, int owner = 0) {
        obj_rec o = {};
        o.item = uint16_t(item);
        o.quality = uint8_t(quality);
        o.flags = uint8_t(flags);
        o.link = uint16_t(link);
        o.owner = uint8_t(owner);
        return o;
    }
    static TempDir* tmp_;
    bool loaded_ = false;
    std::string log_;
};
TempDir* ItemKinds::tmp_ = nullptr;

// Every record of the tables comes back in the kind table.
TEST_F(ItemKinds, EveryRecordKind) {
    ASSERT_TRUE(loaded_);
    EXPECT_EQ(log_, "objects: 512 kinds from objects.txt\n");
    // These are the tables the generator wrote, and each kind is checked field by field against
    // what objects.txt gave back.
    const gg_item_tables t = gg_item_sample();
    for (int k = 0; k < 512; k++) {
        const gg_item_kind& want = t.kinds[size_t(k)];
        const obj_kind_info* got = obj_info(k);
        SCOPED_TRACE("kind " + std::to_string(k));
        EXPECT_EQ(got->mass, want.mass);
        EXPECT_EQ(got->value, want.value);
        EXPECT_EQ(got->height, want.height);
        EXPECT_EQ(got->radius, want.radius);
        EXPECT_EQ(got->pick, want.pick);
        EXPECT_EQ(got->kind, want.kind);
        EXPECT_EQ(got->qclass, want.qclass);
        EXPECT_EQ(got->qtype, want.qtype);
        EXPECT_EQ(got->look, want.look);
        EXPECT_EQ(got->owner, want.owner);
        EXPECT_EQ(got->raw8, want.raw8);
    }
    // Kinds 0 to 15 are the weapons.
    for (int m = 0; m < 16; m++) {
        const gg_weapon& w = t.weapons[size_t(m)];
        const obj_kind_info* got = obj_info(m);
        EXPECT_EQ(got->weapon, 1);
        EXPECT_EQ((std::vector<int>{got->slash, got->bash, got->stab, got->skill, got->weapon_durability, got->power_min,
                                    got->rate, got->power_max}),
                  (std::vector<int>{w.slash, w.bash, w.stab, w.skill, w.durability, w.power_min, w.rate, w.power_max}))
            << m;
    }
    // Launchers are kinds 24 to 31. Their ammo is 16 plus the table's value when that value is at
    // most 2, and 0 otherwise: a table value of 1 gives ammo 17.
    for (int m = 0; m < 8; m++)
        EXPECT_EQ(obj_info(24 + m)->ammo, t.launcher_ammo[size_t(m)] <= 2 ? 16 + t.launcher_ammo[size_t(m)] : 0) << m;
    // Armour is kinds 32 to 63. One kind is left out of objects.txt and keeps the default slot and
    // a durability of 0.
    for (int m = 0; m < 32; m++) {
        const gg_armour& a = t.armour[size_t(m)];
        const obj_kind_info* got = obj_info(32 + m);
        if (32 + m == GG_ITEM_SKIPPED_ARMOUR) {
            EXPECT_EQ(got->slot, OBJ_SLOT_NONE);
            EXPECT_EQ(got->armour_durability, 0);
            continue;
        }
        EXPECT_EQ(got->slot, uint8_t(a.slot)) << m;
        EXPECT_EQ(got->protection, a.protection) << m;
        EXPECT_EQ(got->armour_durability, a.durability) << m;
    }
    // Critters are kinds 64 to 127, and a table entry with 0 hp gives no critter.
    for (int m = 0; m < 64; m++) {
        const gg_critter& c = t.critters[size_t(m)];
        const obj_kind_info* got = obj_info(64 + m);
        SCOPED_TRACE("critter " + std::to_string(64 + m));
        EXPECT_EQ(got->critter, c.hp ? 1 : 0);
        if (!c.hp) continue;
        EXPECT_EQ(got->hp, c.hp);
        EXPECT_EQ(std::vector<int>(got->armour, got->armour + 4), std::vector<int>(c.armour.begin(), c.armour.end()));
        EXPECT_EQ((std::vector<int>{got->attack, got->defense, got->strength, got->xp, got->material, got->death}),
                  (std::vector<int>{c.attack, c.defense, c.strength, c.xp, c.material, c.death}));
        // The table holds bonus[attack][value], while the kind table holds bonus[value][attack],
        // so the indices are swapped in the comparison.
        for (int a = 0; a < 3; a++)
            for (int v = 0; v < 3; v++) EXPECT_EQ(got->bonus[v][a], c.bonus[size_t(a)][size_t(v)]) << a << " " << v;
    }
    // Containers are kinds 128 to 143 and food is kinds 176 to 191.
    for (int m = 0; m < 16; m++) {
        const obj_kind_info* got = obj_info(128 + m);
        EXPECT_EQ(got->container, 1);
        EXPECT_EQ(got->capacity, t.containers[size_t(m)].capacity);
        EXPECT_EQ(got->accepts, t.containers[size_t(m)].accepts);
        EXPECT_EQ(obj_info(176 + m)->nutrition, t.food[size_t(m)]);
    }
}

TEST_F(ItemKinds, NameParts) {
    struct Case {
        int id;
        const char *prefix, *singular, *plural;
    };
    // Kind 201 has an empty name, and its parts fall back to "something" and "things". Kind 356
    // has no separate plural. The id 512 + 176 reads kind 176 after & 511.
    const Case cases[] = {
        {1, "a", "sword", "swords"},
        {2, "an", "axe", "axes"},
        {200, "", "bones", "bones"},
        {201, "", "something", "things"},
        {356, "a", "strange thing", "strange thing"},
        {512 + 176, "an", "apple", "apples"},
    };
    for (const Case& c : cases) {
        char prefix[OBJ_PREFIX_SIZE], singular[OBJ_NOUN_SIZE], plural[OBJ_NOUN_SIZE];
        name_parts(c.id, prefix, singular, plural);
        EXPECT_STREQ(prefix, c.prefix) << c.id;
        EXPECT_STREQ(singular, c.singular) << c.id;
        EXPECT_STREQ(plural, c.plural) << c.id;
    }
}

TEST_F(ItemKinds, NamesAndDescriptions) {
    const int Q = OBJ_QUANTITY_FLAG;
    struct Case {
        const char* what;
        obj_rec obj;
        const char *name, *noun, *look;
    };
    // A quantity needs both the flag and a link from 2 to 511; a link of 1 stays singular. The
    // name never shows quality, but the description puts the quality word in front and picks the
    // article from that word. For the helmet, 40 / 16 + 1 gives word 3 ("excellent") and 10 / 16 +
    // 1 gives word 1 ("broken"). An owner uses its low 5 bits (33 & 31 is 1), and only kinds with
    // the owner flag show one.
    const Case cases[] = {
        {"article from the prefix", object(1), "a sword", "sword", "You see a sword."},
        {"an", object(2), "an axe", "axe", "You see an axe."},
        {"no quality word", object(176), "an apple", "apple", "You see an apple."},
        {"a quantity", object(176, 0, Q, 3), "3 apples", "apples", "You see 3 apples."},
        {"a quantity of 1", object(176, 0, Q, 1), "an apple", "apple", "You see an apple."},
        {"a link beyond 511 is no quantity", object(176, 0, Q, 600), "an apple", "apple", "You see an apple."},
        {"the link without the flag", object(176, 0, 0, 3), "an apple", "apple", "You see an apple."},
        {"a quality word takes the article", object(203, 40), "a helmet", "helmet", "You see an excellent helmet."},
        {"quality / 16 + 1", object(203, 10), "a helmet", "helmet", "You see a broken helmet."},
        {"quality class 3: the last word", object(204, 1), "a goblet", "goblet", "You see an ornate goblet."},
        {"quality 0 is word 0", object(204, 0), "a goblet", "goblet", "You see a goblet."},
        {"quality type 13: no article", object(202), "an emerald", "emerald", "You see emerald."},
        {"quality type 13 with a word", object(202, 40), "an emerald", "emerald", "You see excellent emerald."},
        {"no prefix", object(200), "bones", "bones", "You see bones."},
        {"an empty name", object(201), "something", "something", "You see something."},
        {"owner", object(0, 0, 0, 0, 1), "a dagger", "dagger", "You see a dagger belonging to the guards."},
        {"owner 2", object(0, 0, 0, 0, 2), "a dagger", "dagger", "You see a dagger belonging to Lord Bors."},
        {"owner: its low 5 bits", object(0, 0, 0, 0, 33), "a dagger", "dagger", "You see a dagger belonging to the guards."},
        {"owner 28 is nobody", object(0, 0, 0, 0, 28), "a dagger", "dagger", "You see a dagger."},
        {"a kind without the owner flag", object(1, 0, 0, 0, 1), "a sword", "sword", "You see a sword."},
        {"kind 356", object(356), "a strange thing", "strange thing", "You see a strange thing humming quietly."},
        {"kind 357: flags and quality", object(357, 5, 2), "a plaque", "plaque", "A plaque (2) reads: Bors the Brave."},
        {"kind 358: flags and link", object(358, 5, Q | 1, 9), "9 gravestones", "gravestones",
         "Grave 1: here lies a forgotten name."},
        {"no look byte", object(400), "a fountain", "fountain", "You see a fountain."},
        {"no look byte, a quantity", object(400, 0, Q, 2), "2 fountains", "fountains", "You see 2 fountains."},
        {"ids are taken & 511", object(512 + 2), "an axe", "axe", "You see an axe."},
    };
    for (const Case& c : cases) {
        char buf[256];
        // The same buffer is reused for all three calls, and each call overwrites it completely.
        obj_name(&c.obj, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name) << c.what;
        obj_noun(&c.obj, buf, sizeof buf);
        EXPECT_STREQ(buf, c.noun) << c.what;
        obj_describe(&c.obj, buf, sizeof buf);
        EXPECT_STREQ(buf, c.look) << c.what;
    }
    // Cut to the buffer; nothing written for size 0.
    obj_rec sword = object(1);
    char small[8] = "xxxxxxx";
    obj_describe(&sword, small, sizeof small);
    EXPECT_STREQ(small, "You see");
    // Size 0 writes nothing, so the text from the previous call stays.
    obj_name(&sword, small, 0);
    EXPECT_STREQ(small, "You see");
}

TEST_F(ItemKinds, WallsAndFloors) {
    char buf[128];
    // Wall and floor descriptions use the generated text when it is present. An empty text or an
    // index out of range gives a fixed fallback sentence.
    wall_describe(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see wall text 0.");
    wall_describe(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see a wall.") << "an empty string";
    wall_describe(-5, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see a wall.");
    floor_describe(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see floor text 510.");
    floor_describe(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see the floor.");
    floor_describe(1000, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see the floor.");
    floor_describe(-1000, buf, sizeof buf);
    EXPECT_STREQ(buf, "You see the floor.");
}

TEST_F(ItemKinds, QuantityMassStacks) {
    const int Q = OBJ_QUANTITY_FLAG;
    // The quantity is the link only with the flag set and a link from 1 to 511; link 0, link 600
    // and a missing flag all count as 1.
    obj_rec five = object(176, 0, Q, 5), none = object(176, 0, Q, 0), far = object(176, 0, Q, 600), loose = object(176, 0, 0, 5);
    EXPECT_EQ(obj_quantity(&five), 5);
    EXPECT_EQ(obj_quantity(&none), 1);
    EXPECT_EQ(obj_quantity(&far), 1);
    EXPECT_EQ(obj_quantity(&loose), 1);
    // The mass of a stack is its quantity times the kind's mass.
    EXPECT_EQ(obj_mass(&five), 5 * obj_info(176)->mass);
    // By these cases, weapons, kind 200 and a kind without a plural do not stack, while food and
    // the ammunition kind 16 do.
    EXPECT_TRUE(obj_stacks(176));
    EXPECT_TRUE(obj_stacks(16));
    EXPECT_FALSE(obj_stacks(1)) << "a weapon";
    EXPECT_FALSE(obj_stacks(200)) << "kind 2";
    EXPECT_FALSE(obj_stacks(356)) << "no plural";
}

TEST_F(ItemKinds, Fits) {
    const int Q = OBJ_QUANTITY_FLAG;
    struct Case {
        const char* what;
        int container;
        obj_rec obj;
        int held;
        const char* reason;  // "" when it fits
    };
    // For the sack, a sword fits with 48 already held but not with 49. A container of capacity 0
    // is never too full, though it still refuses what cannot be picked up. The rune bag takes 232
    // through 255 and refuses 231. The quiver counts a stack's full mass, so two of kind 16 are
    // too heavy. The key ring takes its own id 260 and refuses 261.
    const Case cases[] = {
        {"a sack takes what can be picked up", 128, object(1), 0, ""},
        {"too full", 128, object(1), 49, "The sack is too full."},
        {"exactly full", 128, object(1), 48, ""},
        {"what cannot be picked up", 134, object(401), 0, "That item does not fit."},
        {"capacity 0 is never too full", 134, object(1), 100000, ""},
        {"rune bag: a rune", 129, object(232), 0, ""},
        {"rune bag: the last rune", 129, object(255), 0, ""},
        {"rune bag: not a rune", 129, object(231), 0, "You can only put runes in the rune bag."},
        {"quiver: bolts", 130, object(17), 0, ""},
        {"quiver: not ammunition", 130, object(19), 0, "That item does not fit."},
        {"quiver: a quantity too heavy", 130, object(16, 0, Q, 2), 0, "The quiver is too full."},
        {"map case", 131, object(319), 0, ""},
        {"map case: not a scroll", 131, object(320), 0, "That item does not fit."},
        {"food pouch: fruit", 132, object(176), 0, ""},
        {"food pouch: the odd ones", 132, object(293), 0, ""},
        {"food pouch: 146", 132, object(146), 0, ""},
        {"food pouch: not food", 132, object(192), 0, "That item does not fit."},
        {"key ring: its id", 133, object(260), 0, ""},
        {"key ring: another id", 133, object(261), 0, "That item does not fit."},
    };
    for (const Case& c : cases) {
        // The buffer starts non-empty so that a fit must clear it to "" rather than leave the old
        // text.
        char buf[128] = "old text";
        EXPECT_EQ(obj_fits(c.container, &c.obj, c.held, buf, sizeof buf), c.reason[0] == 0) << c.what;
        EXPECT_STREQ(buf, c.reason) << c.what;
    }
    obj_rec rune = object(1);
    // A null buffer of size 0 still gets the answer, with nothing written.
    EXPECT_FALSE(obj_fits(129, &rune, 0, nullptr, 0));
}
