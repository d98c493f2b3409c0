// Settings: reading into the holders, saving single keys without losing the
// user's other lines. One table of every key the reader knows drives both
// the reader's test and the save-and-read-back test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "qzview.h"
#include "qzview_internal.h"
#include "render.h"
#include "render_common.h"
#include "cards.h"
#include "settings.h"
#include "settings_full_disk.h"
#include "smoothtext.h"
#include "testutil.h"
#include "ui.h"
#include "volume.h"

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
    vol_reset_for_tests();
}

// Bytes with their line ends made visible, for the failure messages.
std::string shown_bytes(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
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

        // Signs, numbers too small for a double, and numbers past a
        // holder's range, which clamp to its nearer end.
        {"fov 1e-400\n", "too small for a double: 0", fov, "0"},
        {"fov 0.000000000000000000000000000000000000000000000000001e-300\n", "too small, digits first", fov, "0"},
        {"fov +72.5\n", "a plus sign", fov, "72.5"},
        {"fov +-72.5\n", "two signs", fov, "0"},
        {"fx_step_volume 1e10\n", "past int: the top", [] { return shown(g_option_set.fx_stepvol_set); }, "200"},
        {"fx_step_volume -1e10\n", "past int: the bottom", [] { return shown(g_option_set.fx_stepvol_set); }, "0"},
        {"fx_hear_range 1e30\n", "past int: the top", [] { return shown(g_option_set.fx_range_set); }, "32"},
        {"vsync 3e9\n", "past int: the largest int", [] { return shown(g_view_set.vsync); }, shown(INT_MAX)},
        {"vsync -3e9\n", "past int: the smallest int", [] { return shown(g_view_set.vsync); }, shown(INT_MIN)},
        {"texture_res 1e20\n", "past int in a resolution", [] { return shown(g_option_set.tex_res); }, "0"},
        {"normal_map_res -1e20\n", "past int below", [] { return shown(g_option_set.map_res[0]); }, "-1"},

        // A value that is not finite (or that no float holds) is passed
        // over, whatever the kind of key: the setting keeps its value.
        {"fov nan\n", "nan in a float", fov, "85"},
        {"fov -inf\n", "-inf in a float", fov, "85"},
        {"fov infinity\n", "infinity in a float", fov, "85"},
        {"fov 90\nfov INF\n", "a later line that is not finite", fov, "90"},
        {"fov 1e40\n", "past a float", fov, "85"},
        {"fov 1e999\n", "past a double", fov, "85"},
        {"fov -1e400\n", "past a double below", fov, "85"},
        {"fov 1000000000000000000000000000000000000000000000000000e300\n", "past a double, digits first", fov, "85"},
        {"vsync nan\n", "nan in an int", [] { return shown(g_view_set.vsync); }, "1"},
        {"fx_step_volume nan\n", "nan in a clamped int", [] { return shown(g_option_set.fx_stepvol_set); }, "80"},
        {"acoustics_tile_m nan\n", "nan in a clamped float", [] { return shown(g_option_set.ac_tile_set); },
         shown(2.4f)},
        {"light_moonstone inf\n", "inf in a clamped float", [] { return shown(g_glow_set.light_moonstone); },
         shown(0.1f)},
        {"smooth_motion nan\n", "nan in a switch", [] { return shown(g_option_set.smooth_on); }, "1"},
        {"hdr -nan\n", "nan in a renderer switch", [] { return shown(render_hdr_wanted()); }, "1"},
        {"hdr_peak 1e999\n", "past a double for the renderer", [] { return shown(render_hdr_peak_setting()); },
         "0"},
        {"ui_font_size inf\n", "inf for the smooth text", [] { return shown(st_size_pct()); }, "100"},
        {"vol_fog_amount inf\n", "inf in a fog-and-smoke row", [] { return shown(vol_value(4)); }, "1"},
        {"vol_fog_amount nan\n", "nan in a fog-and-smoke row", [] { return shown(vol_value(4)); }, "1"},
        {"vol_fog nan\n", "nan in a fog-and-smoke switch", [] { return shown(vol_value(VOL_ROW_FOG)); }, "1"},
        {"vol_fog_amount 2.5\nvol_fog_amount -inf\n", "a fog-and-smoke row keeps its value",
         [] { return shown(vol_value(4)); }, "2.5"},
        {"conv_font nan\n", "a word key: no number, no refusal",
         [] { return shown(g_option_set.qzv_conv_font_original); }, "0"},
        {"ui_font_name inf\n", "a word key takes the word", [] { return std::string(g_option_set.ui_face_name); },
         "inf"},
    };
    for (const Row& r : rows) {
        read_text(tmp, r.text);
        EXPECT_EQ(r.got(), r.expected) << r.what;
    }
    all_defaults();
}

