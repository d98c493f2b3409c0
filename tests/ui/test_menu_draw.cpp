// The options menu: pixels where rows, sliders, tabs and the cursor lie at
// two output sizes, the hit tests on the same layout, scrolling, tabs,
// indexes past the tables, the layout dump and the text fitting.
//
// The synthetic bitmap font draws letters 5 pixels apart (4 of ink, "I" 1),
// a space 3, dots and digits 1; all menu layout numbers below are overlay
// pixels at the menu's scale 3.
#include <climits>
#include <cstdlib>

#include "menu_draw.h"
#include "panels.h"
#include "ui_fixtures.h"

using namespace uitest;

namespace {

// Outside the panel, over the zeroed frame that draw() hands in, md_rows leaves black at alpha
// 140. Every check compares the full 32-bit value, alpha included.
constexpr uint32_t DIMMED = rgba(0, 0, 0, 140);
constexpr uint32_t SOLID = rgba(26, 16, 10);
constexpr uint32_t BORDER = rgba(120, 96, 40);
constexpr uint32_t RULE_ON_SOLID = rgba(84, 66, 28);  // BORDER at alpha 160 over SOLID
constexpr uint32_t BUTTON = rgba(10, 200, 30);
constexpr uint32_t BUTTON_LIT = rgba(30, 60, 220);
constexpr uint32_t CURSOR = rgba(250, 0, 250);
constexpr uint32_t GOLD = rgba(255, 220, 60);
constexpr uint32_t TITLE_GOLD = rgba(232, 190, 40);
constexpr uint32_t PALE = rgba(207, 207, 223);
constexpr uint32_t THUMB = rgba(210, 170, 40);
constexpr uint32_t TRACK_ON_SOLID = rgba(36, 25, 14);  // (40, 28, 16) at alpha 200 over SOLID
// Fills for the open tab, the tab under the pointer and every other tab, as the tab test probes
// them.
constexpr uint32_t TAB_OPEN = rgba(96, 74, 26), TAB_HOVER = rgba(72, 54, 28), TAB_IDLE = rgba(44, 30, 18);
constexpr int BW = 292, BW_BAR = 282;  // button widths without and with a scroll bar (panel width 308)

// The # prefix makes row 2 a heading: it gets no button, answers no hit test and shows in the dump
// as EF with its heading flag set. Row 2's empty value and row 4's null value both reach the dump
// as an empty field.
const char* const LABELS[] = {"AB", "CD", "#EF", "GH", "IJ"};
const char* const VALUES[] = {"ON", "OFF", "", "X", nullptr};
// Slider fraction per row. -1 means no slider, and 1.7 draws a full slider, so fractions above 1
// are clamped.
const float FRACS[] = {0.5f, -1, -1, 1.7f, -1};

// Each test gets its own data folder holding the synthetic fonts and solid pictures for the plain
// button (24), the lit button (25) and cursor 10. A probe therefore finds exact colours rather
// than blends.
class Menu : public Fresh {
protected:
    qztest::TempDir data;
    // The host's frame of fw × fh pixels, row-major. start() sizes it and draw() zeroes it before
    // each md_rows.
    std::vector<uint32_t> frame;
    int fw = 0, fh = 0;

