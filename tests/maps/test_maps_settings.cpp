// Preset files read into Settings: one table of lines and what they set.
#include <gtest/gtest.h>

#include "settings.h"
#include "testutil.h"

namespace {

// Each row is applied to a Settings fresh from its defaults, so a predicate that checks a default
// (BumpHeight 100, BumpDistance 60, SpecularBlur 3) means the line left that field as it was.
struct PresetCase {
    const char* text;
    const char* what;
    // Checks the settings after the text; the defaults before it.
    bool (*holds)(const Settings&);
};

// By these rows, most keys need a blank before the tab while BumpDistance and ParallaxType need
// none. A value that does not parse fully is read as 0, not left at its default: "12abc", "2,5",
// "nan" and "1e999" all give 0, whereas an unknown key leaves SpecularBlur at 3. Per-mille fields
// are divided by 1000, so 1500 becomes 1.5. InvertX and InvertY turn 1 into -1, and 0 or junk into
// 1.
const PresetCase CASES[] = {
    {"BumpHeight\t120", "key without its blank is not a key", [](const Settings& s) { return s.BumpHeight == 100; }},
    {"BumpHeight \t120", "key with its blank sets", [](const Settings& s) { return s.BumpHeight == 120; }},
    {"BumpDistance \t7", "BumpDistance has no blank", [](const Settings& s) { return s.BumpDistance == 60; }},
    {"BumpDistance\t7", "BumpDistance", [](const Settings& s) { return s.BumpDistance == 7; }},
    {"ParallaxType\t1", "ParallaxType has no blank", [](const Settings& s) { return s.ParallaxType == 1; }},
    {"SpecularBlur \t12abc", "trailing letters read as 0", [](const Settings& s) { return s.SpecularBlur == 0; }},
    {"SpecularBlur \t  12  ", "blanks around are trimmed", [](const Settings& s) { return s.SpecularBlur == 12; }},
    {"SpecularBlur \t-5", "negative", [](const Settings& s) { return s.SpecularBlur == -5; }},
    {"SpecularBlur \t99999999999", "out of range reads as 0", [](const Settings& s) { return s.SpecularBlur == 0; }},
    {"SpecularBlur \t", "empty value reads as 0", [](const Settings& s) { return s.SpecularBlur == 0; }},
    {"SpecularBlur ", "no tab: empty value", [](const Settings& s) { return s.SpecularBlur == 0; }},
    {"InvertY \t1", "sign on", [](const Settings& s) { return s.InvertY == -1; }},
    {"InvertY \t0", "sign off", [](const Settings& s) { return s.InvertY == 1; }},
    {"InvertX \tx", "sign of junk is off", [](const Settings& s) { return s.InvertX == 1; }},
    {"SpecularContrast \t1500", "per mille", [](const Settings& s) { return s.SpecularContrast == 1.5; }},
    {"OcclusionContrast \t250", "per mille", [](const Settings& s) { return s.OcclusionContrast == 0.25; }},
    {"EnhanceSoft \t2.5", "decimal", [](const Settings& s) { return s.EnhanceSoft == 2.5; }},
    {"EnhanceSoft \t2,5", "comma is not a point", [](const Settings& s) { return s.EnhanceSoft == 0; }},
    {"BumpSoft \tnan", "words are not numbers", [](const Settings& s) { return s.BumpSoft == 0; }},
    {"BumpSoft \t1e999", "overflow is not a number", [](const Settings& s) { return s.BumpSoft == 0; }},
    {"Tile \t1\r", "CR LF line end", [](const Settings& s) { return s.Tile == 1; }},
    {"Tile \t7", "flag from any non-zero", [](const Settings& s) { return s.Tile == 1; }},
    {"BumpCut \t0", "flag off", [](const Settings& s) { return s.BumpCut == 0; }},
    {"OcclusionBlur \t9\t4", "a third field is ignored", [](const Settings& s) { return s.OcclusionBlur == 9; }},
    {"Occlussion Use Alpha \t1", "the key as written in presets", [](const Settings& s) { return s.OcclusionUseAlpha == 1; }},
    {"tile \t1", "keys are case-sensitive", [](const Settings& s) { return s.Tile == 0; }},
    {"OcclusionThreshMedian \t1", "command-line-only settings are no keys",
     [](const Settings& s) { return s.OcclusionThreshMedian == 0; }},
    {"SpecularBlur \t4\nSpecularBlur \t8", "the later line wins", [](const Settings& s) { return s.SpecularBlur == 8; }},
    {"\n\n\t\t\n#comment\tx", "blank and unknown lines", [](const Settings& s) { return s.SpecularBlur == 3; }},
};

TEST(MapsSettings, PresetLinesTable) {
    // A new Settings for each row keeps one row's values from reaching the next.
    for (const PresetCase& c : CASES) {
        Settings s;
        // The text may hold several lines split at '\n'. The "Tile \t1\r" row shows that a
        // trailing CR does not spoil the value.
        apply_preset_text(c.text, s);
        EXPECT_TRUE(c.holds(s)) << c.what << ": \"" << c.text << "\"";
    }
}

// What cannot be read as a preset is refused and changes nothing: a file
// that is not there, a folder (it opens on Linux, and reads nothing), a file
// larger than any preset.
TEST(MapsSettings, UnreadablePresetsChangeNothing) {
    // The names cover a missing file, a folder and an oversized file.
    qztest::TempDir dir;
    std::filesystem::create_directories(dir / "a folder.preset");
    // The oversized file starts with a valid line that would set BumpHeight to 55, so a refusal
    // that comes after lines were applied would show here.
    qztest::write_file(dir / "huge.preset", "BumpHeight \t55\n" + std::string(1 << 20, '\n'));
    for (const char* name : {"none.preset", "a folder.preset", "huge.preset"}) {
        Settings s;
        // A non-default value is set first, so the check below can tell "unchanged" apart from
        // "reset to defaults".
        s.BumpHeight = 7;
        EXPECT_FALSE(apply_preset_file(dir / name, s)) << name;
        EXPECT_EQ(s.BumpHeight, 7) << name;
    }
}

// An empty file is read successfully and changes nothing; the four values checked are the
// defaults.
TEST(MapsSettings, FilesAndDefaults) {
    qztest::TempDir dir;
    qztest::write_file(dir / "empty.preset", "");
    Settings d;
    EXPECT_TRUE(apply_preset_file(dir / "empty.preset", d));
    EXPECT_EQ(d.BumpHeight, 100);
    EXPECT_EQ(d.OcclusionBright, 16);
    EXPECT_EQ(d.BumpCut, 1);
    EXPECT_EQ(d.OcclusionDistanceMode, 1);

    // CRLF on every line, a key without its blank (BumpDistance) and a decimal value in one file.
    qztest::write_file(dir / "crlf.preset", "BumpHeight \t55\r\nBumpDistance\t9\r\nEnhanceSoft \t1.25\r\n");
    Settings c;
    EXPECT_TRUE(apply_preset_file(dir / "crlf.preset", c));
    EXPECT_EQ(c.BumpHeight, 55);
    EXPECT_EQ(c.BumpDistance, 9);
    EXPECT_EQ(c.EnhanceSoft, 1.25);
}

// RELYST_PRESET_DIR is a path given to the build; only that each file reads is checked, not the
// values it sets.
TEST(MapsSettings, ShippedPresetsRead) {
    for (const char* name : {"texture.preset", "sprite_op.preset", "creature.preset", "item.preset"}) {
        Settings s;
        EXPECT_TRUE(apply_preset_file(std::string(RELYST_PRESET_DIR) + "/" + name, s)) << name;
    }
}

}  // namespace

// The test program reserves a small arena before anything (the PNG writer
// would otherwise reserve the full default on first use, which the
// sanitizer build's leak check then scans at every exit).
#include "base.h"
// The comma expression runs arena_init(64 MiB, 64ull << 20) during static initialization, before
// main; the bool exists only to carry that call.
static const bool g_small_arena = (arena_init(64ull << 20), true);
