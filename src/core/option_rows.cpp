// option_rows: the viewer's options as numbered rows (qzv_option) and the
// host's hot keys (qzv_toggle). For each row the library owns the value,
// its notches, limits and text; a step changes the setting, applies it at
// once (to the renderer, the interface or the core's settings) and saves it
// in the settings file (settings_save). The hot keys last until the next
// start (in the core's settings and the renderer, not in the file), but for
// the object shadows, which are saved.
//
// Rows whose feature is missing either answer 0 (the host leaves them out)
// or explain themselves and answer 1 without changing anything. A row's
// text is cut to the host's buffer. Values read from the settings file may
// be anything (NaN, out of range): every row works from its value brought
// into its range, and never converts a float it has not checked.
// Host thread only.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "cards.h"
#include "menu_draw.h"
#include "option_rows.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "settings.h"
#include "smoothtext.h"
#include "ui.h"

int option_smooth_faces(void) {
    const int n = st_face_count();
    return n == 1 && !st_usable() ? 0 : n;
}
int (*option_face_count)(void) = option_smooth_faces;

namespace {

constexpr int OPTION_ROWS = 85;
constexpr int TEXT_MAX = 256;
constexpr int STYLES = 3;  // DLSS 5 styles
const char* const STYLE_TEXT[STYLES] = {"A - Default", "B - Natural", "C - Cinematic"};
const char* const OFF_ON_HIGH[3] = {"Off", "On", "High"};
const char* const HRTF_TEXT[3] = {"Off", "On", "Automatic"};

// DLSS qualities by their number, and the order the row steps through.
constexpr int DLSS_QUALITIES = 5;
constexpr int DLSS_DLAA = 3;
const char* const DLSS_NAME[DLSS_QUALITIES] = {"Performance", "Balanced", "Quality", "DLAA", "Ultra Performance"};
const char* const DLSS_WORD[DLSS_QUALITIES] = {"performance", "balanced", "quality", "dlaa", "ultra"};
constexpr int DLSS_CYCLE[DLSS_QUALITIES] = {3, 2, 1, 0, 4};

// The adaptation row counts the automatic degree as this percentage.
constexpr int ADAPT_AUTO_PCT = -10;
constexpr int HDR_PEAK_LO = 400, HDR_PEAK_HI = 4000;
constexpr int FONT_PCT_LO = 20, FONT_PCT_HI = 300;
// 19 x frame rows x percentage must lie in this range for a font size to be taken.
constexpr int64_t FONT_PRODUCT_LO = 594000, FONT_PRODUCT_HI = 6533999;
constexpr int FONT_EM_ROWS = 19;
constexpr int FONT_REF_ROWS = 1080;  // the frame height while none is known
constexpr int TEX_RES[3] = {0, 256, 512};
const char* const TEX_RES_TEXT[3] = {"Original", "Upscaled 256", "Upscaled 512"};
constexpr int MAP_RES[4] = {-1, 0, 256, 512};
const char* const MAP_RES_TEXT[4] = {"As the textures", "Original", "256", "512"};
const char* const MAP_RES_KEY[3] = {"normal_map_res", "ao_map_res", "height_map_res"};
constexpr int HEAR_RANGE[5] = {6, 9, 12, 16, 24};
const char* const RAYS_TEXT[4] = {"Low (1,024 rays)", "Medium (2,048 rays)", "High (4,096 rays)",
                                  "Very high (8,192 rays)"};

// The row's value text.
struct row_text {
    char s[TEXT_MAX] = "";
    void set(const char* text) { qzb_str_copy(s, sizeof s, text); }
    void fmt(const char* format, ...) QZ_PRINTF_LIKE(2, 3) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(s, sizeof s, format, ap);
        va_end(ap);
    }
};

const char* on_off(bool on) { return on ? "On" : "Off"; }

