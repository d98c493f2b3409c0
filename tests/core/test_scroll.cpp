// The message scroll and the options box, read back from the interface
// frame: which lines the scroll shows and where, its fade, the bitmap and
// smooth text, and the options box's rows and hit test. The synthetic
// bitmap font draws each letter as a solid 4 x 5 block, so the ink of a
// line counts its letters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "smoothtext.h"
#include "ui_fixtures.h"

using namespace uitest;

namespace {

constexpr uint32_t INK = rgba(60, 40, 32);
constexpr uint32_t BLACK = rgba(0, 0, 0);
constexpr uint32_t INSET = rgba(125, 89, 69), INSET_LIT = rgba(156, 120, 98);
constexpr int W = 640, H = 400;  // HUD scale 1, interface scale 1
constexpr int LINE_H = FONT_H + 1;
constexpr int BOTTOM = H - 28;  // the scroll's bottom line b at scale 1
constexpr int CARET = '^';

// The synthetic font with a solid "^" too.
std::string font_with_caret() {
    std::string f = sys_font();
    const size_t rec = 12 + size_t(CARET) * (FONT_H * FONT_ROW_BYTES + 1);
    for (int r = 0; r < FONT_H; r++) f[rec + size_t(r)] = char(0xF0);
    f[rec + FONT_H] = 4;
    return f;
}

class Scroll : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        write_fonts(data, font_with_caret());
        settings_defaults();
        g_option_set.log_font_original = 1;
        hud_reset();
        g_rec = render_recorder();
        g_rec.started = true;
        g_rec.out_w = W;
        g_rec.out_h = H;
        core_set_data_dir(data.str().c_str());
        core_set_output(W, H);
        core_set_started(true);
    }
    void TearDown() override {
        hud_reset();
        settings_defaults();
        core_set_started(false);
        core_set_output(0, 0);
        core_set_data_dir("");
        Fresh::TearDown();
    }
    // An opaque black frame (transparent with `clear`).
    uint32_t* black_frame(bool clear = false) {
        std::vector<uint8_t> mask(1, clear ? 1 : 0);
        uint32_t px = 0;
        return qzv_compose(&px, 1, 1, mask.data(), 0, 0, W, H);
    }
    uint32_t at(int x, int y) const {
        int32_t w = 0, h = 0;
        return hud_frame(&w, &h)[size_t(y) * size_t(w) + size_t(x)];
    }
    std::vector<uint32_t> copy() const {
        int32_t w = 0, h = 0;
        const uint32_t* f = hud_frame(&w, &h);
        return std::vector<uint32_t>(f, f + size_t(w) * size_t(h));
    }
    // Ink pixels of row y between the scroll's two edges (its first and
    // last pixel that is not black).
    int ink_in_row(int y) const {
        int left = -1, right = -1;
        for (int x = 0; x < W; x++)
            if (at(x, y) != BLACK) {
                if (left < 0) left = x;
                right = x;
            }
        int n = 0;
        for (int x = left + 1; x < right; x++) n += at(x, y) == INK;
        return n;
    }
    // The host's table: one line per text, `stride` bytes each.
    static std::vector<char> table(const std::vector<std::string>& lines, int stride) {
        std::vector<char> t(lines.size() * size_t(stride), 0);
        for (size_t i = 0; i < lines.size(); i++) lines[i].copy(&t[i * size_t(stride)], size_t(stride));
        return t;
    }
    qztest::TempDir data;
};

}  // namespace

// The last nine lines that hold more than blanks, oldest first, each in its
// band of the scroll; blank lines are passed over.
TEST_F(Scroll, ShowsTheLastNineNonBlankLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; i++) lines.push_back(i < 8 ? (i % 2 ? " \t " : "") : std::string(size_t(i - 7), 'A'));
    lines.insert(lines.begin() + 15, " \t\n ");  // between the letters: skipped
    std::vector<char> t = table(lines, 32);
    black_frame();
    qzv_log(t.data(), int(lines.size()), 32, 1.0f, 0);
    const int n = 9, u = n * LINE_H, top = BOTTOM - u - 6;
    for (int k = 0; k < n; k++) {
        int ink = 0;
        for (int y = top + 2 + k * LINE_H; y < top + 2 + k * LINE_H + FONT_H; y++) ink += ink_in_row(y);
        EXPECT_EQ(ink, 4 * FONT_H * (4 + k)) << "band " << k << ": the line of " << 4 + k << " letters";
    }
    EXPECT_NE(at(W / 2, top + 1), BLACK) << "the parchment's top";
    EXPECT_EQ(at(W / 2, top - 1), BLACK);
    EXPECT_NE(at(W / 2, BOTTOM - 3), BLACK) << "the parchment's bottom";
    EXPECT_EQ(at(W / 2, BOTTOM - 2), BLACK);
}

