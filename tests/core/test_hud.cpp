// The HUD, the interface frame, qzv_compose, the interface start-up and
// the core's routines that interface drawing reaches through its table.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "ui_fixtures.h"

using namespace uitest;

namespace {

constexpr uint32_t PAPER = 0x202020;
constexpr uint32_t CROSSHAIR_LIGHT = 0xFFD8E0E8u;

// The game's 0x00RRGGBB as the frame stores it.
uint32_t frame_colour(uint32_t c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A fresh interface (Fresh) and a fresh HUD and core state.
class Hud : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        g_rec = render_recorder();
        hud_reset();
        core_set_started(false);
        core_set_output(0, 0);
        core_set_data_dir("");
        core_set_game_dir("");
    }
    void TearDown() override {
        hud_reset();
        Fresh::TearDown();
    }
    std::vector<uint32_t> screen = std::vector<uint32_t>(320 * 200, PAPER);
    int W = 0, H = 0;
    // The renderer running at w x h: its interface layer has that size.
    void start(int w, int h) {
        g_rec.started = true;
        g_rec.out_w = w;
        g_rec.out_h = h;
        core_set_output(w, h);
        core_set_started(true);
        W = w;
        H = h;
    }
    void set(int x, int y, uint32_t c) { screen[size_t(y) * 320 + size_t(x)] = c; }
    uint32_t* hud() { return qzv_hud(screen.data(), 320, 200); }
    static uint32_t at(const uint32_t* f, int w, int x, int y) { return f[size_t(y) * size_t(w) + size_t(x)]; }
};

TEST_F(Hud, NeedsTheRendererAndTheGameScreenSize) {
    EXPECT_EQ(hud(), nullptr) << "renderer not started";
    start(1920, 1080);
    std::vector<uint32_t> big(640 * 400, 0);
    EXPECT_EQ(qzv_hud(big.data(), 640, 400), nullptr);
    EXPECT_EQ(qzv_hud(nullptr, 320, 200), nullptr);
    EXPECT_NE(hud(), nullptr);
    EXPECT_NE(qzv_screen(), nullptr);
}

// Pieces land where the game's screen places them, scaled by H / 270.
TEST_F(Hud, PiecesAtFullHdAndAtASmallFrame) {
    struct row {
        int w, h, f;
    };
    for (row r : {row{1920, 1080, 4}, row{800, 500, 1}, row{3840, 2160, 8}}) {
        SCOPED_TRACE(r.h);
        start(r.w, r.h);
        const int f = r.f;
        set(140, 143, 0xFF0000);  // inside the compass
        set(260, 140, 0x00FF00);  // inside the left flask
        set(20, 170, 0x0000FF);   // a message letter
        uint32_t* fr = hud();
        ASSERT_NE(fr, nullptr);
        // Compass: source (112, 131) lands at (W/2 - 28f, H - 28f).
        int cx = W / 2 - 28 * f + 28 * f, cy = H - 28 * f + 12 * f;
        EXPECT_EQ(at(fr, W, cx, cy), frame_colour(0xFF0000));
        EXPECT_EQ(at(fr, W, cx + f - 1, cy + f - 1), frame_colour(0xFF0000));
        EXPECT_EQ(at(fr, W, cx - 1, cy), 0u) << "the border colour is left out";
        // Left flask: source (248, 125) at (4f, H - 40f).
        EXPECT_EQ(at(fr, W, 4 * f + 12 * f, H - 40 * f + 15 * f), frame_colour(0x00FF00));
        // Message line: letters take the paper's colour, the paper is left out.
        int mx = W / 2 - 145 * f + 6 * f, my = H - 60 * f + f;
        EXPECT_EQ(at(fr, W, mx, my), frame_colour(PAPER));
        EXPECT_EQ(at(fr, W, mx + f, my), 0u);
        EXPECT_EQ(at(fr, W, 0, 0), 0u);
        EXPECT_EQ(at(fr, W, W / 2, H / 2), CROSSHAIR_LIGHT) << "no cursor pictures: the plain crosshair";
        set(140, 143, PAPER);
        set(260, 140, PAPER);
        set(20, 170, PAPER);
    }
}

