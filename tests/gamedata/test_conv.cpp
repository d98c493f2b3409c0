// Conversation text files from CNV.ARK and the saved variables file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base.h"
#include "conv.h"
#include "gamegen.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

// Leaves the third and eighth header words zero; the expected texts show them as the code length
// and the import count (20 words give 0014, two imports give 0002). Code word i is 0x100 + i, so
// each word's position can be read off the text.
gg_conversation conversation(int code_words, std::vector<gg_import> imports, uint16_t block = 0x0E01) {
    gg_conversation c;
    c.present = true;
    c.header = {0x0828, 1, 0, 3, 4, block, 7, 0};
    c.imports = std::move(imports);
    for (int i = 0; i < code_words; i++) c.code.push_back(uint16_t(0x100 + i));
    return c;
}

void write_ark(const TempDir& game, const gg_bytes& ark) {
    qztest::write_file(game / "DATA/CNV.ARK", std::string(ark.begin(), ark.end()));
}

// Slots are named with three zero-padded digits (slot 7 is 007.txt); a file that was never written
// reads back as "".
std::string conv_file(const TempDir& root, int slot) {
    char name[64];
    snprintf(name, sizeof name, "conversations/%03d.txt", slot);
    return qztest::read_file(root / name);
}

}  // namespace

TEST(ConvExtract, WritesEachConversationAsText) {
    arena_ensure();
    TempDir root, game;
    std::vector<gg_conversation> slots(9);
    slots[1] = conversation(20, {{"var_mood", 5, 0, 0x010F, 0x0129}, {"fn_say", 17, 2, 0x0111, 0x0003}});
    slots[3] = conversation(3, {});
    slots[8] = conversation(0, {});
    write_ark(game, gg_cnv_encode(slots));
    // Only the three filled slots make files, and the count returned is the number of files made.
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 3);

    // Code words are printed sixteen to a line as four lowercase hex digits, so 20 words give one
    // full line and a line of four.
    EXPECT_EQ(conv_file(root, 1),
              "# conversation 1 from CNV.ARK, as the game's machine runs it (see src\\conv); edit freely\r\n"
              "header 0828 0001 0014 0003 0004 0e01 0007 0002\r\n"
              "import var_mood 5 0 010f 0129\r\n"
              "import fn_say 17 2 0111 0003\r\n"
              "code 20\r\n"
              "0100 0101 0102 0103 0104 0105 0106 0107 0108 0109 010a 010b 010c 010d 010e 010f\r\n"
              "0110 0111 0112 0113\r\n");
    // No imports: the code starts right after the header.
    EXPECT_EQ(conv_file(root, 3),
              "# conversation 3 from CNV.ARK, as the game's machine runs it (see src\\conv); edit freely\r\n"
              "header 0828 0001 0003 0003 0004 0e01 0007 0000\r\n"
              "code 3\r\n"
              "0100 0101 0102\r\n");
    // With no code words the text ends at the "code 0" line, with no word line after it.
    EXPECT_EQ(conv_file(root, 8).substr(conv_file(root, 8).size() - 8), "code 0\r\n");
    EXPECT_EQ(conv_file(root, 2), "") << "an empty slot makes no file";
}

TEST(ConvExtract, NeverOverwritesAnExistingFile) {
    arena_ensure();
    TempDir root, game;
    std::vector<gg_conversation> slots(8);
    slots[7] = conversation(4, {});
    slots[2] = conversation(4, {});
    write_ark(game, gg_cnv_encode(slots));
    qztest::write_file(root / "conversations/007.txt", "edited by hand");
    // Slot 7's existing file is kept and not counted; only slot 2 is made.
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 1);
    EXPECT_EQ(conv_file(root, 7), "edited by hand");
    // The second run finds both files already there, so it makes none.
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 0) << "nothing is made twice";
}