// A number rounded half up into int's range; NaN gives 0.
int round_half_up(double v) {
    if (std::isnan(v)) return 0;
    v = std::floor(v + 0.5);
    return v < -2147483647.0 ? -2147483647 : v > 2147483647.0 ? 2147483647 : int(v);
}
// A stored fraction as a whole percentage.
int percent_of(float v) { return round_half_up(double(v) * 100.0); }

int clamp_int(int64_t v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : int(v); }
// One notch of `by` forward (step > 0) or back, held at [lo, hi].
int notch(int v, int step, int by, int lo, int hi) { return clamp_int(int64_t(v) + (step > 0 ? by : -by), lo, hi); }
// v into 0..n-1 (any int), and one place forward or back with wrapping.
int wrap(int64_t v, int n) { return int(((v % n) + n) % n); }
int cycle(int index, int step, int n) { return wrap(int64_t(index) + (step > 0 ? 1 : -1), n); }
// The index of v in a table of n values, or `other` when it is none of them.
int index_in(const int* table, int n, int v, int other) {
    for (int i = 0; i < n; i++)
        if (table[i] == v) return i;
    return other;
}

void save_int(const char* key, int v) {
    char text[16];
    snprintf(text, sizeof text, "%d", v);
    settings_save(key, text);
}
void save_switch(const char* key, bool on) { settings_save(key, on ? "1" : "0"); }
void save_fraction(const char* key, float v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", double(v));
    settings_save(key, text);
}

// ---- shapes of rows that many rows share ----

// A switch of the core's settings: flipped, saved "1"/"0", shown On/Off.
void switch_row(int32_t& v, const char* key, int step, row_text& t) {
    if (step) {
        v = v ? 0 : 1;
        save_switch(key, v);
    }
    t.set(on_off(v));
}

// A switch saved as one of two words and shown as one of two texts.
void word_switch_row(int32_t& v, const char* key, int step, const char* word_on, const char* word_off,
                     const char* text_on, const char* text_off, row_text& t) {
    if (step) {
        v = v ? 0 : 1;
        settings_save(key, v ? word_on : word_off);
    }
    t.set(v ? text_on : text_off);
}

// A whole number stepped by `by` within [lo, hi], saved "%d".
int count_row(int32_t& v, const char* key, int step, int by, int lo, int hi) {
    if (step) {
        v = notch(v, step, by, lo, hi);
        save_int(key, v);
    }
    return v;
}

// A real value counted in units of 1 / per (tenths, quarters, percent):
// stepped by `by` units within [lo, hi] units and saved with `format`.
// Returns the units shown.
int units_row(float& v, const char* key, int step, int per, int by, int lo, int hi, const char* format) {
    int units = round_half_up(double(v) * per);
    if (!step) return units;
    units = notch(clamp_int(units, lo, hi), step, by, lo, hi);
    v = float(units) / float(per);
    char text[32];
    snprintf(text, sizeof text, format, double(v));
    settings_save(key, text);
    return units;
}

// A stored fraction shown and stepped as a whole percentage within [lo, hi]
// (percent), saved "%.2f". Returns the percentage shown.
int fraction_row(float& v, const char* key, int step, int by, int lo, int hi) {
    return units_row(v, key, step, 100, by, lo, hi, "%.2f");
}

void off_or_percent(int p, row_text& t) {
    if (p < 1) t.set("Off");
    else t.fmt("%d%%", p);
}

void after_fx_change() {
    render_set_fx(uint8_t(g_fx_set.fx_particles != 0), uint8_t(g_fx_set.fx_decals != 0), uint8_t(g_fx_set.fx_water != 0));
}

// ---- rows with a shape of their own ----

// Row 0 and 3: a feature kept by the renderer, or an explanation.
void dlss_row(int step, row_text& t) {
    if (!render_dlss_available()) {
        t.set("Not on this card");
        return;
    }
    if (step) {
        g_view_set.dlss = render_set_dlss(render_dlss_on() ? 0 : 1) ? 1 : 0;
        save_switch("dlss", g_view_set.dlss);
    }
    t.set(on_off(render_dlss_on()));
}