TEST_F(Hud, WeaponViewAndGemOnlyWhileFighting) {
    start(1920, 1080);
    set(140, 100, 0xFFFF00);  // weapon view pixel
    set(10, 145, 0x00FFFF);   // fight gem pixel
    uint32_t* fr = hud();
    const int c = 1080 / 113;
    int wx = 960 + 2 * c, wy = 1080 - 28 * c;
    EXPECT_EQ(at(fr, W, wx, wy), 0u);
    qzv_fight(1);
    fr = hud();
    EXPECT_EQ(at(fr, W, wx, wy), frame_colour(0xFFFF00));
    EXPECT_EQ(at(fr, W, wx + c - 1, wy + c - 1), frame_colour(0xFFFF00));
    EXPECT_EQ(at(fr, W, 960 - 63 * 4 + 6 * 4, 1080 - 22 * 4 + 6 * 4), frame_colour(0x00FFFF));
}

// Odd and tiny frames, pieces half outside, every option on.
TEST_F(Hud, ClipsAtOddSizes) {
    for (auto [w, h] : {std::pair{200, 150}, std::pair{1, 1}, std::pair{7, 3000}, std::pair{3001, 2}}) {
        start(w, h);
        for (auto& p : screen) p = uint32_t(rand()) & 0xFFFFFF;
        qzv_fight(1);
        qzv_held(3);
        qzv_readout2("A readout", "a hint", 2);
        const uint8_t runes[3] = {0, 5, 23}, spells[3] = {0, 10, 20};
        qzv_hud_magic(runes, spells);
        ASSERT_NE(hud(), nullptr);
        ASSERT_NE(qzv_compose(screen.data(), 320, 200, nullptr, -50, -50, w + 50, h + 50), nullptr);
    }
}

TEST_F(Hud, NoCursorRightAfterTheInventory) {
    start(640, 480);
    hud_note_inventory();
    EXPECT_EQ(at(hud(), W, 320, 240), 0u);
    EXPECT_EQ(at(hud(), W, 320, 240), 0u);
    EXPECT_EQ(at(hud(), W, 320, 240), CROSSHAIR_LIGHT);
    qzv_readout2("", "", -1);  // no cursor: the frame ends with the readout
    hud_note_inventory();
    hud();
    EXPECT_EQ(hud_readout_on(), 0);
    hud();
    hud();
    EXPECT_EQ(hud_readout_on(), 1);
}

TEST_F(Hud, RunesSpellsAndHeldObjectPictures) {
    qztest::TempDir data;
    ASSERT_TRUE(write_png(data / "sprites/objects/232.png", 2, 2, 0xFF0000FFu));
    ASSERT_TRUE(write_png(data / "ui/spells/005.png", 2, 2, 0xFF00FF00u));
    ASSERT_TRUE(write_png(data / "sprites/objects/005.png", 3, 3, 0xFFFF0000u));
    core_set_data_dir(data.str().c_str());
    start(1920, 1080);
    const uint8_t runes[3] = {0, 24, 30}, spells[3] = {5, 21, 255};
    qzv_hud_magic(runes, spells);
    uint32_t* fr = hud();
    EXPECT_EQ(at(fr, W, 960 + 128, 1080 - 104), 0xFF0000FFu) << "rune 0";
    EXPECT_EQ(at(fr, W, 960 + 128 + 60, 1080 - 104), 0u) << "rune 24 draws nothing";
    EXPECT_EQ(at(fr, W, 960 - 128 - 64, 1080 - 112), 0xFF00FF00u) << "spell 5 in the first slot";
    qzv_fight(1);
    fr = hud();
    EXPECT_EQ(at(fr, W, 960 - 128 - 140 - 64, 1080 - 112), 0xFF00FF00u) << "spells move left while fighting";
    qzv_held(5);
    fr = hud();
    EXPECT_EQ(at(fr, W, 960, 540), 0xFFFF0000u) << "held object at the centre, twice the HUD scale";
    EXPECT_EQ(at(fr, W, 960 - 12, 540 - 12), 0xFFFF0000u);
    EXPECT_EQ(at(fr, W, 960 - 13, 540), 0u);
}