TEST(ConvExtract, DamagedArchives) {
    arena_ensure();
    TempDir root, game;
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 0) << "no CNV.ARK";
    write_ark(game, {7});
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 0) << "one byte";

    // Code that runs past the end is written as far as the file holds it;
    // an import record past the end ends the imports.
    std::vector<gg_conversation> slots(2);
    slots[1] = conversation(40, {{"var_a", 1, 0, 0x010F, 0}});
    gg_bytes ark = gg_cnv_encode(slots);
    // Cuts 60 bytes, which is 30 of slot 1's 40 code words, since slot 1 is the last data in the
    // archive; words 0100 to 0109 stay.
    ark.resize(ark.size() - 2 * 30);
    write_ark(game, ark);
    EXPECT_EQ(conv_extract(root.str().c_str(), game.str().c_str()), 1);
    std::string text = conv_file(root, 1);
    EXPECT_NE(text.find("code 40\r\n0100 "), std::string::npos);
    EXPECT_NE(text.find(" 0109\r\n"), std::string::npos) << "ten words remain";
    EXPECT_EQ(text.find("010a"), std::string::npos);

    TempDir root2;
    gg_bytes cut = gg_cnv_encode(slots);
    // Skips a 2-byte count, two 4-byte slot offsets and slot 1's 16-byte header to reach the word
    // that opens the first import.
    gg_set16(cut, 2 + 4 * 2 + 16, 60000);   // the import's name runs past the end
    write_ark(game, cut);
    // The conversation is still written with its code; only the import lines are dropped.
    EXPECT_EQ(conv_extract(root2.str().c_str(), game.str().c_str()), 1);
    text = conv_file(root2, 1);
    EXPECT_EQ(text.find("import"), std::string::npos);
    EXPECT_NE(text.find("code 40\r\n"), std::string::npos);

    // A slot table longer than the file, an offset past the end.
    gg_bytes bad = {200, 0, 0xFF, 0xFF, 0xFF, 0x7F, 10, 0, 0, 0};
    write_ark(game, bad);
    TempDir root3;
    // Neither the oversized table nor the bad offset yields a file.
    EXPECT_EQ(conv_extract(root3.str().c_str(), game.str().c_str()), 0);
}

// Names are written whole; what would end or split the line, and the
// backslash, as "\xx"; the machine's reader undoes it.
TEST(ConvText, NamesNeverSplitALine) {
    std::vector<gg_conversation> slots(1);
    // The length is given because the name holds a NUL byte, which a plain literal would stop at.
    const std::string name("a b\r\nc\0d\\e\x7f_#", 13);
    slots[0] = conversation(1, {{name, 1, 2, 0x0111, 0}});
    gg_bytes ark = gg_cnv_encode(slots);
    std::vector<char> out(4096);
    int64_t n = conv_text(ark.data(), ark.size(), 0, out.data(), out.size());
    ASSERT_GT(n, 0);
    std::string text(out.data(), size_t(n));
    // Space, CR, LF, NUL, backslash and 0x7f become a backslash and two lowercase hex digits; '_'
    // and '#' are written as they are.
    const std::string written = "a\\20b\\0d\\0ac\\00d\\5ce\\7f_#";
    // A zero last field is still written as four digits.
    EXPECT_NE(text.find("import " + written + " 1 2 0111 0000\r\n"), std::string::npos) << text;
    char back[64];
    // Unescaping "\00" gives a NUL, so the result ends there as a C string.
    conv_name_unescape(written.data(), written.data() + written.size(), back, sizeof back);
    EXPECT_EQ(std::string(back), "a b\r\nc") << "a NUL byte ends the name";
    // "\5c" and "\7f" are decoded, while "\zz" and the final "\4", which has one digit, are copied
    // as they are.
    const std::string rest = "d\\5ce\\7f_#\\zz\\4";
    conv_name_unescape(rest.data(), rest.data() + rest.size(), back, sizeof back);
    EXPECT_EQ(std::string(back), "d\\e\x7f_#\\zz\\4") << "a backslash without two hex digits stays";
    // The size counts the terminator, so a 3-byte buffer holds two characters.
    conv_name_unescape(rest.data(), rest.data() + rest.size(), back, 3);
    EXPECT_EQ(std::string(back), "d\\");
    // A 40-byte buffer cannot hold the comment line, so -1 marks the failure rather than a cut
    // text.
    EXPECT_EQ(conv_text(ark.data(), ark.size(), 0, out.data(), 40), -1) << "too small a buffer";
    EXPECT_EQ(conv_text(ark.data(), ark.size(), 1, out.data(), out.size()), 0) << "no such slot";
}