// A value passed over says so: once for each line of the file, and once for
// each value of an environment variable (some are read at every frame).
TEST(SettingsRead, ValueNotFiniteIsLogged) {
    TempDir tmp;
    testing::internal::CaptureStderr();
    read_text(tmp, "fov inf\nvol_fog_amount nan\ngamma 2\n");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "qzview: settings: fov inf passed over: not a finite number\n"
              "qzview: settings: vol_fog_amount nan passed over: not a finite number\n");

    setenv("QZVIEW_VOL_SHOT_AT", "-inf", 1);
    float x = 5;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(core_env_number("QZVIEW_VOL_SHOT_AT", &x));
    EXPECT_FALSE(core_env_number("QZVIEW_VOL_SHOT_AT", &x));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(log, "qzview: settings: QZVIEW_VOL_SHOT_AT -inf passed over: not a finite number\n");
    unsetenv("QZVIEW_VOL_SHOT_AT");
    all_defaults();
}

// The start of a restart: every holder a key sets goes back to its start,
// also those of the renderer and the smooth text, so that a key taken out
// of the file between two starts does not keep its old value. (The
// interface font is chosen by the start itself before the files are read.)
TEST(SettingsRead, DefaultsPutEveryKeysHolderBack) {
    TempDir tmp;
    std::string text;
    for (const key_row& r : KEYS) text += std::string(r.key) + " " + r.value + "\n";
    read_text(tmp, text);
    settings_defaults();
    for (const key_row& r : KEYS)
        if (strcmp(r.key, "ui_font") != 0) {
            EXPECT_NE(r.got(), r.expected) << r.key << " kept " << r.value;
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

// A save: the key's lines take the value, every other line stays byte for
// byte with its own line end (LF, CR LF or a lone CR), and the file reads
// back with the new value.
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

        // Line ends: the new line takes the file's last line end.
        {"gamma 2\r\nfov 70\r\nsheen 1\r\n", "fov", "90", "gamma 2\r\nfov 90\r\nsheen 1\r\n"},
        {"gamma 2\r\nsheen 1", "fov", "90", "gamma 2\r\nsheen 1\r\nfov 90\r\n"},
        {"gamma 2\rfov 70\rsheen 1\r", "fov", "90", "gamma 2\rfov 90\rsheen 1\r"},
        {"gamma 2\rsheen 1\r", "fov", "90", "gamma 2\rsheen 1\rfov 90\r"},
        {"gamma 2\rsheen 1", "fov", "90", "gamma 2\rsheen 1\rfov 90\r"},
        {"fov 70\rgamma 2\r", "fov", "90", "fov 90\rgamma 2\r"},
        {"gamma 2\r\nfov 70\rsheen 1\nexposure 3", "fov", "90", "gamma 2\r\nfov 90\rsheen 1\nexposure 3"},
        {"gamma 2\rsheen 1\n", "fov", "90", "gamma 2\rsheen 1\nfov 90\n"},
        {"gamma 2\r\r\nfov 70\n\r", "fov", "90", "gamma 2\r\r\nfov 90\n\r"},
        {"\r\r\n\n", "fov", "90", "\r\r\n\nfov 90\n"},
    };
    for (auto& r : rows) {
        std::string what = r.before ? shown_bytes(r.before) : "(none)";
        std::filesystem::remove(tmp / "settings.txt");
        if (r.before) qztest::write_file(tmp / "settings.txt", r.before);
        EXPECT_TRUE(settings_save(r.key, r.value)) << what;
        EXPECT_EQ(shown_bytes(qztest::read_file(tmp / "settings.txt")), shown_bytes(r.after)) << what;
        all_defaults();
        read_settings((tmp / "settings.txt").c_str());
        EXPECT_EQ(g_view_set.fov, 90.0f) << what;
        if (r.before && strstr(r.before, "gamma 2")) {
            EXPECT_EQ(g_view_set.gamma, 2.0f) << what;
        }
    }
    all_defaults();
}

