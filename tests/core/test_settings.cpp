// Settings: reading into the holders, saving single keys without losing the
// user's other lines. One table of every key the reader knows drives both
// the reader's test and the save-and-read-back test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qzview_internal.h"
#include "render.h"
#include "render_common.h"
#include "cards.h"
#include "settings.h"
#include "smoothtext.h"
#include "testutil.h"
#include "ui.h"

using qztest::shown;
using qztest::TempDir;

namespace {

// Every holder back at its start: the core's own (settings_defaults), and
// those of the renderer and the interface that some keys set.
void all_defaults() {
    settings_defaults();
    render_set_adaptation(-1);
    render_set_light_cat(0);
    render_set_hdr(1);
    render_set_hdr_levels(0, 200);
    render_set_object_shadows(1);
    render_set_light_fade(1);
    render_set_breath_depth(0.2f);
    render_set_campfire_depth(0.35f);
    render_set_puff_depth(0.15f);
    ui_set_font(0);
    st_set_size_pct(100);
}

// Reads `text` as a settings file on top of the defaults.
void read_text(const TempDir& tmp, const std::string& text) {
    all_defaults();
    qztest::write_file(tmp / "settings.txt", text);
    read_settings((tmp / "settings.txt").c_str());
}

// One key: a value as the file holds it (never the default), the holder it
// lands in, and what that holder then shows.
struct key_row {
    const char* key;
    const char* value;
    std::string (*got)();
    std::string expected;
};

const key_row KEYS[] = {
    {"vsync", "0", [] { return shown(g_view_set.vsync); }, "0"},
    {"smooth_motion", "0", [] { return shown(g_option_set.smooth_on); }, "0"},
    {"conv_font", "original", [] { return shown(g_option_set.qzv_conv_font_original); }, "1"},
    {"char_sheet", "original", [] { return shown(g_option_set.qzv_sheet_full); }, "0"},
    {"log_font", "original", [] { return shown(g_option_set.log_font_original); }, "1"},
    {"ui_font", "1", [] { return shown(ui_font()); }, "1"},
    {"ui_font_name", "DejaVu_Sans", [] { return std::string(g_option_set.ui_face_name); }, "DejaVu Sans"},
    {"ui_font_size", "150", [] { return shown(st_size_pct()); }, "150"},
    {"menu_font", "original", [] { return shown(g_option_set.menu_font_original); }, "1"},
    {"menu_background", "leather", [] { return shown(g_option_set.menu_leather); }, "1"},
    {"fx_hrtf", "2", [] { return shown(g_option_set.fx_hrtf_set); }, "2"},
    {"fx_pan_fix", "0", [] { return shown(g_option_set.fx_panfix_set); }, "0"},
    {"dlss", "0", [] { return shown(g_view_set.dlss); }, "0"},
    {"port_dlss_quality", "balanced", [] { return shown(g_view_set.port_dlss_quality); }, "1"},
    {"dlss5", "1", [] { return shown(g_view_set.dlss5); }, "1"},
    {"dlss5_style", "2", [] { return shown(g_view_set.dlss5_style); }, "2"},
    {"dlss5_intensity", "0.75", [] { return shown(g_view_set.dlss5_intensity); }, shown(0.75f)},
    {"dlss5_structure", "0.5", [] { return shown(g_view_set.dlss5_structure); }, shown(0.5f)},
    {"dlss5_tone", "1.5", [] { return shown(g_view_set.dlss5_tone); }, shown(1.5f)},
    {"dlss5_saturation", "0.50", [] { return shown(g_view_set.dlss5_saturation); }, shown(0.5f)},
    {"exposure", "1.25", [] { return shown(g_view_set.exposure); }, shown(1.25f)},
    {"raytracing", "0", [] { return shown(g_view_set.raytracing); }, "0"},
    {"rt_quality", "high", [] { return shown(g_view_set.rt_quality); }, "1"},
    {"normal_maps", "0", [] { return shown(g_view_set.normal_maps); }, "0"},
    {"gamma", "1.50", [] { return shown(g_view_set.gamma); }, shown(1.5f)},
    {"bounce", "0.25", [] { return shown(g_view_set.bounce); }, shown(0.25f)},
    {"sprite_normal_strength", "0.8", [] { return shown(g_view_set.sprite_normal_strength); }, shown(0.8f)},
    {"sprite_ao_strength", "0.3", [] { return shown(g_view_set.sprite_ao_strength); }, shown(0.3f)},
    {"sprite_height", "0.2", [] { return shown(g_view_set.sprite_height); }, shown(0.2f)},
    {"texture_ao_strength", "0.6", [] { return shown(g_view_set.texture_ao_strength); }, shown(0.6f)},
    {"texture_shadow", "1.5", [] { return shown(g_view_set.texture_shadow); }, shown(1.5f)},
    {"texture_res", "256", [] { return shown(g_option_set.tex_res); }, "256"},
    {"normal_map_res", "512", [] { return shown(g_option_set.map_res[0]); }, "512"},
    {"ao_map_res", "256", [] { return shown(g_option_set.map_res[1]); }, "256"},
    {"height_map_res", "512", [] { return shown(g_option_set.map_res[2]); }, "512"},
    {"rt_ray_length", "16", [] { return shown(g_view_set.rt_ray_length); }, "16"},
    {"mouse_sensitivity", "2.5", [] { return shown(g_view_set.mouse_sensitivity); }, shown(2.5f)},
    {"fov", "72.5", [] { return shown(g_view_set.fov); }, shown(72.5f)},
    {"light_adaptation", "0.5", [] { return shown(render_adaptation()); }, shown(0.5f)},
    {"light_colour", "bradford", [] { return shown(render_light_cat()); }, "1"},
    {"hdr", "0", [] { return shown(render_hdr_wanted()); }, "0"},
    {"hdr_peak", "1000", [] { return shown(render_hdr_peak_setting()); }, "1000"},
    {"hdr_paper_white", "100", [] { return shown(render_hdr_paper()); }, "100"},
    {"object_shadows", "0", [] { return shown(render_object_shadows()); }, "0"},
    {"light_fade", "0", [] { return shown(render_light_fade()); }, "0"},
    {"flame_breath", "0.3", [] { return shown(render_breath_depth()); }, shown(0.3f)},
    {"campfire_swell", "0.5", [] { return shown(g_camp_depth); }, shown(0.5f)},
    {"flame_swell", "0.25", [] { return shown(g_puff_depth); }, shown(0.25f)},
    {"invert_mouse", "1", [] { return shown(g_view_set.invert_mouse); }, "1"},
    {"rt_bounces", "3", [] { return shown(g_view_set.rt_bounces); }, "3"},
    {"sheen", "0.75", [] { return shown(g_view_set.sheen); }, shown(0.75f)},
    {"port_normal_strength", "0.5", [] { return shown(g_view_set.port_normal_strength); }, shown(0.5f)},
    {"torch_in_hand", "0", [] { return shown(g_view_set.torch_in_hand); }, "0"},
    {"moving_light", "1", [] { return shown(g_view_set.moving_light); }, "1"},
    {"fx_audio", "1", [] { return shown(g_fx_set.fx_audio); }, "1"},
    {"fx_acoustics", "2", [] { return shown(g_fx_set.fx_acoustics); }, "2"},
    {"acoustics_wet", "150", [] { return shown(g_option_set.ac_wet_set); }, "150"},
    {"acoustics_occlusion", "50", [] { return shown(g_option_set.ac_occl_set); }, "50"},
    {"acoustics_tile_m", "3.5", [] { return shown(g_option_set.ac_tile_set); }, shown(3.5f)},
    {"acoustics_detour", "0", [] { return shown(g_option_set.ac_detour_set); }, "0"},
    {"fx_footsteps", "0", [] { return shown(g_option_set.fx_footsteps_set); }, "0"},
    {"fx_step_volume", "120", [] { return shown(g_option_set.fx_stepvol_set); }, "120"},
    {"fx_step_echo", "150", [] { return shown(g_option_set.fx_stepecho_set); }, "150"},
    {"fx_hear_range", "20", [] { return shown(g_option_set.fx_range_set); }, "20"},
    {"fx_feet_spread", "400", [] { return shown(g_option_set.fx_feet_set); }, "400"},
    {"acoustics_quality", "3", [] { return shown(g_option_set.ac_quality_set); }, "3"},
    {"fx_particles", "1", [] { return shown(g_fx_set.fx_particles); }, "1"},
    {"light_glowing_things", "0", [] { return shown(g_glow_set.light_glowing_things); }, "0"},
    {"light_glowing_things", "0", [] { return shown(world_glow_things); }, "0"},
    {"light_moonstone", "0.5", [] { return shown(g_glow_set.light_moonstone); }, shown(0.5f)},
    {"light_fire_elemental", "0.60", [] { return shown(g_glow_set.light_fire_elemental); }, shown(0.6f)},
    {"fx_campfire_smoke", "0", [] { return shown(g_glow_set.fx_campfire_smoke); }, "0"},
    {"fx_water_mist", "0", [] { return shown(g_glow_set.fx_water_mist); }, "0"},
    {"fx_decals", "1", [] { return shown(g_fx_set.fx_decals); }, "1"},
    {"fx_water", "1", [] { return shown(g_fx_set.fx_water); }, "1"},
};

}  // namespace