// Cursor picture 0 larger than 14 x 14 makes the small cross; another
// cursor number draws that picture centred.
TEST_F(Hud, SmallCrossAndCursorPictures) {
    qztest::TempDir data;
    ASSERT_TRUE(write_png(data / "ui/cursors/000.png", 15, 15, 0xFF00FFFFu));  // yellow
    ASSERT_TRUE(write_png(data / "ui/cursors/002.png", 5, 5, 0xFFFF0000u));    // blue
    core_set_data_dir(data.str().c_str());
    start(1920, 1080);  // f = 4
    uint32_t* fr = hud();
    EXPECT_EQ(at(fr, W, 960, 540), 0xFF10C7FFu) << "centre";
    EXPECT_EQ(at(fr, W, 959, 539), 0xFF000000u);
    // Horizontal arm: source pixel 0 covers x = 960 - 28 - 2 .. + 3; rows -2..+1: black, colour, colour, black.
    EXPECT_EQ(at(fr, W, 930, 538), 0xFF000000u);
    EXPECT_EQ(at(fr, W, 930, 539), 0xFF00FFFFu);
    EXPECT_EQ(at(fr, W, 930, 540), 0xFF00FFFFu);
    EXPECT_EQ(at(fr, W, 930, 541), 0xFF000000u);
    EXPECT_EQ(at(fr, W, 929, 540), 0u);
    EXPECT_EQ(at(fr, W, 960, 990 - 460), 0xFF00FFFFu) << "vertical arm";
    qzv_readout2("", "", 2);
    fr = hud();
    // Picture 2 (5 x 5) scaled 4: its centre pixel (2, 2) lands on the frame centre.
    EXPECT_EQ(at(fr, W, 960, 540), 0xFFFF0000u);
    EXPECT_EQ(at(fr, W, 952, 532), 0xFFFF0000u);
    EXPECT_EQ(at(fr, W, 951, 532), 0u);
    EXPECT_EQ(at(fr, W, 971, 551), 0xFFFF0000u);
    EXPECT_EQ(at(fr, W, 972, 551), 0u);
}

TEST_F(Hud, ReadoutInTheBitmapFontAndSmoothHint) {
    qztest::TempDir data;
    write_fonts(data, sys_font());
    core_set_data_dir(data.str().c_str());
    start(1920, 1080);
    qzv_readout2("AAAA", nullptr, -1);  // no cursor picture needed
    uint32_t* fr = hud();
    // Overlay 480 x 270 at scale 4; the text ends at x = 444, top row 206.
    int x = (480 - 36 - 20) * 4, y = (270 - 64) * 4;
    EXPECT_EQ(at(fr, W, x + 1, y + 1), 0xFFA0E6FFu);
    qzv_readout2(nullptr, nullptr, -1);
    fr = hud();
    EXPECT_EQ(at(fr, W, x + 1, y + 1), 0u);
    qzv_readout2(nullptr, "Hint", -1);
    fr = hud();
    int lit = 0;
    for (int yy = (270 - 54) * 4 - 2; yy < (270 - 54) * 4 + 40; yy++)
        for (int xx = 1600; xx < (480 - 36) * 4 + 2; xx++) lit += at(fr, W, xx, yy) != 0;
    EXPECT_GT(lit, 40) << "the hint is drawn (smooth, or in the bitmap font without a face)";
}