void raytracing_row(int step, row_text& t) {
    if (!render_raytracing_available()) {
        t.set("Not on this card");
        return;
    }
    if (step) {
        g_view_set.raytracing = render_raytracing() ? 0 : 1;
        render_set_raytracing(uint8_t(g_view_set.raytracing));
        save_switch("raytracing", g_view_set.raytracing);
    }
    t.set(on_off(render_raytracing()));
}

void dlss_quality_row(int step, row_text& t) {
    int q = g_view_set.port_dlss_quality;
    if (q < 0 || q >= DLSS_QUALITIES) q = DLSS_DLAA;
    if (step) {
        int next = DLSS_CYCLE[cycle(index_in(DLSS_CYCLE, DLSS_QUALITIES, q, 0), step, DLSS_QUALITIES)];
        if (render_set_dlss_quality(next)) {
            q = g_view_set.port_dlss_quality = next;
            settings_save("port_dlss_quality", DLSS_WORD[q]);
        }
    }
    int w = 0, h = 0;
    render_size_for(q, &w, &h);
    t.fmt("%s (%d x %d)", DLSS_NAME[q], w, h);
}

void rt_quality_row(int step, row_text& t) {
    if (!render_raytracing()) {
        t.set("Needs ray tracing");
        return;
    }
    if (!render_dlss_on()) {
        t.set("Needs DLSS");
        return;
    }
    if (step) {
        g_view_set.rt_quality = g_view_set.rt_quality ? 0 : 1;
        render_set_rt_high(uint8_t(g_view_set.rt_quality));
        settings_save("rt_quality", g_view_set.rt_quality ? "high" : "normal");
    }
    t.set(on_off(g_view_set.rt_quality));
}

void adaptation_row(int step, row_text& t) {
    const float now = render_adaptation();
    int p = now < 0 || std::isnan(now) ? ADAPT_AUTO_PCT : percent_of(now);
    if (step) {
        p = clamp_int(int64_t(p) + (step > 0 ? 10 : -10), -1000, 1000);
        if (p > 100) p = ADAPT_AUTO_PCT;
        else if (p < ADAPT_AUTO_PCT) p = 100;
        if (p == ADAPT_AUTO_PCT) {
            render_set_adaptation(-1.0f);
            settings_save("light_adaptation", "auto");
        } else {
            render_set_adaptation(float(p) / 100.0f);
            save_fraction("light_adaptation", float(p) / 100.0f);
        }
    }
    if (p == ADAPT_AUTO_PCT) t.fmt("Automatic (%d%%)", percent_of(render_adaptation_auto()));
    else t.fmt("%d%%", p);
}

void hdr_peak_row(int step, row_text& t) {
    int peak = round_half_up(render_hdr_peak_setting());
    if (step) {
        if (peak == 0) peak = step > 0 ? HDR_PEAK_LO : HDR_PEAK_HI;
        else {
            peak = clamp_int(int64_t(peak) + (step > 0 ? 100 : -100), -1, HDR_PEAK_HI + 1);
            if (peak < HDR_PEAK_LO || peak > HDR_PEAK_HI) peak = 0;
        }
        render_set_hdr_levels(float(peak), render_hdr_paper());
        save_int("hdr_peak", peak);
    }
    if (peak == 0) t.fmt("The monitor's (%d nits)", round_half_up(render_hdr_peak()));
    else t.fmt("%d nits", peak);
}

void hdr_paper_row(int step, row_text& t) {
    int paper = round_half_up(render_hdr_paper());
    if (step) {
        paper = notch(paper, step, 10, 80, 500);
        render_set_hdr_levels(render_hdr_peak_setting(), float(paper));
        save_int("hdr_paper_white", paper);
    }
    t.fmt("%d nits", paper);
}