// Each key read alone lands in its holder (which it changes).
TEST(SettingsRead, EveryKey) {
    TempDir tmp;
    for (const key_row& r : KEYS) {
        all_defaults();
        ASSERT_NE(r.got(), r.expected) << r.key << ": the row must change its holder";
        read_text(tmp, std::string(r.key) + " " + r.value + "\n");
        EXPECT_EQ(r.got(), r.expected) << r.key << " " << r.value;
    }
    all_defaults();
}

// Lines as the reader takes them: later lines win, comments and unknown or
// miswritten keys are passed over, values clamped and words compared.
TEST(SettingsRead, Table) {
    TempDir tmp;
    struct Row {
        std::string text;
        const char* what;
        std::string (*got)();
        std::string expected;
    };
    auto fov = [] { return shown(g_view_set.fov); };
    auto quality = [] { return shown(g_view_set.port_dlss_quality); };
    const Row rows[] = {
        {"fov 90\nfov 100\n", "later lines win", fov, "100"},
        {"fovx 90\n", "fovx is not fov", fov, "85"},
        {"#fov 90\n", "comment key", fov, "85"},
        {"# fov 90\n", "comment line", fov, "85"},
        {"fov\n", "one word", fov, "85"},
        {"Fov 90\n", "keys keep their case", fov, "85"},
        {"texture_res 300\n", "texture_res 300", [] { return shown(g_option_set.tex_res); }, "0"},
        {"texture_res 512\n", "texture_res 512", [] { return shown(g_option_set.tex_res); }, "512"},
        {"normal_map_res -7\n", "normal_map_res -7", [] { return shown(g_option_set.map_res[0]); }, "-1"},
        {"ao_map_res 100\n", "ao_map_res 100", [] { return shown(g_option_set.map_res[1]); }, "0"},
        {"fx_hear_range 3\n", "fx_hear_range 3", [] { return shown(g_option_set.fx_range_set); }, "6"},
        {"fx_hear_range 99\n", "fx_hear_range 99", [] { return shown(g_option_set.fx_range_set); }, "32"},
        {"acoustics_tile_m 1.2\n", "acoustics_tile_m 1.2", [] { return shown(g_option_set.ac_tile_set); }, "1.5"},
        {"light_moonstone -1\n", "light_moonstone -1", [] { return shown(g_glow_set.light_moonstone); }, "0"},
        {"port_dlss_quality dlaa\n", "dlaa", quality, "3"},
        {"port_dlss_quality Balanced\n", "Balanced", quality, "1"},
        {"port_dlss_quality whatever\n", "unknown word", quality, "3"},
        {"rt_quality HIGH\n", "HIGH", [] { return shown(g_view_set.rt_quality); }, "1"},
        {"ui_font_name DejaVu_Sans\n", "underscores", [] { return std::string(g_option_set.ui_face_name); },
         "DejaVu Sans"},
        {"gamma abc\n", "a word that is no number gives 0", [] { return shown(g_view_set.gamma); }, "0"},
        {"vsync 0.9\n", "integers truncate", [] { return shown(g_view_set.vsync); }, "0"},
        {"menu_background LEATHER\n", "leather", [] { return shown(g_option_set.menu_leather); }, "1"},
        {"conv_font original\nchar_sheet original\n", "font switches",
         [] { return shown(g_option_set.qzv_conv_font_original); }, "1"},
        {"conv_font original\nchar_sheet original\n", "font switches",
         [] { return shown(g_option_set.qzv_sheet_full); }, "0"},
        {"fx_particles 1\nfx_decals 2\nfx_water 0\n", "effect switches", [] { return shown(g_fx_set.fx_particles); },
         "1"},
        {"fx_particles 1\nfx_decals 2\nfx_water 0\n", "effect switches", [] { return shown(g_fx_set.fx_decals); },
         "1"},
        {"fx_particles 1\nfx_decals 2\nfx_water 0\n", "effect switches", [] { return shown(g_fx_set.fx_water); }, "0"},
        {"exposure 1.5\r\n", "CR LF lines", [] { return shown(g_view_set.exposure); }, "1.5"},
        {"fov 70\n" + std::string(600, 'x') + " fov 10\nsheen 2\n", "the rest of an overlong line is not a line", fov,
         "70"},
        {"fov 70\n" + std::string(600, 'x') + " fov 10\nsheen 2\n", "the rest of an overlong line is not a line",
         [] { return shown(g_view_set.sheen); }, "2"},
    };
    for (const Row& r : rows) {
        read_text(tmp, r.text);
        EXPECT_EQ(r.got(), r.expected) << r.what;
    }
    all_defaults();
}