// Several keys in one write: each key gets one line, a key given twice its
// first value, and the file reads back with the values written.
TEST(SettingsSave, ManyKeysInOneWrite) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    unsetenv("QZVIEW_SETTINGS");
    struct {
        const char* before;  // nullptr: no file
        std::vector<const char*> keys, values;
        const char* after;
    } rows[] = {
        {nullptr, {"fov", "gamma"}, {"90", "1.50"}, "fov 90\ngamma 1.50\n"},
        {"gamma 2\nfov 70\n", {"fov", "gamma"}, {"90", "1.50"}, "gamma 1.50\nfov 90\n"},
        {"gamma 2\n", {"fov", "sheen"}, {"90", "0.50"}, "gamma 2\nfov 90\nsheen 0.50\n"},

        // A key given twice: its first value, on one line.
        {nullptr, {"fov", "fov"}, {"90", "100"}, "fov 90\n"},
        {"", {"fov", "fov"}, {"90", "100"}, "fov 90\n"},
        {"fov 70\n", {"fov", "fov"}, {"90", "100"}, "fov 90\n"},
        {"gamma 2\n", {"fov", "gamma", "fov"}, {"90", "1.50", "100"}, "gamma 1.50\nfov 90\n"},
        {"gamma 2\n", {"fov", "sheen", "fov", "sheen"}, {"90", "0.50", "100", "0.75"},
         "gamma 2\nfov 90\nsheen 0.50\n"},
        {"fov 70\r\ngamma 2\r\n", {"fov", "fov", "fov"}, {"90", "100", "110"}, "fov 90\r\ngamma 2\r\n"},
        // Two lines of the key in the file: both take the first value, as
        // with a single save.
        {"fov 70\nfov 75\n", {"fov", "fov"}, {"90", "100"}, "fov 90\nfov 90\n"},
    };
    for (auto& r : rows) {
        std::string what = (r.before ? shown_bytes(r.before) : "(none)") + " with";
        for (const char* k : r.keys) what += std::string(" ") + k;
        std::filesystem::remove(tmp / "settings.txt");
        if (r.before) qztest::write_file(tmp / "settings.txt", r.before);
        ASSERT_EQ(r.keys.size(), r.values.size()) << what;
        EXPECT_TRUE(settings_save_many(r.keys.data(), r.values.data(), int(r.keys.size()))) << what;
        EXPECT_EQ(shown_bytes(qztest::read_file(tmp / "settings.txt")), shown_bytes(r.after)) << what;
        all_defaults();
        read_settings((tmp / "settings.txt").c_str());
        EXPECT_EQ(g_view_set.fov, 90.0f) << what;
    }
    all_defaults();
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