    void SetUp() override {
        Fresh::SetUp();
        // md_reset runs before and after each test, so the menu's state does not carry from one
        // test to the next.
        md_reset();
        write_fonts(data, sys_font());
        ASSERT_TRUE(write_png(data / "ui/options/024.png", 40, 14, BUTTON));
        ASSERT_TRUE(write_png(data / "ui/options/025.png", 40, 14, BUTTON_LIT));
        ASSERT_TRUE(write_png(data / "ui/cursors/010.png", 11, 11, CURSOR));
    }
    void TearDown() override {
        md_reset();
        // The dump tests set this variable, and it is cleared here so later tests write no layout
        // file.
        unsetenv("QZVIEW_MENU_DUMP");
        Fresh::TearDown();
    }
    void start(int w, int h) {
        // ui_start must answer 1. The frame then matches the size the interface started with,
        // which md_rows checks: a smaller frame gets -1.
        ASSERT_EQ(ui_start(data.str().c_str(), w, h), 1);
        fw = w;
        fh = h;
        frame.assign(size_t(w) * size_t(h), 0);
    }
    // Draws into a cleared (transparent) frame; the pointer in overlay pixels.
    int draw(const char* const* labels, const char* const* values, int count, int sel, int ox = -1, int oy = -1,
             int smooth = 0, const char* const* helps = nullptr, const char* title = "Menu") {
        std::fill(frame.begin(), frame.end(), 0u);
        // The pointer reaches md_rows in frame pixels. Overlay pixel ox maps to 3 × ox + 1, the
        // middle of its 3 × 3 block, so ox 10 becomes 31. A negative ox or oy passes as -1, which
        // these tests use for no pointer.
        int mx = ox < 0 ? -1 : 3 * ox + 1, my = oy < 0 ? -1 : 3 * oy + 1;
        // md_rows answers the row under the pointer, or -1 when the pointer is off every row, on a
        // heading or past the tables.
        return md_rows(frame.data(), fw, fh, smooth, title, labels, values, helps, count, sel, mx, my);
    }
    int draw5(int sel, int ox = -1, int oy = -1) { return draw(LABELS, VALUES, 5, sel, ox, oy); }
    // The frame pixel in the middle of an overlay pixel.
    uint32_t px(int ox, int oy) const { return frame[size_t(3 * oy + 1) * size_t(fw) + size_t(3 * ox + 1)]; }
};

// Layout of five rows without tabs: the panel is 300 wide, centred; rows
// start 22 below its top.
struct five_rows {
    // M and y0 are the panel's left and top in overlay pixels, and rows_y is the first row's top
    // (y0 + 22). At 1920 × 1080 the overlay at scale 3 is 640 × 360, so M = (640 − 300) / 2 = 170
    // and y0 = (360 − 147) / 2 rounded down = 106.
    int fw, fh, M, y0, rows_y;
};
// The 2160 line follows the same way: 1280 × 720 overlay pixels give M 490 and y0 286, with rows
// from 308.
const five_rows SIZES[] = {{1920, 1080, 170, 106, 128}, {3840, 2160, 490, 286, 308}};

class MenuSizes : public Menu {
protected:
    // A fresh menu at one of the sizes, with the five rows' slider fractions.
    void start_five(const five_rows& s) {
        start(s.fw, s.fh);
        // The second size runs in the same test after the first, so the menu state is cleared
        // again once the interface is restarted. The fractions are set after that reset.
        md_reset();
        md_sliders(FRACS, 5);
    }
};

TEST_F(MenuSizes, PixelsWhereRowsSlidersTitleFooterAndCursorLie) {
    for (const five_rows& s : SIZES) {
        SCOPED_TRACE(std::to_string(s.fw) + "x" + std::to_string(s.fh));
        start_five(s);
        const int M = s.M, ry = s.rows_y;
        // The pointer on row 4, the host's selection on row 1.
        EXPECT_EQ(draw5(1, M + 100, ry + 63), 4);
        // md_rows draws at scale 3 but leaves the overlay at its own scale: (1080 + 150) / 300 =
        // 4, or 7 at 2160.
        EXPECT_EQ(ui_overlay()->scale, (s.fh + 150) / 300) << "the automatic scale is back";

        EXPECT_EQ(px(2, 2), DIMMED) << "outside the panel, over a transparent frame";
        EXPECT_EQ(px(M + 1, s.y0 + 1), SOLID);
        EXPECT_EQ(px(M, s.y0 + 3), BORDER);
        // The panel is 300 × 147, so its bottom-right border pixel sits at (M + 299, y0 + 146).
        EXPECT_EQ(px(M + 299, s.y0 + 146), BORDER) << "five rows: 147 high";
        EXPECT_EQ(px(M + 140, s.y0 + 7), TITLE_GOLD) << "the title centred";

        EXPECT_EQ(px(M + 5, ry + 1), BUTTON) << "row 0";
        EXPECT_EQ(px(M + 9, ry + 5), PALE) << "row 0's label";
        EXPECT_EQ(px(M + BW - 2 - 10, ry + 5), GOLD) << "row 0's value, right-aligned";
        // Rows lie 15 apart, so row n's 14-high button starts at ry + 15n. The selected row and
        // the hovered row both use the lit picture.
        EXPECT_EQ(px(M + 5, ry + 16), BUTTON_LIT) << "row 1 is selected";
        EXPECT_EQ(px(M + 5, ry + 31), SOLID) << "row 2 is a heading: no button";
        EXPECT_EQ(px(M + 10, ry + 43), RULE_ON_SOLID) << "the heading's rule";
        EXPECT_EQ(px(M + 7, ry + 35), TITLE_GOLD) << "the heading's text";
        EXPECT_EQ(px(M + 5, ry + 61), BUTTON_LIT) << "row 4 is under the pointer";
        EXPECT_EQ(px(M + 5, ry + 76), SOLID) << "no sixth row";

        // Row 0's slider at half: from M + 144 to M + 250, the knob 52 in.
        EXPECT_EQ(px(M + 144, ry + 5), BORDER);
        EXPECT_EQ(px(M + 150, ry + 6), THUMB) << "the filled part";
        EXPECT_EQ(px(M + 210, ry + 6), SOLID) << "the groove";
        EXPECT_EQ(px(M + 197, ry + 3), TITLE_GOLD) << "the knob";
        // Row 3 starts at ry + 45, and its knob sits at the slider's right end.
        EXPECT_EQ(px(M + 248, ry + 48), TITLE_GOLD) << "row 3's fraction 1.7 draws a full slider";
        EXPECT_EQ(px(M + 200, ry + 21), BUTTON_LIT) << "row 1's fraction is -1: no slider";

        // The footer follows the five row places, 5 × 15 below the first.
        const int yf = ry + 75;
        EXPECT_EQ(px(M + 8, yf + 7), GOLD) << "the footer shows the hovered row";
        // The pointer was at (M + 100, ry + 63). Cursor 10 is 11 × 11 with its hot spot at (5, 5),
        // so the picture starts at (M + 95, ry + 58), drawn over the rows.
        EXPECT_EQ(px(M + 95, ry + 58), CURSOR) << "cursor 10, hot spot (5, 5)";
        // Row 3 spans ry + 45 to ry + 58, so this pixel is its last line, just left of the cursor.
        EXPECT_EQ(px(M + 94, ry + 58), BUTTON) << "row 3's last line, left of the cursor";
    }
}

TEST_F(MenuSizes, HitTestsOnTheSameLayout) {
    for (const five_rows& s : SIZES) {
        SCOPED_TRACE(std::to_string(s.fw) + "x" + std::to_string(s.fh));
        start_five(s);
        const int M = s.M, ry = s.rows_y;
        struct hit {
            int ox, oy, row;
        };
        // The buttons span x M + 4 to M + 4 + BW − 1 and are 14 high. That leaves ry + 14 as the
        // gap between rows; ry + 75 is the footer.
        const hit rows[] = {
            {M + 20, ry + 7, 0},       {M + 20, ry + 22, 1},  {M + 20, ry + 37, -1},  // a heading answers nothing
            {M + 20, ry + 52, 3},      {M + 20, ry + 67, 4},  {M + 3, ry + 7, -1},    // left of the buttons
            {M + 4 + BW - 1, ry + 7, 0}, {M + 4 + BW, ry + 7, -1}, {M + 20, ry + 14, -1},  // between rows
            {M + 20, ry + 75, -1},
        };
        // With no selection the answer comes from the pointer alone. A failure prints the probe
        // relative to the panel and the rows.
        for (const hit& h : rows) EXPECT_EQ(draw5(-1, h.ox, h.oy), h.row) << h.ox - M << "," << h.oy - ry;

        // md_slider works on the layout the last md_rows laid out, so one draw without a pointer
        // comes first.
        draw5(-1);
        const int x0 = M + 144, x1 = M + 250;
        float f = -1;
        // md_slider takes frame pixels. A pointer 3 overlay pixels left of the slider still grabs
        // row 0 and clamps to 0; 4 pixels out answers -1.
        EXPECT_EQ(md_slider(3 * (x0 - 3), 3 * ry + 1, -1, &f), 0) << "three pixels of grip";
        EXPECT_EQ(f, 0.0f);
        EXPECT_EQ(md_slider(3 * (x0 - 4), 3 * ry + 1, -1, &f), -1);
        // Travel runs from frame x 3 × x0 + 4 over 3 × 106 − 9 = 309 pixels. A pointer 103 past
        // its start gives 103 / 309, one third, and ry + 13 is still row 0's last line.
        EXPECT_EQ(md_slider(3 * x0 + 4 + 103, 3 * (ry + 13), -1, &f), 0);
        EXPECT_NEAR(f, 103.0 / (3 * (x1 - x0) - 9), 1e-6);
        EXPECT_EQ(md_slider(3 * x0 + 4 + 103, 3 * (ry + 14), -1, &f), -1) << "below the row";
        // Row 3 sits 45 below row 0. A pointer past the slider's right end clamps to 1.
        EXPECT_EQ(md_slider(3 * (x1 + 2), 3 * (ry + 45), -1, &f), 3);
        EXPECT_EQ(f, 1.0f);
        // Naming a row skips the hit test: row 3 answers even at (0, 0), and x 0 clamps the
        // fraction to 0.
        EXPECT_EQ(md_slider(0, 0, 3, &f), 3) << "a row named follows the pointer anywhere";
        EXPECT_EQ(f, 0.0f);
        EXPECT_EQ(md_slider(0, 0, 3, nullptr), 3);
        // These all answer -1: rows without a slider (fraction -1 or a heading), rows past the
        // five drawn, and huge indexes.
        for (int row : {1, 2, 4, 5, 159, 160, 1000, INT_MAX}) EXPECT_EQ(md_slider(0, 0, row, &f), -1) << row;
        EXPECT_EQ(md_tab_at(3 * (M + 20), 3 * (s.y0 + 23)), -1) << "no tabs";
        // md_wheel returns the top row after the move. With every row shown there is nothing to
        // scroll, so it stays 0.
        EXPECT_EQ(md_wheel(-1), 0) << "all five rows are shown";
    }
}

// 40 rows at 1080: 16 row places, the panel 312 high from y 24, rows from
// 46, the scroll bar's track at x 460, 239 high, its thumb 95.
TEST_F(Menu, ScrollBarWheelAndDrag) {
    start(1920, 1080);
    // The strings are sized before their pointers are taken, so each c_str pointer stays valid for
    // every draw.
    std::vector<std::string> names(40);
    std::vector<const char*> labels(40);
    for (int i = 0; i < 40; i++) {
        names[size_t(i)] = "R" + std::to_string(i);
        labels[size_t(i)] = names[size_t(i)].c_str();
    }
    auto draw40 = [&](int ox = -1, int oy = -1) { return draw(labels.data(), nullptr, 40, -1, ox, oy); };
    // A zero step moves nothing and reads back the current top row.
    auto top = [] { return md_wheel(0); };
    draw40();
    EXPECT_EQ(px(460, 46), THUMB) << "the thumb at the top";
    EXPECT_EQ(px(460, 200), TRACK_ON_SOLID) << "the track below it";
    EXPECT_EQ(px(170 + 4 + BW_BAR, 50), SOLID) << "the buttons leave room for the bar";
    // One wheel step down scrolls 3 rows.
    EXPECT_EQ(md_wheel(-1), 3);
    EXPECT_EQ(md_wheel(-100), 24) << "never past row 40 - 16";
    // The return is computed before clamping, 24 − 3 × 100 = −276, while the stored top becomes 0.
    EXPECT_EQ(md_wheel(100), 24 - 300) << "the value before the bound at 0";
    EXPECT_EQ(top(), 0);

    md_wheel(-100);
    // The thumb travels 239 − 95 = 144 pixels over top rows 0 to 24, so top 24 puts it at 46 +
    // 144.
    draw40();  // thumb at 46 + 144 = 190
    EXPECT_EQ(px(462, 190), THUMB);
    // md_click takes frame pixels and answers 1 when the press lands on the bar. x 458 lies two
    // pixels left of the track and still counts.
    EXPECT_EQ(md_click(1, 3 * 458, 3 * 100, 1), 1) << "on the track above the thumb (2 pixels of grip)";
    EXPECT_EQ(top(), 9) << "a page of 15 rows up";
    draw40();  // thumb at 46 + 9 * 144 / 24 = 100
    // A press below the thumb pages down: 9 + 15 = 24, which is the bound.
    EXPECT_EQ(md_click(1, 3 * 466, 3 * 230, 1), 1) << "below the thumb";
    EXPECT_EQ(top(), 24);
    // The grip ends at x 466 and starts at y 46, so both of these presses miss.
    EXPECT_EQ(md_click(1, 3 * 467, 3 * 230, 1), 0) << "right of the grip";
    EXPECT_EQ(md_click(1, 3 * 462, 3 * 45, 1), 0) << "above the track";
    EXPECT_EQ(md_click(0, 3 * 462, 3 * 230, 1), 0) << "the interface is not ready";

    draw40();
    // At top 24 the thumb spans y 190 to 284. A press 10 pixels into it starts a drag that keeps
    // that offset.
    EXPECT_EQ(md_click(1, 3 * 462, 3 * 200, 1), 1) << "on the thumb: a drag, 10 pixels into it";
    // While dragging, md_rows moves the view so the thumb's top stays 10 above the pointer: y 56
    // puts it at 46, which is top 0.
    EXPECT_EQ(draw40(170 + 20, 56), -1) << "no row is hovered while dragging";
    EXPECT_EQ(top(), 0);
    EXPECT_EQ(px(462, 46), GOLD) << "the dragged thumb is lit";
    // Pointer y 128 puts the thumb's top at 118, 72 of its 144 pixels of travel.
    draw40(170 + 20, 56 + 72);
    EXPECT_EQ(top(), 12) << "(40 - 16) * 72 / 144 + 0.5";
    // A last argument of 0 is a release. It answers 1 only while a drag is on.
    EXPECT_EQ(md_click(1, 0, 0, 0), 1) << "the release ends the drag";
    EXPECT_EQ(md_click(1, 0, 0, 0), 0);
    // The pointer is on row place (128 − 46) / 15 = 5, plus the top row 12.
    EXPECT_EQ(draw40(170 + 20, 56 + 72), 12 + 5) << "the sixth row place shows row 17";

    md_reset();
    draw(LABELS, VALUES, 5, -1);
    // After md_reset the five rows have no bar, so a press where the bar lay is not taken.
    EXPECT_EQ(md_click(1, 3 * 462, 3 * 140, 1), 0) << "five rows have no bar";
}

TEST_F(Menu, ViewFollowsTheHostsSelection) {
    start(1920, 1080);
    std::vector<const char*> labels(40, "AB");
    labels[4] = "#HEAD";
    auto top = [] { return md_wheel(0); };
    // There are 16 row places, so a selection below the view sets the top to 30 − 15.
    draw(labels.data(), nullptr, 40, 30);
    EXPECT_EQ(top(), 15) << "the selection becomes the last visible row";
    draw(labels.data(), nullptr, 40, 5);
    EXPECT_EQ(top(), 4) << "above the view: the heading above it is shown too";
    // Two steps down scroll 6 rows, 4 → 10, which leaves row 5 out of view.
    md_wheel(-2);
    draw(labels.data(), nullptr, 40, 5);
    EXPECT_EQ(top(), 10) << "an unchanged selection does not pull the view";
    // Changing the count from 40 to 39 resets the view even with the same selection.
    draw(labels.data(), nullptr, 39, 5);
    EXPECT_EQ(top(), 0) << "a new row count starts at the top";
}

TEST_F(Menu, TabsLayOutInRowsAndAnswerTheirIndex) {
    start(1920, 1080);
    const char* const three[] = {"one", "TWO", "THREE"};
    // md_tabs keeps the table and the open tab, and answers how many tabs it kept.
    EXPECT_EQ(md_tabs(three, 3, 1), 3);
    // Tab widths 23, 23, 33 in one row of 81 at y0 + 21 = 44, from x 279.
    draw5(-1, 330, 48);
    // Traced from the widths: tab 0 covers x 279–301, tab 1 303–325 and tab 2 327–359, each 12
    // high from y 44. The pointer at (330, 48) is on tab 2.
    EXPECT_EQ(px(280, 45), TAB_IDLE);
    EXPECT_EQ(px(304, 45), TAB_OPEN);
    EXPECT_EQ(px(304, 54), GOLD) << "the open tab's underline";
    EXPECT_EQ(px(358, 45), TAB_HOVER);
    EXPECT_EQ(px(283, 47), PALE) << "the closed tab's name, upper-cased";
    struct hit {
        int ox, oy, tab;
    };
    // md_tab_at takes frame pixels. 3 × ox + 2 is the last frame pixel of each overlay pixel, so
    // each edge is tested at its far side.
    for (const hit& h : {hit{279, 44, 0}, hit{301, 55, 0}, hit{302, 50, -1}, hit{303, 50, 1}, hit{359, 50, 2},
                         hit{360, 50, -1}, hit{300, 56, -1}, hit{300, 43, -1}})
        EXPECT_EQ(md_tab_at(3 * h.ox + 2, 3 * h.oy + 2), h.tab) << h.ox << "," << h.oy;

    // With tabs the panel keeps its height (15 row places from y 23, 313
    // high) whatever the open tab's row count.
    EXPECT_EQ(px(200, 23 + 312), BORDER);
    // Three rows and five rows leave the panel's bottom border at the same place.
    draw(LABELS, VALUES, 3, -1);
    EXPECT_EQ(px(200, 23 + 312), BORDER);
    EXPECT_EQ(px(174 + 5, 61 + 1), BUTTON) << "the rows start below the tabs";

    // Twelve tabs of 48 pixels: rows of at most 220, four tabs each.
    const char* const twelve[14] = {"ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH",
                                    "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH"};
    // Fourteen names come in; only twelve are kept and counted.
    EXPECT_EQ(md_tabs(twelve, 14, 0), 12) << "at most twelve";
    draw5(-1);
    // With four tabs to a row, tab 4 opens the second row and tab 11 ends the third; x 419 lies
    // past it.
    EXPECT_EQ(md_tab_at(3 * 223, 3 * 60), 4) << "the second row's first tab";
    EXPECT_EQ(md_tab_at(3 * 272, 3 * 60), 5);
    EXPECT_EQ(md_tab_at(3 * 370, 3 * 73), 11);
    EXPECT_EQ(md_tab_at(3 * 419, 3 * 73), -1);

    // An open index past the table keeps the three tabs but opens none.
    EXPECT_EQ(md_tabs(three, 3, 20), 3) << "an open tab past the table";
    draw5(-1);
    EXPECT_EQ(px(304, 45), TAB_IDLE) << "no tab is open";
    // A null table answers 0 and drops the tabs, so tab hit tests answer -1.
    EXPECT_EQ(md_tabs(nullptr, 5, 0), 0);
    draw5(-1);
    EXPECT_EQ(md_tab_at(3 * 304, 3 * 45), -1) << "tabs gone";
}

TEST_F(Menu, ChangingTabsStartsAtTheTop) {
    start(1920, 1080);
    std::vector<const char*> labels(40, "AB");
    const char* const tabs[] = {"A", "B"};
    md_tabs(tabs, 2, 0);
    draw(labels.data(), nullptr, 40, -1);
    // With tabs there are 15 row places, and three steps down give top 9.
    md_wheel(-3);
    // Passing the same tabs and open index again leaves the scroll alone; opening another tab
    // resets it.
    md_tabs(tabs, 2, 0);
    draw(labels.data(), nullptr, 40, -1);
    EXPECT_EQ(md_wheel(0), 9) << "the same tabs keep the scroll";
    md_tabs(tabs, 2, 1);
    draw(labels.data(), nullptr, 40, -1);
    EXPECT_EQ(md_wheel(0), 0);
}

// The host gives 200 rows but tables of 160: nothing past them is read,
// drawn or answered.
TEST_F(Menu, RowsPastTheTablesAnswerNothing) {
    start(1920, 1080);
    // Every label, value and help points into these arrays of MENU_ROWS_MAX entries.
    std::vector<std::string> names(MENU_ROWS_MAX);
    auto labels = std::make_unique<const char*[]>(MENU_ROWS_MAX);
    auto values = std::make_unique<const char*[]>(MENU_ROWS_MAX);
    auto helps = std::make_unique<const char*[]>(MENU_ROWS_MAX);
    for (int i = 0; i < MENU_ROWS_MAX; i++) {
        names[size_t(i)] = "R" + std::to_string(i);
        labels[size_t(i)] = names[size_t(i)].c_str();
        values[size_t(i)] = "ON";
        helps[size_t(i)] = "HELP";
    }
    // There are 300 fractions, more than the tables hold. Row 159 gets its slider and row 160 gets
    // none.
    std::vector<float> fracs(300, 0.5f);
    md_sliders(fracs.data(), 300);
    draw(labels.get(), values.get(), 200, -1, -1, -1, 0, helps.get());
    // The scroll bound follows the host's count, 200 − 16 = 184, though those rows lie past the
    // tables.
    EXPECT_EQ(md_wheel(-1000), 184);
    // The view shows rows 184..199: none of them exists.
    EXPECT_EQ(draw(labels.get(), values.get(), 200, 170, 190, 50, 0, helps.get()), -1);
    EXPECT_EQ(md_wheel(0), 170) << "the view follows the selection";
    EXPECT_EQ(px(175, 47), SOLID) << "no button drawn";
    EXPECT_NE(px(178, 286 + 7), GOLD) << "no footer for a selection past the table";
    EXPECT_EQ(md_slider(0, 0, 170, nullptr), -1);

    // Selection 150 is above the view at 170, so the top moves to 150 and rows 150–165 are in
    // view.
    draw(labels.get(), values.get(), 200, 150, -1, -1, 0, helps.get());  // rows 150..165
    float f = -1;
    EXPECT_EQ(md_slider(0, 0, 159, &f), 159) << "the 160th row has its slider";
    EXPECT_EQ(md_slider(0, 0, 160, &f), -1);
    // Row place 9 starts at 46 + 135 and shows row 159, the last in the tables. Place 10 shows row
    // 160, which answers -1.
    EXPECT_EQ(draw(labels.get(), values.get(), 200, -1, 190, 46 + 15 * 9 + 5, 0, helps.get()), 159);
    EXPECT_EQ(draw(labels.get(), values.get(), 200, -1, 190, 46 + 15 * 10 + 5, 0, helps.get()), -1);
}

TEST_F(Menu, OddFramesAndPointersClip) {
    std::vector<uint32_t> small(100 * 50, 0);
    // Before ui_start there is no interface to draw for, so md_rows answers -1.
    EXPECT_EQ(md_rows(small.data(), 100, 50, 0, "T", LABELS, VALUES, nullptr, 5, 0, 10, 10), -1) << "before the interface started";
    start(1920, 1080);
    EXPECT_EQ(md_rows(nullptr, 1920, 1080, 0, "T", LABELS, VALUES, nullptr, 5, 0, 10, 10), -1);
    EXPECT_EQ(md_rows(small.data(), 100, 50, 0, "T", LABELS, VALUES, nullptr, 5, 0, 10, 10), -1) << "a frame smaller than the interface";
    // At scale 3, a frame 2 pixels high holds no overlay row.
    EXPECT_EQ(md_rows(small.data(), 5, 2, 0, "T", LABELS, VALUES, nullptr, 5, 0, 1, 1), -1) << "under one overlay row";
    EXPECT_EQ(md_rows(small.data(), 0, 50, 0, "T", LABELS, VALUES, nullptr, 5, 0, 1, 1), -1);
    // Each call takes the extreme pointers. Only md_rows' answer is checked; the other calls just
    // run with these values.
    for (int p : {INT_MIN, -1, INT_MAX}) {
        draw(LABELS, VALUES, 5, 0);
        // Null title and values, selection INT_MAX and extreme pointers together still answer -1.
        EXPECT_EQ(md_rows(frame.data(), fw, fh, 0, nullptr, LABELS, nullptr, nullptr, 5, INT_MAX, p, p), -1);
        md_click(1, p, p, 1);
        md_slider(p, p, -1, nullptr);
        md_tab_at(p, p);
        md_wheel(p);
    }
    EXPECT_EQ(draw(LABELS, VALUES, -5, 0), -1) << "a negative count is no rows";
    EXPECT_EQ(draw(nullptr, VALUES, 5, 0), -1);
    // 5000 characters go in as label, value, help and title; the result is not checked.
    const std::string long_text(5000, 'a');
    const char* const one[] = {long_text.c_str()};
    draw(one, one, 1, 0, -1, -1, 0, one, long_text.c_str());
    // The 2 × 2 start restarts the interface and resizes the frame to match.
    start(2, 2);
    EXPECT_EQ(draw(LABELS, VALUES, 5, 0), -1) << "no overlay pixel at scale 3";
}

TEST_F(Menu, LeatherBackground) {
    // Picture 3 supplies the leather, which md_set_solid(0) selects. (171, 107) is the first pixel
    // inside the panel's border.
    ASSERT_TRUE(write_png(data / "ui/options/003.png", 40, 110, rgba(5, 6, 7)));
    start(1920, 1080);
    md_set_solid(0);
    draw5(-1);
    EXPECT_EQ(px(171, 107), rgba(5, 6, 7));
    md_set_solid(1);
    draw5(-1);
    EXPECT_EQ(px(171, 107), SOLID);
}

class MenuDump : public Menu {
protected:
    std::string path;
    void SetUp() override {
        Menu::SetUp();
        // The path lies inside the test's data folder, so each test has its own.
        path = data / "layout.txt";
        // The name is read while drawing: a later test sets it only after some draws and still
        // gets a file.
        setenv("QZVIEW_MENU_DUMP", path.c_str(), 1);
    }
};

TEST_F(MenuDump, WritesTheLayoutWhenItChanges) {
    start(1920, 1080);
    std::string words;
    // Fifteen eight-letter words joined by single spaces, used as row 1's help.
    for (int i = 0; i < 15; i++) words += i ? " abcdefgh" : "abcdefgh";
    const char* const helps[] = {nullptr, words.c_str(), nullptr, nullptr, nullptr};
    // Besides the file, a new layout logs one line to stderr naming the selection and its row.
    testing::internal::CaptureStderr();
    draw(LABELS, VALUES, 5, 1, -1, -1, 0, helps, "Options");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "menu: sel 1 head 0 shown 1 CD = OFF\n");
    // Row places: 3 (292 - 20) frame pixels shared by the label and the value.
    const std::string line6 = "ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH";
    // The panel line is in frame pixels: 3 × 170 = 510, 3 × 106 = 318, 3 × 300 = 900, 3 × 147 =
    // 441. In each row line the last two numbers sum to 3 × 272 = 816, and the help's wrapped
    // lines are joined by " | ".
    EXPECT_EQ(qztest::read_file(path),
              "panel\t510\t318\t900\t441\t1920\t1080\toriginal\tFONT_SMALL\tOptions\n"
              "row\t0\t0\t1\tAB\tON\tON\t30\t786\t30\n"
              "row\t1\t0\t1\tCD\tOFF\tOFF\t45\t786\t30\n"
              "row\t2\t1\t1\tEF\t\t\t0\t786\t30\n"
              "row\t3\t0\t1\tGH\tX\tX\t15\t786\t30\n"
              "row\t4\t0\t1\tIJ\t\t\t0\t795\t21\n"
              "sel\t1\nfoot1\tCD: OFF\nfoot2\t" +
                  line6 + " | " + line6 + " | ABCDEFGH ABCDEFGH ABCDEFGH\n");