void ui_font_row(int step, row_text& t) {
    const int n = option_face_count ? option_face_count() : 0;
    int c = ui_font();
    if (c > n) c = 0;
    if (step) {
        c = wrap(int64_t(c) + (step > 0 ? 1 : n), n + 1);
        ui_set_font(c);
        save_switch("ui_font", c > 0);
        if (c > 0) {
            qzb_str_copy(g_option_set.ui_face_name, sizeof g_option_set.ui_face_name, st_face_label(c - 1));
            char word[3 * UI_FACE_NAME_MAX];
            settings_word_encode(g_option_set.ui_face_name, word, sizeof word);
            settings_save("ui_font_name", word);
        }
    }
    t.set(c > 0 ? st_face_label(c - 1) : "The game's own");
}

void ui_font_size_row(int step, row_text& t) {
    int32_t fw = 0, fh = 0;
    hud_frame(&fw, &fh);
    const int64_t h = fh > 0 ? fh : FONT_REF_ROWS;
    if (step) {
        const int p = clamp_int(int64_t(st_size_pct()) + (step > 0 ? 5 : -5), -1000, 1000);
        const int64_t product = FONT_EM_ROWS * h * p;
        if (p >= FONT_PCT_LO && p <= FONT_PCT_HI && product >= FONT_PRODUCT_LO && product <= FONT_PRODUCT_HI) {
            st_set_size_pct(p);
            save_int("ui_font_size", p);
        }
    }
    t.fmt("%d px (%d%%)", st_game_em(int(h)), st_size_pct());
}

void map_res_row(int which, int step, row_text& t) {
    int32_t& v = g_option_set.map_res[which];
    int i = index_in(MAP_RES, 4, v, 0);
    if (step) {
        i = cycle(i, step, 4);
        v = MAP_RES[i];
        save_int(MAP_RES_KEY[which], v);
    }
    t.set(MAP_RES_TEXT[i]);
}

void hear_range_row(int step, row_text& t) {
    const int v = g_option_set.fx_range_set;
    int i = v <= 8 ? 0 : v <= 11 ? 1 : v <= 15 ? 2 : v <= 23 ? 3 : 4;
    if (step) {
        i = clamp_int(i + (step > 0 ? 1 : -1), 0, 4);
        g_option_set.fx_range_set = HEAR_RANGE[i];
        save_int("fx_hear_range", HEAR_RANGE[i]);
    }
    if (i == 0) t.set("Original (6 tiles)");
    else t.fmt("%d tiles", HEAR_RANGE[i]);
}

