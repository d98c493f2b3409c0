// The conversation, cutscene and map images: where pieces, text and the
// map's ink land at two output sizes, the blank map's checks and retries,
// and hostile host arguments. The viewer core is replaced by the stand-in
// of ui_hooks_standin.h.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base.h"
#include "png.h"
#include "qzconv_draw.h"
#include "qzview.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

constexpr int SW = 320;
constexpr int SH = 200;
// A screen pixel with this value is expected to let the background show through: the first test
// puts one inside a piece and expects BG in its output block.
constexpr uint32_t TRANSPARENT = 4;
constexpr uint32_t NIGHT = 0x000010;  // the test screen's own ground
constexpr uint32_t RED = 0xC01010;
constexpr uint32_t GREEN = 0x20B040;
constexpr uint32_t BLUE = 0x1030D0;
constexpr uint32_t PAPER = 0xD8C8A0;
constexpr uint32_t INK = 0x302010;  // the game's text colour
constexpr uint32_t STONE = 0x605040;
// Passed as the background alpha to every image call; BG is black with this alpha in the top byte.
constexpr uint32_t BG_ALPHA = 0x80;
// The pixel the tests expect on a piece's frame: black with alpha 0xE0.
constexpr uint32_t FRAME_DARK = 0xE0000000u;
const char* const BLANK_MAP = "DATA\\BLNKMAP.BYT";

// The image's pixel for R, G, B, A bytes.
constexpr uint32_t rgba(uint32_t rgb, uint32_t a = 255) {
    // Moves red to the low byte and blue to the third byte, so the bytes in memory read R, G, B, A
    // on a little-endian host. For example, RED 0xC01010 becomes 0xFF1010C0.
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | (a << 24);
}
// The expected pixel wherever nothing is drawn: RGB 0 with alpha BG_ALPHA, which is 0x80000000.
constexpr uint32_t BG = BG_ALPHA << 24;

std::string tmp_path(const std::string& name) {
    // Uses QZ_TEST_TMP when it is set and /tmp otherwise. Only GoldenMaps writes here, to leave a
    // PNG for inspection after a failed comparison.
    return std::string(getenv("QZ_TEST_TMP") ? getenv("QZ_TEST_TMP") : "/tmp") + "/" + name;
}

// Gives each test a fake screen and the last image the library returned, with its size. at(),
// block_is() and copy() all read img with W as the row stride, so every call that yields an image
// must also set W and H.
class ConvImage : public ::testing::Test {
protected:
    qztest::TempDir data;
    // Starts all NIGHT, so a source pixel that a test never filled can be recognised in the
    // output.
    std::vector<uint32_t> screen = std::vector<uint32_t>(size_t(SW) * SH, NIGHT);
    // Points at the image returned by qzv_conv, qzv_cutscene or qzv_conv_text's caller; the
    // fixture never frees it, and a repeated qzv_conv call at the same size returns the same
    // pointer.
    const uint32_t* img = nullptr;
    int W = 0, H = 0;

    void SetUp() override {
        // The arena is initialised only once per process; later tests find g_arena already set.
        if (!g_arena) arena_init(uitest::TEST_ARENA);
        reset_all();
    }
    void TearDown() override { reset_all(); }
    static void reset_all() {
        qzconv_reset();
        ui_shutdown();
        st_shutdown();
        ui_game_dir("");
        uihooks::reset();
    }
    // Writes without bounds checks, so callers keep the block inside the 320 x 200 screen.
    void fill(int x, int y, int w, int h, uint32_t c) {
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) screen[size_t(j) * SW + size_t(i)] = c;
    }
    void put(int x, int y, uint32_t c) { fill(x, y, 1, 1, c); }
    // Takes 64-bit coordinates so that callers such as index_at can form offsets like k * (8 + mx)
    // without int overflow. There is no bounds check against W and H.
    uint32_t at(int64_t x, int64_t y) const { return img[size_t(y) * size_t(W) + size_t(x)]; }
    // Every pixel of the block [x, x + w) x [y, y + h) is v.
    bool block_is(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t v) const {
        for (int64_t j = y; j < y + h; j++)
            for (int64_t i = x; i < x + w; i++)
                if (at(i, j) != v) return false;
        return true;
    }
    // Records ow and oh so that at() indexes the new image. An empty rects vector passes a count
    // of 0, for an image with background only.
    const uint32_t* conv(int ow, int oh, const std::vector<qzv_conv_rect>& rects, int k) {
        img = qzv_conv(screen.data(), SW, SH, ow, oh, rects.data(), int32_t(rects.size()), k, BG_ALPHA);
        W = ow;
        H = oh;
        return img;
    }
    // The interface of the stand-in core: the synthetic bitmap fonts.
    void interface_at(int w, int h) {
        // Without these fonts and set_ui, text and map drawing has no interface; NoInterfaceNoMap
        // expects the map call to return 0 in that case.
        uitest::write_fonts(data, uitest::sys_font());
        uihooks::set_ui(data.str(), w, h);
    }
    // A snapshot used to prove that a later call changed nothing, compared as whole vectors.
    std::vector<uint32_t> copy() const { return std::vector<uint32_t>(img, img + size_t(W) * size_t(H)); }
};

// ---- conversation pieces --------------------------------------------------------------

