// The options rows and hot keys against the recording stand-in of the
// renderer: the options table (each row's key and the condition under which
// it is offered, checked in every state of the card and the sound
// switches), one table over every row (what the stand-in's card offers, the
// start value, the step) -> (the answer, the text, the value in memory, the
// line saved), the font face row with a name that needs escaping, and the
// hot keys with what they save and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cards.h"
#include "menu_draw.h"
#include "option_rows.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render.h"
#include "render_common.h"
#include "render_recorder.h"
#include "settings.h"
#include "smoothtext.h"
#include "testutil.h"
#include "ui.h"

using qztest::shown;
using qztest::TempDir;

namespace {

// What the stand-in's card offers.
enum card : unsigned {
    // Bits that fresh turns into the recording's card flags; they combine with |.
    NONE = 0,
    DLSS = 1,     // available and switched on
    RT = 2,       // ray tracing available and on
    DLSS5 = 4,
    HDR = 8,      // the display is in HDR mode
    // fresh reads this bit as DLSS being available while dlss_on stays 0.
    DLSS_OFF = 16 // DLSS available but switched off
};

// A face-count function that reports no smooth faces; the row-42 cases install it in
// option_face_count.
int no_faces() { return 0; }

// Every holder at its start and the renderer running at 1920 x 1080 with
// the card given; nothing saved yet.
void fresh(unsigned offers) {
    // Resets the settings, then sets each value the renderer and interface keep to the start the
    // cases count from. Adaptation is -1 (shown as automatic), HDR is wanted with a peak of 0 (the
    // monitor's) and paper white 200, breath depth is 0.2, object shadows and light fade are on,
    // and full bright is off.
    settings_defaults();
    render_set_adaptation(-1);
    render_set_light_cat(0);
    render_set_hdr(1);
    render_set_hdr_levels(0, 200);
    render_set_object_shadows(1);
    render_set_light_fade(1);
    render_set_breath_depth(0.2f);
    render_set_fullbright(0);
    ui_set_font(0);
    st_set_size_pct(100);
    world_glow_things = 1;
    // Puts back the face count a row-42 case may have swapped for no_faces.
    option_face_count = option_smooth_faces;
    hud_reset();
    // A fresh recording, marked started at 1920 x 1080, so the rows that show sizes read those
    // numbers.
    g_rec = render_recorder();
    g_rec.started = true;
    g_rec.out_w = 1920;
    g_rec.out_h = 1080;
    render_common_set_output(1920, 1080);
    // Either DLSS bit makes DLSS available, but only DLSS switches it on.
    g_rec.dlss_available = (offers & (DLSS | DLSS_OFF)) ? 1 : 0;
    g_rec.dlss_on = (offers & DLSS) ? 1 : 0;
    g_rec.raytracing_available = (offers & RT) ? 1 : 0;
    g_rec.dlss5_available = (offers & DLSS5) ? 1 : 0;
    g_rec.hdr_available = (offers & HDR) ? 1 : 0;
    // The core gets the same output size and started state; qzv_option answers 0 while the core is
    // not started.
    core_set_output(1920, 1080);
    core_set_started(true);
}

// One call of qzv_option and everything it must leave behind.
struct option_case {
    const char* what;
    int row;
    unsigned offers;
    void (*start)();  // the start value (null: the defaults)
    int step;
    // 1 when the row is offered and answered, 0 otherwise.
    int result;
    // The text the buffer must hold afterwards; "" for rows that answer 0.
    const char* text;
    std::string (*got)();  // the value in memory (null: not checked)
    // Compared with got's output, only when got is set.
    std::string value;
    const char* saved;  // the settings file afterwards ("" = nothing saved)
    // The size passed to qzv_option; two cases cut it to 4 and to 1.
    int size = 64;      // the host's buffer
};

// These turn a case's statements into a captureless lambda that converts to option_case's plain
// function pointer. Using __VA_ARGS__ lets a start hold several statements, or commas, in one
// argument.
#define START(...) [] { __VA_ARGS__; }
#define GOT(...) [] { return shown(__VA_ARGS__); }

// Worked values from fresh's defaults: fov starts at 85, so step 3 moves one notch of 5 to 90, and
// step -7 from 50 stays at 50. Style 2 stepped by 5 lands on 0, not on 7 mod 3 = 1, so only the
// step's sign counts there. A buffer of 4 keeps "Not" and a NUL, and a buffer of 1 keeps only the
// NUL. A step of 0 never saves. fov held at 120 is saved again, while font size held at 300% saves
// nothing.
const option_case CASES[] = {
    // DLSS and ray tracing, kept by the renderer.
    {"DLSS missing explains itself and changes nothing", 0, NONE, nullptr, 1, 1, "Not on this card", GOT(g_view_set.dlss), "1", ""},
    {"DLSS off", 0, DLSS, nullptr, 1, 1, "Off", GOT(g_view_set.dlss), "0", "dlss 0\n"},
    {"DLSS on again", 0, DLSS_OFF, nullptr, -1, 1, "On", GOT(g_rec.dlss_on), "1", "dlss 1\n"},
    {"text cut to the buffer", 0, NONE, nullptr, 0, 1, "Not", nullptr, "", "", 4},
    {"a buffer of one byte", 0, DLSS, nullptr, 0, 1, "", nullptr, "", "", 1},
    {"DLSS 5 missing: no row", 1, NONE, nullptr, 1, 0, "", GOT(g_view_set.dlss5), "0", ""},
    {"DLSS 5 on", 1, DLSS5, nullptr, 1, 1, "On", GOT(g_rec.dlss5_on), "1", "dlss5 1\n"},
    {"DLSS 5 style forward", 2, DLSS5, nullptr, 1, 1, "C - Cinematic", GOT(g_rec.dlss5_style), "2", "dlss5_style 2\n"},
    {"DLSS 5 style wraps back", 2, DLSS5, START(g_view_set.dlss5_style = 0), -1, 1, "C - Cinematic", GOT(g_view_set.dlss5_style), "2", "dlss5_style 2\n"},
    {"DLSS 5 style wraps forward", 2, DLSS5, START(g_view_set.dlss5_style = 2), 5, 1, "A - Default", GOT(g_view_set.dlss5_style), "0", "dlss5_style 0\n"},
    {"a stored style out of range", 2, DLSS5, START(g_view_set.dlss5_style = 7), 0, 1, "B - Natural", nullptr, "", ""},
    {"ray tracing missing", 3, NONE, nullptr, 1, 1, "Not on this card", GOT(g_rec.raytracing_on), "1", ""},
    {"ray tracing off", 3, RT, nullptr, 1, 1, "Off", GOT(g_view_set.raytracing), "0", "raytracing 0\n"},
    {"bounce off", 4, NONE, nullptr, 1, 1, "Off", GOT(g_view_set.bounce), "0", "bounce 0\n"},
    {"bounce on", 4, NONE, START(g_view_set.bounce = 0), -1, 1, "On", GOT(g_view_set.bounce), "1", "bounce 1.0\n"},
    {"normal maps", 5, NONE, nullptr, 1, 1, "Off", GOT(g_view_set.normal_maps), "0", "normal_maps 0\n"},
    // Numbers with notches and held limits.
    {"fov moves one notch whatever the step", 6, NONE, nullptr, 3, 1, "90", GOT(g_view_set.fov), "90", "fov 90\n"},
    {"fov held at 120 is saved again", 6, NONE, START(g_view_set.fov = 120), 1, 1, "120", GOT(g_view_set.fov), "120", "fov 120\n"},
    {"fov held at 50", 6, NONE, START(g_view_set.fov = 50), -7, 1, "50", GOT(g_view_set.fov), "50", "fov 50\n"},
    {"fov read rounds", 6, NONE, START(g_view_set.fov = 72.5f), 0, 1, "73", GOT(g_view_set.fov), "72.5", ""},
    {"a NaN fov steps from the bottom", 6, NONE, START(g_view_set.fov = NAN), 1, 1, "50", GOT(g_view_set.fov), "50", "fov 50\n"},
    {"mouse sensitivity", 7, NONE, nullptr, 1, 1, "1.1", GOT(g_view_set.mouse_sensitivity), shown(1.1f), "mouse_sensitivity 1.1\n"},
    {"mouse sensitivity held at 4", 7, NONE, START(g_view_set.mouse_sensitivity = 4), 1, 1, "4.0", nullptr, "", "mouse_sensitivity 4.0\n"},
    {"mouse sensitivity held at 0.1", 7, NONE, START(g_view_set.mouse_sensitivity = 0.1f), -1, 1, "0.1", nullptr, "", "mouse_sensitivity 0.1\n"},
    {"normal strength", 8, NONE, nullptr, 1, 1, "1.25", GOT(g_view_set.port_normal_strength), "1.25", "port_normal_strength 1.25\n"},
    {"normal strength held at 0.25", 8, NONE, START(g_view_set.port_normal_strength = 0.25f), -1, 1, "0.25", nullptr, "", "port_normal_strength 0.25\n"},
    {"object shadows", 9, NONE, nullptr, 1, 1, "Off", GOT(render_object_shadows()), "0", "object_shadows 0\n"},
    // Effect switches.
    {"particles off are cleared at every call", 10, NONE, nullptr, 0, 1, "Off", GOT(g_rec.count("render_particles_clear")), "1", ""},
    {"particles on reach the renderer", 10, NONE, nullptr, 1, 1, "On", GOT(g_fx[0]), "1", "fx_particles 1\n"},
    {"decals off are cleared", 11, NONE, nullptr, 0, 1, "Off", GOT(g_rec.count("render_decals_clear")), "1", ""},
    {"decals on", 11, NONE, nullptr, 1, 1, "On", GOT(g_fx[1]), "1", "fx_decals 1\n"},
    {"water on", 12, NONE, nullptr, 1, 1, "On", GOT(g_fx[2]), "1", "fx_water 1\n"},
    {"a hole", 13, DLSS | RT | DLSS5, nullptr, 1, 0, "", nullptr, "", ""},
    {"audio", 14, NONE, nullptr, 1, 1, "On", GOT(g_fx_set.fx_audio), "1", "fx_audio 1\n"},
    {"acoustics wrap forward", 15, NONE, START(g_fx_set.fx_acoustics = 2), 1, 1, "Off", GOT(g_fx_set.fx_acoustics), "0", "fx_acoustics 0\n"},
    {"acoustics wrap back", 15, NONE, nullptr, -1, 1, "High", GOT(g_fx_set.fx_acoustics), "2", "fx_acoustics 2\n"},
    {"smooth motion", 16, NONE, nullptr, 1, 1, "Off", GOT(g_option_set.smooth_on), "0", "smooth_motion 0\n"},
    {"conversation font", 17, NONE, nullptr, 1, 1, "Original", GOT(g_option_set.qzv_conv_font_original), "1", "conv_font original\n"},
    {"menu font", 18, NONE, nullptr, 1, 1, "The original's", GOT(g_option_set.menu_font_original), "1", "menu_font original\n"},
    {"menu font back", 18, NONE, START(g_option_set.menu_font_original = 1), 1, 1, "Smooth", nullptr, "", "menu_font smooth\n"},
    {"HRTF forward 0 -> 2", 19, NONE, START(g_option_set.fx_hrtf_set = 0), 1, 1, "Automatic", GOT(g_option_set.fx_hrtf_set), "2", "fx_hrtf 2\n"},
    {"HRTF forward 2 -> 1", 19, NONE, START(g_option_set.fx_hrtf_set = 2), 1, 1, "On", nullptr, "", "fx_hrtf 1\n"},
    {"HRTF back 0 -> 1", 19, NONE, START(g_option_set.fx_hrtf_set = 0), -1, 1, "On", nullptr, "", "fx_hrtf 1\n"},
    {"pan fix", 20, NONE, nullptr, 1, 1, "As the MT-32 plays them", GOT(g_option_set.fx_panfix_set), "0", "fx_pan_fix 0\n"},
    // DLSS quality and the ray-traced quality.
    {"quality needs DLSS on", 21, DLSS_OFF, nullptr, 1, 0, "", GOT(g_view_set.port_dlss_quality), "3", ""},
    {"DLAA -> Quality", 21, DLSS, nullptr, 1, 1, "Quality (1280 x 720)", GOT(g_rec.dlss_quality), "2", "port_dlss_quality quality\n"},
    {"DLAA back wraps to Ultra Performance", 21, DLSS, nullptr, -1, 1, "Ultra Performance (640 x 360)", GOT(g_view_set.port_dlss_quality), "4", "port_dlss_quality ultra\n"},
    {"Ultra Performance wraps to DLAA", 21, DLSS, START(g_view_set.port_dlss_quality = 4), 1, 1, "DLAA (1920 x 1080)", nullptr, "", "port_dlss_quality dlaa\n"},
    {"a refused quality changes nothing", 21, DLSS, START(g_rec.quality_accepted = false), 1, 1, "DLAA (1920 x 1080)", GOT(g_view_set.port_dlss_quality), "3", ""},
    {"ray-traced quality without ray tracing: no row", 22, DLSS, nullptr, 1, 0, "", nullptr, "", ""},
    {"needs ray tracing switched on", 22, DLSS | RT, START(g_rec.raytracing_on = 0), 1, 1, "Needs ray tracing", GOT(g_view_set.rt_quality), "0", ""},
    {"needs DLSS", 22, RT | DLSS_OFF, nullptr, 1, 1, "Needs DLSS", GOT(g_view_set.rt_quality), "0", ""},
    {"ray-traced quality high", 22, DLSS | RT, nullptr, 1, 1, "On", GOT(g_rec.rt_high), "1", "rt_quality high\n"},
    {"render size", 23, NONE, nullptr, 1, 1, "1920 x 1080 -> 1920 x 1080", nullptr, "", ""},
    {"DLSS 5 intensity", 24, DLSS5, nullptr, -1, 1, "95%", GOT(g_rec.dlss5_params[0]), shown(0.95f), "dlss5_intensity 0.95\n"},
    {"DLSS 5 structure held at 0", 25, DLSS5, START(g_view_set.dlss5_structure = 0), -1, 1, "0%", GOT(g_rec.dlss5_params[1]), "0", "dlss5_structure 0.00\n"},
    {"DLSS 5 structure missing", 25, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    // Sound and acoustics, shown and saved.
    {"wet needs acoustics", 26, NONE, nullptr, 1, 0, "", GOT(g_option_set.ac_wet_set), "100", ""},
    {"wet", 26, NONE, START(g_fx_set.fx_acoustics = 1), 1, 1, "110%", GOT(g_option_set.ac_wet_set), "110", "acoustics_wet 110\n"},
    {"wet down to off", 26, NONE, START(g_fx_set.fx_acoustics = 1; g_option_set.ac_wet_set = 10), -1, 1, "Off", nullptr, "", "acoustics_wet 0\n"},
    {"tile size in tenths", 27, NONE, START(g_fx_set.fx_acoustics = 1), 1, 1, "2.5 m a tile", GOT(g_option_set.ac_tile_set), "2.5", "acoustics_tile_m 2.5\n"},
    {"tile size held at 4.0", 27, NONE, START(g_fx_set.fx_acoustics = 2; g_option_set.ac_tile_set = 4), 1, 1, "4.0 m a tile", nullptr, "", "acoustics_tile_m 4.0\n"},
    {"occlusion held at 100", 28, NONE, START(g_fx_set.fx_acoustics = 1), 1, 1, "100%", nullptr, "", "acoustics_occlusion 100\n"},
    {"detour", 29, NONE, START(g_fx_set.fx_acoustics = 1), 1, 1, "Off", GOT(g_option_set.ac_detour_set), "0", "acoustics_detour 0\n"},
    {"footsteps need audio", 30, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"footsteps", 30, NONE, START(g_fx_set.fx_audio = 1), 1, 1, "Off", GOT(g_option_set.fx_footsteps_set), "0", "fx_footsteps 0\n"},
    // Light and HDR, kept by the renderer.
    {"light colour", 31, NONE, nullptr, 1, 1, "Bradford", GOT(render_light_cat()), "1", "light_colour bradford\n"},
    {"adaptation: automatic", 32, NONE, nullptr, 0, 1, "Automatic (75%)", GOT(render_adaptation()), "-1", ""},
    {"adaptation forward from 100% is automatic", 32, NONE, START(render_set_adaptation(1)), 1, 1, "Automatic (75%)", GOT(render_adaptation()), "-1", "light_adaptation auto\n"},
    {"adaptation back from automatic is 100%", 32, NONE, nullptr, -1, 1, "100%", GOT(render_adaptation()), "1", "light_adaptation 1.00\n"},
    {"adaptation forward from automatic is 0%", 32, NONE, nullptr, 1, 1, "0%", GOT(render_adaptation()), "0", "light_adaptation 0.00\n"},
    {"adaptation back from 0% is automatic", 32, NONE, START(render_set_adaptation(0)), -1, 1, "Automatic (75%)", nullptr, "", "light_adaptation auto\n"},
    {"HDR wanted on an SDR display", 33, NONE, nullptr, 0, 1, "On (this monitor: SDR)", nullptr, "", ""},
    {"HDR on an HDR display", 33, HDR, nullptr, 0, 1, "On", nullptr, "", ""},
    {"HDR off", 33, HDR, nullptr, 1, 1, "Off", GOT(render_hdr_wanted()), "0", "hdr 0\n"},
    {"peak back from the monitor's is 4000", 34, NONE, nullptr, -1, 1, "4000 nits", GOT(render_hdr_peak_setting()), "4000", "hdr_peak 4000\n"},
    {"peak forward from the monitor's is 400", 34, NONE, nullptr, 1, 1, "400 nits", nullptr, "", "hdr_peak 400\n"},
    {"peak forward from 4000 is the monitor's", 34, NONE, START(render_set_hdr_levels(4000, 200)), 1, 1, "The monitor's (1000 nits)", GOT(render_hdr_peak_setting()), "0", "hdr_peak 0\n"},
    {"peak back from 400 is the monitor's", 34, NONE, START(render_set_hdr_levels(400, 200)), -1, 1, "The monitor's (1000 nits)", nullptr, "", "hdr_peak 0\n"},
    {"peak in hundreds", 34, NONE, START(render_set_hdr_levels(1000, 200)), -1, 1, "900 nits", nullptr, "", "hdr_peak 900\n"},
    {"paper white", 35, NONE, nullptr, 1, 1, "210 nits", GOT(render_hdr_paper()), "210", "hdr_paper_white 210\n"},
    {"paper white held at 500", 35, NONE, START(render_set_hdr_levels(0, 500)), 1, 1, "500 nits", nullptr, "", "hdr_paper_white 500\n"},
    {"a hole", 36, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"a hole", 39, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    // Interface.
    {"character sheet", 40, NONE, nullptr, 1, 1, "The game's page", GOT(g_option_set.qzv_sheet_full), "0", "char_sheet original\n"},
    {"message scroll font", 41, NONE, nullptr, 1, 1, "The original's", GOT(g_option_set.log_font_original), "1", "log_font original\n"},
    {"no smooth faces keeps the game's fonts", 42, NONE, START(option_face_count = no_faces), 1, 1, "The game's own", GOT(ui_font()), "0", "ui_font 0\n"},
    {"no smooth faces, back", 42, NONE, START(option_face_count = no_faces), -1, 1, "The game's own", GOT(ui_font()), "0", "ui_font 0\n"},
    {"font size", 43, NONE, nullptr, 1, 1, "20 px (105%)", GOT(st_size_pct()), "105", "ui_font_size 105\n"},
    {"font size held at 300%", 43, NONE, START(st_set_size_pct(300)), 1, 1, "57 px (300%)", GOT(st_size_pct()), "300", ""},
    {"font size too small for the frame", 43, NONE, START(st_set_size_pct(30)), -1, 1, "6 px (30%)", GOT(st_size_pct()), "30", ""},
    {"a hole", 44, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"a hole", 49, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    // Textures.
    {"texture occlusion", 50, NONE, nullptr, 1, 1, "125%", GOT(g_view_set.texture_ao_strength), "1.25", "texture_ao_strength 1.25\n"},
    {"texture occlusion down to off", 50, NONE, START(g_view_set.texture_ao_strength = 0.25f), -1, 1, "Off", nullptr, "", "texture_ao_strength 0.00\n"},
    {"texture occlusion held at 200%", 50, NONE, START(g_view_set.texture_ao_strength = 2), 1, 1, "200%", nullptr, "", "texture_ao_strength 2.00\n"},
    {"texture shadow", 51, NONE, nullptr, 1, 1, "Depth 4", GOT(g_view_set.texture_shadow), "4", "texture_shadow 4\n"},
    {"texture shadow off", 51, NONE, START(g_view_set.texture_shadow = 0), 0, 1, "Off", nullptr, "", ""},
    {"texture shadow held at 8", 51, NONE, START(g_view_set.texture_shadow = 8), 1, 1, "Depth 8", nullptr, "", "texture_shadow 8\n"},
    {"texture resolution wraps forward", 52, NONE, START(g_option_set.tex_res = 512), 1, 1, "Original", GOT(g_option_set.tex_res), "0", "texture_res 0\n"},
    {"texture resolution wraps back", 52, NONE, nullptr, -1, 1, "Upscaled 512", GOT(g_option_set.tex_res), "512", "texture_res 512\n"},
    {"normal maps' resolution wraps back", 53, NONE, nullptr, -1, 1, "512", GOT(g_option_set.map_res[0]), "512", "normal_map_res 512\n"},
    {"occlusion maps' resolution wraps forward", 54, NONE, START(g_option_set.map_res[1] = 512), 1, 1, "As the textures", GOT(g_option_set.map_res[1]), "-1", "ao_map_res -1\n"},
    {"another stored value counts as -1", 55, NONE, START(g_option_set.map_res[2] = 300), 1, 1, "Original", GOT(g_option_set.map_res[2]), "0", "height_map_res 0\n"},
    // Sound steps.
    {"hearing range needs audio", 56, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"hearing range", 56, NONE, START(g_fx_set.fx_audio = 1), 1, 1, "9 tiles", GOT(g_option_set.fx_range_set), "9", "fx_hear_range 9\n"},
    {"hearing range does not wrap", 56, NONE, START(g_fx_set.fx_audio = 1; g_option_set.fx_range_set = 24), 1, 1, "24 tiles", nullptr, "", "fx_hear_range 24\n"},
    {"hearing range at the first step", 56, NONE, START(g_fx_set.fx_audio = 1), -1, 1, "Original (6 tiles)", nullptr, "", "fx_hear_range 6\n"},
    {"a stored range counts as its step", 56, NONE, START(g_fx_set.fx_audio = 1; g_option_set.fx_range_set = 20), 0, 1, "16 tiles", nullptr, "", ""},
    {"feet spread needs audio", 57, NONE, nullptr, 1, 0, "", GOT(g_option_set.fx_feet_set), "100", ""},
    {"feet spread", 57, NONE, START(g_fx_set.fx_audio = 1), 0, 1, "Original", nullptr, "", ""},
    {"feet spread to the middle", 57, NONE, START(g_fx_set.fx_audio = 1; g_option_set.fx_feet_set = 50), -1, 1, "Middle", GOT(g_option_set.fx_feet_set), "0", "fx_feet_spread 0\n"},
    {"feet spread in percent", 57, NONE, START(g_fx_set.fx_audio = 1), 1, 1, "150%", nullptr, "", "fx_feet_spread 150\n"},
    {"acoustic quality needs high acoustics", 58, NONE, START(g_fx_set.fx_acoustics = 1), 1, 0, "", nullptr, "", ""},
    {"acoustic quality", 58, NONE, START(g_fx_set.fx_acoustics = 2), 1, 1, "High (4,096 rays)", GOT(g_option_set.ac_quality_set), "2", "acoustics_quality 2\n"},
    {"step volume", 59, NONE, START(g_fx_set.fx_audio = 1), 1, 1, "90%", GOT(g_option_set.fx_stepvol_set), "90", "fx_step_volume 90\n"},
    {"step echo needs high acoustics", 60, NONE, START(g_fx_set.fx_audio = 1), 1, 0, "", nullptr, "", ""},
    {"step echo", 60, NONE, START(g_fx_set.fx_audio = 1; g_fx_set.fx_acoustics = 2), -1, 1, "40%", nullptr, "", "fx_step_echo 40\n"},
    // Flames, menu, glowing things.
    {"flame breath", 61, NONE, nullptr, 1, 1, "30%", GOT(render_breath_depth()), shown(0.3f), "flame_breath 0.30\n"},
    {"flame breath held at 40%", 61, NONE, START(render_set_breath_depth(0.4f)), 1, 1, "40%", nullptr, "", "flame_breath 0.40\n"},
    {"light fade", 62, NONE, nullptr, 1, 1, "Original", GOT(render_light_fade()), "0", "light_fade 0\n"},
    {"menu background", 63, NONE, nullptr, 1, 1, "Leather", GOT(g_option_set.menu_leather), "1", "menu_background leather\n"},
    {"a hole", 64, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"a hole", 79, NONE, nullptr, 1, 0, "", nullptr, "", ""},
    {"glowing things reach world building", 80, NONE, nullptr, 1, 1, "Off", GOT(world_glow_things), "0", "light_glowing_things 0\n"},
    {"moonstone", 81, NONE, nullptr, 1, 1, "15% of a candle", GOT(g_glow_set.light_moonstone), shown(0.15f), "light_moonstone 0.15\n"},
    {"moonstone held at 50%", 81, NONE, START(g_glow_set.light_moonstone = 0.5f), 1, 1, "50% of a candle", nullptr, "", "light_moonstone 0.50\n"},
    {"fire elemental", 82, NONE, nullptr, -1, 1, "20% of a candle", nullptr, "", "light_fire_elemental 0.20\n"},
    {"fire elemental off", 82, NONE, START(g_glow_set.light_fire_elemental = 0), 0, 1, "Off", nullptr, "", ""},
    {"campfire smoke", 83, NONE, nullptr, 1, 1, "Off", GOT(g_glow_set.fx_campfire_smoke), "0", "fx_campfire_smoke 0\n"},
    {"water mist", 84, NONE, nullptr, 1, 1, "Off", GOT(g_glow_set.fx_water_mist), "0", "fx_water_mist 0\n"},
    {"past the last row", 85, DLSS | RT | DLSS5, nullptr, 1, 0, "", nullptr, "", ""},
    {"a negative row", -1, NONE, nullptr, 1, 0, "", nullptr, "", ""},
};

#undef START
#undef GOT

// The options table: every row with a setting, the key it is saved under
// ("" for none) and the condition under which the host is offered it. The
// rows missing here have no setting.
struct table_row {
    // The row number as qzv_option takes it.
    int row;
    // The settings key; "" for row 23, which shows the render size and saves nothing.
    const char* key;
    // The condition under which the row is offered.
    option_when when;
};
using W = option_when;
// Rows 13, 36 to 39, 44 to 49 and 64 to 79 are absent, matching the cases named "a hole", which
// answer 0 whatever the card offers.
const table_row OPTIONS_TABLE[] = {
    {0, "dlss", W::ALWAYS},
    {1, "dlss5", W::DLSS5},
    {2, "dlss5_style", W::DLSS5},
    {3, "raytracing", W::ALWAYS},
    {4, "bounce", W::ALWAYS},
    {5, "normal_maps", W::ALWAYS},
    {6, "fov", W::ALWAYS},
    {7, "mouse_sensitivity", W::ALWAYS},
    {8, "port_normal_strength", W::ALWAYS},
    {9, "object_shadows", W::ALWAYS},
    {10, "fx_particles", W::ALWAYS},
    {11, "fx_decals", W::ALWAYS},
    {12, "fx_water", W::ALWAYS},
    {14, "fx_audio", W::ALWAYS},
    {15, "fx_acoustics", W::ALWAYS},
    {16, "smooth_motion", W::ALWAYS},
    {17, "conv_font", W::ALWAYS},
    {18, "menu_font", W::ALWAYS},
    {19, "fx_hrtf", W::ALWAYS},
    {20, "fx_pan_fix", W::ALWAYS},
    {21, "port_dlss_quality", W::DLSS_ON},
    {22, "rt_quality", W::RAYTRACING},
    {23, "", W::ALWAYS},
    {24, "dlss5_intensity", W::DLSS5},
    {25, "dlss5_structure", W::DLSS5},
    {26, "acoustics_wet", W::ACOUSTICS},
    {27, "acoustics_tile_m", W::ACOUSTICS},
    {28, "acoustics_occlusion", W::ACOUSTICS},
    {29, "acoustics_detour", W::ACOUSTICS},
    {30, "fx_footsteps", W::AUDIO},
    {31, "light_colour", W::ALWAYS},
    {32, "light_adaptation", W::ALWAYS},
    {33, "hdr", W::ALWAYS},
    {34, "hdr_peak", W::ALWAYS},
    {35, "hdr_paper_white", W::ALWAYS},
    {40, "char_sheet", W::ALWAYS},
    {41, "log_font", W::ALWAYS},
    {42, "ui_font", W::ALWAYS},
    {43, "ui_font_size", W::ALWAYS},
    {50, "texture_ao_strength", W::ALWAYS},
    {51, "texture_shadow", W::ALWAYS},
    {52, "texture_res", W::ALWAYS},
    {53, "normal_map_res", W::ALWAYS},
    {54, "ao_map_res", W::ALWAYS},
    {55, "height_map_res", W::ALWAYS},
    {56, "fx_hear_range", W::AUDIO},
    {57, "fx_feet_spread", W::AUDIO},
    {58, "acoustics_quality", W::ACOUSTICS_HIGH},
    {59, "fx_step_volume", W::AUDIO},
    {60, "fx_step_echo", W::AUDIO_ACOUSTICS_HIGH},
    {61, "flame_breath", W::ALWAYS},
    {62, "light_fade", W::ALWAYS},
    {63, "menu_background", W::ALWAYS},
    {80, "light_glowing_things", W::ALWAYS},
    {81, "light_moonstone", W::ALWAYS},
    {82, "light_fire_elemental", W::ALWAYS},
    {83, "fx_campfire_smoke", W::ALWAYS},
    {84, "fx_water_mist", W::ALWAYS},
};

// A linear search that returns null for any row not listed, including -1 and 85.
const table_row* table_row_of(int row) {
    for (const table_row& t : OPTIONS_TABLE)
        if (t.row == row) return &t;
    return nullptr;
}

// What the host and the card offer: the card, the audio switch and the
// acoustics level.
struct offer_state {
    // card is a mask of the card bits. audio and acoustics mirror g_fx_set's fx_audio and
    // fx_acoustics, and acoustics 2 is the high level.
    unsigned card;
    int audio, acoustics;
};

// Whether a condition of the options table holds in `s`.
bool holds(option_when when, const offer_state& s) {
    // DLSS_ON looks only at the DLSS bit, so a card given DLSS_OFF fails it even though DLSS is
    // available. RAYTRACING needs only the RT bit, not ray tracing being switched on.
    switch (when) {
    case W::ALWAYS: return true;
    case W::DLSS5: return (s.card & DLSS5) != 0;
    case W::DLSS_ON: return (s.card & DLSS) != 0;
    case W::RAYTRACING: return (s.card & RT) != 0;
    case W::ACOUSTICS: return s.acoustics != 0;
    case W::ACOUSTICS_HIGH: return s.acoustics == 2;
    case W::AUDIO: return s.audio != 0;
    case W::AUDIO_ACOUSTICS_HIGH: return s.audio != 0 && s.acoustics == 2;
    }
    // A value outside the listed conditions never holds.
    return false;
}

class Options : public ::testing::Test {
protected:
    // Every save in these tests goes to settings.txt in the test's temporary directory.
    void SetUp() override { setenv("QZVIEW_SETTINGS", file().c_str(), 1); }
    // Unsets the path first, then returns the renderer values, the started state and the output to
    // their start, so later suites see none of them.
    void TearDown() override {
        unsetenv("QZVIEW_SETTINGS");
        fresh(NONE);
        core_set_started(false);
        core_set_output(0, 0);
        g_rec = render_recorder();
    }
    std::string file() const { return tmp / "settings.txt"; }
    // A removed file reads as "", which is what the cases with nothing saved expect.
    std::string saved() const { return qztest::read_file(file()); }
    TempDir tmp;
};

}  // namespace

TEST_F(Options, EveryRow) {
    // One flag for each row from 0 to 85.
    bool row_seen[86] = {};
    for (const option_case& c : CASES) {
        SCOPED_TRACE(std::string("row ") + std::to_string(c.row) + ": " + c.what);
        // fresh and the start run before the file is removed, so nothing they might save is
        // counted against the call.
        fresh(c.offers);
        if (c.start) c.start();
        std::filesystem::remove(file());
        // The call log is cleared so that counts of clear calls measure only this qzv_option.
        g_rec.clear_calls();
        // c.size + 8 bytes of '#': the call may use c.size of them, and the 8 past that must stay
        // '#'.
        std::string buf(size_t(c.size) + 8, '#');
        EXPECT_EQ(qzv_option(c.row, c.step, buf.data(), c.size), c.result);
        // buf.c_str() reads up to the first NUL, so the call must end its text inside the buffer
        // it was given.
        EXPECT_STREQ(buf.c_str(), c.text);
        EXPECT_EQ(buf.substr(size_t(c.size)), std::string(8, '#')) << "written past the buffer";
        if (c.got) {
            EXPECT_EQ(c.got(), c.value);
        }
        EXPECT_EQ(saved(), c.saved);
        if (c.row >= 0 && c.row <= 85) row_seen[c.row] = true;
    }
    // Every row from 0 to 85 needs a case, except the holes 36 to 39, 44 to 49 and 64 to 79, which
    // hole cases sample only at their ends.
    for (int r = 0; r <= 85; r++) EXPECT_TRUE(row_seen[r] || (r >= 36 && r <= 39) || (r >= 44 && r <= 49) || (r >= 64 && r <= 79)) << "row " << r << " has no case";
}

// The code's table against the options table: the same rows, keys and
// conditions.
TEST_F(Options, TableRowsKeysAndConditions) {
    // Runs from -1 to 85, one past each end of the rows 0 to 84.
    for (int row = -1; row <= 85; row++) {
        SCOPED_TRACE("row " + std::to_string(row));
        const table_row* want = table_row_of(row);
        const char* key = nullptr;
        option_when when = W::ALWAYS;
        // option_row_rule answers true for exactly the listed rows and fills in key and when;
        // these are compared only then.
        ASSERT_EQ(option_row_rule(row, &key, &when), want != nullptr);
        if (!want) continue;
        EXPECT_STREQ(key, want->key);
        EXPECT_EQ(int(when), int(want->when));
    }
}

// Every row is offered exactly when its condition holds, whatever the card,
// the audio switch and the acoustics level.
TEST_F(Options, EachRowOfferedWhenItsConditionHolds) {
    // DLSS_OFF is in the list so that a card with DLSS available but off is seen failing DLSS_ON.
    const unsigned cards[] = {NONE, DLSS, DLSS_OFF, RT, DLSS5, DLSS | RT | DLSS5};
    for (unsigned card : cards)
        for (int audio : {0, 1})
            for (int acoustics : {0, 1, 2}) {
                const offer_state s{card, audio, acoustics};
                // Rows 0 to 84; row 85 is covered by its own case.
                for (int row = 0; row < 85; row++) {
                    // fresh goes first in each pass, so the audio and acoustics levels set after
                    // it stand for the call.
                    fresh(card);
                    g_fx_set.fx_audio = audio;
                    g_fx_set.fx_acoustics = acoustics;
                    const table_row* t = table_row_of(row);
                    char buf[64];
                    // A step of 0 only reads. The answer must be 1 exactly when the table lists
                    // the row and its condition holds in s, over 6 cards, 2 audio states, 3
                    // acoustics levels and 85 rows.
                    EXPECT_EQ(qzv_option(row, 0, buf, sizeof buf), t && holds(t->when, s) ? 1 : 0)
                        << "row " << row << ", card " << card << ", audio " << audio << ", acoustics " << acoustics;
                }
            }
    // The file would exist if any of those reads had saved.
    EXPECT_FALSE(std::filesystem::exists(file())) << "reading saves nothing";
}

TEST_F(Options, NothingBeforeTheStartOrWithoutABuffer) {
    fresh(DLSS);
    char buf[16] = "untouched";
    // A null buffer, a size of 0 and a negative size each answer 0.
    EXPECT_EQ(qzv_option(6, 1, nullptr, 16), 0);
    EXPECT_EQ(qzv_option(6, 1, buf, 0), 0);
    EXPECT_EQ(qzv_option(6, 1, buf, -5), 0);
    EXPECT_STREQ(buf, "untouched");
    // fov stays at its default of 85, so the step was not applied either.
    EXPECT_EQ(g_view_set.fov, 85.0f) << "nothing stepped";
    core_set_started(false);
    // Before the start the answer is also 0, but the buffer is emptied.
    EXPECT_EQ(qzv_option(6, 1, buf, 16), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(g_view_set.fov, 85.0f);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// Stepping a row twice keeps the settings file to one line of its key, and
// a failed save leaves the new value in force.
TEST_F(Options, SavedOverAndKeptWhenTheSaveFails) {
    fresh(NONE);
    // A comment line and another key stand around fov 85.
    qztest::write_file(file(), "# mine\nfov 85\ngamma 1.2\n");
    char buf[16];
    // Two steps from 85 make 90, then 95. The file keeps its other lines in order and holds a
    // single fov line with the last value.
    qzv_option(6, 1, buf, 16);
    qzv_option(6, 1, buf, 16);
    EXPECT_EQ(saved(), "# mine\nfov 95\ngamma 1.2\n");
    std::filesystem::remove(file());
    // A folder where the file should be makes the save fail; stderr is captured to keep its
    // message out of the test log.
    std::filesystem::create_directories(file());  // a folder: the save fails
    testing::internal::CaptureStderr();
    // The call still answers 1, and fov moves on to 100 in memory.
    EXPECT_EQ(qzv_option(6, 1, buf, 16), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "100");
    EXPECT_EQ(g_view_set.fov, 100.0f);
}

// The interface-font row steps through the smooth faces; a face whose name
// holds "_" is saved escaped and found again when the file is read back.
TEST_F(Options, FontFaceNameRoundTrips) {
    // If the file is absent, read_file gives an empty string and the test is skipped.
    std::string font = qztest::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    // The family name as the name table holds it (UTF-16 big-endian), with a
    // "_" in place of its blank.
    auto replace_all = [&](const std::string& from, const std::string& to) {
        // from and to have the same length, so each replace overwrites in place and the font's
        // offsets stay as they were. The search resumes at the match, which no longer matches once
        // replaced.
        for (size_t at = font.find(from); at != std::string::npos; at = font.find(from, at)) font.replace(at, to.size(), to);
    };
    // 22 bytes: a zero byte ahead of each of the 11 characters.
    replace_all(std::string("\0D\0e\0j\0a\0V\0u\0 \0S\0a\0n\0s", 22), std::string("\0D\0e\0j\0a\0V\0u\0_\0S\0a\0n\0s", 22));
    replace_all("DejaVu Sans", "DejaVu_Sans");
    qztest::write_file(tmp / "fonts/underscored.ttf", font);
    // The face list is shut down before loading from the temporary fonts folder.
    st_shutdown();
    st_load_font_dir((tmp / "fonts").c_str());
    // fresh follows the load, so option_face_count, set back to option_smooth_faces, counts the
    // loaded faces.
    fresh(NONE);
    const int n = st_face_count();
    ASSERT_GE(n, 1);
    // The renamed face is the last one, at n - 1.
    ASSERT_STREQ(st_face_label(n - 1), "DejaVu_Sans");

    char buf[64];
    // Stepping back from the game's fonts wraps to the last face. ui_font() then holds n, one more
    // than the face's index, with 0 standing for the game's fonts.
    EXPECT_EQ(qzv_option(42, -1, buf, sizeof buf), 1) << "back from the game's fonts: the last face";
    EXPECT_STREQ(buf, "DejaVu_Sans");
    EXPECT_EQ(ui_font(), n);
    // Two lines are saved: ui_font 1, and the face's name with its "_" escaped as %5F.
    EXPECT_EQ(saved(), "ui_font 1\nui_font_name DejaVu%5FSans\n");
    EXPECT_EQ(qzv_option(42, 1, buf, sizeof buf), 1) << "forward from the last face: the game's fonts";
    EXPECT_STREQ(buf, "The game's own");
    EXPECT_EQ(ui_font(), 0);

    // The next start reads the name back and finds the face again.
    qzv_option(42, -1, buf, sizeof buf);
    // Defaults first, then the file, as a new start would read it.
    settings_defaults();
    read_settings(file().c_str());
    EXPECT_STREQ(g_option_set.ui_face_name, "DejaVu_Sans");
    // The name read back finds the same face, n - 1, in the face list.
    EXPECT_EQ(st_face_find(g_option_set.ui_face_name), n - 1);
    st_shutdown();
}

// Face names as settings words: blanks as "_", the rest escaped, long names
// kept whole; what older files hold ("_" for blanks) reads as before.
TEST_F(Options, FaceNameWords) {
    // 106 characters with an "_" at the end, so a long name must be kept whole and its final
    // escape intact.
    const std::string long_name = "A Face Name " + std::string(90, 'x') + "_end";
    struct row {
        // The face label and the settings word it must become.
        std::string label, word;
    } rows[] = {
        {"DejaVu Sans", "DejaVu_Sans"},
        {"Under_score", "Under%5Fscore"},
        {"100% Mono", "100%25_Mono"},
        {"Tab\there", "Tab%09here"},
        {"Caf\xe9", "Caf%E9"},
        {long_name, "A_Face_Name_" + std::string(90, 'x') + "%5Fend"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        char word[512], back[UI_FACE_NAME_MAX];
        // Encoding answers true when the whole word fits in 512 bytes.
        EXPECT_TRUE(settings_word_encode(r.label.c_str(), word, sizeof word));
        EXPECT_EQ(std::string(word), r.word);
        // Decoding the word must give the label back unchanged.
        EXPECT_TRUE(settings_word_decode(word, back, sizeof back));
        EXPECT_EQ(std::string(back), r.label);
        // Through the settings file.
        std::filesystem::remove(file());
        // Writes the word under ui_font_name in the test's file; reading the file back must set
        // ui_face_name to the label.
        ASSERT_TRUE(settings_save("ui_font_name", word));
        settings_defaults();
        read_settings(file().c_str());
        EXPECT_EQ(std::string(g_option_set.ui_face_name), r.label);
    }
    // Older files and odd words.
    const struct {
        const char *word, *label;
    } reads[] = {{"Old_Style_Name", "Old Style Name"}, {"50%", "50%"}, {"%zz%4", "%zz%4"}, {"%00x", "%00x"}};
    // Old words turn "_" back into blanks. A "%" not followed by two hex digits stays as it is,
    // and so does "%00", which would decode to a NUL.
    for (const auto& r : reads) {
        char back[UI_FACE_NAME_MAX];
        settings_word_decode(r.word, back, sizeof back);
        EXPECT_STREQ(back, r.label) << r.word;
    }
    // Cut to the output, with the answer saying so.
    char small[6];
    // Six bytes hold five characters and a NUL. "a%5Fb" fills them, the next escape does not fit,
    // and false reports the cut.
    EXPECT_FALSE(settings_word_encode("a_b_c", small, sizeof small));
    EXPECT_STREQ(small, "a%5Fb");
    // Decoding cuts the same way, to "abcde", and answers false.
    EXPECT_FALSE(settings_word_decode("abcdefgh", small, sizeof small));
    EXPECT_STREQ(small, "abcde");
    // The settings go back to their defaults so the last name read does not stay in g_option_set.
    settings_defaults();
}

// The hot keys: what each switches, what it logs, and that only the object
// shadows are saved.
TEST_F(Options, HotKeys) {
    // Each row is one hot key: which key it is, the card offered, an optional start, and the
    // values read back as one string.
    struct row {
        const char* what;
        int which;
        unsigned offers;
        void (*start)();
        std::string (*got)();
        const char* value;
        const char* log;  // a line the call writes besides the DLSS state
        const char* saved;
    };
    // The ray-tracing key cycles from high to on to off and back to high, read as the pair
    // raytracing_on, rt_high. The DLSS key turns DLSS off when no DLSS 5 is offered; with DLSS 5
    // offered it leaves DLSS on and switches DLSS 5 on. Key 9 changes nothing. Only the
    // object-shadows key saves.
    const row rows[] = {
        {"DLSS without DLSS 5", 0, DLSS, nullptr, [] { return shown(g_rec.dlss_on) + shown(g_rec.dlss5_on); }, "00", nullptr, ""},
        {"DLSS 5 where it is offered", 0, DLSS | DLSS5, nullptr, [] { return shown(g_rec.dlss_on) + shown(g_rec.dlss5_on); }, "11", nullptr, ""},
        {"ray tracing high -> on", 1, RT, [] { g_rec.rt_high = 1; }, [] { return shown(g_rec.raytracing_on) + shown(g_rec.rt_high); }, "10", nullptr, ""},
        {"ray tracing on -> off", 1, RT, nullptr, [] { return shown(g_rec.raytracing_on) + shown(g_rec.rt_high); }, "00", nullptr, ""},
        {"ray tracing off -> high", 1, RT, [] { g_rec.raytracing_on = 0; }, [] { return shown(g_rec.raytracing_on) + shown(g_rec.rt_high); }, "11", nullptr, ""},
        {"DLSS 5 style", 2, DLSS5, [] { g_view_set.dlss5_style = 2; }, [] { return shown(g_rec.dlss5_style); }, "0", nullptr, ""},
        {"normal maps", 3, NONE, nullptr, [] { return shown(g_view_set.normal_maps); }, "0", nullptr, ""},
        {"full bright", 4, NONE, nullptr, [] { return shown(render_fullbright()); }, "1", "qzview: full bright on\n", ""},
        {"object shadows", 5, NONE, nullptr, [] { return shown(render_object_shadows()); }, "0", "qzview: object shadows off\n", "object_shadows 0\n"},
        {"an unknown key", 9, NONE, nullptr, [] { return shown(render_object_shadows()); }, "1", nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh(r.offers);
        if (r.start) r.start();
        std::filesystem::remove(file());
        // stderr is captured around the single toggle so that its log lines can be searched.
        testing::internal::CaptureStderr();
        qzv_toggle(r.which);
        std::string err = testing::internal::GetCapturedStderr();
        // The value string concatenates each shown value, so "10" means ray tracing on and rt_high
        // 0.
        EXPECT_EQ(r.got(), r.value);
        EXPECT_EQ(saved(), r.saved);
        if (r.log) {
            EXPECT_NE(err.find(r.log), std::string::npos) << err;
        }
        // Every toggle, even of an unknown key, logs the DLSS state as "qzview: " followed by
        // render_dlss_text().
        EXPECT_NE(err.find(std::string("qzview: ") + render_dlss_text() + "\n"), std::string::npos) << err;
    }
    fresh(NONE);
    // With the core stopped, key 4 must log nothing and leave full bright at 0.
    core_set_started(false);
    testing::internal::CaptureStderr();
    qzv_toggle(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing before the start";
    EXPECT_EQ(render_fullbright(), 0);
}