// A line ends at its NUL or after its stride; nothing is taken from a table
// without a stride, without lines or with only blank lines.
TEST_F(Scroll, LineEndsAndEmptyTables) {
    std::vector<char> t = table({"AAAAAAAAAA"}, 3);  // a stride of 3: "AAA"
    black_frame();
    qzv_log(t.data(), 1, 3, 1.0f, 0);
    const int top = BOTTOM - LINE_H - 6;
    int ink = 0;
    for (int y = top + 2; y < top + 2 + FONT_H; y++) ink += ink_in_row(y);
    EXPECT_EQ(ink, 4 * FONT_H * 3);

    std::vector<char> blanks = table({"  ", "\t", ""}, 8);
    const std::vector<uint32_t> before = copy();
    qzv_log(blanks.data(), 3, 8, 1.0f, 1);
    qzv_log(t.data(), 1, 0, 1.0f, 1);
    qzv_log(t.data(), 0, 3, 1.0f, 1);
    qzv_log(nullptr, 5, 3, 1.0f, 1);
    EXPECT_EQ(copy(), before) << "nothing drawn";
}

// The fade: nothing at 0.003 or less (or NaN), 2.0 as 1.0, half at 0.5; over
// a transparent frame the scroll keeps the faded alpha.
TEST_F(Scroll, Fade) {
    std::vector<char> t = table({"AAAA"}, 8);
    black_frame();
    const std::vector<uint32_t> before = copy();
    qzv_log(t.data(), 1, 8, 0.002f, 0);
    qzv_log(t.data(), 1, 8, 0.003f, 0);
    qzv_log(t.data(), 1, 8, NAN, 0);
    EXPECT_EQ(copy(), before);
    qzv_log(t.data(), 1, 8, 1.0f, 0);
    const std::vector<uint32_t> full = copy();
    black_frame();
    qzv_log(t.data(), 1, 8, 2.0f, 0);
    EXPECT_EQ(copy(), full) << "2.0 draws as 1.0";

    const int top = BOTTOM - LINE_H - 6;
    int x = 0;
    while (x < W && at(x, top + 2) == BLACK) x++;  // the scroll's edge
    x++;
    while (x < W && at(x, top + 2) != INK) x++;
    ASSERT_LT(x, W) << "the first letter";
    black_frame();
    qzv_log(t.data(), 1, 8, 0.5f, 0);
    // The ink's alpha 255 faded by 128 / 256 is 127: (60, 40, 32) x 127 / 255.
    EXPECT_EQ(at(x, top + 2), rgba(29, 19, 15));

    black_frame(true);
    qzv_log(t.data(), 1, 8, 1.0f, 0);
    EXPECT_EQ(at(W / 2, top + 2 + FONT_H + 1) >> 24, 250u) << "the parchment's own alpha over a transparent frame";
    EXPECT_EQ(at(x, top + 2), INK);
}

// "more" puts a "^" at (x + w - 6, top + 1).
TEST_F(Scroll, MoreMarker) {
    std::vector<char> t = table({"AAAA"}, 8);
    const int top = BOTTOM - LINE_H - 6;
    auto caret_ink = [&] {
        int left = 0, right = W - 1;
        while (at(left, top + 3) == BLACK) left++;
        while (at(right, top + 3) == BLACK) right--;
        const int w = right - left + 1;
        int n = 0;
        for (int y = top + 1; y < top + 1 + FONT_H; y++)
            for (int x = left + w - 6; x < left + w - 2; x++) n += at(x, y) == INK;
        return n;
    };
    black_frame();
    qzv_log(t.data(), 1, 8, 1.0f, 0);
    EXPECT_EQ(caret_ink(), 0);
    black_frame();
    qzv_log(t.data(), 1, 8, 1.0f, 1);
    EXPECT_EQ(caret_ink(), 4 * FONT_H);
}

// Smooth text: the lines are drawn at the frame's resolution inside a
// scroll as wide as the reference sentence, and differ from the bitmap
// font's drawing.
TEST_F(Scroll, SmoothText) {
    if (!st_usable()) GTEST_SKIP() << "no smooth face on this machine";
    std::vector<char> t = table({"A short line"}, 16);
    black_frame();
    qzv_log(t.data(), 1, 16, 1.0f, 0);
    const std::vector<uint32_t> bitmap = copy();
    g_option_set.log_font_original = 0;
    black_frame();
    qzv_log(t.data(), 1, 16, 1.0f, 0);
    EXPECT_NE(copy(), bitmap);

    const int em = st_game_em(H), advance = st_height(0, em) + 0;
    const int u = advance, top = BOTTOM - u - 6;
    const int w = st_width(0, em, "Thou art on the first level of the Gloam, at its gate") + 4;
    int left = 0, right = W - 1;
    while (at(left, top + 2) == BLACK) left++;
    while (at(right, top + 2) == BLACK) right--;
    EXPECT_EQ(right - left + 1, w) << "the reference sentence sets the width";
    EXPECT_EQ(left, (W - w) / 2);
    // Dark text over the parchment inside the first line.
    int text = 0;
    for (int y = top + 2; y < top + 2 + advance; y++)
        for (int x = left + 2; x < right - 1; x++) {
            const uint32_t p = at(x, y);
            text += (p & 0xFF) < 100 && (p >> 24) == 255;
        }
    EXPECT_GT(text, 20);
}