TEST_F(Hud, ComposeScalesMasksAndFillsTheRest) {
    start(8, 4);
    const uint32_t src[4 * 2] = {0x112233, 0x445566, 0x778899, 0xAABBCC, 1, 2, 3, 4};
    const uint8_t mask[4 * 2] = {0, 1, 0, 0, 0, 0, 0, 0};
    uint32_t* fr = qzv_compose(src, 4, 2, nullptr, 0, 0, 8, 4);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr[0], 0xFF332211u);
    EXPECT_EQ(fr[1], 0xFF332211u);
    EXPECT_EQ(fr[2], 0xFF665544u);
    EXPECT_EQ(fr[7 + 3 * 8], frame_colour(4));
    fr = qzv_compose(src, 4, 2, mask, 0, 0, 8, 4);
    EXPECT_EQ(fr[2], 0x00665544u) << "masked: alpha 0";
    fr = qzv_compose(src, 4, 2, nullptr, 2, 1, 6, 3);
    EXPECT_EQ(fr[0], 0xFF000000u);
    EXPECT_EQ(fr[2 + 8], 0xFF332211u);
    EXPECT_EQ(fr[6 + 8], 0xFF000000u);
    // Another source width with the same frame: columns follow the new width.
    const uint32_t narrow[2] = {0x010203, 0x040506};
    fr = qzv_compose(narrow, 2, 1, nullptr, 2, 1, 6, 3);
    EXPECT_EQ(fr[5 + 8], frame_colour(0x040506));
    fr = qzv_compose(src, 4, 2, nullptr, 3, 0, 3, 4);
    for (int i = 0; i < 32; i++) EXPECT_EQ(fr[i], 0xFF000000u);
    core_set_started(false);
    EXPECT_EQ(qzv_compose(src, 4, 2, nullptr, 0, 0, 8, 4), nullptr);
}

TEST_F(Hud, SettersAndTestHooks) {
    setenv("QZVIEW_MAGIC_TEST", "1,2,3,4,5,6", 1);
    const uint8_t none[3] = {24, 24, 24};
    qzv_hud_magic(none, none);
    unsetenv("QZVIEW_MAGIC_TEST");
    qztest::TempDir data;
    ASSERT_TRUE(write_png(data / "sprites/objects/233.png", 1, 1, 0xFF0000FFu));
    core_set_data_dir(data.str().c_str());
    start(1920, 1080);
    EXPECT_EQ(at(hud(), W, 960 + 128, 1080 - 104), 0xFF0000FFu) << "rune 1 from the test hook in the first slot";
}

// The interface starts on first use and again when the output size or the
// data folder becomes known or changes.
TEST_F(Hud, InterfaceStartsLazilyAndFollowsTheOutput) {
    EXPECT_EQ(qzv_ui_ready(), 1);
    EXPECT_EQ(ui_frame_w(), 320);
    EXPECT_EQ(ui_frame_h(), 200);
    core_set_output(1920, 1080);
    EXPECT_EQ(qzv_ui_ready(), 1);
    EXPECT_EQ(ui_frame_w(), 1920);
    EXPECT_EQ(ui_overlay()->scale, 4);
    qztest::TempDir data;
    core_set_data_dir(data.str().c_str());
    EXPECT_EQ(qzv_ui_ready(), 1);
    EXPECT_STREQ(ui_data_dir(), data.str().c_str());
    core_set_output(1280, 720);
    EXPECT_EQ(qzv_ui_ready(), 1);
    EXPECT_EQ(ui_frame_h(), 720);
}

