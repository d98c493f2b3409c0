// Settings: reading into the holders, saving single keys without losing the
// user's other lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "qzview_internal.h"
#include "render.h"
#include "settings.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

// Reads `text` as a settings file on top of the defaults.
void read_text(const TempDir& tmp, const std::string& text) {
    settings_defaults();
    qztest::write_file(tmp / "settings.txt", text);
    read_settings((tmp / "settings.txt").c_str());
}

}  // namespace

TEST(SettingsRead, Table) {
    TempDir tmp;
    struct Row {
        std::string text;
        std::function<bool()> holds;
        const char* what;
    };
    const Row rows[] = {
        {"fov 90\nfov 100\n", [] { return g_view_set.fov == 100.0f; }, "later lines win"},
        {"fovx 90\n", [] { return g_view_set.fov == 85.0f; }, "fovx is not fov"},
        {"#fov 90\n", [] { return g_view_set.fov == 85.0f; }, "comment key"},
        {"# fov 90\n", [] { return g_view_set.fov == 85.0f; }, "comment line"},
        {"fov\n", [] { return g_view_set.fov == 85.0f; }, "one word"},
        {"Fov 90\n", [] { return g_view_set.fov == 85.0f; }, "keys keep their case"},
        {"texture_res 300\n", [] { return g_option_set.tex_res == 0; }, "texture_res 300"},
        {"texture_res 512\n", [] { return g_option_set.tex_res == 512; }, "texture_res 512"},
        {"normal_map_res -7\n", [] { return g_option_set.map_res[0] == -1; }, "normal_map_res -7"},
        {"ao_map_res 100\n", [] { return g_option_set.map_res[1] == 0; }, "ao_map_res 100"},
        {"fx_hear_range 3\n", [] { return g_option_set.fx_range_set == 6; }, "fx_hear_range 3"},
        {"fx_hear_range 99\n", [] { return g_option_set.fx_range_set == 32; }, "fx_hear_range 99"},
        {"acoustics_tile_m 1.2\n", [] { return g_option_set.ac_tile_set == 1.5f; }, "acoustics_tile_m 1.2"},
        {"light_moonstone -1\n", [] { return g_glow_set.light_moonstone == 0.0f; }, "light_moonstone -1"},
        {"port_dlss_quality dlaa\n", [] { return g_view_set.port_dlss_quality == 3; }, "dlaa"},
        {"port_dlss_quality Balanced\n", [] { return g_view_set.port_dlss_quality == 1; }, "Balanced"},
        {"port_dlss_quality whatever\n", [] { return g_view_set.port_dlss_quality == 3; }, "unknown word"},
        {"rt_quality HIGH\n", [] { return g_view_set.rt_quality == 1; }, "HIGH"},
        {"ui_font_name DejaVu_Sans\n", [] { return std::string(g_option_set.ui_face_name) == "DejaVu Sans"; }, "underscores"},
        {"gamma abc\n", [] { return g_view_set.gamma == 0.0f; }, "a word that is no number gives 0"},
        {"vsync 0.9\n", [] { return g_view_set.vsync == 0; }, "integers truncate"},
        {"menu_background LEATHER\n", [] { return g_option_set.menu_leather == 1; }, "leather"},
        {"conv_font original\nchar_sheet original\n", [] { return g_option_set.qzv_conv_font_original == 1 && g_option_set.qzv_sheet_full == 0; },
         "font switches"},
        {"fx_particles 1\nfx_decals 2\nfx_water 0\n", [] { return g_fx_set.fx_particles == 1 && g_fx_set.fx_decals == 1 && g_fx_set.fx_water == 0; },
         "effect switches"},
        {"exposure 1.5\r\n", [] { return g_view_set.exposure == 1.5f; }, "CR LF lines"},
        {"fov 70\n" + std::string(600, 'x') + " fov 10\nsheen 2\n",
         [] { return g_view_set.fov == 70.0f && g_view_set.sheen == 2.0f; }, "the rest of an overlong line is not a line"},
    };
    for (const Row& r : rows) {
        read_text(tmp, r.text);
        EXPECT_TRUE(r.holds()) << r.what;
    }
    settings_defaults();
}