    // Only a pointer is added next, which does not make a new layout.
    std::filesystem::remove(path);
    draw(LABELS, VALUES, 5, 1, 200, 140, 0, helps, "Options");
    EXPECT_FALSE(std::filesystem::exists(path)) << "the same layout is written once";
    draw(LABELS, VALUES, 5, 3, -1, -1, 0, helps, "Options");
    EXPECT_TRUE(std::filesystem::exists(path)) << "another selection";

    const char* const tabs[] = {"One", "Two"};
    md_tabs(tabs, 2, 1);
    testing::internal::CaptureStderr();
    // With tabs set and selection 7 past the five rows, the log names the open tab and the footer
    // lines come out empty.
    draw(LABELS, VALUES, 5, 7, -1, -1, 0, helps, "Options");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "menu: tab 1 of 2 Two\n") << "a selection past the rows";
    const std::string dump = qztest::read_file(path);
    EXPECT_NE(dump.find("\ntab\t0\t0\tOne\t"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\ntab\t1\t1\tTwo\t"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nsel\t7\nfoot1\t\nfoot2\t\n"), std::string::npos) << dump;
}

TEST_F(MenuDump, WrittenWhenNamedWhileTheMenuStaysTheSame) {
    start(1920, 1080);
    unsetenv("QZVIEW_MENU_DUMP");
    // Three draws with no name set; the layout then stays the same but is newly named.
    for (int i = 0; i < 3; i++) draw5(1);
    setenv("QZVIEW_MENU_DUMP", path.c_str(), 1);
    draw5(1);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(MenuDump, FailedWriteIsLoggedAndMakesNoFolder) {
    start(1920, 1080);
    const std::string missing = data / "missing/layout.txt";
    setenv("QZVIEW_MENU_DUMP", missing.c_str(), 1);
    testing::internal::CaptureStderr();
    // Pointer (190, 130) is on row 0, and the failed write leaves that answer unchanged.
    EXPECT_EQ(draw5(-1, 190, 130), 0) << "the menu is drawn all the same";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("menu: cannot write the layout file " + missing), std::string::npos) << err;
    // No folder is created for the file's path.
    EXPECT_FALSE(std::filesystem::exists(data / "missing"));
    // An empty name turns the dump off.
    setenv("QZVIEW_MENU_DUMP", "", 1);
    std::filesystem::remove(path);
    draw5(2);
    EXPECT_FALSE(std::filesystem::exists(path)) << "an empty name writes nothing";
}