TEST_F(ConvImage, FramesAndScaledContentsAtTwoSizes) {
    // Each row gives an output size, a scale k and the frame width the test expects at that size:
    // 1 pixel at 640 x 400, 3 pixels at 1920 x 1080.
    struct row {
        int ow, oh, k, margin;
    };
    const row rows[] = {{640, 400, 1, 1}, {1920, 1080, 4, 3}};
    // The piece is 12 x 8 source pixels at (40, 50), drawn at output (100, 60).
    const int sx = 40, sy = 50, w = 12, h = 8, dx = 100, dy = 60;
    // Odd source columns are GREEN and even ones RED, so each output column shows which source
    // column it came from.
    for (int x = sx; x < sx + w; x++) fill(x, sy, 1, h, x % 2 ? GREEN : RED);
    // Column 5, row 3 of the piece, whose output block starts at (dx + 5k, dy + 3k).
    put(45, 53, TRANSPARENT);
    for (const row& r : rows) {
        SCOPED_TRACE(r.k);
        ASSERT_NE(conv(r.ow, r.oh, {{sx, sy, w, h, dx, dy}}, r.k), nullptr);
        const int k = r.k, u = r.margin;
        EXPECT_EQ(at(0, 0), BG);
        EXPECT_EQ(at(r.ow - 1, r.oh - 1), BG);
        // Across source row 52: background, frame, the piece enlarged, frame, background.
        const int y = dy + 2 * k;
        EXPECT_EQ(at(dx - u - 1, y), BG);
        EXPECT_TRUE(block_is(dx - u, y, u, 1, FRAME_DARK));
        // Output column dx + i comes from source column sx + i / k. For example, with k = 4 and i
        // = 5 it comes from column 41, which is odd, so the pixel is GREEN.
        for (int i = 0; i < k * w; i++) ASSERT_EQ(at(dx + i, y), rgba((sx + i / k) % 2 ? GREEN : RED)) << i;
        EXPECT_TRUE(block_is(dx + k * w, y, u, 1, FRAME_DARK));
        EXPECT_EQ(at(dx + k * w + u, y), BG);
        // Down a column: the frame above and below.
        EXPECT_EQ(at(dx + k, dy - u - 1), BG);
        EXPECT_TRUE(block_is(dx + k, dy - u, 1, u, FRAME_DARK));
        EXPECT_EQ(at(dx + k, dy), rgba(GREEN));
        EXPECT_TRUE(block_is(dx + k, dy + k * h, 1, u, FRAME_DARK));
        EXPECT_EQ(at(dx + k, dy + k * h + u), BG);
        // The transparent pixel leaves the background.
        EXPECT_TRUE(block_is(dx + 5 * k, dy + 3 * k, k, k, BG));
    }
}

TEST_F(ConvImage, APieceOverAnotherFrameKeepsItsContents) {
    fill(0, 0, 4, 4, RED);
    fill(10, 0, 4, 4, GREEN);
    // k = 2 with a 2-pixel frame expected at this 64 x 40 size.
    const int k = 2, u = 2;
    // B starts where A ends: B's frame falls on A's last column, A's on B's first.
    ASSERT_NE(conv(64, 40, {{0, 0, 4, 4, 10, 10}, {10, 0, 4, 4, 18, 10}}, k), nullptr);
    // A spans output columns 10..17 and B starts at 18. B's frame would cover 16..17, yet A's RED
    // stays there (row 12 is source row 1), while A's own frame left of it still shows at 8..9.
    EXPECT_TRUE(block_is(18 - u, 12, u, 1, rgba(RED)));
    EXPECT_TRUE(block_is(18, 12, u, 1, rgba(GREEN)));
    EXPECT_TRUE(block_is(10 - u, 12, u, 1, FRAME_DARK));
}

TEST_F(ConvImage, BackgroundAlphaAndANewSize) {
    // An alpha of 300 with no pieces: the whole image is background, and the alpha is expected to
    // be clamped to 255.
    img = qzv_conv(screen.data(), SW, SH, 8, 8, nullptr, 0, 1, 300);
    W = H = 8;
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(at(7, 7), 0xFF000000u) << "alpha above 255 counts as 255";
    // At the same size the same buffer comes back and is refilled with the new alpha 0, so a pixel
    // that was 0xFF000000 reads 0.
    const uint32_t* same = qzv_conv(screen.data(), SW, SH, 8, 8, nullptr, 0, 1, 0);
    EXPECT_EQ(same, img) << "the same size keeps the image";
    EXPECT_EQ(same[0], 0u);
    EXPECT_NE(qzv_conv(screen.data(), SW, SH, 9, 8, nullptr, 0, 1, 0), nullptr);
}

// ---- cutscene ---------------------------------------------------------------------------------

TEST_F(ConvImage, CutsceneShowsOnlyWhatDiffersFromTheMainScreen) {
    // The whole screen is STONE, so only the probes on row 20 differ from the solid STONE still
    // picture written below.
    fill(0, 0, SW, SH, STONE);
    struct probe {
        int x;
        uint32_t colour;
        bool shown_over_main;  // with the main screen's still picture
        bool shown_alone;      // without it
    };
    const probe probes[] = {
        {10, STONE, false, true},
        {11, STONE + 0x0A0000, false, true},  // 10 away from the still picture
        {12, STONE + 0x180000, true, true},   // 24 away
        {13, STONE - 0x000808, false, true},  // 16 away
        {14, 0, false, false},
        {15, TRANSPARENT, false, false},
        {16, RED, true, true},
    };
    for (const probe& p : probes) put(p.x, 20, p.colour);
    // A solid STONE 320 x 200 picture at ui/screens/MAIN.png; ui_start with the data folder loads
    // it, and ui_start with "" runs without it.
    ASSERT_TRUE(uitest::write_png(data / "ui/screens/MAIN.png", SW, SH, rgba(STONE)));
    struct row {
        int ow, oh, k;
        bool still;
    };
    // Two sizes with the still picture and one without it. Without it, every probe except 0 and
    // the transparent value shows; with it, only the probes far enough from STONE show.
    const row rows[] = {{640, 400, 2, true}, {1600, 1000, 5, true}, {640, 400, 2, false}};
    const int sx = 8, sy = 18, dx = 30, dy = 40;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "k " << r.k << (r.still ? " with" : " without") << " the still picture");
        ASSERT_EQ(ui_start(r.still ? data.str().c_str() : "", r.ow, r.oh), 1);
        // The cutscene piece is source (8, 18) with size 12 x 5, drawn at (30, 40) in the output.
        img = qzv_cutscene(screen.data(), SW, SH, r.ow, r.oh, sx, sy, 12, 5, dx, dy, r.k, BG_ALPHA);
        W = r.ow;
        H = r.oh;
        ASSERT_NE(img, nullptr);
        for (const probe& p : probes) {
            bool shown = r.still ? p.shown_over_main : p.shown_alone;
            // The block for source pixel (p.x, 20). For example, with x = 16 and k = 2 it starts
            // at (30 + 16, 40 + 4) = (46, 44).
            EXPECT_TRUE(block_is(dx + r.k * (p.x - sx), dy + r.k * (20 - sy), r.k, r.k, shown ? rgba(p.colour) : BG)) << p.x;
        }
        EXPECT_EQ(at(dx - 1, dy), BG) << "no frame around a cutscene";
    }
}

// ---- conversation text ------------------------------------------------------------------

// The scroll area of the text tests and the drawing of qzv_conv_text.
struct scroll_area {
    // Source area (20, 30) of size 100 x 60, drawn at output (40, 20) at scale 2. text_x is the
    // source column where the text begins and line_h is the number of source rows per line. scroll
    // moves the view back by that many lines, and paper stays -1 except in the test that sets it
    // to PAPER.
    int x0 = 20, y0 = 30, w = 100, h = 60;
    int dx = 40, dy = 20, k = 2;
    int text_x = 24, line_h = 6, scroll = 0, paper = -1;
};

