// The fog-and-smoke rows: their texts, snapping and stepping, presets and
// the "which preset is this" answer, how and when they are saved (never
// before the settings file's place is known, a preset in one write, a
// dragged slider at most four writes a second with the last value always
// landing), the settings reader's hook, vol_covers, and the frame's volume
// description as the recording renderer receives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "testutil.h"
#include "vol_desc.h"
#include "volume.h"

using qztest::read_file;
using qztest::TempDir;

namespace {

// Holds the time the injected clock reports; SetUp starts it at 1000 ms and tests move it by hand
// to open or close the gap between saves.
double g_now_ms;
double fake_clock() { return g_now_ms; }

// Row numbers by name, as the table lists them.
enum : int {
    // Indices into the 76-row table for just the rows these tests touch; the numbering must follow
    // the table's order.
    HEAD_TOP = 0,
    ON = 1,
    FOG = 3,
    FOG_AMOUNT = 4,
    FOG_EMIT = 5,
    FOG_LAVA_HEAT = 11,
    FOG_R = 15,
    SMOKE = 23,
    SMOKE_AMOUNT = 24,
    SMOKE_BLOCK = 40,
    AIR_DRAUGHT = 48,
    AIR_DRAUGHT_DIR = 49,
    CELLS = 68,
    BOX = 69,
    RATE = 70,
    PRESSURE = 71,
    LIGHT_REFRESH = 73,
    FAR = 75,
};

// The buffer starts as "unchanged" so a call that writes nothing shows up. A nonzero step moves
// the row before its text is read, so value_text(CELLS, -1) both changes the value and reports it.
// Passing a size smaller than the buffer tests truncation.
std::string value_text(int row, int step = 0, int size = 64) {
    char buf[64] = "unchanged";
    EXPECT_EQ(qzv_vol_value(row, step, buf, size), 1) << row;
    return buf;
}

// Every row at its default, the settings file in a fresh data folder, the
// clock injected and held, no level, the recorder cleared.
class Volume : public ::testing::Test {
protected:
    // Clearing the three variables keeps the outside environment from setting or overriding rows.
    // Level 0 counts as no level loaded, so vol_frame hands the renderer nothing until a test sets
    // one.
    void SetUp() override {
        unsetenv("QZVIEW_SETTINGS");
        unsetenv("QZVIEW_VOL");
        unsetenv("QZVIEW_VOL_SET");
        core_set_data_dir(tmp.str().c_str());
        g_now_ms = 1000.0;
        core_clock_ms = fake_clock;
        vol_reset_for_tests();
        g_rec = render_recorder();
        g_level_number = 0;
        g_camera = render_view{};
    }
    // Puts the real monotonic clock back and empties the data folder, so later code does not keep
    // writing into this test's temporary folder.
    void TearDown() override {
        vol_reset_for_tests();
        core_clock_ms = core_monotonic_ms;
        core_set_data_dir("");
        unsetenv("QZVIEW_VOL");
        unsetenv("QZVIEW_VOL_SET");
        g_level_number = 0;
    }
    // Returns "" when the file is missing, which is how the tests tell that nothing was saved.
    std::string settings() const { return read_file(tmp / "settings.txt"); }
    TempDir tmp;
};

}  // namespace

// ---- the table and its texts ----------------------------------------------------------------