TEST(SettingsRead, RendererSettingsGoToTheRenderer) {
    TempDir tmp;
    read_text(tmp, "light_adaptation auto\nhdr_peak 20000\nhdr_paper_white 10\nflame_breath 9\n");
    EXPECT_EQ(render_adaptation(), -1.0f);
    EXPECT_EQ(render_hdr_peak_setting(), 10000.0f);
    EXPECT_EQ(render_hdr_paper(), 80.0f);
    EXPECT_EQ(render_breath_depth(), 0.4f);
    all_defaults();
}

TEST(SettingsRead, MissingFileChangesNothing) {
    TempDir tmp;
    settings_defaults();
    g_view_set.fov = 33;
    read_settings((tmp / "none.txt").c_str());
    read_settings(nullptr);
    EXPECT_EQ(g_view_set.fov, 33.0f);
    settings_defaults();
}

// Every key the reader knows survives a save and a read back.
TEST(SettingsSave, RoundTripOfEveryKey) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    unsetenv("QZVIEW_SETTINGS");
    for (const key_row& r : KEYS) ASSERT_TRUE(settings_save(r.key, r.value)) << r.key;
    all_defaults();
    for (const key_row& r : KEYS) ASSERT_NE(r.got(), r.expected) << r.key << ": the row must change its holder";
    read_settings((tmp / "settings.txt").c_str());
    for (const key_row& r : KEYS) EXPECT_EQ(r.got(), r.expected) << r.key << " " << r.value;
    all_defaults();
}