class ConvText : public ConvImage {
protected:
    // colours[0] is the ink of plain text in these tests, and a byte 3 in the text switches to
    // colours[2].
    const uint32_t colours[7] = {0xF0E0D0, 0x102030, 0xA01080, 0x405060, 0x708090, 0x0A0B0C, 0xFFFFFF};
    // Screen pixels of this colour are the game's own text; qzv_conv_text repaints them, as
    // TheGamesTextTakesTheColourOnItsLeft checks.
    const uint32_t text_colours[1] = {INK};
    // qzv_conv_text fills this array with the byte offsets of the lines shown; shown_starts()
    // keeps only the entries that are 0 or more.
    int32_t starts[16];

    // Returns qzv_conv_text's result, which the tests treat as the number of lines in the whole
    // text, not just the lines shown.
    int draw(const scroll_area& a, const char* text) {
        return qzv_conv_text(screen.data(), SW, SH, a.x0, a.y0, a.w, a.h, a.dx, a.dy, a.k, text_colours, 1, text,
                             colours, a.text_x, a.line_h, a.scroll, a.paper, starts, 16);
    }
    // The image and the game's font at k.
    void original_font(int ow, int oh, int k) {
        interface_at(ow, oh);
        uihooks::conv_font_original = 1;
        // A fresh image without pieces, so the only ink on it is the text.
        ASSERT_NE(conv(ow, oh, {}, k), nullptr);
    }
    std::vector<int> shown_starts() const {
        std::vector<int> v;
        for (int32_t s : starts)
            if (s >= 0) v.push_back(s);
        return v;
    }
};

TEST_F(ConvText, TheGamesTextTakesTheColourOnItsLeft) {
    // Row 31 of the area: BLUE | INK PAPER INK INK 4 INK BLUE INK.
    const uint32_t row[] = {BLUE, INK, PAPER, INK, INK, TRANSPARENT, INK, BLUE, INK};
    // Puts the row at source columns 19..27 on row 31; column 19, holding BLUE, lies just left of
    // the area.
    for (int i = 0; i < 9; i++) put(19 + i, 31, row[i]);
    for (int k : {2, 3}) {
        SCOPED_TRACE(k);
        scroll_area a;
        a.k = k;
        ASSERT_NE(conv(640, 400, {{a.x0, a.y0, a.w, a.h, a.dx, a.dy}}, k), nullptr);
        // An empty text draws no lines, but the area's existing game text is still repainted.
        EXPECT_EQ(draw(a, ""), 0);
        // Gives the output pixel for source column x on row 31 of the area.
        auto block = [&](int x) { return at(a.dx + k * (x - a.x0), a.dy + k * (31 - a.y0)); };
        // Each INK pixel takes the colour of the pixel on its left, and a run of INK passes it
        // along: 20 gets BLUE from 19, 22 and 23 get PAPER, and 27 gets BLUE from 26.
        EXPECT_EQ(block(20), rgba(BLUE)) << "the left colour starts left of the area";
        EXPECT_EQ(block(21), rgba(PAPER));
        EXPECT_EQ(block(22), rgba(PAPER));
        EXPECT_EQ(block(23), rgba(PAPER));
        EXPECT_EQ(block(25), rgba(INK)) << "text after a transparent pixel stays";
        EXPECT_EQ(block(27), rgba(BLUE));
        EXPECT_TRUE(block_is(a.dx + k * (22 - a.x0), a.dy + k * (32 - a.y0), k, k, rgba(NIGHT))) << "other rows untouched";
    }
}

TEST_F(ConvText, LinesFillTheAreaFromTheBottomScrollLinesBack) {
    std::string text;
    // 30 lines of "AAA\n", so line i starts at byte 4i; 10 of them fit in the area.
    for (int i = 0; i < 30; i++) text += "AAA\n";  // line i starts at byte 4 i
    struct row {
        int scroll, first;
    };
    const row rows[] = {{0, 20}, {5, 15}, {100, 0}, {-3, 20}};
    for (int k : {2, 4}) {
        SCOPED_TRACE(k);
        original_font(320 * k, 200 * k, k);
        scroll_area a;
        a.k = k;  // k h / (k line_h) = 10 lines shown
        const int line = k * a.line_h, x = a.dx + k * (a.text_x - a.x0);
        for (const row& r : rows) {
            a.scroll = r.scroll;
            // 30 is the whole text's line count, whatever the scroll.
            ASSERT_EQ(draw(a, text.c_str()), 30) << r.scroll;
            std::vector<int> want;
            for (int i = 0; i < 10; i++) want.push_back(4 * (r.first + i));
            EXPECT_EQ(shown_starts(), want) << "scroll " << r.scroll;
        }
        // The last row of lines ends at the area's bottom; glyphs are k x k
        // blocks of the game's font, side by side.
        const int top = a.dy + k * a.h - 10 * line;
        // Here the area's height is exactly 10 lines (60 = 10 x 6), so the bottom-aligned block
        // starts at the area's top.
        EXPECT_EQ(top, a.dy);
        for (int i : {0, 9}) {
            // "AAA" inks 12k x 5k output pixels; the pixels just right of and just below that
            // block are not ink.
            EXPECT_TRUE(block_is(x, top + i * line, 12 * k, 5 * k, rgba(colours[0]))) << "line " << i;
            EXPECT_NE(at(x + 12 * k, top + i * line), rgba(colours[0]));
            EXPECT_NE(at(x, top + i * line + 5 * k), rgba(colours[0]));
        }
        EXPECT_NE(at(x, top - 1), rgba(colours[0]));
    }
}

TEST_F(ConvText, FewLinesStartAtTheTop) {
    original_font(640, 400, 2);
    scroll_area a;
    // Two lines, starting at bytes 0 and 3. With fewer lines than fit, they start at the area's
    // top instead of being aligned to the bottom.
    ASSERT_EQ(draw(a, "AB\nC"), 2);
    EXPECT_EQ(shown_starts(), (std::vector<int>{0, 3}));
    // x = 40 + 2 x (24 - 20) = 48. "AB" is 8 source pixels wide, 16 in the output, and the second
    // line is 2 x 6 = 12 rows lower.
    const int x = a.dx + 2 * (a.text_x - a.x0);
    EXPECT_TRUE(block_is(x, a.dy, 16, 10, rgba(colours[0])));
    EXPECT_TRUE(block_is(x, a.dy + 12, 8, 10, rgba(colours[0])));
}