TEST_F(Volume, RowsHeadsAndPresetNames) {
    // Valid rows run from 0 to 75, which is why rows 76 and -1 are refused below.
    EXPECT_EQ(qzv_vol_rows(), 76);
    const char* label = nullptr;
    const char* help = nullptr;
    int32_t type = -1;
    float frac = 0;
    // A head row has a label starting with '#', no help text and a fraction of -1, meaning it has
    // no slider.
    ASSERT_EQ(qzv_vol_row(HEAD_TOP, &label, &help, &type, &frac), 1);
    EXPECT_STREQ(label, "#Fog and smoke");
    EXPECT_STREQ(help, "");
    EXPECT_EQ(type, VOL_HEAD);
    EXPECT_EQ(frac, -1.0f);
    ASSERT_EQ(qzv_vol_row(FOG_AMOUNT, &label, &help, &type, &frac), 1);
    EXPECT_STREQ(label, "Fog thickness");
    EXPECT_EQ(std::string(help).rfind("How thick the fog looks", 0), 0u) << help;
    EXPECT_EQ(type, VOL_NUMBER);
    // The fraction is the value's place in its range: the default 1 in a range of 0 to 4 gives
    // 0.25.
    EXPECT_FLOAT_EQ(frac, 0.25f) << "1 in 0..4";
    // Any output pointer may be null; the row is still reported.
    ASSERT_EQ(qzv_vol_row(CELLS, nullptr, nullptr, &type, &frac), 1) << "null outputs are skipped";
    EXPECT_EQ(type, VOL_CHOICE);
    EXPECT_EQ(frac, -1.0f);
    EXPECT_EQ(qzv_vol_row(76, &label, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qzv_vol_row(-1, &label, nullptr, nullptr, nullptr), 0);

    const char* names[] = {"Default", "Light", "Heavy", "Faster", "Finest"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(qzv_vol_preset_name(i), names[i]);
    EXPECT_EQ(qzv_vol_preset_name(5), nullptr);
    EXPECT_EQ(qzv_vol_preset_name(-1), nullptr);
}

// One change through an export: what it returns, what the row then shows
// and holds, and what the settings file then holds for the key ("" when
// nothing was saved).
struct change_row {
    // Each case runs alone from every row's default and with no settings file.
    const char* what;
    int row;
    // TEXT goes through qzv_vol_set and FRAC through qzv_vol_set_frac. STEP has no setter of its
    // own: the step happens inside value_text, so the expected return is left at 1.
    enum { TEXT, FRAC, STEP } how;
    const char* text;
    float frac;
    int step;
    int returns;
    const char* shown;
    // The raw value vol_value returns: a number for number rows, the item index for choices (CELLS
    // shows "4" but holds 1), and 0 or 1 for switches.
    float stored;
    const char* saved_line;
};

// Fog thickness snaps to steps of 0.05. "  2.537" is 50.74 steps and rounds to 51, giving 2.55.
// "1.01" rounds back to the current 1.00, so the call succeeds but nothing is saved. Lava heat
// tops out at 400 K.
const change_row CHANGES[] = {
    {"blanks, then a number snapped to the step", FOG_AMOUNT, change_row::TEXT, "  2.537", 0, 0, 1, "2.55 x", 2.55f,
     "vol_fog_amount 2.550"},
    {"a slider's middle, on the step already", PRESSURE, change_row::FRAC, nullptr, 0.5f, 0, 1, "42", 42, "vol_pressure 42"},
    {"a slider past its end clamps", FOG_LAVA_HEAT, change_row::FRAC, nullptr, 7.0f, 0, 1, "400 K", 400,
     "vol_fog_lava_heat 400"},
    {"below the range clamps", FOG_AMOUNT, change_row::TEXT, "-3", 0, 0, 1, "0.00 x", 0, "vol_fog_amount 0.000"},
    {"a number row steps down", FOG_AMOUNT, change_row::STEP, nullptr, 0, -1, 1, "0.95 x", 0.95f,
     "vol_fog_amount 0.950"},
    {"a choice steps back", CELLS, change_row::STEP, nullptr, 0, -1, 1, "4", 1, "vol_cells 1"},
    {"a choice steps on", RATE, change_row::STEP, nullptr, 0, 1, 1, "120", 2, "vol_rate 2"},
    {"a switch flips", FOG, change_row::STEP, nullptr, 0, 1, 1, "Off", 0, "vol_fog 0"},
    {"a head row shows nothing and stays", HEAD_TOP, change_row::STEP, nullptr, 0, 1, 1, "", 0, ""},
    {"no number", FOG_AMOUNT, change_row::TEXT, "many", 0, 0, 0, "1.00 x", 1, ""},
    {"not a number", FOG_AMOUNT, change_row::TEXT, "nan", 0, 0, 0, "1.00 x", 1, ""},
    {"an infinite number", FOG_AMOUNT, change_row::TEXT, "inf", 0, 0, 0, "1.00 x", 1, ""},
    {"text on a switch row", FOG, change_row::TEXT, "0", 0, 0, 0, "On", 1, ""},
    {"a slider on a choice row", CELLS, change_row::FRAC, nullptr, 0.0f, 0, 0, "6", 2, ""},
    {"a NaN slider", FOG_AMOUNT, change_row::FRAC, nullptr, NAN, 0, 0, "1.00 x", 1, ""},
    {"no text", FOG_AMOUNT, change_row::TEXT, nullptr, 0, 0, 0, "1.00 x", 1, ""},
    {"the same value again saves nothing", FOG_AMOUNT, change_row::TEXT, "1.01", 0, 0, 1, "1.00 x", 1, ""},
};

// Resetting the rows and deleting the file on every pass keeps one case's save from showing up in
// the next case's file.
TEST_F(Volume, ChangesShowSnapAndSave) {
    for (const change_row& c : CHANGES) {
        SCOPED_TRACE(c.what);
        vol_reset_for_tests();
        std::filesystem::remove(tmp / "settings.txt");
        int got = 1;
        if (c.how == change_row::TEXT) got = qzv_vol_set(c.row, c.text);
        else if (c.how == change_row::FRAC) got = qzv_vol_set_frac(c.row, c.frac);
        EXPECT_EQ(got, c.returns);
        // Only STEP cases pass a step. The other cases read the text without moving the row.
        EXPECT_EQ(value_text(c.row, c.how == change_row::STEP ? c.step : 0), c.shown);
        EXPECT_FLOAT_EQ(vol_value(c.row), c.stored);
        std::string file = settings();
        // An empty expected line means the file must be empty or missing.
        if (c.saved_line[0])
            EXPECT_EQ(file, std::string(c.saved_line) + "\n");
        else
            EXPECT_EQ(file, "") << "nothing saved";
    }
}

TEST_F(Volume, ChoicesWrapBothWaysAndSwitchTexts) {
    // The fineness items show 3, 4, 6 and 8, and the default is item 2 ("6"). Two steps back reach
    // item 0, and one more wraps to item 3.
    EXPECT_EQ(value_text(CELLS), "6");
    EXPECT_EQ(value_text(CELLS, -1), "4");
    EXPECT_EQ(value_text(CELLS, -1), "3");
    EXPECT_EQ(value_text(CELLS, -1), "8") << "item 0 wraps to the last";
    EXPECT_EQ(value_text(CELLS, 1), "3") << "the last wraps to item 0";
    // A step larger than one wraps as well. The far row has two items, so stepping 5 from item 0
    // lands on item 1, "Nothing", and stepping 1 more wraps back to "Particles".
    EXPECT_EQ(value_text(FAR, 5), "Nothing");
    EXPECT_EQ(value_text(FAR, 1), "Particles");
    // The rate starts at item 1 (60). Stepping back gives 30, and stepping back again wraps to
    // item 3, "Every picture".
    EXPECT_EQ(value_text(RATE, -1), "30");
    EXPECT_EQ(value_text(RATE, -1), "Every picture");
    EXPECT_EQ(value_text(LIGHT_REFRESH), "Half");

    // The switch notes that it needs the renderer only while the recorder reports no volume
    // passes. With a size of 3 the text is cut to "On" plus its terminator.
    EXPECT_EQ(value_text(ON), "On (needs the Vulkan renderer)") << "no volume passes";
    EXPECT_EQ(value_text(ON, 0, 3), "On") << "cut to the buffer";
    g_rec.volume_available = true;
    EXPECT_EQ(value_text(ON), "On");
    // Stepping the switch turns it off. After that the text is "Off" whether or not volume passes
    // are available.
    EXPECT_EQ(value_text(ON, 1), "Off");
    g_rec.volume_available = false;
    EXPECT_EQ(value_text(ON), "Off");

    // A null buffer, a zero size or a row outside 0..75 returns 0. The buffer keeps its "x", and a
    // refused call with a step moves nothing.
    char buf[8] = "x";
    EXPECT_EQ(qzv_vol_value(FOG, 0, nullptr, 8), 0);
    EXPECT_EQ(qzv_vol_value(FOG, 0, buf, 0), 0);
    EXPECT_EQ(qzv_vol_value(76, 0, buf, 8), 0);
    EXPECT_EQ(qzv_vol_value(-5, 1, buf, 8), 0);
    EXPECT_STREQ(buf, "x") << "refused calls write nothing";
}

// ---- presets ----------------------------------------------------------------------------------

TEST_F(Volume, PresetsApplyInOneWriteAndAreRecognised) {
    // -1 only asks which preset the current values match. The answer is the preset index, or -1
    // when no preset matches.
    EXPECT_EQ(qzv_vol_preset(-1), 0) << "the defaults are preset 0";
    EXPECT_EQ(vol_saves_written(), 0);

    // Preset 2 ("Heavy") changes four rows, and all of them go out in a single save.
    EXPECT_EQ(qzv_vol_preset(2), 2);
    EXPECT_EQ(vol_saves_written(), 1) << "every changed row in one write";
    EXPECT_EQ(settings(), "vol_fog_amount 2.000\nvol_fog_emit 1.800\nvol_smoke_amount 2.000\nvol_smoke_emit 1.800\n");
    EXPECT_EQ(qzv_vol_preset(7), 2) << "an index out of range only asks";

    // Preset 4 overwrites the rows preset 2 had set. The file stores item indices, so "vol_cells
    // 3" is shown as 8 and "vol_box 3" as 24.
    EXPECT_EQ(qzv_vol_preset(4), 4);
    EXPECT_EQ(vol_saves_written(), 2);
    EXPECT_EQ(value_text(CELLS), "8");
    EXPECT_EQ(value_text(BOX), "24");
    EXPECT_EQ(value_text(FOG_AMOUNT), "1.00 x") << "rows the preset does not name go back to their defaults";
    const std::string file = settings();
    for (const char* line : {"vol_fog_amount 1.000\n", "vol_cells 3\n", "vol_box 3\n", "vol_pressure 40\n",
                             "vol_view_steps 96\n", "vol_light_refresh 0\n", "vol_light_rays 2\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;

    // Moving one colour row off every preset makes the "which preset" answer -1. Applying preset 0
    // then brings every row back in line.
    ASSERT_EQ(qzv_vol_set(FOG_R, "0.5"), 1);
    EXPECT_EQ(qzv_vol_preset(-1), -1) << "a row away from every preset";
    EXPECT_EQ(qzv_vol_preset(0), 0);

    // The switch itself is never touched by a preset.
    value_text(ON, 1);
    // The switch was turned off by the step just above. Every preset leaves it at 0.
    for (int p = 0; p < 5; p++) {
        EXPECT_EQ(qzv_vol_preset(p), p);
        EXPECT_EQ(vol_value(ON), 0.0f) << "preset " << p;
    }
}

// ---- when the file is written ---------------------------------------------------------------

TEST_F(Volume, ADraggedSliderWritesAFewTimesASecondAndTheLastValueLands) {
    // Dragging over 1.4 seconds in steps of 7 ms: 200 changes.
    for (int k = 0; k <= 200; k++) {
        // There are 201 calls, k = 0..200, ending 1400 ms after the first. The writes land at k =
        // 0, 36, 72, 108, 144 and 180, each about 250 ms apart, which makes six writes. The last
        // one is at k = 180: a fraction of 0.9 of the 0..400 K range, which is 360.
        ASSERT_EQ(qzv_vol_set_frac(FOG_LAVA_HEAT, float(k) / 200.0f), 1);
        if (k < 200) g_now_ms += 7.0;
    }
    EXPECT_EQ(vol_saves_written(), 6) << "at most four writes a second";
    EXPECT_EQ(settings(), "vol_fog_lava_heat 360\n") << "the last write, 140 ms before the drag ended";
    // The last value waits for the gap, then the next frame writes it.
    g_now_ms += VOL_SAVE_GAP_MS;
    // The value 400 waited as pending. Once a full gap has passed, the next frame writes it.
    vol_frame();
    EXPECT_EQ(settings(), "vol_fog_lava_heat 400\n");

    // A change right after a write lands at shutdown even without a frame.
    g_now_ms += VOL_SAVE_GAP_MS;
    // After a full gap, 130 is written at once. The two changes that follow fall inside the gap
    // and stay pending.
    ASSERT_EQ(qzv_vol_set(FOG_LAVA_HEAT, "130"), 1);
    const int before = vol_saves_written();
    ASSERT_EQ(qzv_vol_set(FOG_LAVA_HEAT, "140"), 1);
    ASSERT_EQ(qzv_vol_set(FOG_AMOUNT, "3"), 1);
    EXPECT_EQ(vol_saves_written(), before) << "inside the gap";
    EXPECT_EQ(settings(), "vol_fog_lava_heat 130\n");
    // Shutdown writes the pending changes. Both rows go into the same single write.
    qzv_shutdown();
    EXPECT_EQ(vol_saves_written(), before + 1) << "both in one write";
    EXPECT_EQ(settings(), "vol_fog_lava_heat 140\nvol_fog_amount 3.000\n");

    // A clock that went backwards does not hold a change back.
    g_now_ms -= 100000.0;
    // Here the time since the last write is negative. The change is still written at once rather
    // than waiting for the clock to catch up.
    ASSERT_EQ(qzv_vol_set(FOG_AMOUNT, "2"), 1);
    EXPECT_EQ(vol_saves_written(), before + 2);
}

TEST_F(Volume, NothingIsWrittenBeforeTheDataFolderIsKnown) {
    // An empty data folder means its place is not yet known. The test notes beforehand whether
    // files already exist at the root and under /data, so the check does not depend on the machine
    // it runs on.
    core_set_data_dir("");
    const bool root_file = std::filesystem::exists("/settings.txt");
    const bool data_file = std::filesystem::exists("/data/settings.txt");
    ASSERT_EQ(qzv_vol_set(FOG_AMOUNT, "2"), 1);
    ASSERT_EQ(qzv_vol_preset(1), 1);
    g_now_ms += 10000.0;
    vol_frame();
    qzv_shutdown();
    EXPECT_EQ(vol_saves_written(), 0);
    EXPECT_EQ(std::filesystem::exists("/settings.txt"), root_file);
    EXPECT_EQ(std::filesystem::exists("/data/settings.txt"), data_file);
    // Preset 1 was applied in memory even though nothing was written.
    EXPECT_EQ(qzv_vol_preset(-1), 1) << "kept in memory";

    // Once the start-up knows the folder, what waited lands there.
    core_set_data_dir(tmp.str().c_str());
    // With the folder known, this call writes what waited in one go. Preset 1 had replaced the
    // earlier fog thickness of 2, so the file holds 0.500.
    vol_save_pending(true);
    EXPECT_EQ(vol_saves_written(), 1);
    EXPECT_NE(settings().find("vol_fog_amount 0.500\n"), std::string::npos) << settings();
}

// ---- the settings reader's hook --------------------------------------------------------------

TEST_F(Volume, SettingsFileRowsAreSnappedAndNotSaved) {
    // The 2.537 snaps to 2.55. Cells 9 is past the last item and clamps to item 3. vol_on 5
    // becomes 1, and rate -2 clamps to item 0. The unknown vol_ key is ignored, and fov goes to
    // the general reader.
    qztest::write_file(tmp / "settings.txt",
                       "vol_fog_amount 2.537\nvol_cells 9\nvol_on 5\nvol_rate -2\nvol_nothing 1\nfov 90\n");
    settings_defaults();
    read_settings((tmp / "settings.txt").c_str());
    EXPECT_FLOAT_EQ(vol_value(FOG_AMOUNT), 2.55f);
    EXPECT_EQ(vol_value(CELLS), 3.0f);
    EXPECT_EQ(vol_value(ON), 1.0f);
    EXPECT_EQ(vol_value(RATE), 0.0f);
    EXPECT_EQ(g_view_set.fov, 90.0f) << "other keys are read on";
    EXPECT_EQ(vol_saves_written(), 0);
    // vol_setting returns 1 only when the key names a volume row, and 0 for other keys or a null
    // key.
    EXPECT_EQ(vol_setting("fov", 1), 0);
    EXPECT_EQ(vol_setting("vol_nothing", 1), 0);
    EXPECT_EQ(vol_setting(nullptr, 1), 0);
    // A key that is not finite is still taken as a volume key, but the row keeps its default
    // pressure of 20.
    EXPECT_EQ(vol_setting("vol_pressure", NAN), 1) << "the key is taken";
    EXPECT_EQ(vol_value(PRESSURE), 20.0f) << "not a number: kept";
    EXPECT_EQ(vol_setting("vol_pressure", INFINITY), 1);
    EXPECT_EQ(vol_value(PRESSURE), 20.0f);
    EXPECT_EQ(vol_setting("vol_smoke", 0), 1);
    EXPECT_EQ(vol_value(SMOKE), 0.0f);
}

// ---- vol_covers --------------------------------------------------------------------------------

TEST_F(Volume, CoversTheBoxOnlyWhereTheAirIsSimulated) {
    // The eye is at (10, 20). Each case below gives offsets from that point.
    g_camera.x = 10;
    g_camera.z = 20;
    vol_setting("vol_box", 4);  // 32 tiles: 14.5 from the eye is the edge
    struct {
        const char* what;
        bool available;
        float on, fog, smoke, far;
        float dx, dz;
        uint8_t smoke_asked;
        uint8_t covered;
    } cases[] = {
        {"inside the box", true, 1, 1, 1, 0, 14.4f, 0, 1, 1},
        {"at the edge", true, 1, 1, 1, 0, 14.5f, 0, 1, 0},
        {"west and south alike", true, 1, 1, 1, 0, -14.4f, -14.4f, 0, 1},
        {"Particles beyond: none there", true, 1, 1, 1, 0, 0, 40, 1, 0},
        {"Nothing beyond: particles nowhere", true, 1, 1, 1, 1, 0, 40, 1, 1},
        {"no volume passes", false, 1, 1, 1, 1, 0, 0, 1, 0},
        {"volume off", true, 0, 1, 1, 1, 0, 0, 1, 0},
        {"fog off, fog asked", true, 1, 0, 1, 0, 0, 0, 0, 0},
        {"fog off, smoke asked", true, 1, 0, 1, 0, 0, 0, 1, 1},
        {"smoke off, smoke asked", true, 1, 1, 0, 0, 0, 0, 1, 0},
    };
    // Every case sets all four rows, so no case depends on the one before it. The box stays at
    // item 4 throughout.
    for (const auto& c : cases) {
        g_rec.volume_available = c.available;
        vol_setting("vol_on", c.on);
        vol_setting("vol_fog", c.fog);
        vol_setting("vol_smoke", c.smoke);
        vol_setting("vol_far", c.far);
        EXPECT_EQ(vol_covers(10 + c.dx, 20 + c.dz, c.smoke_asked), c.covered) << c.what;
    }
}

// ---- the description -------------------------------------------------------------------------

namespace {

// The recorder keeps the description as raw bytes. They are copied out only when their length
// matches vol_desc exactly; otherwise the test fails and gets a zeroed description.
vol_desc received() {
    vol_desc d{};
    EXPECT_EQ(g_rec.volume.size(), sizeof d);
    if (g_rec.volume.size() == sizeof d) memcpy(&d, g_rec.volume.data(), sizeof d);
    return d;
}

}  // namespace

TEST_F(Volume, NoLevelOrSwitchedOffMeansNoVolume) {
    // With no level, render_volume is still called once a frame, but with no description.
    vol_frame();
    EXPECT_EQ(g_rec.count("render_volume"), 1);
    EXPECT_TRUE(g_rec.volume.empty()) << "render_volume(NULL)";
    g_level_number = 3;
    vol_setting("vol_on", 0);
    vol_frame();
    EXPECT_TRUE(g_rec.volume.empty());
    // The variable set to 1 turns volume on while the row stays off. Set to 0, it keeps volume off
    // while the row is on.
    setenv("QZVIEW_VOL", "1", 1);
    vol_frame();
    EXPECT_EQ(received().on, 1) << "QZVIEW_VOL stands in for the switch";
    EXPECT_EQ(vol_value(ON), 0.0f) << "and changes no setting";
    setenv("QZVIEW_VOL", "0", 1);
    vol_setting("vol_on", 1);
    vol_frame();
    EXPECT_TRUE(g_rec.volume.empty());
    // Without a level, no description is sent, whatever the variable says.
    g_level_number = 0;
    setenv("QZVIEW_VOL", "1", 1);
    vol_frame();
    EXPECT_TRUE(g_rec.volume.empty()) << "never without a level";
}

TEST_F(Volume, DescriptionFromTheDefaults) {
    // The defaults follow the rows: fineness item 2 gives 6 cells, the rate's item 1 gives 60 a
    // second, and "Half" relights 2.
    g_level_number = 1;
    vol_frame();
    const vol_desc d = received();
    EXPECT_EQ(d.on, 1);
    EXPECT_EQ(d.cells, 6);
    EXPECT_EQ(d.reach, 20);
    EXPECT_EQ(d.pressure, 20);
    EXPECT_EQ(d.view_steps, 48);
    EXPECT_EQ(d.light_refresh, 2);
    EXPECT_EQ(d.rate, 60.0f);
    // One emitter, the player, is present even with no other sources.
    EXPECT_EQ(d.nemit, 1) << "the player, standing";
    EXPECT_FLOAT_EQ(d.air[0], 0.1f);
    EXPECT_FLOAT_EQ(d.air[1], 0.35f);
    EXPECT_EQ(d.air[2], 0.0f);
    EXPECT_EQ(d.air[3], 0.0f) << "no draught";
    EXPECT_FLOAT_EQ(d.fogB[1], 1.0f);
    EXPECT_FLOAT_EQ(d.fogL[0], 0.9351856f) << "the colour in linear light";
    EXPECT_FLOAT_EQ(d.fogM[0], 0.8f);
    EXPECT_FLOAT_EQ(d.smkM[0], 3.0f);
    // The speed in tiles a second: 0.01 m/s divided by the 2.4 m of a tile.
    EXPECT_FLOAT_EQ(d.fogC[0], 0.01f / 2.4f) << "1 cm a second in tiles of 2.4 m";
    EXPECT_FLOAT_EQ(d.fogC[1], 120.0f);
    // 12 plus 273.15.
    EXPECT_FLOAT_EQ(d.vextra[2], 285.15f) << "12 degrees in kelvin";
    // The droplets' phase function for 15 micrometres.
    EXPECT_NEAR(d.fogP[0], 0.9925956f, 1e-5);
    EXPECT_NEAR(d.fogP[1], 0.5794755f, 1e-5);
    EXPECT_NEAR(d.fogP[2], 25.051056f, 1e-3);
    EXPECT_NEAR(d.fogP[3], 0.4928198f, 1e-5);
}

TEST_F(Volume, DescriptionFollowsTheRows) {
    g_level_number = 1;
    // Each case sets one key and checks only the description fields that row feeds.
    struct {
        const char* what;
        const char* key;
        float value;
        bool (*check)(const vol_desc&);
    } cases[] = {
        {"fineness item 0", "vol_cells", 0, [](const vol_desc& d) { return d.cells == 3; }},
        {"fineness item 3", "vol_cells", 3, [](const vol_desc& d) { return d.cells == 8; }},
        {"reach item 0", "vol_box", 0, [](const vol_desc& d) { return d.reach == 12; }},
        {"reach item 4", "vol_box", 4, [](const vol_desc& d) { return d.reach == 32; }},
        {"30 a second", "vol_rate", 0, [](const vol_desc& d) { return d.rate == 30.0f; }},
        {"every picture", "vol_rate", 3, [](const vol_desc& d) { return d.rate == 0.0f; }},
        {"all cells relit", "vol_light_refresh", 0, [](const vol_desc& d) { return d.light_refresh == 1; }},
        {"a quarter relit", "vol_light_refresh", 2, [](const vol_desc& d) { return d.light_refresh == 4; }},
        {"fog off zeroes what fog gives off and blocks", "vol_fog", 0,
         [](const vol_desc& d) { return d.fogB[1] == 0.0f && d.fogM[0] == 0.0f && d.smkM[0] == 3.0f; }},
        {"smoke off zeroes what smoke blocks", "vol_smoke", 0,
         [](const vol_desc& d) { return d.smkM[0] == 0.0f && d.fogM[0] > 0.0f; }},
        {"placed lights off: no shafts", "vol_light_others", 0,
         [](const vol_desc& d) { return d.lightp[2] == 0.0f && d.lightq[1] == 0.0f; }},
        {"thickness scales the blocking", "vol_smoke_amount", 2,
         [](const vol_desc& d) { return d.smkM[0] == 6.0f; }},
    };
    // Resetting the rows each pass means only the named row differs from its defaults.
    for (const auto& c : cases) {
        vol_reset_for_tests();
        vol_setting(c.key, c.value);
        vol_frame();
        EXPECT_TRUE(c.check(received())) << c.what;
    }

    // A draught of 1 tile a second toward the east (90 degrees), then south.
    vol_reset_for_tests();
    // A speed of 1 at 90 degrees puts all of it in air[2]. At 180 degrees it all goes to air[3] as
    // -1.
    vol_setting("vol_air_draught", 1);
    vol_setting("vol_air_draught_dir", 90);
    vol_frame();
    vol_desc d = received();
    EXPECT_NEAR(d.air[2], 1.0f, 1e-6);
    EXPECT_NEAR(d.air[3], 0.0f, 1e-6);
    vol_setting("vol_air_draught_dir", 180);
    vol_frame();
    d = received();
    EXPECT_NEAR(d.air[2], 0.0f, 1e-6);
    EXPECT_NEAR(d.air[3], -1.0f, 1e-6);
}

TEST_F(Volume, EnvironmentSetsRowsWithoutSaving) {
    // A comment line, another key and a CRLF line ending make it possible to check that the file
    // is left untouched byte for byte.
    const std::string before = "# mine\nfov 90\nvol_rate 1\r\n";
    qztest::write_file(tmp / "settings.txt", before);
    // The pairs are comma-separated key=value. Items with no '=', unknown keys and values that are
    // not numbers are skipped. Box 9 clamps to item 4, a reach of 32.
    setenv("QZVIEW_VOL_SET", "vol_rate=3,vol_cells=0,junk,vol_nope=2,vol_pressure=abc,vol_box=9", 1);
    g_level_number = 1;
    vol_frame();
    vol_desc d = received();
    EXPECT_EQ(d.rate, 0.0f);
    EXPECT_EQ(d.cells, 3);
    EXPECT_EQ(d.pressure, 20) << "no number: skipped";
    EXPECT_EQ(d.reach, 32) << "clamped to the last item";
    // Even after a full gap, another frame and shutdown, rows set this way are never written.
    g_now_ms += 10000.0;
    vol_frame();
    qzv_shutdown();
    EXPECT_EQ(vol_saves_written(), 0);
    EXPECT_EQ(settings(), before) << "the file is byte for byte as it was";

    // Read on the first frame only: a change afterwards stands.
    ASSERT_EQ(qzv_vol_value(RATE, 1, nullptr, 0), 0);
    char buf[16];
    ASSERT_EQ(qzv_vol_value(RATE, 1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "30");
    // The variable is not read again, so the rate stays 30.
    vol_frame();
    EXPECT_EQ(received().rate, 30.0f);
}