TEST_F(Menu, SmoothTextDrawsIntoTheFrame) {
    start(1920, 1080);
    // Whether a smooth face exists depends on the machine, so without one the test is skipped
    // rather than failed.
    if (!st_usable()) GTEST_SKIP() << "no smooth face on this machine";
    qztest::TempDir out;
    const std::string path = out / "layout.txt";
    setenv("QZVIEW_MENU_DUMP", path.c_str(), 1);
    std::string long_value;
    for (int i = 0; i < 12; i++) long_value += "a value far too long ";
    const char* const values[] = {"On", long_value.c_str(), "", "X", nullptr};
    const char* const labels[] = {"Ab", "Cd", "#Ef", "Gh", "Ij"};
    draw(labels, values, 5, 1, -1, -1, 1, nullptr, "Options");
    // Counts exact colour matches in frame rows y0 to y1 − 1 across the whole width.
    auto count = [&](int y0, int y1, uint32_t colour) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < fw; x++) n += frame[size_t(y) * size_t(fw) + size_t(x)] == colour;
        return n;
    };
    // 318 is the panel's top in frame pixels, and 66 = 3 × 22 covers the band above the first row.
    EXPECT_GT(count(318, 318 + 66, TITLE_GOLD), 20) << "the title";
    // Row 0 starts 3 × 128 frame pixels down and is 3 × 14 high. Smooth labels use this lighter
    // colour instead of PALE.
    EXPECT_GT(count(3 * 128, 3 * 128 + 42, rgba(228, 228, 240)), 20) << "row 0's label";
    EXPECT_GT(count(3 * 128, 3 * 128 + 42, GOLD), 10) << "row 0's value";
    EXPECT_EQ(count(3 * 128, 3 * 128 + 42, PALE), 0) << "no bitmap label";
    const std::string dump = qztest::read_file(path);
    EXPECT_NE(dump.find("\tsmooth\t" + std::string(st_font_name()) + "\tOptions\n"), std::string::npos) << dump;
    const size_t row1 = dump.find("row\t1\t");
    ASSERT_NE(row1, std::string::npos);
    EXPECT_NE(dump.find("...", row1), std::string::npos) << "the long value is cut in the middle";
}