// Expected breaks follow from 4-pixel glyphs and 2-pixel spaces in 20 columns. For example, in
// "AAA AA AA", 12 + 2 + 8 = 22 is more than 20, so the second line starts at byte 4. A word longer
// than a line starts a new line and is cut every 5 glyphs, and trailing empty lines are not
// counted.
TEST_F(ConvText, LineCountsAndBreaks) {
    original_font(640, 400, 2);
    struct row {
        const char* text;
        int lines;
        std::vector<int> starts;
    };
    // 20 area columns: five "A" (4 wide) fit a line, a space is 2 wide.
    const row rows[] = {
        {"A\n\nB", 3, {0, 2, 3}},
        {"A\n\n", 1, {0}},
        {"\n\n", 0, {}},
        {"", 0, {}},
        {"AAAA AAAA", 2, {0, 5}},
        {"AAAAAAAAAAAA", 3, {0, 5, 10}},
        {"AAA AA AA", 2, {0, 4}},
        {"A A AAA", 2, {0, 4}},  // at the last space
        {"AA   AAAAAAA", 3, {0, 5, 10}},
        {"\x03\x02\x01", 1, {0}},
    };
    for (const row& r : rows) {
        scroll_area a;
        // Text starts at the area's left edge, so all 20 columns are available for wrapping.
        a.text_x = a.x0;
        a.w = 20;
        EXPECT_EQ(draw(a, r.text), r.lines) << r.text;
        EXPECT_EQ(shown_starts(), r.starts) << r.text;
    }
}

TEST_F(ConvText, AColourCodeBeforeAWrappedWordHolds) {
    original_font(640, 400, 2);
    scroll_area a;
    a.text_x = a.x0;
    a.w = 20;
    const int line = 2 * a.line_h;
    for (const char* text : {"\x03" "AAAA AAAA", "AA\x03" "AA AAAA"}) {
        // A fresh image for each text, so the checks after the loop see only the second text: "AA"
        // in colours[0], then "AA" in colours[2].
        ASSERT_NE(conv(640, 400, {}, 2), nullptr);
        ASSERT_EQ(draw(a, text), 2) << text;
        EXPECT_TRUE(block_is(a.dx, a.dy + line, 32, 10, rgba(colours[2]))) << text;
    }
    EXPECT_TRUE(block_is(a.dx, a.dy, 16, 10, rgba(colours[0])));
    EXPECT_TRUE(block_is(a.dx + 16, a.dy, 16, 10, rgba(colours[2])));
}

TEST_F(ConvText, ThePapersPicturesStayInFront) {
    fill(20, 30, 100, 60, PAPER);
    // The BLUE 2 x 2 lies where the first glyph starts; with paper set to PAPER, glyph ink covers
    // only the paper-coloured pixels, and the 4 x 4 output block stays BLUE.
    fill(24, 30, 2, 2, BLUE);  // a picture where the first glyph lands
    original_font(640, 400, 2);
    scroll_area a;
    a.paper = int(PAPER);
    ASSERT_NE(conv(640, 400, {{a.x0, a.y0, a.w, a.h, a.dx, a.dy}}, 2), nullptr);
    ASSERT_EQ(draw(a, "AA"), 1);
    const int x = a.dx + 2 * (a.text_x - a.x0);
    EXPECT_TRUE(block_is(x, a.dy, 4, 4, rgba(BLUE)));
    EXPECT_TRUE(block_is(x + 4, a.dy, 12, 10, rgba(colours[0])));
    EXPECT_TRUE(block_is(x, a.dy + 4, 16, 6, rgba(colours[0])));
}

TEST_F(ConvText, SmoothTextStaysInsideTheArea) {
    // Without the game font the text is drawn smooth from this TrueType file, so the test is
    // skipped where the file is absent.
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    for (int k : {2, 5}) {
        SCOPED_TRACE(k);
        ASSERT_NE(conv(320 * k, 200 * k, {}, k), nullptr);
        const std::vector<uint32_t> before = copy();
        scroll_area a;
        a.k = k;
        // Two lines of 6 source rows. The descenders in "gyp jgq" would cross the bottom edge if
        // they were not clipped.
        a.h = 12;  // two lines
        ASSERT_EQ(draw(a, "gyp jgq\nHello, gyp"), 2);
        const int64_t top = a.dy, bottom = a.dy + int64_t(k) * a.h;
        int inked = 0;
        for (int64_t y = 0; y < H; y++)
            for (int64_t x = 0; x < W; x++) {
                size_t i = size_t(y) * size_t(W) + size_t(x);
                if (img[i] == before[i]) continue;
                // Every pixel that changed must lie within the area's output rows [dy, dy + k h)
                // and be fully opaque.
                ASSERT_TRUE(y >= top && y < bottom) << "row " << y << " outside the area";
                ASSERT_EQ(img[i] >> 24, 255u);
                inked++;
            }
        // The text must ink more than 40k pixels, so an empty drawing does not pass.
        EXPECT_GT(inked, 40 * k);
    }
}

// ---- map page ----------------------------------------------------------------------------

// A synthetic blank map (index 100 everywhere, 50 and 51 at the map's
// first two pixels) and an automap with one 3 x 3 room (columns 10..12,
// rows 20..22) that has a door (type 11) on its right, a marked centre
// tile, and single tiles of each floor kind and mark along row 40.
class MapPage : public ConvImage {
protected:
    // The room's lower-left tile; the automap counts rows upward, so row 22 is the room's top.
    static constexpr int ROOM_C = 10, ROOM_R = 20;
    static constexpr int FIELD = 100;
    // 64000 bytes, one per pixel of the 320 x 200 screen, all index FIELD; the map page reads the
    // blank map from this offset grid.
    std::string blank = std::string(64000, char(FIELD));
    // A 64 x 64 automap read row by row (see tile()); 0 is an empty tile.
    uint8_t tiles[4096] = {};
    int32_t palette[256];
    // Odd output offsets, so that an error in the offset arithmetic shows up.
    int ox = 37, oy = 11;