TEST_F(Hud, GameFileReadsAtMostTheGivenBytes) {
    uint8_t buf[16] = {};
    EXPECT_EQ(qzv_game_file("DATA\\BLNKMAP.BYT", buf, 16), 0) << "no game folder";
    qztest::TempDir game;
    qztest::write_file(game / "data/blnkmap.byt", std::string(64000, 'x'));
    core_set_game_dir(game.str().c_str());
    EXPECT_EQ(qzv_game_file("DATA\\BLNKMAP.BYT", buf, 16), 16);
    EXPECT_EQ(buf[15], 'x');
    EXPECT_EQ(qzv_game_file("DATA\\MISSING.BYT", buf, 16), 0);
    EXPECT_EQ(qzv_game_file("DATA\\BLNKMAP.BYT", buf, 0), 0);
    // Only a regular file within its kind's limit is read: a folder, a
    // device and a screen file of 2 MB (sparse) give nothing, each said.
    std::filesystem::create_directories(game / "data/folder.byt");
    std::filesystem::resize_file(game / "data/blnkmap.byt", 2u << 20);
    std::vector<const char*> refused = {"DATA\\FOLDER.BYT", "DATA\\BLNKMAP.BYT"};
#ifndef _WIN32
    std::filesystem::create_symlink("/dev/zero", game / "data/zero.byt");
    refused.push_back("DATA\\ZERO.BYT");
#endif
    for (const char* name : refused) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qzv_game_file(name, buf, 16), 0) << name;
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("files: "), std::string::npos) << name << ": " << log;
    }
}

// Interface drawing reads the game screen, the game's files and starts the
// interface through the table the core hands over with the game folder.
TEST_F(Hud, InterfaceReachesTheCoreThroughItsRoutines) {
    uint8_t buf[16] = {};
    EXPECT_EQ(ui_core_ready(), 0) << "no table yet";
    EXPECT_EQ(ui_core_game_file("DATA\\BLNKMAP.BYT", buf, 16), 0);
    qztest::TempDir game;
    qztest::write_file(game / "data/blnkmap.byt", std::string(64, 'y'));
    qzv_game_dir(game.str().c_str());
    EXPECT_EQ(ui_core_game_file("DATA\\BLNKMAP.BYT", buf, 16), 16);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_EQ(ui_core_screen(), nullptr) << "no screen given yet";
    start(640, 480);
    ASSERT_NE(hud(), nullptr);
    EXPECT_EQ(ui_core_screen(), qzv_screen());
    EXPECT_EQ(ui_core_ready(), 1);
    EXPECT_EQ(ui_frame_w(), 640);
    // The character-sheet setting.
    g_option_set.qzv_sheet_full = 0;
    EXPECT_EQ(ui_core_sheet_full(), 0);
    g_option_set.qzv_sheet_full = 1;
    EXPECT_EQ(ui_core_sheet_full(), 1);
    qzv_game_dir(nullptr);
}

}  // namespace

// The vitals are kept for the character sheet; QZVIEW_VIT_TEST replaces as
// many of them as it holds, and the magic test hook all six values or none.
TEST(HudValues, VitalsAndTheirTestHook) {
    const int32_t host[5] = {10, 20, 30, 40, 50};
    struct {
        const char* hook;  // null: unset
        std::vector<int32_t> expected;
    } rows[] = {
        {nullptr, {10, 20, 30, 40, 50}},
        {"1,2,3,4,5", {1, 2, 3, 4, 5}},
        {"7,8", {7, 8, 30, 40, 50}},
        {"9,x,3", {9, 20, 30, 40, 50}},
        {"x", {10, 20, 30, 40, 50}},
        {"99999999999,-99999999999", {INT32_MAX, INT32_MIN, 30, 40, 50}},
        {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5}},
    };
    for (auto& r : rows) {
        if (r.hook) setenv("QZVIEW_VIT_TEST", r.hook, 1);
        else unsetenv("QZVIEW_VIT_TEST");
        qzv_hud_vitals(host);
        const int32_t* v = hud_vitals();
        EXPECT_EQ(std::vector<int32_t>(v, v + HUD_VITALS), r.expected) << (r.hook ? r.hook : "(unset)");
    }
    unsetenv("QZVIEW_VIT_TEST");
    hud_reset();
}