TEST_F(Menu, FittingInTheBitmapFont) {
    start(640, 400);
    char out[MENU_TEXT];
    struct row {
        std::string text;
        int width;
        const char* fitted;
    };
    const row rows[] = {
        {"abcdefghij", 100, "ABCDEFGHIJ"},
        {"abcdefghij", 30, "ABC..HIJ"},  // 8 kept characters: the first that fits
        {"abcdefghij", 3, "AB..IJ"},     // 5 kept characters: the last try stays
        {"abcd", 1, "ABCD"},             // four characters are never cut
        {"", 0, ""},
    };
    for (const row& r : rows) {
        // menu_fit_orig upper-cases for the bitmap font. When the text is too wide it keeps both
        // ends around "..".
        menu_fit_orig(r.text.c_str(), r.width, out);
        EXPECT_STREQ(out, r.fitted) << r.text << " in " << r.width;
    }
    // With width to spare, a 400-character text still comes back 223 characters long.
    menu_fit_orig(std::string(400, 'a').c_str(), 100000, out);
    EXPECT_EQ(strlen(out), 223u);
    // A null text gives an empty string.
    menu_fit_orig(nullptr, 10, out);
    EXPECT_STREQ(out, "");

    char lines[3][MENU_TEXT];
    struct wrap {
        const char* text;
        int width, n;
        const char* l0;
        const char* l1;
        const char* l2;
    };
    // The third line is cut and ends in "...". Leading and repeated spaces are dropped, and blank
    // text gives no lines.
    const wrap wraps[] = {
        {"one two three four five six", 40, 3, "ONE TWO", "THREE", "FOUR FIV..."},
        {"one two", 40, 1, "ONE TWO", "", ""},
        {"  abc  def", 20, 2, "ABC", "DEF", ""},
        {"abcdefghijkl", 10, 1, "ABCDEFGHIJKL", "", ""},  // one word, too wide, on its own
        {"", 40, 0, "", "", ""},
        {"    ", 40, 0, "", "", ""},
    };
    for (const wrap& w : wraps) {
        // menu_wrap answers the number of lines and leaves the buffers past that count empty.
        EXPECT_EQ(menu_wrap(w.text, 0, 20, w.width, lines), w.n) << w.text;
        EXPECT_STREQ(lines[0], w.l0) << w.text;
        EXPECT_STREQ(lines[1], w.l1) << w.text;
        EXPECT_STREQ(lines[2], w.l2) << w.text;
    }
}