// The readout under the scroll is drawn again on top of it.
TEST_F(Scroll, ReadoutStaysOnTop) {
    std::vector<uint32_t> screen(320 * 200, 0x202020);
    qzv_readout2(std::string(20, 'A').c_str(), "", -1);  // no cursor: the frame ends with the readout
    ASSERT_NE(qzv_hud(screen.data(), 320, 200), nullptr);
    ASSERT_EQ(hud_readout_on(), 1);
    // Nine lines of 100 letters: the scroll spans columns 68..571 and rows
    // 312..369, over the readout's start (it ends at x = W - 36 on row H - 64).
    std::vector<char> t = table(std::vector<std::string>(9, std::string(100, 'A')), 128);
    qzv_log(t.data(), 9, 128, 1.0f, 0);
    const uint32_t readout = rgba(255, 230, 160);
    int seen = 0;
    for (int x = W - 136; x < 565; x++) seen += at(x, H - 64) == readout;
    EXPECT_GT(seen, 0);
}

// Before any frame the scroll draws nothing, but from then on the HUD
// leaves the game's message lines out.
TEST_F(Scroll, FirstCallWithoutAFrameStillTakesTheMessages) {
    std::vector<char> t = table({"AAAA"}, 8);
    qzv_log(t.data(), 1, 8, 1.0f, 0);
    EXPECT_EQ(hud_frame(nullptr, nullptr), nullptr);
    std::vector<uint32_t> screen(320 * 200, 0x202020);
    screen[170 * 320 + 20] = 0x0000FF;  // a letter of the game's message lines
    qzv_hud(screen.data(), 320, 200);
    EXPECT_EQ(at(W / 2 - 145 + 6, H - 60 + 1), 0u) << "not copied";
    core_set_started(false);
    EXPECT_NO_FATAL_FAILURE(qzv_log(t.data(), 1, 8, 1.0f, 0));
}

// ---- the options box --------------------------------------------------------------

TEST_F(Scroll, OptionsBoxRowsAndHitTest) {
    EXPECT_EQ(qzv_menu(0, 0, 320, 200), -1) << "no frame yet";
    const int x = (W - 230) / 2, y = (H - 92) / 2, h = FONT_H;
    struct row {
        int mx, my, want;
    } rows[] = {
        {x + 6, y + 31, 0},        {x + 223, y + h + 36, 0}, {x + 224, y + 40, -1}, {x + 5, y + 40, -1},
        {x + 100, y + h + 37, -1}, {x + 100, y + 53, 1},     {x + 223, y + h + 58, 1}, {x + 100, y + h + 59, -1},
        {-1, -1, -1},
    };
    for (const row& r : rows) {
        black_frame();
        EXPECT_EQ(qzv_menu(0, -1, r.mx, r.my), r.want) << r.mx << ", " << r.my;
    }
    // The pointer on the second row while the first is selected: both lit.
    black_frame();
    EXPECT_EQ(qzv_menu(0, 0, x + 100, y + 56), 1);
    EXPECT_EQ(at(x + 210, y + 32), INSET_LIT);
    EXPECT_EQ(at(x + 210, y + 54), INSET_LIT);
    black_frame();
    EXPECT_EQ(qzv_menu(0, 1, -1, -1), -1);
    EXPECT_EQ(at(x + 210, y + 32), INSET);
    EXPECT_EQ(at(x + 210, y + 54), INSET_LIT);
}

// Modes outside 0..3 are clamped; modes 2 and 3 both offer "Return to the
// game", which mode 0 does not.
TEST_F(Scroll, OptionsBoxModes) {
    auto drawn = [&](int mode) {
        black_frame();
        qzv_menu(mode, -1, -1, -1);
        return copy();
    };
    EXPECT_EQ(drawn(-7), drawn(0));
    EXPECT_EQ(drawn(99), drawn(3));
    EXPECT_EQ(drawn(2), drawn(3));
    EXPECT_NE(drawn(0), drawn(1));
    EXPECT_NE(drawn(1), drawn(2));
    core_set_started(false);
    EXPECT_EQ(qzv_menu(0, 0, 0, 0), -1);
}
