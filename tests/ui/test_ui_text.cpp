// The game's bitmap fonts and text layout, with a synthetic .sys font.
#include "ui_fixtures.h"

using namespace uitest;

namespace {

class BitmapText : public Fresh {
protected:
    qztest::TempDir data;
    void start_with(const std::string& font, int w = 640, int h = 400) {
        write_fonts(data, font);
        ASSERT_EQ(ui_start(data.str().c_str(), w, h), 1);
        ASSERT_EQ(ui_overlay()->scale, 1);
    }
    static bool inked(int x, int y) { return overlay_px(x, y)[3] != 0; }
};

TEST_F(BitmapText, WidthsAndHeight) {
    start_with(sys_font());
    struct row {
        const char* text;
        int width;
    };
    const row rows[] = {
        {"", 0},
        {"A", 5},
        {"AI", 7},
        {" ", FONT_SPACE + 1},
        {"\xC8", FONT_SPACE + 1},  // beyond the character count: a space
        {"A A", 5 + 3 + 5},
        {"!", 1},  // width 0 in the font: advances by 1
    };
    for (const row& r : rows) EXPECT_EQ(ui_text_width(UI_FONT_NORMAL, r.text), r.width) << r.text;
    EXPECT_EQ(ui_font_height(UI_FONT_NORMAL), FONT_H);
    int w = 0, h = 0, rb = 0;
    EXPECT_NE(ui_glyph(UI_FONT_NORMAL, 'A', &w, &h, &rb), nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, FONT_H);
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(ui_glyph(UI_FONT_NORMAL, ' ', &w, &h, &rb), nullptr);
    EXPECT_EQ(w, FONT_SPACE);
    EXPECT_EQ(ui_glyph(UI_FONT_NORMAL, 200, &w, &h, &rb), nullptr);
}

TEST_F(BitmapText, NoFontAnywhereMeasuresOnePixelPerCharacter) {
    ASSERT_EQ(ui_start(data.str().c_str(), 320, 200), 1);
    EXPECT_EQ(ui_font_height(UI_FONT_SMALL), 6);
    EXPECT_EQ(ui_text_width(UI_FONT_SMALL, "abc"), 3);
    EXPECT_EQ(ui_text(UI_FONT_SMALL, "abc", 0, 0, 255, 255, 255), 3);
    EXPECT_FALSE(inked(0, 0));
}

// Glyph bitmaps that do not fit their records: the font is refused.
TEST_F(BitmapText, FontWhoseGlyphsDoNotFitIsRefused) {
    testing::internal::CaptureStdout();
    start_with(sys_font(FONT_H, 2, FONT_H));  // 5 rows of 2 bytes in 5-byte records
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("do not fit"), std::string::npos) << log;
    EXPECT_EQ(ui_font_height(UI_FONT_NORMAL), 6);
    EXPECT_EQ(ui_text(UI_FONT_NORMAL, "A", 0, 0, 255, 255, 255), 1);
    EXPECT_FALSE(inked(0, 0));
    ui_sys_font f;
    EXPECT_EQ(ui_sys_font_parse((const uint8_t*)"short", 5, &f), 0);
    std::string no_rows = sys_font(0, 1, 5);  // callers would read 6 rows of it
    EXPECT_EQ(ui_sys_font_parse((const uint8_t*)no_rows.data(), no_rows.size(), &f), 0);
    std::string good = sys_font();
    ASSERT_EQ(ui_sys_font_parse((const uint8_t*)good.data(), good.size(), &f), 1);
    EXPECT_EQ(f.count, FONT_COUNT);
}

// The data tree's font files are held to the game font's limit: one many
// times larger than a font can be is refused unread, with a line naming
// it (the font's own bytes at its start would otherwise be used).
TEST_F(BitmapText, FontLargerThanAFontCanBeIsRefused) {
    write_fonts(data, sys_font());
    std::string big = data / "ui/fonts/font5x6p.sys";
    std::filesystem::resize_file(big, 2u << 20);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ui_start(data.str().c_str(), 320, 200), 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("font5x6p.sys is 2097152 bytes, more than the 1048576 such a file may have"), std::string::npos)
        << log;
    EXPECT_EQ(ui_font_height(UI_FONT_NORMAL), 6) << "no font: one pixel a character";
    EXPECT_EQ(ui_text_width(UI_FONT_NORMAL, "abc"), 3);
}