// Passes if no run crashes or reads outside the bytes it is given; what conv_text returns is not
// checked.
TEST(ConvExtract, TruncatedAndMutatedArchivesAreSafe) {
    std::vector<gg_conversation> slots(4);
    slots[1] = conversation(30, {{"var_x", 1, 0, 0x010F, 0}, {"fn_y", 2, 0, 0x0111, 0}});
    slots[3] = conversation(5, {});
    gg_bytes good = gg_cnv_encode(slots);
    std::vector<char> out(1 << 16);
    gg_rng rng(5);
    for (int i = 0; i < 400; i++) {
        gg_bytes m = good;
        if (i < 100) {
            // The first 100 runs cut the archive to a random length, which can be zero.
            m.resize(size_t(rng.range(0, int(good.size()))));
        } else {
            // The other 300 runs overwrite one to five random bytes at random places.
            for (int c = rng.range(1, 6); c > 0; c--) m[size_t(rng.range(0, int(m.size()) - 1))] = uint8_t(rng.next());
        }
        // Asks the vector to drop spare capacity so its data ends where the allocation does, which
        // lets a memory checker see a read past the end.
        m.shrink_to_fit();
        for (int s = 0; s < 4; s++) conv_text(m.data(), m.size(), s, out.data(), out.size());
    }
}

// ---- saved variables ----------------------------------------------------------------

TEST(ConvSaved, SaveAndLoadRoundTrip) {
    arena_ensure();
    TempDir root;
    conv_forget();
    g_glob[0][0] = -5;
    g_glob_n[0] = 1;
    // Slot 511 uses every variable, and slot 9 holds both int16 extremes, so both bounds survive
    // the text round trip.
    for (int i = 0; i < CONV_VARS; i++) g_glob[511][i] = int16_t(i * 250 - 16000);
    g_glob_n[511] = CONV_VARS;
    g_glob[9][0] = 32767;
    g_glob[9][1] = -32768;
    g_glob_n[9] = 2;
    ASSERT_EQ(conv_save(root.str().c_str()), 1);
    std::string text = qztest::read_file(root / "conversations.txt");
    // rfind from position 0 tests that the text starts with this: slots come in rising order, and
    // only slots with values are listed.
    EXPECT_EQ(text.rfind("# what each conversation remembers: conversation, then its variables\r\nconv 0 -5\r\nconv 9 32767 -32768\r\n", 0), 0u);

    int16_t saved[CONV_SLOTS][CONV_VARS];
    int32_t saved_n[CONV_SLOTS];
    // Snapshots both whole tables so that the load must rebuild every slot exactly, including the
    // empty ones.
    memcpy(saved, g_glob, sizeof saved);
    memcpy(saved_n, g_glob_n, sizeof saved_n);
    conv_forget();
    EXPECT_EQ(conv_load(root.str().c_str()), 1);
    EXPECT_EQ(0, memcmp(saved, g_glob, sizeof saved));
    EXPECT_EQ(0, memcmp(saved_n, g_glob_n, sizeof saved_n));
    EXPECT_EQ(g_glob[0][0], -5);
}

TEST(ConvSaved, LoadSkipsWhatItCannotUse) {
    arena_ensure();
    TempDir root;
    std::string many = "conv 4";
    for (int i = 0; i < 130; i++) many += " " + std::to_string(i);
    qztest::write_file(root / "conversations.txt",
                       "# comment\r\n"
                       "conv 600 1 2 3\r\n"   // no such slot
                       "conv 3\r\n"           // a slot with no values
                       + many + "\r\n" +
                       "conv -1 5\r\n"
                       "something else 7\r\n"
                       "conv 2 10 -20 x 30\n"   // stops at what is not a number
                       "conv 1 7");             // no line end at the end of the file
    // A stale count must be replaced by the load, not kept.
    g_glob_n[3] = 5;
    EXPECT_EQ(conv_load(root.str().c_str()), 1);
    // "conv 3" with no values leaves slot 3 empty.
    EXPECT_EQ(g_glob_n[3], 0);
    // Of the 130 values on slot 4's line only the first 128 are kept.
    EXPECT_EQ(g_glob_n[4], 128);
    EXPECT_EQ(g_glob[4][127], 127);
    // Reading stops at "x", so 30 is dropped; a bare LF ends the line just as CRLF does.
    EXPECT_EQ(g_glob_n[2], 2);
    EXPECT_EQ(g_glob[2][1], -20);
    // The last line is read even without a line end.
    EXPECT_EQ(g_glob_n[1], 1);
    EXPECT_EQ(g_glob[1][0], 7);
    int others = 0;
    // The out-of-range, negative and unknown lines leave every slot from 5 upward empty.
    for (int s = 5; s < CONV_SLOTS; s++) others += g_glob_n[s];
    EXPECT_EQ(others, 0);

    TempDir empty;
    g_glob_n[1] = 3;
    // With no file the load returns 0 and still clears the tables.
    EXPECT_EQ(conv_load(empty.str().c_str()), 0);
    EXPECT_EQ(g_glob_n[1], 0) << "a load clears first";
}