// Row `row`: 1 with its text, or 0 for a row that is not offered.
int option_row(int row, int step, row_text& t) {
    option_settings& O = g_option_set;
    view_settings& V = g_view_set;
    const bool dlss5 = render_dlss5_available() != 0;
    const bool acoustics = g_fx_set.fx_acoustics != 0;
    const bool audio = g_fx_set.fx_audio != 0;
    switch (row) {
    case 0: dlss_row(step, t); return 1;
    case 1:
        if (!dlss5) return 0;
        if (step) {
            V.dlss5 = render_set_dlss5(V.dlss5 ? 0 : 1) ? 1 : 0;
            save_switch("dlss5", V.dlss5);
        }
        t.set(on_off(V.dlss5));
        return 1;
    case 2: {
        if (!dlss5) return 0;
        int style = wrap(V.dlss5_style, STYLES);
        if (step) {
            style = cycle(style, step, STYLES);
            V.dlss5_style = style;
            render_set_dlss5_style(style);
            save_int("dlss5_style", style);
        }
        t.set(STYLE_TEXT[style]);
        return 1;
    }
    case 3: raytracing_row(step, t); return 1;
    case 4:
        if (step) {
            V.bounce = V.bounce > 0 ? 0.0f : 1.0f;
            settings_save("bounce", V.bounce > 0 ? "1.0" : "0");
        }
        t.set(on_off(V.bounce > 0));
        return 1;
    case 5: switch_row(V.normal_maps, "normal_maps", step, t); return 1;
    case 6: {
        int fov = clamp_int(round_half_up(V.fov), -1000, 1000);
        if (step) {
            fov = notch(fov, step, 5, 50, 120);
            V.fov = float(fov);
            save_int("fov", fov);
        }
        t.fmt("%d", fov);
        return 1;
    }
    case 7:
        t.fmt("%.1f", units_row(V.mouse_sensitivity, "mouse_sensitivity", step, 10, 1, 1, 40, "%.1f") / 10.0);
        return 1;
    case 8:
        t.fmt("%.2f", units_row(V.port_normal_strength, "port_normal_strength", step, 4, 1, 1, 16, "%.2f") / 4.0);
        return 1;
    case 9:
        if (step) {
            render_set_object_shadows(render_object_shadows() ? 0 : 1);
            save_switch("object_shadows", render_object_shadows());
        }
        t.set(on_off(render_object_shadows()));
        return 1;
    case 10:
    case 11:
    case 12: {
        int32_t& v = row == 10 ? g_fx_set.fx_particles : row == 11 ? g_fx_set.fx_decals : g_fx_set.fx_water;
        switch_row(v, row == 10 ? "fx_particles" : row == 11 ? "fx_decals" : "fx_water", step, t);
        if (step) after_fx_change();
        if (row == 10 && !v) render_particles_clear();
        if (row == 11 && !v) render_decals_clear();
        return 1;
    }
    case 14: switch_row(g_fx_set.fx_audio, "fx_audio", step, t); return 1;
    case 15: {
        int v = wrap(g_fx_set.fx_acoustics, 3);
        if (step) {
            v = cycle(v, step, 3);
            g_fx_set.fx_acoustics = v;
            save_int("fx_acoustics", v);
        }
        t.set(OFF_ON_HIGH[v]);
        return 1;
    }
    case 16: switch_row(O.smooth_on, "smooth_motion", step, t); return 1;
    case 17:
        word_switch_row(O.qzv_conv_font_original, "conv_font", step, "original", "smooth", "Original", "Smooth", t);
        return 1;
    case 18:
        word_switch_row(O.menu_font_original, "menu_font", step, "original", "smooth", "The original's", "Smooth", t);
        return 1;
    case 19: {
        int v = wrap(O.fx_hrtf_set, 3);
        if (step) {
            // Forward 0 -> 2 -> 1 -> 0, back 0 -> 1 -> 2 -> 0.
            v = cycle(v, step > 0 ? -1 : 1, 3);
            O.fx_hrtf_set = v;
            save_int("fx_hrtf", v);
        }
        t.set(HRTF_TEXT[v]);
        return 1;
    }
    case 20: {
        if (step) {
            O.fx_panfix_set = O.fx_panfix_set ? 0 : 1;
            save_switch("fx_pan_fix", O.fx_panfix_set);
        }
        t.set(O.fx_panfix_set ? "Corrected" : "As the MT-32 plays them");
        return 1;
    }
    case 21:
        if (!render_dlss_available() || !render_dlss_on()) return 0;
        dlss_quality_row(step, t);
        return 1;
    case 22:
        if (!render_raytracing_available()) return 0;
        rt_quality_row(step, t);
        return 1;
    case 23: {
        int rw = 0, rh = 0, ow = 0, oh = 0;
        render_sizes(&rw, &rh, &ow, &oh);
        t.fmt("%d x %d -> %d x %d", rw, rh, ow, oh);
        return 1;
    }
    case 24:
    case 25: {
        if (!dlss5) return 0;
        float& v = row == 24 ? V.dlss5_intensity : V.dlss5_structure;
        const int p = fraction_row(v, row == 24 ? "dlss5_intensity" : "dlss5_structure", step, 5, 0, 100);
        if (step) render_set_dlss5_params(V.dlss5_intensity, V.dlss5_structure);
        t.fmt("%d%%", p);
        return 1;
    }
    case 26:
        if (!acoustics) return 0;
        off_or_percent(count_row(O.ac_wet_set, "acoustics_wet", step, 10, 0, 200), t);
        return 1;
    case 27: {
        if (!acoustics) return 0;
        // Saved as "%.1f", the same text as tenths written "%d.%d".
        const int tenths = clamp_int(units_row(O.ac_tile_set, "acoustics_tile_m", step, 10, 1, 15, 40, "%.1f"), 15, 40);
        t.fmt("%d.%d m a tile", tenths / 10, tenths % 10);
        return 1;
    }
    case 28:
        if (!acoustics) return 0;
        off_or_percent(count_row(O.ac_occl_set, "acoustics_occlusion", step, 10, 0, 100), t);
        return 1;
    case 29:
        if (!acoustics) return 0;
        switch_row(O.ac_detour_set, "acoustics_detour", step, t);
        return 1;
    case 30:
        if (!audio) return 0;
        switch_row(O.fx_footsteps_set, "fx_footsteps", step, t);
        return 1;
    case 31:
        if (step) {
            render_set_light_cat(render_light_cat() ? 0 : 1);
            settings_save("light_colour", render_light_cat() ? "bradford" : "cat16");
        }
        t.set(render_light_cat() ? "Bradford" : "CAT16");
        return 1;
    case 32: adaptation_row(step, t); return 1;
    case 33:
        if (step) {
            render_set_hdr(render_hdr_wanted() ? 0 : 1);
            save_switch("hdr", render_hdr_wanted());
        }
        t.set(!render_hdr_wanted() ? "Off" : render_hdr_available() ? "On" : "On (this monitor: SDR)");
        return 1;
    case 34: hdr_peak_row(step, t); return 1;
    case 35: hdr_paper_row(step, t); return 1;
    case 40:
        word_switch_row(O.qzv_sheet_full, "char_sheet", step, "full", "original", "Full", "The game's page", t);
        return 1;
    case 41:
        word_switch_row(O.log_font_original, "log_font", step, "original", "smooth", "The original's", "Smooth", t);
        return 1;
    case 42: ui_font_row(step, t); return 1;
    case 43: ui_font_size_row(step, t); return 1;
    case 50: off_or_percent(fraction_row(V.texture_ao_strength, "texture_ao_strength", step, 25, 0, 200), t); return 1;
    case 51: {
        int depth = clamp_int(round_half_up(V.texture_shadow), 0, 8);
        if (step) {
            depth = notch(depth, step, 1, 0, 8);
            V.texture_shadow = float(depth);
            save_int("texture_shadow", depth);
        }
        if (depth == 0) t.set("Off");
        else t.fmt("Depth %d", depth);
        return 1;
    }
    case 52: {
        int i = index_in(TEX_RES, 3, O.tex_res, 0);
        if (step) {
            i = cycle(i, step, 3);
            O.tex_res = TEX_RES[i];
            save_int("texture_res", O.tex_res);
        }
        t.set(TEX_RES_TEXT[i]);
        return 1;
    }
    case 53:
    case 54:
    case 55: map_res_row(row - 53, step, t); return 1;
    case 56:
        if (!audio) return 0;
        hear_range_row(step, t);
        return 1;
    case 57: {
        const int v = count_row(O.fx_feet_set, "fx_feet_spread", step, 50, 0, 800);
        if (v == 0) t.set("Middle");
        else if (v == 100) t.set("Original");
        else t.fmt("%d%%", v);
        return 1;
    }
    case 58: {
        if (g_fx_set.fx_acoustics != 2) return 0;
        const int v = clamp_int(count_row(O.ac_quality_set, "acoustics_quality", step, 1, 0, 3), 0, 3);
        t.set(RAYS_TEXT[v]);
        return 1;
    }
    case 59:
        if (!audio) return 0;
        off_or_percent(count_row(O.fx_stepvol_set, "fx_step_volume", step, 10, 0, 200), t);
        return 1;
    case 60:
        if (!audio || g_fx_set.fx_acoustics != 2) return 0;
        off_or_percent(count_row(O.fx_stepecho_set, "fx_step_echo", step, 10, 0, 200), t);
        return 1;
    case 61: {
        int p = percent_of(render_breath_depth());
        if (step) {
            p = notch(clamp_int(p, 0, 40), step, 10, 0, 40);
            render_set_breath_depth(float(p) / 100.0f);
            save_fraction("flame_breath", render_breath_depth());
            p = percent_of(render_breath_depth());
        }
        off_or_percent(p, t);
        return 1;
    }
    case 62:
        if (step) {
            render_set_light_fade(render_light_fade() ? 0 : 1);
            save_switch("light_fade", render_light_fade());
        }
        t.set(render_light_fade() ? "2 / 3 / 4 tiles" : "Original");
        return 1;
    case 63:
        if (step) {
            O.menu_leather = O.menu_leather ? 0 : 1;
            md_set_solid(!O.menu_leather);
            settings_save("menu_background", O.menu_leather ? "leather" : "solid");
        }
        t.set(O.menu_leather ? "Leather" : "Solid colour");
        return 1;
    case 80:
        switch_row(g_glow_set.light_glowing_things, "light_glowing_things", step, t);
        world_glow_things = g_glow_set.light_glowing_things;
        return 1;
    case 81:
    case 82: {
        float& v = row == 81 ? g_glow_set.light_moonstone : g_glow_set.light_fire_elemental;
        const int p = fraction_row(v, row == 81 ? "light_moonstone" : "light_fire_elemental", step, row == 81 ? 5 : 10, 0,
                                   row == 81 ? 50 : 100);
        if (p < 1) t.set("Off");
        else t.fmt("%d%% of a candle", p);
        return 1;
    }
    case 83: switch_row(g_glow_set.fx_campfire_smoke, "fx_campfire_smoke", step, t); return 1;
    case 84: switch_row(g_glow_set.fx_water_mist, "fx_water_mist", step, t); return 1;
    default: return 0;  // rows without a setting
    }
}

}  // namespace