TEST_F(BitmapText, GameFontIsCopiedIntoTheDataTree) {
    qztest::TempDir root;
    std::string game = root / "game", dat = root / "data";
    qztest::write_file(game + "/data/font5x6p.sys", sys_font());
    std::filesystem::create_directories(dat);
    ASSERT_EQ(ui_start(dat.c_str(), 320, 200), 1);  // found via data\..\game\data
    EXPECT_EQ(ui_text_width(UI_FONT_NORMAL, "A"), 5);
    EXPECT_TRUE(std::filesystem::exists(dat + "/ui/fonts/font5x6p.sys"));

    std::filesystem::remove_all(dat);
    std::filesystem::create_directories(dat);
    std::string elsewhere = root / "elsewhere";
    std::filesystem::rename(game, elsewhere);
    ui_game_dir(elsewhere.c_str());  // found via the game folder
    ASSERT_EQ(ui_start(dat.c_str(), 320, 200), 1);
    EXPECT_EQ(ui_text_width(UI_FONT_NORMAL, "A"), 5);
}

TEST_F(BitmapText, ShadowOnlyForBrightInk) {
    start_with(sys_font());
    struct row {
        uint8_t r, g, b;
        bool shadow;
    };
    const row rows[] = {{255, 255, 255, true}, {40, 40, 40, false}, {100, 200, 100, true}, {100, 199, 100, false}};
    int y = 0;
    for (const row& c : rows) {
        EXPECT_EQ(ui_text(UI_FONT_NORMAL, "A", 10, y, c.r, c.g, c.b), 5);
        EXPECT_EQ(overlay_px(10, y)[0], c.r);
        EXPECT_EQ(overlay_px(13, y + 4)[3], 255);
        EXPECT_EQ(inked(14, y + 1), c.shadow) << int(c.r) << "," << int(c.g);
        if (c.shadow) {
            EXPECT_EQ(overlay_px(14, y + 1)[3], 200);
        }
        y += 10;
    }
    // A space never draws.
    EXPECT_EQ(ui_text(UI_FONT_NORMAL, " ", 100, 100, 255, 255, 255), 3);
    EXPECT_FALSE(inked(100, 100));
}

TEST_F(BitmapText, WrapBreaksAtSpacesAndCollapsesBlankLines) {
    start_with(sys_font());
    const int lh = FONT_H + 1;
    struct row {
        std::string text;
        int width;
        int lines;
    };
    const row rows[] = {
        {"", 100, 0},
        {"AAAA AAAA", 43, 1},
        {"AAAA AAAA AAAA", 45, 2},
        {"AAAAAAAAAAAA", 10, 1},  // a long word overflows on its own line
        {"a\n\nb", 100, 2},        // two line feeds: one break
        {"a\n", 100, 1},
        {std::string(600, 'A'), 10, 2},  // no space: cut at 510
    };
    for (const row& r : rows) EXPECT_EQ(ui_text_wrap(UI_FONT_NORMAL, r.text.c_str(), 0, 0, r.width, 1, 1, 1, 0), r.lines * lh) << r.text;
    // Drawn: the second line starts one line height down at the left edge.
    ui_text_wrap(UI_FONT_NORMAL, "AAAA AAAA AAAA", 5, 7, 45, 200, 200, 200, 1);
    EXPECT_TRUE(inked(5, 7));
    EXPECT_TRUE(inked(5, 7 + lh));
    EXPECT_FALSE(inked(5 + 46, 7));
}

TEST_F(BitmapText, JustifiedLinesSpreadTheirWords) {
    start_with(sys_font());
    ui_set_justify(1);
    // Line 1 "AA AA AA" is broken inside the paragraph: gap (40 - 30) / 2 = 5.
    ui_text_wrap(UI_FONT_NORMAL, "AA AA AA AA", 0, 0, 40, 200, 200, 200, 1);
    EXPECT_TRUE(inked(30, 0));
    EXPECT_FALSE(inked(26, 0)) << "left-aligned would put the third word here";
    // The last line stays left-aligned.
    EXPECT_TRUE(inked(0, FONT_H + 1));
    ui_clear();
    // A gap over three spaces is drawn left-aligned.
    ui_text_wrap(UI_FONT_NORMAL, "AA AA AAAAAAAAAAAA", 0, 20, 60, 200, 200, 200, 1);
    EXPECT_TRUE(inked(13, 20));
}

TEST_F(BitmapText, ClipBandSkipsLinesOutsideIt) {
    start_with(sys_font());
    ui_clip(0, 10);
    int h = ui_text_wrap(UI_FONT_NORMAL, "AAAA AAAA AAAA", 0, 0, 20, 200, 200, 200, 1);
    EXPECT_EQ(h, 3 * (FONT_H + 1));
    EXPECT_TRUE(inked(0, 0));
    EXPECT_FALSE(inked(0, 12)) << "third line lies below the band";
}

TEST(SmoothSizes, GameEmAtFullHd) {
    ui_shutdown();
    ASSERT_EQ(ui_start("", 1920, 1080), 1);
    EXPECT_EQ(ui_smooth_px(UI_FONT_SMALL), 16);
    EXPECT_EQ(ui_smooth_px(UI_FONT_NORMAL), 19);
    EXPECT_EQ(ui_smooth_px(UI_FONT_BIG), 24);
    ui_shutdown();
}

}  // namespace