TEST(SettingsRead, RendererSettingsGoToTheRenderer) {
    TempDir tmp;
    read_text(tmp, "light_adaptation auto\nhdr_peak 20000\nhdr_paper_white 10\nflame_breath 9\n");
    EXPECT_EQ(render_adaptation(), -1.0f);
    EXPECT_EQ(render_hdr_peak_setting(), 10000.0f);
    EXPECT_EQ(render_hdr_paper(), 80.0f);
    EXPECT_EQ(render_breath_depth(), 0.4f);
    settings_defaults();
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
    struct {
        const char *key, *value;
        std::function<bool()> holds;
    } rows[] = {
        {"vsync", "0", [] { return g_view_set.vsync == 0; }},
        {"dlss", "0", [] { return g_view_set.dlss == 0; }},
        {"port_dlss_quality", "balanced", [] { return g_view_set.port_dlss_quality == 1; }},
        {"dlss5", "1", [] { return g_view_set.dlss5 == 1; }},
        {"dlss5_style", "2", [] { return g_view_set.dlss5_style == 2; }},
        {"dlss5_saturation", "0.50", [] { return g_view_set.dlss5_saturation == 0.5f; }},
        {"exposure", "1.25", [] { return g_view_set.exposure == 1.25f; }},
        {"raytracing", "0", [] { return g_view_set.raytracing == 0; }},
        {"rt_quality", "high", [] { return g_view_set.rt_quality == 1; }},
        {"normal_maps", "0", [] { return g_view_set.normal_maps == 0; }},
        {"gamma", "1.50", [] { return g_view_set.gamma == 1.5f; }},
        {"bounce", "0.25", [] { return g_view_set.bounce == 0.25f; }},
        {"sheen", "0.75", [] { return g_view_set.sheen == 0.75f; }},
        {"fov", "72.5", [] { return g_view_set.fov == 72.5f; }},
        {"rt_ray_length", "16", [] { return g_view_set.rt_ray_length == 16.0f; }},
        {"rt_bounces", "3", [] { return g_view_set.rt_bounces == 3; }},
        {"invert_mouse", "1", [] { return g_view_set.invert_mouse == 1; }},
        {"torch_in_hand", "0", [] { return g_view_set.torch_in_hand == 0; }},
        {"moving_light", "1", [] { return g_view_set.moving_light == 1; }},
        {"smooth_motion", "0", [] { return g_option_set.smooth_on == 0; }},
        {"log_font", "original", [] { return g_option_set.log_font_original == 1; }},
        {"menu_font", "original", [] { return g_option_set.menu_font_original == 1; }},
        {"texture_res", "256", [] { return g_option_set.tex_res == 256; }},
        {"height_map_res", "512", [] { return g_option_set.map_res[2] == 512; }},
        {"fx_audio", "1", [] { return g_fx_set.fx_audio == 1; }},
        {"fx_acoustics", "2", [] { return g_fx_set.fx_acoustics == 2; }},
        {"acoustics_quality", "3", [] { return g_option_set.ac_quality_set == 3; }},
        {"fx_step_echo", "150", [] { return g_option_set.fx_stepecho_set == 150; }},
        {"light_fire_elemental", "0.60", [] { return g_glow_set.light_fire_elemental == 0.6f; }},
        {"fx_water_mist", "0", [] { return g_glow_set.fx_water_mist == 0; }},
    };
    for (auto& r : rows) ASSERT_TRUE(settings_save(r.key, r.value)) << r.key;
    settings_defaults();
    read_settings((tmp / "settings.txt").c_str());
    for (auto& r : rows) EXPECT_TRUE(r.holds()) << r.key;
    settings_defaults();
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