    void SetUp() override {
        ConvImage::SetUp();
        // Offsets 2 * 320 + 8 and + 9 are screen (8, 2) and (9, 2), the map's first two pixels in
        // index_at's coordinates.
        blank[2 * SW + 8] = 50;
        blank[2 * SW + 9] = 51;
        for (int r = ROOM_R; r < ROOM_R + 3; r++)
            for (int c = ROOM_C; c < ROOM_C + 3; c++) tile(c, r) = 1;
        tile(ROOM_C + 1, ROOM_R + 1) = 64 + 1;  // a centre dot
        tile(ROOM_C + 3, ROOM_R + 1) = 11;      // the door
        tile(30, 40) = 128 + 1;                 // flagged
        tile(34, 40) = 192 + 1;                 // marked
        tile(38, 40) = 16 + 1;                  // floor kinds 1, 2, 3
        tile(42, 40) = 32 + 1;
        tile(46, 40) = 48 + 1;
        tile(50, 40) = 2;  // a diagonal
        // Palette entry i has red i: an image pixel tells its index.
        for (int i = 0; i < 256; i++) palette[i] = int32_t((uint32_t(i) << 16) | (uint32_t(255 - i) << 8) | 0x33);
        ui_game_dir("game");
        uihooks::put_game_file("game", BLANK_MAP, blank);
    }
    uint8_t& tile(int c, int r) { return tiles[r * 64 + c]; }
    int draw(int k, int cursor_id = 0, int cursor_x = 0, int cursor_y = 0, int cursor_w = 0, int cursor_h = 0,
             int show_cursor = 0) {
        // Calls qzv_map without notes or caption and with only the cursor values given; it returns
        // 1 when the map was drawn and 0 when it was refused.
        return qzv_map(screen.data(), SW, SH, ox, oy, k, tiles, palette, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, -1,
                       0, show_cursor, cursor_x, cursor_y, cursor_w, cursor_h, cursor_id);
    }
    void page(int k) {
        // The output is larger than 320k x 200k, so the map fits in the image at (ox, oy).
        interface_at(SW * k + 80, SH * k + 40);
        ASSERT_NE(conv(SW * k + 80, SH * k + 40, {}, k), nullptr);
        ASSERT_EQ(draw(k), 1);
    }
    // The palette index at sub-pixel (i, j) of map pixel (mx, my).
    int index_at(int k, int mx, int my, int i = 0, int j = 0) const {
        // Map pixel (mx, my) is screen pixel (8 + mx, 2 + my), so in the output it starts at ox +
        // k(8 + mx), oy + k(2 + my).
        uint32_t v = at(ox + int64_t(k) * (8 + mx) + i, oy + int64_t(k) * (2 + my) + j);
        return int(v & 0xFF);
    }
    // Every sub-pixel of map pixel (mx, my) lies in [lo, hi].
    bool map_pixel_in(int k, int mx, int my, int lo, int hi) const {
        for (int j = 0; j < k; j++)
            for (int i = 0; i < k; i++) {
                int v = index_at(k, mx, my, i, j);
                if (v < lo || v > hi) return false;
            }
        return true;
    }
    // Every map pixel of tile (c, r)'s cell lies in [lo, hi].
    bool cell_in(int k, int c, int r, int lo, int hi) const {
        // Tile (c, r) covers map x from 3c - 1 to 3c + 1 and y from 191 - 3r to 193 - 3r. For
        // example, tile (11, 21) covers x 32..34 and y 128..130.
        for (int my = 191 - 3 * r; my < 194 - 3 * r; my++)
            for (int mx = 3 * c - 1; mx < 3 * c + 2; mx++)
                if (!map_pixel_in(k, mx, my, lo, hi)) return false;
        return true;
    }
    // A 64-bit FNV-1a-style hash (xor, then multiply) over the 193k-square block where the map
    // starts in the output.
    uint64_t map_hash(int k) const {
        uint64_t h = 1469598103934665603ull;
        for (int64_t y = 0; y < 193 * k; y++)
            for (int64_t x = 0; x < 193 * k; x++) {
                h ^= at(ox + k * 8 + x, oy + k * 2 + y);
                h *= 1099511628211ull;
            }
        return h;
    }
};

TEST_F(MapPage, WallsDoorsAndMarksAtTwoSizes) {
    for (int k : {2, 5}) {
        SCOPED_TRACE(k);
        page(k);
        const int c = ROOM_C, r = ROOM_R;
        // The blank map lies at screen (8, 2): its first pixels and none left of it.
        EXPECT_TRUE(map_pixel_in(k, 0, 0, 50, 50));
        EXPECT_TRUE(map_pixel_in(k, 1, 0, 51, 51));
        // One output pixel left of the map is still background: nothing is drawn before screen
        // column 8.
        EXPECT_EQ(at(ox + 8 * k - 1, oy + 2 * k), BG);
        // Plain floor, 2..4 above the blank map; the centre tile's dots 6..8 more.
        EXPECT_TRUE(cell_in(k, c, r + 1, FIELD + 2, FIELD + 4));
        EXPECT_TRUE(cell_in(k, c + 2, r + 2, FIELD + 2, FIELD + 4));
        // The centre tile (11, 21) has its dots on map row 192 - 66 = 126... its middle row, 192 -
        // 3 x 21 = 129, across x 32..34.
        for (int dx : {-1, 0, 1}) EXPECT_TRUE(map_pixel_in(k, 3 * (c + 1) + dx, 192 - 3 * (r + 1), FIELD + 8, FIELD + 12));
        // Walls 6..7 on the outside: the left one, the top one, the bottom one.
        for (int my : {129, 130}) EXPECT_TRUE(map_pixel_in(k, 3 * c - 2, my, FIELD + 6, FIELD + 7)) << my;
        for (int mx = 3 * (c + 1) - 1; mx <= 3 * (c + 1) + 1; mx++) {
            // Row 190 - 3 x 22 = 124 lies just above the top tile row (125..127), and row 194 - 60
            // = 134 lies just below the bottom row (131..133).
            EXPECT_TRUE(map_pixel_in(k, mx, 190 - 3 * (r + 2), FIELD + 6, FIELD + 7)) << mx;
            EXPECT_TRUE(map_pixel_in(k, mx, 194 - 3 * r, FIELD + 6, FIELD + 7)) << mx;
        }
        // None between the room's tiles: floor on both sides of their border.
        EXPECT_TRUE(map_pixel_in(k, 3 * (c + 1) + 2, 192 - 3 * r, FIELD + 2, FIELD + 4));
        EXPECT_TRUE(map_pixel_in(k, 3 * c + 1, 192 - 3 * (r + 2), FIELD + 2, FIELD + 4));
        // The door side is inked lightly (0..3).
        for (int my : {128, 129}) EXPECT_TRUE(map_pixel_in(k, 3 * (c + 2) + 2, my, FIELD, FIELD + 3)) << my;
        // Corners: marked upper right and lower left, bare lower right and upper left.
        EXPECT_TRUE(map_pixel_in(k, 3 * (c + 2) + 2, 190 - 3 * (r + 2), FIELD + 3, FIELD + 4));
        EXPECT_TRUE(map_pixel_in(k, 3 * c - 2, 194 - 3 * r, FIELD + 3, FIELD + 4));
        EXPECT_TRUE(map_pixel_in(k, 3 * (c + 2) + 2, 194 - 3 * r, FIELD, FIELD));
        EXPECT_TRUE(map_pixel_in(k, 3 * c - 2, 190 - 3 * (r + 2), FIELD, FIELD));
        // The single tiles of row 40.
        EXPECT_TRUE(cell_in(k, 30, 40, 233, 235)) << "flagged";
        EXPECT_TRUE(cell_in(k, 34, 40, FIELD + 8, FIELD + 12)) << "marked";
        EXPECT_TRUE(cell_in(k, 38, 40, 177, 178)) << "floor kind 1";
        EXPECT_TRUE(cell_in(k, 42, 40, 181, 182)) << "floor kind 2";
        EXPECT_TRUE(cell_in(k, 46, 40, FIELD, FIELD)) << "floor kind 3";
        // The diagonal (type 2): ink on its edge, floor below right, nothing above left.
        const int x0 = 3 * 50 - 1, y0 = 191 - 3 * 40;
        EXPECT_TRUE(map_pixel_in(k, x0 + 2, y0 + 2, FIELD + 2, FIELD + 4));
        EXPECT_TRUE(map_pixel_in(k, x0, y0, FIELD, FIELD));
        // The lowest sub-row of the cell's bottom-left map pixel, which lies on the diagonal's
        // edge.
        int edge = index_at(k, x0, y0 + 2, 0, k - 1);
        EXPECT_TRUE(edge == FIELD + 6 || edge == FIELD + 7) << edge;
    }
}