// A settings file past SETTINGS_FILE_MAX is neither read nor rewritten
// (one log line each), also when it is the file QZVIEW_SETTINGS names; a
// save that would take the file past it is not written.
TEST(SettingsSave, FileTooLargeIsLeftAlone) {
    TempDir tmp;
    core_set_data_dir(tmp.str().c_str());
    const std::string head = "fov 70\ngamma 2\n";
    struct {
        const char* what;
        const char* file;  // the file's name in the folder
        uint64_t size;     // the file's size: `head`, then comment bytes or a hole
        bool sparse;
        bool read;  // the reader takes it
        bool saved;
    } rows[] = {
        {"at the limit", "settings.txt", SETTINGS_FILE_MAX, false, true, false},
        {"one byte less than the limit", "settings.txt", SETTINGS_FILE_MAX - 1, false, true, false},
        {"room for the saved line", "settings.txt", SETTINGS_FILE_MAX - 10, false, true, true},
        {"one byte past the limit", "settings.txt", SETTINGS_FILE_MAX + 1, false, false, false},
        {"named by QZVIEW_SETTINGS", "mine.txt", SETTINGS_FILE_MAX + 1, false, false, false},
        {"3 GiB, mostly a hole", "settings.txt", 3ull << 30, true, false, false},
    };
    for (auto& r : rows) {
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directories(tmp.path());
        std::string path = tmp / r.file;
        if (strcmp(r.file, "settings.txt") != 0) setenv("QZVIEW_SETTINGS", path.c_str(), 1);
        else unsetenv("QZVIEW_SETTINGS");
        std::string text = head;
        if (!r.sparse) {
            // A comment line padded to the size, ending in a line end.
            text += "#" + std::string(size_t(r.size) - head.size() - 2, 'x') + "\n";
            qztest::write_file(path, text);
        } else {
            qztest::write_file(path, text);
            std::filesystem::resize_file(path, r.size);
        }
        ASSERT_EQ(std::filesystem::file_size(path), r.size) << r.what;

        all_defaults();
        testing::internal::CaptureStderr();
        read_settings(path.c_str());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_view_set.fov, r.read ? 70.0f : 85.0f) << r.what;
        EXPECT_EQ(log.find("too large") != std::string::npos, !r.read) << r.what << ": " << log;

        testing::internal::CaptureStderr();
        bool saved = settings_save("sheen", "0.5");
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(saved, r.saved) << r.what;
        EXPECT_EQ(std::filesystem::file_size(path), r.saved ? r.size + 10 : r.size) << r.what;
        if (!r.sparse) {
            EXPECT_EQ(qztest::read_file(path), r.saved ? text + "sheen 0.5\n" : text) << r.what;
        }
        EXPECT_EQ(log.find("too large") != std::string::npos, !r.saved) << r.what << ": " << log;
    }
    unsetenv("QZVIEW_SETTINGS");
    all_defaults();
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

#ifndef _WIN32

// ---- the user's file on disk --------------------------------------------------------

namespace {

// The save's rename fails while this is set (the test program's own rename
// stands in for the C library's, for everything it links).
bool g_fail_rename = false;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if (g_fail_rename) {
        errno = EIO;
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

int files_in(const std::filesystem::path& dir) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() || e.is_symlink();
    return n;
}

// A child process running `body` with its standard error going to `log`;
// its exit code is what `body` returns.
pid_t start_child(const std::function<int()>& body, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        _exit(body());
    }
    return pid;
}

// Waits at most `seconds` for a child of start_child: its exit code, -1 when
// it ended otherwise, or -2 when it had not ended by then (it is killed), so
// that a save or a read that hangs fails the test rather than hanging it.
int end_of_child(pid_t pid, int seconds) {
    if (pid < 0) return -1;
    int status = 0;
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        core_set_data_dir(tmp.str().c_str());
        unsetenv("QZVIEW_SETTINGS");
    }
    void TearDown() override { unsetenv("QZVIEW_SETTINGS"); }
    // Saves fov 90 and returns the log.
    bool save(std::string* log = nullptr) {
        testing::internal::CaptureStderr();
        bool ok = settings_save("fov", "90");
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        return ok;
    }
    TempDir tmp;
    std::string file = tmp / "settings.txt";
};

}  // namespace

// A link is followed: the file it names gets the value, the link stays.
TEST_F(SettingsFile, SavesThroughALinkToItsFile) {
    qztest::write_file(tmp / "mine/real.txt", "fov 70\n");
    std::filesystem::create_symlink("mine/real.txt", file);
    ASSERT_TRUE(save());
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(qztest::read_file(tmp / "mine/real.txt"), "fov 90\n");
    // A link to no file is left alone.
    std::filesystem::remove(file);
    std::filesystem::create_symlink("mine/none.txt", file);
    std::string log;
    EXPECT_FALSE(save(&log));
    EXPECT_FALSE(std::filesystem::exists(tmp / "mine/none.txt"));
    EXPECT_NE(log.find("is a link to no file"), std::string::npos) << log;
}

// Hard links keep sharing the file; the permission bits stay.
TEST_F(SettingsFile, KeepsHardLinksAndTheFilesMode) {
    qztest::write_file(file, "gamma 2\nfov 70\n");
    std::filesystem::create_hard_link(file, tmp / "other.txt");
    ASSERT_TRUE(save());
    EXPECT_EQ(qztest::read_file(tmp / "other.txt"), "gamma 2\nfov 90\n");
    EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);
    std::filesystem::remove(tmp / "other.txt");
    for (mode_t mode : {0600, 0640, 0664}) {
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(save());
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(files_in(tmp.path()), 1) << "no temporary file stays";
}