TEST(SettingsSave, Table) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    unsetenv("QZVIEW_SETTINGS");
    struct {
        const char* before;  // nullptr: no file
        const char *key, *value;
        const char* after;
    } rows[] = {
        {nullptr, "fov", "90", "fov 90\n"},
        {"", "fov", "90", "fov 90\n"},
        {"gamma 1.0\n", "fov", "90", "gamma 1.0\nfov 90\n"},
        {"gamma 1.0", "fov", "90", "gamma 1.0\nfov 90\n"},  // a line end before the new line
        {"fov 70\ngamma 1.0\n", "fov", "90", "fov 90\ngamma 1.0\n"},
        {"fov 70\nfov 100\n", "fov", "90", "fov 90\nfov 90\n"},  // no later line reverts the change
        {"fovx 1\nfov\t70\n", "fov", "90", "fovx 1\nfov 90\n"},
        {"# my notes\r\nfov 70\r\n", "fov", "90", "# my notes\r\nfov 90\r\n"},
        {"#fov 70\n", "fov", "90", "#fov 70\nfov 90\n"},
    };
    for (auto& r : rows) {
        std::filesystem::remove(tmp / "settings.txt");
        if (r.before) qztest::write_file(tmp / "settings.txt", r.before);
        EXPECT_TRUE(settings_save(r.key, r.value));
        EXPECT_EQ(qztest::read_file(tmp / "settings.txt"), r.after) << (r.before ? r.before : "(none)");
    }
}

TEST(SettingsSave, LargeFileKeptWhole) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    unsetenv("QZVIEW_SETTINGS");
    std::string big;
    for (int i = 0; i < 4000; i++) big += "# comment line number " + std::to_string(i) + "\n";
    big += "fov 70\n";
    qztest::write_file(tmp / "settings.txt", big);
    ASSERT_TRUE(settings_save("fov", "80"));
    std::string after = qztest::read_file(tmp / "settings.txt");
    EXPECT_GT(after.size(), 65536u);
    EXPECT_EQ(after.substr(0, big.size() - 7), big.substr(0, big.size() - 7));
    EXPECT_EQ(after.substr(after.size() - 7), "fov 80\n");
}

TEST(SettingsSave, UnreadableFileIsNotReplaced) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    unsetenv("QZVIEW_SETTINGS");
    // A folder where the file should be: it exists but cannot be read as a file.
    std::filesystem::create_directories(tmp / "settings.txt");
    EXPECT_FALSE(settings_save("fov", "90"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "settings.txt"));
}

TEST(SettingsSave, NamedFileWinsAndNoTemporaryFileRemains) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    setenv("QZVIEW_SETTINGS", (tmp / "mine.txt").c_str(), 1);
    qztest::write_file(tmp / "mine.txt", "gamma 2\n");
    ASSERT_TRUE(settings_save("gamma", "1.10"));
    unsetenv("QZVIEW_SETTINGS");
    EXPECT_EQ(qztest::read_file(tmp / "mine.txt"), "gamma 1.10\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "settings.txt"));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}