TEST_F(Menu, FittingInSmoothText) {
    start(1920, 1080);
    if (!st_usable()) GTEST_SKIP() << "no smooth face on this machine";
    char out[MENU_TEXT];
    int size = 0;
    // menu_fit reports the point size it used through size: text that fits stays at 25.
    menu_fit("Short", 25, 1000, out, &size);
    EXPECT_STREQ(out, "Short");
    EXPECT_EQ(size, 25);
    const char* text = "Ultra Performance (1280 x 720)";
    // The width at size 18, three quarters of 25 rounded down, is the limit for the next two fits.
    const int at18 = st_width(0, 18, text);
    menu_fit(text, 25, at18, out, &size);
    EXPECT_STREQ(out, text) << "it fits at three quarters of the size";
    EXPECT_EQ(size, 18);
    // At half that width even size 18 is too wide, so the size stays 18 and the middle is cut to
    // "...".
    menu_fit(text, 25, at18 / 2, out, &size);
    EXPECT_EQ(size, 18);
    EXPECT_NE(strstr(out, "..."), nullptr) << out;
    EXPECT_LE(st_width(0, 18, out), at18 / 2);
    EXPECT_EQ(strncmp(out, "Ul", 2), 0) << out;

    char lines[3][MENU_TEXT];
    // The second argument 1 selects smooth text; with 0 the wrap upper-cases.
    EXPECT_EQ(menu_wrap("one two", 1, 20, 10000, lines), 1);
    EXPECT_STREQ(lines[0], "one two") << "smooth text keeps its case";
}

}  // namespace