TEST_F(MapPage, GoldenMaps) {
    struct row {
        int k;
        uint64_t hash;
    };
    // Hashes of map_hash() for a correct drawing at k 1, 2 and 5.
    const row rows[] = {{1, 0x3421a5826507d8dull}, {2, 0x806c00029126124full}, {5, 0x3f46bccd1de5331full}};
    for (const row& r : rows) {
        page(r.k);
        uint64_t h = map_hash(r.k);
        // On a mismatch the whole image is saved as an RGBA PNG; the test keeps going and reports
        // the failure and the file's path.
        if (h != r.hash) {
            std::string path = tmp_path("qzconv_map_k" + std::to_string(r.k) + ".png");
            std::vector<uint8_t> px(size_t(W) * size_t(H) * 4);
            // Copies the 32-bit pixels as bytes; rgba()'s byte order makes them R, G, B, A for
            // png_write on a little-endian host.
            memcpy(px.data(), img, px.size());
            png_write(path.c_str(), px.data(), W, H, 4);
            ADD_FAILURE() << "k " << r.k << ": hash 0x" << std::hex << h << ", the map is in " << path;
        }
    }
}

TEST_F(MapPage, NotesCaptionButtonAndCursor) {
    const int k = 3;
    // Note and caption y values count up from the bottom: screen row = 199 - y. So the button at
    // (250, 50) sits on rows 149..151.
    fill(250, 149, 4, 3, RED);  // under the button
    fill(260, 139, 2, 2, GREEN);  // under cursor picture 6
    fill(270, 129, 3, 2, BLUE);  // the cursor's patch
    ASSERT_TRUE(uitest::write_png(data / "ui/buttons/063.png", 4, 3, rgba(0xFFFFFF)));
    {
        // The button's right half is too faint to give a shape.
        std::vector<uint8_t> px(4 * 3 * 4, 255);
        for (int j = 0; j < 3; j++)
            for (int i = 2; i < 4; i++) px[size_t(j * 4 + i) * 4 + 3] = 100;
        // Rewrites 063.png so that its two right columns have alpha 100; only the left 2 x 3 then
        // shows the RED beneath.
        ASSERT_TRUE(png_write((data / "ui/buttons/063.png").c_str(), px.data(), 4, 3, 4));
    }
    ASSERT_TRUE(uitest::write_png(data / "ui/cursors/006.png", 2, 2, rgba(0xFFFFFF)));
    interface_at(SW * k + 80, SH * k + 40);
    ASSERT_NE(conv(SW * k + 80, SH * k + 40, {}, k), nullptr);
    std::vector<qzv_map_note> notes(3);
    memcpy(notes[0].text, "AB", 3);
    // This note has 50 'A's and no terminator; the test expects the reading to stop at the field's
    // end, after 50 glyphs.
    memset(notes[1].text, 'A', sizeof notes[1].text);  // no NUL: 50 glyphs
    memcpy(notes[2].text, "A", 2);
    const int16_t note_x[3] = {50, 10, -1}, note_y[3] = {150, 30, 100};
    // Notes at (50, 150), (10, 30) and (-1, 100); caption "AAA" at (100, 20); the button at (250,
    // 50); the cursor at (260, 60), which is drawn with id 4210, using picture 006.png.
    ASSERT_EQ(qzv_map(screen.data(), SW, SH, ox, oy, k, tiles, palette, notes.data(), note_x, note_y, 3, "AAA", 100, 20,
                      250, 50, 1, 260, 60, 0, 0, 4210),
              1);
    // Notes and caption are inked in palette entry 45.
    const uint32_t ink = rgba(uint32_t(palette[45]));
    auto screen_at = [&](int x, int row) { return at(ox + int64_t(k) * x, oy + int64_t(k) * row); };
    EXPECT_TRUE(block_is(ox + k * 50, oy + k * 49, 8 * k, 5 * k, ink)) << "note 0";
    // The 50th glyph's last column is 10 + 4 x 49 + 3 = 209, on row 199 - 30 = 169.
    EXPECT_EQ(screen_at(10 + 199, 169), ink) << "note 1's 50th glyph";
    EXPECT_NE(screen_at(10 + 200, 169), ink);
    EXPECT_TRUE(block_is(ox + k * 100, oy + k * 179, 12 * k, 5 * k, ink)) << "caption";
    EXPECT_NE(screen_at(100, 99), ink) << "an empty note";
    EXPECT_TRUE(block_is(ox + k * 250, oy + k * 149, 2 * k, 3 * k, rgba(RED))) << "the button's shape";
    EXPECT_NE(screen_at(252, 149), rgba(RED));
    EXPECT_TRUE(block_is(ox + k * 260, oy + k * 139, 2 * k, 2 * k, rgba(GREEN))) << "cursor picture 6";

    // The patch under a cursor without a picture; none for a cursor off the screen.
    ASSERT_EQ(draw(k, 4204 + 19, 270, 70, 3, 2, 1), 1);
    EXPECT_TRUE(block_is(ox + k * 270, oy + k * 129, 3 * k, 2 * k, rgba(BLUE)));
    ASSERT_EQ(draw(k), 1);
    const std::vector<uint32_t> bare = copy();
    struct off {
        int x, y, w, h;
    };
    // Each position lies outside the 320 x 200 screen on one side, with the last at both extremes;
    // the image must equal the bare map.
    const off offs[] = {{-2, 70, 5, 2}, {320, 70, 3, 2}, {270, 200, 3, 2}, {270, -1, 3, 2}, {INT32_MIN, INT32_MAX, 9, 9}};
    for (const off& o : offs) {
        ASSERT_EQ(draw(k, -1, o.x, o.y, o.w, o.h, 1), 1);
        EXPECT_TRUE(copy() == bare) << "cursor at " << o.x << ", " << o.y;
    }
    // A patch past the screen's edge is cut at it.
    fill(318, 0, 2, 1, RED);
    // A patch at (318, 199), on row 0, with the largest sizes is cut to the 2 columns and 1 row
    // left on the screen.
    ASSERT_EQ(draw(k, 0, 318, 199, INT32_MAX, INT32_MAX, 1), 1);
    EXPECT_TRUE(block_is(ox + k * 318, oy, 2 * k, k, rgba(RED)));
}