// What is not a plain, writable file is left as it is, with one log line.
TEST_F(SettingsFile, LeavesReadOnlyFilesAndDevicesAlone) {
    qztest::write_file(file, "fov 70\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    std::string log;
    EXPECT_FALSE(save(&log));
    EXPECT_EQ(qztest::read_file(file), "fov 70\n");
    EXPECT_EQ(log, "qzview: settings not saved: " + file + " is read-only\n");

    // A device named by QZVIEW_SETTINGS (one like /dev/null, made here; a
    // named pipe where devices cannot be made).
    std::string dev = tmp / "device";
    bool is_device = mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!is_device) {
        ASSERT_EQ(mkfifo(dev.c_str(), 0666), 0);
    }
    setenv("QZVIEW_SETTINGS", dev.c_str(), 1);
    EXPECT_FALSE(save(&log));
    struct stat st;
    ASSERT_EQ(lstat(dev.c_str(), &st), 0);
    EXPECT_TRUE(is_device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode)) << "the device is still one";
    EXPECT_NE(log.find("is not a plain file"), std::string::npos) << log;
}

// A settings path that names no plain file: a named pipe that no program
// writes (opening it to read would wait for a writer), a device, a folder,
// a socket, a link to one of these or to no file. Reading it and saving
// into it each leave it alone with one log line, change nothing and never
// wait: both run in a process of their own that must end in time.
TEST_F(SettingsFile, PathThatIsNoPlainFileIsLeftAlone) {
    auto fifo = [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; };
    auto folder = [](const std::string& at) { return mkdir(at.c_str(), 0755) == 0; };
    auto socket_at = [](const std::string& at) {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (at.size() >= sizeof a.sun_path) return false;
        memcpy(a.sun_path, at.c_str(), at.size() + 1);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        bool ok = s >= 0 && bind(s, (const sockaddr*)&a, sizeof a) == 0;
        if (s >= 0) close(s);
        return ok;
    };
    struct {
        const char* what;
        std::function<bool(const std::string&)> make;  // makes the thing at its path
        const char* named;                             // or a path that is there already
        bool behind_a_link;                            // the settings path is a link to it
        const char* said;                              // what both log lines say
    } rows[] = {
        {"a named pipe", fifo, nullptr, false, "is not a plain file"},
        {"a link to a named pipe", fifo, nullptr, true, "is not a plain file"},
        {"a device giving bytes without end", nullptr, "/dev/zero", false, "is not a plain file"},
        {"a link to an empty device", nullptr, "/dev/null", true, "is not a plain file"},
        {"a folder", folder, nullptr, false, "is not a plain file"},
        {"a link to a folder", folder, nullptr, true, "is not a plain file"},
        {"a socket", socket_at, nullptr, false, "is not a plain file"},
        {"a link to no file", nullptr, nullptr, true, "is a link to no file"},
    };
    for (auto& r : rows) {
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directories(tmp.path());
        std::string thing = r.named ? std::string(r.named) : tmp / "thing";
        if (r.make) {
            ASSERT_TRUE(r.make(thing)) << r.what << ": " << strerror(errno);
        }
        std::string path = thing;
        if (r.behind_a_link) {
            path = tmp / "settings-link";
            std::filesystem::create_symlink(thing, path);
        }
        struct stat before = {};
        bool there = lstat(thing.c_str(), &before) == 0;
        // A reader of the pipe the whole time: anything written into it
        // would show there.
        int pipe_reader = S_ISFIFO(before.st_mode) ? open(thing.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        setenv("QZVIEW_SETTINGS", path.c_str(), 1);
        std::string log_file = tmp / "log";
        pid_t child = start_child(
            [&] {
                all_defaults();
                read_settings(path.c_str());
                bool saved = settings_save("fov", "90");
                return !saved && g_view_set.fov == 85.0f ? 0 : 1;
            },
            log_file);
        int code = end_of_child(child, 30);
        EXPECT_NE(code, -2) << r.what << ": reading or saving waits for good";
        EXPECT_EQ(code, 0) << r.what << ": saved, or a setting changed";
        std::string log = qztest::read_file(log_file);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << r.what << ": " << log;
        EXPECT_NE(log.find(r.said), log.rfind(r.said)) << r.what << ": both lines say so: " << log;
        struct stat after = {};
        EXPECT_EQ(lstat(thing.c_str(), &after) == 0, there) << r.what;
        if (there) {
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << r.what;
        }
        if (pipe_reader >= 0) {
            char byte;
            EXPECT_LE(read(pipe_reader, &byte, 1), 0) << r.what << ": written into";
            close(pipe_reader);
        }
        std::filesystem::remove(log_file);
        const auto entries = std::distance(std::filesystem::directory_iterator(tmp.path()), {});
        EXPECT_EQ(entries, int(there && !r.named) + int(r.behind_a_link))
            << r.what << ": nothing was made";
    }
}

// A save waits only so long for another program that holds the file's lock
// (one stopped in the middle of its save): then it leaves the file alone with
// a log line; the reader reads the file as it stands. Neither hangs.
TEST_F(SettingsFile, FileHeldByAnotherProgram) {
    qztest::write_file(file, "fov 70\n");
    int holder = open(file.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    pid_t saving = start_child([] { return settings_save("fov", "90") ? 1 : 0; }, tmp / "save.log");
    pid_t reading = start_child(
        [&] {
            all_defaults();
            read_settings(file.c_str());
            return g_view_set.fov == 70.0f ? 0 : 1;
        },
        tmp / "read.log");
    EXPECT_EQ(end_of_child(saving, 60), 0) << "the save must give up, not hang";
    EXPECT_EQ(end_of_child(reading, 60), 0) << "the reader must read, not hang";
    close(holder);
    EXPECT_EQ(qztest::read_file(file), "fov 70\n");
    EXPECT_NE(qztest::read_file(tmp / "save.log").find("settings not saved: another program has held " + file),
              std::string::npos)
        << qztest::read_file(tmp / "save.log");
    EXPECT_NE(qztest::read_file(tmp / "read.log").find("read as it stands"), std::string::npos)
        << qztest::read_file(tmp / "read.log");
    // Once the lock is given back, the save goes through.
    EXPECT_TRUE(save());
    EXPECT_EQ(qztest::read_file(file), "fov 90\n");
}

// A save that cannot put its file in place says so and leaves the old one,
// or, where there was none, no file at all.
TEST_F(SettingsFile, FailedRenameLeavesTheOldFile) {
    for (bool there : {true, false}) {
        std::filesystem::remove(file);
        if (there) qztest::write_file(file, "fov 70\n");
        g_fail_rename = true;
        std::string log;
        bool ok = save(&log);
        g_fail_rename = false;
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::filesystem::exists(file), there);
        if (there) {
            EXPECT_EQ(qztest::read_file(file), "fov 70\n");
        }
        EXPECT_EQ(files_in(tmp.path()), there ? 1 : 0) << "the temporary file is removed";
        EXPECT_NE(log.find("could not be written"), std::string::npos) << log;
    }
}

// With the data tree in memory the data folder may not be on disk: the save
// makes it, with every folder above it that is missing, and nothing else.
TEST_F(SettingsFile, MakesTheDataFolderPath) {
    core_set_data_dir((tmp / "data").c_str());
    ASSERT_TRUE(save());
    EXPECT_EQ(qztest::read_file(tmp / "data/settings.txt"), "fov 90\n");
    core_set_data_dir((tmp / "a/b/data").c_str());
    ASSERT_TRUE(save());
    EXPECT_EQ(qztest::read_file(tmp / "a/b/data/settings.txt"), "fov 90\n");
    EXPECT_EQ(files_in(tmp / "a"), 0);
    EXPECT_EQ(files_in(tmp / "a/b"), 0);

    // A plain file on the way: nothing is made, and the log says where.
    qztest::write_file(tmp / "file", "mine\n");
    core_set_data_dir((tmp / "file/c/data").c_str());
    std::string log;
    EXPECT_FALSE(save(&log));
    EXPECT_EQ(qztest::read_file(tmp / "file"), "mine\n");
    EXPECT_NE(log.find("the data folder " + tmp / "file/c/data" + " could not be made"), std::string::npos) << log;
}

// A data folder named by QZVIEW_DATA three levels below folders that are not
// there yet: the start finds it, the first save makes it.
TEST_F(SettingsFile, SavesIntoANewDataFolderNamedAtStart) {
    IN_OWN_PROCESS({
        std::string data = tmp / "new/deeper/data";
        std::filesystem::create_directories(tmp / "lib");
        setenv("QZVIEW_DATA", data.c_str(), 1);
        core_self_dir_override((tmp / "lib").c_str());
        qzv_init(nullptr, 16, 16);
        EXPECT_EQ(std::string(core_data_dir()), data);
        EXPECT_TRUE(settings_save("fov", "90"));
        EXPECT_EQ(qztest::read_file(data + "/settings.txt"), "fov 90\n");
        qzv_shutdown();
        std::filesystem::remove_all(tmp.path());  // the copy ends without its destructors
    });
}

// ---- a full disk ------------------------------------------------------------------

using namespace full_disk_test;

// A file with other names is rewritten in place: without the room for the
// whole new text it is left as it was (room reserved first, or where that
// cannot be done, the old text put back), and the save reports failure.
// The cases of settings_full_disk.h: a hard-linked file on a full disk.
TEST_F(SettingsFile, FullDiskLeavesAHardLinkedFileWhole) {
    disk_stand_in stand_in;
    for (const full_disk_case& r : full_disk_cases()) {
        qztest::write_file(file, old_text());
        std::filesystem::remove(tmp / "other.txt");
        std::filesystem::create_hard_link(file, tmp / "other.txt");
        g_disk = full_disk{r.room, r.can_reserve};
        testing::internal::CaptureStderr();
        bool ok = settings_save("fov", r.value);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, r.saved) << r.what;
        EXPECT_EQ(qztest::read_file(tmp / "other.txt"), r.saved ? saved_text(r.value) : old_text()) << r.what;
        EXPECT_EQ(std::filesystem::hard_link_count(file), 2u) << r.what;
        if (!r.saved) {
            EXPECT_NE(log.find("settings not saved: " + file), std::string::npos) << r.what << ": " << log;
        }
    }
}