extern "C" {

QZV_API int32_t qzv_option(int32_t row, int32_t step, char* buf, int32_t size) {
    if (!buf || size < 1) return 0;
    row_text t;
    const int ok = core_started() && unsigned(row) < unsigned(OPTION_ROWS) ? option_row(row, step, t) : 0;
    qzb_str_copy(buf, size_t(size), ok ? t.s : "");
    return ok;
}

QZV_API void qzv_toggle(int32_t which) {
    if (!core_started()) return;
    switch (which) {
    case 0:
        if (render_dlss5_available()) g_view_set.dlss5 = render_set_dlss5(render_dlss5_on() ? 0 : 1) ? 1 : 0;
        else g_view_set.dlss = render_set_dlss(render_dlss_on() ? 0 : 1) ? 1 : 0;
        break;
    case 1:
        // High -> on -> off -> high.
        if (render_raytracing() && render_rt_high_wanted()) {
            g_view_set.rt_quality = 0;
        } else if (render_raytracing()) {
            g_view_set.raytracing = 0;
        } else {
            g_view_set.raytracing = 1;
            g_view_set.rt_quality = 1;
        }
        render_set_raytracing(uint8_t(g_view_set.raytracing));
        render_set_rt_high(uint8_t(g_view_set.rt_quality));
        break;
    case 2:
        g_view_set.dlss5_style = wrap(int64_t(wrap(g_view_set.dlss5_style, STYLES)) + 1, STYLES);
        render_set_dlss5_style(g_view_set.dlss5_style);
        break;
    case 3: g_view_set.normal_maps = g_view_set.normal_maps ? 0 : 1; break;
    case 4:
        render_set_fullbright(render_fullbright() ? 0 : 1);
        core_log("full bright %s\n", render_fullbright() ? "on" : "off");
        break;
    case 5:
        render_set_object_shadows(render_object_shadows() ? 0 : 1);
        save_switch("object_shadows", render_object_shadows());
        core_log("object shadows %s\n", render_object_shadows() ? "on" : "off");
        break;
    default: break;
    }
    core_log("%s\n", render_dlss_text());
}

}  // extern "C"