TEST_F(MapPage, TheBlankMapMustHoldExactly64000Bytes) {
    struct row {
        size_t size;  // SIZE_MAX: no file
        int drawn;
    };
    // Only exactly 64000 bytes is accepted; 63999, 64001, an empty file and no file are all
    // refused.
    const row rows[] = {{64000, 1}, {63999, 0}, {64001, 0}, {0, 0}, {SIZE_MAX, 0}};
    for (const row& r : rows) {
        qzconv_reset();
        uihooks::reset();
        interface_at(400, 240);
        if (r.size != SIZE_MAX) uihooks::put_game_file("game", BLANK_MAP, std::string(r.size, char(FIELD)));
        ASSERT_NE(conv(400, 240, {}, 1), nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(draw(1), r.drawn) << r.size;
        EXPECT_EQ(draw(1), r.drawn) << r.size;
        std::string log = testing::internal::GetCapturedStdout();
        // A refusal is reported in one line even after two draws, and a successful draw prints
        // nothing.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), r.drawn ? 0 : 1) << log;
        // The second draw reuses the first result, whether it failed or succeeded, so the file is
        // read once.
        EXPECT_EQ(uihooks::game_file_reads(), 1) << "read once";
    }
}

TEST_F(MapPage, AFailedReadIsTriedAgainInAnotherGameFolder) {
    interface_at(400, 240);
    ASSERT_NE(conv(400, 240, {}, 1), nullptr);
    ui_game_dir("empty");
    EXPECT_EQ(draw(1), 0);
    uihooks::put_game_file("empty", BLANK_MAP, blank);
    // A failed read is not repeated while the game folder stays the same, even after the file
    // appears there.
    EXPECT_EQ(draw(1), 0) << "not read again in the same folder";
    EXPECT_EQ(uihooks::game_file_reads(), 1);
    ui_game_dir("game");
    // A different folder triggers a new read, which succeeds here.
    EXPECT_EQ(draw(1), 1);
    EXPECT_EQ(uihooks::game_file_reads(), 2);
    // Once read it is kept.
    ui_game_dir("other");
    EXPECT_EQ(draw(1), 1);
    EXPECT_EQ(uihooks::game_file_reads(), 2);
}

TEST_F(MapPage, NoInterfaceNoMap) {
    ASSERT_NE(conv(400, 240, {}, 1), nullptr);
    EXPECT_EQ(draw(1), 0);
    interface_at(400, 240);
    // The same image draws once the interface exists, so the refusal was not cached.
    EXPECT_EQ(draw(1), 1);
}

// ---- hostile host arguments ---------------------------------------------------------------

TEST_F(MapPage, HostileArgumentsDrawNothingOrStayInside) {
    interface_at(64, 40);
    // Source pixels 0..39 hold the game's text colour, so the text rows have ink to repaint.
    fill(0, 0, 40, 40, INK);
    const uint32_t* s = screen.data();
    const uint32_t text_colours[2] = {INK, PAPER};
    const uint32_t colours[7] = {RED, GREEN, BLUE, RED, GREEN, BLUE, RED};
    int32_t starts[4];
    // Fields in the order sx, sy, w, h, dx, dy: far lies wholly outside the screen, huge has the
    // largest size with the most negative destination, and wild covers the whole screen and more.
    qzv_conv_rect far{-1000000, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    qzv_conv_rect huge{0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    qzv_conv_rect wild{-50, -50, 400, 300, -7, -9};
    // Turns a returned image into 1 and a refusal into 0, so all four functions share one result
    // column.
    auto made = [](const uint32_t* p) -> int64_t { return p != nullptr; };
    auto conv_ = [&](int ow, int oh, const qzv_conv_rect* r, int n, int k) {
        return made(qzv_conv(s, SW, SH, ow, oh, r, n, k, BG_ALPHA));
    };
    auto cut = [&](int sx, int sy, int w, int h, int dx, int dy, int k, int ow = 64, int oh = 40) {
        return made(qzv_cutscene(s, SW, SH, ow, oh, sx, sy, w, h, dx, dy, k, BG_ALPHA));
    };
    auto text = [&](int x0, int y0, int w, int h, int dx, int dy, int k, int text_x, int line_h, int scroll,
                    int n_starts = 4) -> int64_t {
        return qzv_conv_text(s, SW, SH, x0, y0, w, h, dx, dy, k, text_colours, 2, "AB CD\nEF", colours, text_x,
                             line_h, scroll, int(PAPER), starts, n_starts);
    };
    auto map = [&](int sw, int ox_, int oy_, int k, const uint8_t* t, const int32_t* pal, int n_notes = 0) -> int64_t {
        return qzv_map(s, sw, SH, ox_, oy_, k, t, pal, nullptr, nullptr, nullptr, n_notes, nullptr, 0, 0, -1, 0, 0, 0,
                       0, 0, 0, 0);
    };
    // The text "AB CD\nEF" makes 2 lines in a wide area, 6 when the wrap
    // width is below 0 (each character on a line of its own).
    struct row {
        const char* what;
        std::function<int64_t()> call;
        int64_t result;
        bool unchanged;  // the image is as it was (else: only no report from the sanitizers)
    };
    // Each row runs on a fresh 64 x 40 image. The sizes show where the limits lie in these calls:
    // conv refuses 20000 wide, 16384 square and k INT32_MAX but accepts k 16384; map accepts k 24
    // and refuses 25. For text, 6 lines means one character per line, and 2 means the normal wrap.
    const row rows[] = {
        {"conv: output width 0", [&] { return conv_(0, 40, &wild, 1, 1); }, 0, true},
        {"conv: negative output height", [&] { return conv_(64, -40, &wild, 1, 1); }, 0, true},
        {"conv: 20000 wide", [&] { return conv_(20000, 40, &wild, 1, 1); }, 0, true},
        {"conv: 16384 square", [&] { return conv_(16384, 16384, &wild, 1, 1); }, 0, true},
        {"conv: largest sizes", [&] { return conv_(INT32_MAX, INT32_MAX, &wild, 1, 1); }, 0, true},
        {"conv: k 0", [&] { return conv_(64, 40, &wild, 1, 0); }, 0, true},
        {"conv: k -3", [&] { return conv_(64, 40, &wild, 1, -3); }, 0, true},
        {"conv: largest k", [&] { return conv_(64, 40, &wild, 1, INT32_MAX); }, 0, true},
        {"conv: no screen", [&] { return made(qzv_conv(nullptr, SW, SH, 64, 40, &wild, 1, 1, BG_ALPHA)); }, 0, true},
        {"conv: negative count", [&] { return conv_(64, 40, &wild, -1, 1); }, 1, true},
        {"conv: piece far off", [&] { return conv_(64, 40, &far, 1, 3); }, 1, true},
        {"conv: huge piece, k 16384", [&] { return conv_(64, 40, &huge, 1, 16384); }, 1, false},
        {"conv: piece over the screen's edges", [&] { return conv_(64, 40, &wild, 1, 1); }, 1, false},
        {"conv: negative screen size",
         [&] { return made(qzv_conv(s, -320, -200, 64, 40, &wild, 1, 2, BG_ALPHA)); }, 1, false},
        {"cutscene: k 0", [&] { return cut(0, 0, 10, 10, 0, 0, 0); }, 0, true},
        {"cutscene: huge output", [&] { return cut(0, 0, 10, 10, 0, 0, 1, INT32_MAX, 2); }, 0, true},
        {"cutscene: piece left of the screen", [&] { return cut(-100000, 0, 1000, 10, 0, 0, 2); }, 1, true},
        {"cutscene: huge piece", [&] { return cut(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, 2); }, 1, true},
        {"cutscene: piece over the screen's edges", [&] { return cut(-5, -5, 400, 300, -3, -3, 1); }, 1, false},
        {"text: k 0", [&] { return text(0, 0, 40, 40, 0, 0, 0, 0, 6, 0); }, 0, true},
        {"text: k above the largest side", [&] { return text(0, 0, 40, 40, 0, 0, 20000, 0, 6, 0); }, 0, true},
        {"text: line height 0", [&] { return text(0, 0, 40, 40, 0, 0, 1, 0, 0, 0); }, 0, false},
        {"text: negative line height", [&] { return text(0, 0, 40, 40, 0, 0, 1, 0, -6, 0); }, 0, false},
        {"text: area far outside the screen", [&] { return text(-5000, -5000, 100, 100, 0, 0, 1, 0, 6, 0); }, 6, true},
        {"text: area past the edges", [&] { return text(300, 190, INT32_MAX, INT32_MAX, 0, 0, 1, 300, 6, 0); }, 2, false},
        {"text: negative area corner", [&] { return text(-3, -3, 10, 10, 0, 0, 2, 100, 6, 0); }, 6, false},
        {"text: far positions", [&] { return text(0, 0, 40, 40, INT32_MAX, INT32_MIN, 1, 0, 6, 0); }, 2, true},
        {"text: largest area and k",
         [&] { return text(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0, 16384, INT32_MIN, INT32_MAX, 0); },
         2, false},
        {"text: scroll extremes", [&] { return text(0, 0, 40, 6, 0, 0, 1, INT32_MAX, 6, INT32_MIN); }, 6, false},
        {"text: scroll back far", [&] { return text(0, 0, 40, 6, 0, 0, 1, 0, 6, INT32_MAX); }, 2, false},
        {"text: negative line-start count", [&] { return text(0, 0, 40, 40, 0, 0, 1, 0, 6, 0, -4); }, 2, false},
        {"map: 319-wide screen", [&] { return map(319, 0, 0, 1, tiles, palette); }, 0, true},
        {"map: k 0", [&] { return map(SW, 0, 0, 0, tiles, palette); }, 0, true},
        {"map: k 25", [&] { return map(SW, 0, 0, 25, tiles, palette); }, 0, true},
        {"map: largest k", [&] { return map(SW, 0, 0, INT32_MAX, tiles, palette); }, 0, true},
        {"map: no tiles", [&] { return map(SW, 0, 0, 1, nullptr, palette); }, 0, true},
        {"map: no palette", [&] { return map(SW, 0, 0, 1, tiles, nullptr); }, 0, true},
        {"map: far off", [&] { return map(SW, INT32_MAX, INT32_MIN, 24, tiles, palette); }, 1, true},
        {"map: far left", [&] { return map(SW, INT32_MIN, 0, 24, tiles, palette); }, 1, true},
        {"map: negative note count", [&] { return map(SW, -3000, 0, 2, tiles, palette, -5); }, 1, false},
    };
    for (const row& r : rows) {
        // A new 64 x 40 image before every row, so each call is compared with an unchanged
        // starting image.
        ASSERT_NE(conv(64, 40, {}, 1), nullptr);
        const std::vector<uint32_t> before = copy();
        EXPECT_EQ(r.call(), r.result) << r.what;
        // Every row leaves the 64 x 40 image in place.
        if (r.unchanged) {
            EXPECT_TRUE(copy() == before) << r.what << ": the image changed";
        }
    }
}

TEST_F(ConvImage, ARefusalIsLoggedOnceUntilACallSucceeds) {
    testing::internal::CaptureStdout();
    // Three identical refusals give one log line; a different size that follows is logged again,
    // and so is the same size after a successful call.
    for (int i = 0; i < 3; i++) EXPECT_EQ(conv(-1, 5, {}, 1), nullptr);
    EXPECT_EQ(conv(30000, 5, {}, 1), nullptr);
    EXPECT_NE(conv(5, 5, {}, 1), nullptr);
    EXPECT_EQ(conv(-1, 5, {}, 1), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "qzconv: conversation: image size -1x5 refused\n"
              "qzconv: conversation: image size 30000x5 refused\n"
              "qzconv: conversation: image size -1x5 refused\n");
}

}  // namespace