// The same on a real file system that is full: a small one mounted for the
// test (where the test may mount one).
TEST_F(SettingsFile, FullFileSystemLeavesAHardLinkedFileWhole) {
    std::string disk = tmp / "disk";
    std::filesystem::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a file system cannot be mounted here: " << strerror(errno);
    }
    struct unmount_at_end {
        std::string at;
        ~unmount_at_end() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::string mine = disk + "/settings.txt";
    std::string old = "fov 70\n";
    while (old.size() < 4000) old += "# my line " + std::to_string(old.size()) + "\n";
    qztest::write_file(mine, old);
    ASSERT_EQ(link(mine.c_str(), (disk + "/other.txt").c_str()), 0);
    // Fill the rest of the disk.
    {
        int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    setenv("QZVIEW_SETTINGS", mine.c_str(), 1);
    std::string value(200, '9');  // the new text needs another page
    testing::internal::CaptureStderr();
    bool ok = settings_save("fov", value.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(qztest::read_file(disk + "/other.txt"), old);
    EXPECT_NE(log.find("settings not saved"), std::string::npos) << log;
    // With room again the same save goes through.
    std::filesystem::remove(disk + "/filler");
    EXPECT_TRUE(settings_save("fov", value.c_str()));
    EXPECT_EQ(qztest::read_file(disk + "/other.txt"), "fov " + value + "\n" + old.substr(7));
}

// Another program that keeps the file locked and replaces it every
// millisecond for two seconds (each new file locked before it is renamed
// over the old one, the text as it stands): a save made meanwhile finds the
// file replaced each time it gets a lock, waits its turn however often that
// happens, and goes through once the other program is done.
TEST_F(SettingsFile, ASaveWaitsOutAProgramReplacingTheFileOverAndOver) {
    qztest::write_file(file, "fov 70\ngamma 1.00\n");
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const std::string next = file + ".next";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int held = open(file.c_str(), O_RDONLY);
        bool ok = held >= 0 && flock(held, LOCK_EX) == 0;
        while (ok && std::chrono::steady_clock::now() < until) {
            qztest::write_file(next, qztest::read_file(file));
            const int fd = open(next.c_str(), O_RDONLY);
            ok = fd >= 0 && flock(fd, LOCK_EX) == 0 && rename(next.c_str(), file.c_str()) == 0;
            close(held);
            held = fd;
            usleep(1000);
        }
        if (held >= 0) close(held);
        _exit(ok ? 0 : 1);
    }
    usleep(200 * 1000);
    testing::internal::CaptureStderr();
    const bool ok = settings_save("fov", "80");
    const std::string log = testing::internal::GetCapturedStderr();
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(ok) << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program's replacements";
    EXPECT_EQ(qztest::read_file(file), "fov 80\ngamma 1.00\n");
}

// Two processes saving different keys at once, and a third reading all the
// while, into a plain file, a file with a second name (hard link) and a file
// behind a link: the file is never empty, cut or mixed from two writes, and
// at the end it holds the last value of each process (a save takes the
// file's text only when no other save is under way).
TEST_F(SettingsFile, TwoProcessesSavingAtOnce) {
    enum kind { plain, hard_linked, behind_a_link };
    const std::string head = "# my settings\n";
    constexpr int SAVES = 150;
    for (kind k : {plain, hard_linked, behind_a_link}) {
        const char* what = k == plain ? "a plain file" : k == hard_linked ? "a hard-linked file" : "behind a link";
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directories(tmp / "mine");
        std::string real = k == behind_a_link ? tmp / "mine/real.txt" : file;
        qztest::write_file(real, head + "fov 70\ngamma 1.00\n");
        if (k == hard_linked) std::filesystem::create_hard_link(file, tmp / "mine/other.txt");
        if (k == behind_a_link) std::filesystem::create_symlink("mine/real.txt", file);
        pid_t writers[2];
        for (int w = 0; w < 2; w++) {
            writers[w] = fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                bool ok = true;
                for (int i = 0; i < SAVES; i++) {
                    std::string v = std::to_string(100 + i);
                    ok = (w == 0 ? settings_save("fov", v.c_str()) : settings_save("gamma", ("1." + v).c_str())) &&
                         ok;
                }
                _exit(ok ? 0 : 1);
            }
        }
        int reads = 0, bad = 0, failed = 0;
        std::string seen;
        pid_t running = 2;
        while (running > 0) {
            for (pid_t& p : writers) {
                int status = 0;
                if (p > 0 && waitpid(p, &status, WNOHANG) == p) {
                    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
                    p = 0;
                    running--;
                }
            }
            // A file rewritten in place is read as the library reads it:
            // under the file's shared lock.
            int fd = open(real.c_str(), O_RDONLY);
            if (k == hard_linked && fd >= 0) flock(fd, LOCK_SH);
            std::string text = qztest::read_file(real);
            if (fd >= 0) close(fd);
            reads++;
            // The head, then one fov line and one gamma line, each whole.
            bool good = text.rfind(head, 0) == 0 && text.size() > head.size();
            int fov = 0, gamma = 0;
            for (size_t at = head.size(); good && at < text.size();) {
                size_t eol = text.find('\n', at);
                if (eol == std::string::npos) {
                    good = false;
                    break;
                }
                std::string line = text.substr(at, eol - at);
                if (line.rfind("fov ", 0) == 0 && line.size() >= 6) fov++;
                else if (line.rfind("gamma 1.", 0) == 0 && line.size() >= 10) gamma++;
                else good = false;
                at = eol + 1;
            }
            if (!good || fov != 1 || gamma != 1) {
                bad++;
                if (seen.empty()) seen = text.empty() ? "(empty)" : text;
            }
        }
        EXPECT_EQ(failed, 0) << what << ": a save failed";
        EXPECT_EQ(bad, 0) << what << ": of " << reads << " reads; the first: " << seen;
        std::string last = "fov " + std::to_string(100 + SAVES - 1) + "\ngamma 1." + std::to_string(100 + SAVES - 1);
        const std::string text = qztest::read_file(real);
        EXPECT_EQ(text, head + last + "\n") << what << ": a change was lost";
        EXPECT_EQ(files_in(tmp / "mine"), k == plain ? 0 : 1) << what << ": no temporary file stays";
        EXPECT_EQ(files_in(tmp.path()), 1) << what << ": no temporary file stays";
        if (k == hard_linked) {
            EXPECT_EQ(std::filesystem::hard_link_count(file), 2u) << what;
        }
        if (k == behind_a_link) {
            EXPECT_TRUE(std::filesystem::is_symlink(file)) << what;
        }
    }
}

#endif
