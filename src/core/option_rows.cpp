// option_rows: the viewer's options as numbered rows (qzv_option) and the
// host's hot keys (qzv_toggle). For each row the library owns the value,
// its notches, limits and text; a step changes the setting, applies it at
// once (to the renderer, the interface or the core's settings) and saves it
// in the settings file (settings_save). The resolutions of the upscaled
// textures are applied at the next frame, in one build for any number of
// steps. The hot keys last until the next start (in the core's settings
// and the renderer, not in the file), but for the object shadows, which are
// saved.
//
// The rows are one table (OPTION_TABLE): for each row its number, the key
// it is saved under, the condition under which it is offered, where its
// value is kept, how a step changes it, how it is saved and how it is
// shown. qzv_option walks the table: a row that is not in it, or whose
// condition fails, answers 0. The few rows with a shape of their own (the
// renderer's DLSS and ray tracing, the adaptation, the HDR peak, the fonts)
// name a function in the table instead of the step, save and text rules.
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
#include "hires.h"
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
constexpr int32_t TEX_RES[3] = {0, 256, 512};
const char* const TEX_RES_TEXT[3] = {"Original", "Upscaled 256", "Upscaled 512"};
constexpr int32_t MAP_RES[4] = {-1, 0, 256, 512};
const char* const MAP_RES_TEXT[4] = {"As the textures", "Original", "256", "512"};
constexpr int32_t HEAR_RANGE[5] = {6, 9, 12, 16, 24};
const char* const RAYS_TEXT[4] = {"Low (1,024 rays)", "Medium (2,048 rays)", "High (4,096 rays)",
                                  "Very high (8,192 rays)"};
// A whole number beyond these is shown as its nearer end.
constexpr int32_t ANY_LO = -2147483647 - 1, ANY_HI = 2147483647;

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
// v into 0..n-1 (any int), and one place forward or back with wrapping.
int wrap(int64_t v, int n) { return int(((v % n) + n) % n); }
int cycle(int index, int step, int n) { return wrap(int64_t(index) + (step > 0 ? 1 : -1), n); }
// The index of v in a table of n values, or `other` when it is none of them.
int index_in(const int32_t* table, int n, int v, int other) {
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

// ---- the rules a row of the table is made of ----

// Where a row's value is kept: a whole number or a real of the core's
// settings, or a real the renderer keeps (set through `set`, read back
// through `get` after each change).
struct value_ref {
    int32_t* whole = nullptr;
    float* real = nullptr;
    float (*get)() = nullptr;
    void (*set)(float) = nullptr;
};
constexpr value_ref whole(int32_t* v) { return {v, nullptr, nullptr, nullptr}; }
constexpr value_ref real(float* v) { return {nullptr, v, nullptr, nullptr}; }
constexpr value_ref kept_by_renderer(float (*get)(), void (*set)(float)) { return {nullptr, nullptr, get, set}; }

// How a step changes the value. Every row counts its value as a whole
// number u (a switch 0 or 1, a place in a list, or the value in 1 / per).
enum class step_kind : uint8_t {
    NONE,    // shown only
    FLIP,    // a switch: on when its value is not 0 (a real: above 0)
    NOTCH,   // u +by / -by, held at [lo, hi]
    CYCLE,   // the next or previous place in `values`, wrapping both ways
    LADDER,  // the next or previous place in `values`, no wrap
};
struct step_rule {
    step_kind kind = step_kind::NONE;
    int32_t by = 0, lo = 0, hi = 0;  // NOTCH
    int32_t per = 1;                 // a real is counted in 1 / per (tenths, quarters, percent)
    // NOTCH: a stored value outside [lo, hi] steps from the nearer end
    // (else from where it is, and the limits hold the result only).
    bool from_range = false;
    int32_t shown_lo = ANY_LO, shown_hi = ANY_HI;  // u is shown (and stepped) within these
    // CYCLE and LADDER: the n values stepped through; null for 0..n-1, where
    // a stored value is taken modulo n. A CYCLE's stored value that is none
    // of them counts as the first; a LADDER's counts as the last place whose
    // value it reaches.
    const int32_t* values = nullptr;
    int32_t n = 0;
    int32_t forward = 1;  // CYCLE: -1 when a forward step goes back through the list
};
constexpr step_rule flip() {
    step_rule r;
    r.kind = step_kind::FLIP;
    return r;
}
constexpr step_rule notch(int32_t by, int32_t lo, int32_t hi, int32_t per = 1) {
    step_rule r;
    r.kind = step_kind::NOTCH;
    r.by = by;
    r.lo = lo;
    r.hi = hi;
    r.per = per;
    return r;
}
// A stored fraction stepped as a whole percentage (+ by / - by, held at
// [lo, hi] percent), stepping from the nearer end when outside it.
constexpr step_rule from_range(step_rule r) {
    r.from_range = true;
    return r;
}
constexpr step_rule percent_notch(int32_t by, int32_t lo, int32_t hi) { return from_range(notch(by, lo, hi, 100)); }
constexpr step_rule shown_within(step_rule r, int32_t lo, int32_t hi) {
    r.shown_lo = lo;
    r.shown_hi = hi;
    return r;
}
constexpr step_rule cycle_of(const int32_t* values, int32_t n, int32_t forward = 1) {
    step_rule r;
    r.kind = step_kind::CYCLE;
    r.values = values;
    r.n = n;
    r.forward = forward;
    return r;
}
constexpr step_rule ladder_of(const int32_t* values, int32_t n) {
    step_rule r = cycle_of(values, n);
    r.kind = step_kind::LADDER;
    return r;
}

// How a changed value is saved.
enum class save_kind : uint8_t {
    NONE,
    WHOLE,  // "%d" of the whole number kept (a real: of u)
    REAL,   // `format` of the real kept
    WORDS,  // `on` or `off` for a switch
};
struct save_rule {
    save_kind kind = save_kind::NONE;
    const char* format = nullptr;
    const char* off = nullptr;
    const char* on = nullptr;
};
constexpr save_rule saved_whole() { return {save_kind::WHOLE, nullptr, nullptr, nullptr}; }
constexpr save_rule saved_real(const char* format) { return {save_kind::REAL, format, nullptr, nullptr}; }
constexpr save_rule saved_words(const char* on, const char* off) { return {save_kind::WORDS, nullptr, off, on}; }
constexpr save_rule saved_switch() { return saved_words("1", "0"); }

// How the value is shown.
enum class text_kind : uint8_t {
    TWO,     // `on` or `off` for a switch
    FORMAT,  // `format` with u
    UNITS,   // `format` with u / per, a real
    OFF_OR,  // "Off" when u is below 1, else `format` with u
    LIST,    // the u-th of `list` (held to its n texts)
    OWN,     // `own`
};
struct text_rule {
    text_kind kind = text_kind::TWO;
    const char* format = nullptr;
    const char* off = "Off";
    const char* on = "On";
    const char* const* list = nullptr;
    int32_t n = 0;
    void (*own)(int u, row_text& t) = nullptr;
};
constexpr text_rule shown_on_off() { return {}; }
constexpr text_rule shown_two(const char* on, const char* off) {
    text_rule r;
    r.off = off;
    r.on = on;
    return r;
}
constexpr text_rule shown_as(text_kind kind, const char* format) {
    text_rule r;
    r.kind = kind;
    r.format = format;
    return r;
}
constexpr text_rule shown_format(const char* format) { return shown_as(text_kind::FORMAT, format); }
constexpr text_rule shown_units(const char* format) { return shown_as(text_kind::UNITS, format); }
constexpr text_rule shown_off_or(const char* format) { return shown_as(text_kind::OFF_OR, format); }
constexpr text_rule shown_list(const char* const* list, int32_t n) {
    text_rule r;
    r.kind = text_kind::LIST;
    r.list = list;
    r.n = n;
    return r;
}
constexpr text_rule shown_by(void (*own)(int u, row_text& t)) {
    text_rule r;
    r.kind = text_kind::OWN;
    r.own = own;
    return r;
}

// One row: its number, the key it is saved under ("" when none), when it is
// offered, and either its own function or where its value is kept, how it
// steps, is saved and shown. `apply` hands a changed value on (after it is
// kept, before it is saved); `each_call` runs at every call of the row.
struct option_row {
    int32_t row;
    const char* key;
    option_when when;
    value_ref value;
    step_rule step;
    save_rule save;
    text_rule text;
    void (*apply)() = nullptr;
    void (*each_call)() = nullptr;
    void (*own)(const option_row& r, int step, row_text& t) = nullptr;
};

// ---- what rows hand their values on to ----

float get_object_shadows() { return render_object_shadows(); }
void set_object_shadows(float v) { render_set_object_shadows(uint8_t(v != 0)); }
float get_light_cat() { return float(render_light_cat()); }
void set_light_cat(float v) { render_set_light_cat(v != 0 ? 1 : 0); }
float get_hdr() { return render_hdr_wanted(); }
void set_hdr(float v) { render_set_hdr(uint8_t(v != 0)); }
void set_hdr_paper(float v) { render_set_hdr_levels(render_hdr_peak_setting(), v); }
float get_light_fade() { return render_light_fade(); }
void set_light_fade(float v) { render_set_light_fade(uint8_t(v != 0)); }

void take_dlss5() { g_view_set.dlss5 = render_set_dlss5(uint8_t(g_view_set.dlss5)) ? 1 : 0; }
void apply_dlss5_style() { render_set_dlss5_style(g_view_set.dlss5_style); }
void apply_dlss5_params() { render_set_dlss5_params(g_view_set.dlss5_intensity, g_view_set.dlss5_structure); }
void apply_fx() {
    render_set_fx(uint8_t(g_fx_set.fx_particles != 0), uint8_t(g_fx_set.fx_decals != 0), uint8_t(g_fx_set.fx_water != 0));
}
void clear_particles_while_off() {
    if (!g_fx_set.fx_particles) render_particles_clear();
}
void clear_decals_while_off() {
    if (!g_fx_set.fx_decals) render_decals_clear();
}
void apply_hires() { hires_apply_later(); }
void apply_menu_background() { md_set_solid(!g_option_set.menu_leather); }
void glow_to_world() { world_glow_things = g_glow_set.light_glowing_things; }

// ---- texts of their own ----

void hdr_text(int on, row_text& t) {
    t.set(!on ? "Off" : render_hdr_available() ? "On" : "On (this monitor: SDR)");
}
void hear_range_text(int i, row_text& t) {
    if (i == 0) t.set("Original (6 tiles)");
    else t.fmt("%d tiles", HEAR_RANGE[i]);
}
void feet_text(int v, row_text& t) {
    if (v == 0) t.set("Middle");
    else if (v == 100) t.set("Original");
    else t.fmt("%d%%", v);
}

// ---- rows with a shape of their own ----

// Row 0 and 3: a feature kept by the renderer, or an explanation.
void dlss_row(const option_row& r, int step, row_text& t) {
    if (!render_dlss_available()) {
        t.set("Not on this card");
        return;
    }
    if (step) {
        g_view_set.dlss = render_set_dlss(render_dlss_on() ? 0 : 1) ? 1 : 0;
        save_switch(r.key, g_view_set.dlss);
    }
    t.set(on_off(render_dlss_on()));
}

void raytracing_row(const option_row& r, int step, row_text& t) {
    if (!render_raytracing_available()) {
        t.set("Not on this card");
        return;
    }
    if (step) {
        g_view_set.raytracing = render_raytracing() ? 0 : 1;
        render_set_raytracing(uint8_t(g_view_set.raytracing));
        save_switch(r.key, g_view_set.raytracing);
    }
    t.set(on_off(render_raytracing()));
}

void dlss_quality_row(const option_row& r, int step, row_text& t) {
    int q = g_view_set.port_dlss_quality;
    if (q < 0 || q >= DLSS_QUALITIES) q = DLSS_DLAA;
    if (step) {
        int next = DLSS_CYCLE[cycle(index_in(DLSS_CYCLE, DLSS_QUALITIES, q, 0), step, DLSS_QUALITIES)];
        if (render_set_dlss_quality(next)) {
            q = g_view_set.port_dlss_quality = next;
            settings_save(r.key, DLSS_WORD[q]);
        }
    }
    int w = 0, h = 0;
    render_size_for(q, &w, &h);
    t.fmt("%s (%d x %d)", DLSS_NAME[q], w, h);
}

void rt_quality_row(const option_row& r, int step, row_text& t) {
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
        settings_save(r.key, g_view_set.rt_quality ? "high" : "normal");
    }
    t.set(on_off(g_view_set.rt_quality));
}

void render_size_row(const option_row&, int, row_text& t) {
    int rw = 0, rh = 0, ow = 0, oh = 0;
    render_sizes(&rw, &rh, &ow, &oh);
    t.fmt("%d x %d -> %d x %d", rw, rh, ow, oh);
}

void adaptation_row(const option_row& r, int step, row_text& t) {
    const float now = render_adaptation();
    int p = now < 0 || std::isnan(now) ? ADAPT_AUTO_PCT : percent_of(now);
    if (step) {
        p = clamp_int(int64_t(p) + (step > 0 ? 10 : -10), -1000, 1000);
        if (p > 100) p = ADAPT_AUTO_PCT;
        else if (p < ADAPT_AUTO_PCT) p = 100;
        if (p == ADAPT_AUTO_PCT) {
            render_set_adaptation(-1.0f);
            settings_save(r.key, "auto");
        } else {
            render_set_adaptation(float(p) / 100.0f);
            save_fraction(r.key, float(p) / 100.0f);
        }
    }
    if (p == ADAPT_AUTO_PCT) t.fmt("Automatic (%d%%)", percent_of(render_adaptation_auto()));
    else t.fmt("%d%%", p);
}

void hdr_peak_row(const option_row& r, int step, row_text& t) {
    int peak = round_half_up(render_hdr_peak_setting());
    if (step) {
        if (peak == 0) peak = step > 0 ? HDR_PEAK_LO : HDR_PEAK_HI;
        else {
            peak = clamp_int(int64_t(peak) + (step > 0 ? 100 : -100), -1, HDR_PEAK_HI + 1);
            if (peak < HDR_PEAK_LO || peak > HDR_PEAK_HI) peak = 0;
        }
        render_set_hdr_levels(float(peak), render_hdr_paper());
        save_int(r.key, peak);
    }
    if (peak == 0) t.fmt("The monitor's (%d nits)", round_half_up(render_hdr_peak()));
    else t.fmt("%d nits", peak);
}

void ui_font_row(const option_row& r, int step, row_text& t) {
    const int n = option_face_count ? option_face_count() : 0;
    int c = ui_font();
    if (c > n) c = 0;
    if (step) {
        c = wrap(int64_t(c) + (step > 0 ? 1 : n), n + 1);
        ui_set_font(c);
        save_switch(r.key, c > 0);
        if (c > 0) {
            qzb_str_copy(g_option_set.ui_face_name, sizeof g_option_set.ui_face_name, st_face_label(c - 1));
            char word[3 * UI_FACE_NAME_MAX];
            settings_word_encode(g_option_set.ui_face_name, word, sizeof word);
            settings_save("ui_font_name", word);
        }
    }
    t.set(c > 0 ? st_face_label(c - 1) : "The game's own");
}

void ui_font_size_row(const option_row& r, int step, row_text& t) {
    int32_t fw = 0, fh = 0;
    hud_frame(&fw, &fh);
    const int64_t h = fh > 0 ? fh : FONT_REF_ROWS;
    if (step) {
        const int p = clamp_int(int64_t(st_size_pct()) + (step > 0 ? 5 : -5), -1000, 1000);
        const int64_t product = FONT_EM_ROWS * h * p;
        if (p >= FONT_PCT_LO && p <= FONT_PCT_HI && product >= FONT_PRODUCT_LO && product <= FONT_PRODUCT_HI) {
            st_set_size_pct(p);
            save_int(r.key, p);
        }
    }
    t.fmt("%d px (%d%%)", st_game_em(int(h)), st_size_pct());
}

// A row of its own: the function does the step, the save and the text.
constexpr option_row own_row(int32_t row, const char* key, option_when when,
                             void (*own)(const option_row&, int, row_text&)) {
    return {row, key, when, {}, {}, {}, {}, nullptr, nullptr, own};
}

// ---- the table ----

// One line a row: number, key, condition, where the value is kept, step
// rule, save rule, text rule, then what a change is handed on to and what
// every call does. Rows 0, 3, 9, 31 to 35, 61 and 62 keep their state in
// the renderer and rows 42 and 43 in the interface, and read it back for the
// text; row 23 only shows the renderer's sizes; the others keep their state
// in the core's settings.
using W = option_when;
constexpr view_settings& V = g_view_set;
constexpr option_settings& O = g_option_set;

// clang-format off
constexpr option_row OPTION_TABLE[] = {
    own_row(0, "dlss", W::ALWAYS, dlss_row),
    {1, "dlss5", W::DLSS5, whole(&V.dlss5), flip(), saved_switch(), shown_on_off(), take_dlss5},
    {2, "dlss5_style", W::DLSS5, whole(&V.dlss5_style), cycle_of(nullptr, STYLES), saved_whole(), shown_list(STYLE_TEXT, STYLES), apply_dlss5_style},
    own_row(3, "raytracing", W::ALWAYS, raytracing_row),
    {4, "bounce", W::ALWAYS, real(&V.bounce), flip(), saved_words("1.0", "0"), shown_on_off()},
    {5, "normal_maps", W::ALWAYS, whole(&V.normal_maps), flip(), saved_switch(), shown_on_off()},
    // A stored field of view past 1000 degrees either way shows as 1000.
    {6, "fov", W::ALWAYS, real(&V.fov), shown_within(notch(5, 50, 120), -1000, 1000), saved_whole(), shown_format("%d")},
    {7, "mouse_sensitivity", W::ALWAYS, real(&V.mouse_sensitivity), from_range(notch(1, 1, 40, 10)), saved_real("%.1f"), shown_units("%.1f")},
    {8, "port_normal_strength", W::ALWAYS, real(&V.port_normal_strength), from_range(notch(1, 1, 16, 4)), saved_real("%.2f"), shown_units("%.2f")},
    {9, "object_shadows", W::ALWAYS, kept_by_renderer(get_object_shadows, set_object_shadows), flip(), saved_switch(), shown_on_off()},
    {10, "fx_particles", W::ALWAYS, whole(&g_fx_set.fx_particles), flip(), saved_switch(), shown_on_off(), apply_fx, clear_particles_while_off},
    {11, "fx_decals", W::ALWAYS, whole(&g_fx_set.fx_decals), flip(), saved_switch(), shown_on_off(), apply_fx, clear_decals_while_off},
    {12, "fx_water", W::ALWAYS, whole(&g_fx_set.fx_water), flip(), saved_switch(), shown_on_off(), apply_fx},
    {14, "fx_audio", W::ALWAYS, whole(&g_fx_set.fx_audio), flip(), saved_switch(), shown_on_off()},
    {15, "fx_acoustics", W::ALWAYS, whole(&g_fx_set.fx_acoustics), cycle_of(nullptr, 3), saved_whole(), shown_list(OFF_ON_HIGH, 3)},
    {16, "smooth_motion", W::ALWAYS, whole(&O.smooth_on), flip(), saved_switch(), shown_on_off()},
    {17, "conv_font", W::ALWAYS, whole(&O.qzv_conv_font_original), flip(), saved_words("original", "smooth"), shown_two("Original", "Smooth")},
    {18, "menu_font", W::ALWAYS, whole(&O.menu_font_original), flip(), saved_words("original", "smooth"), shown_two("The original's", "Smooth")},
    // Forward 0 -> 2 -> 1 -> 0, back 0 -> 1 -> 2 -> 0.
    {19, "fx_hrtf", W::ALWAYS, whole(&O.fx_hrtf_set), cycle_of(nullptr, 3, -1), saved_whole(), shown_list(HRTF_TEXT, 3)},
    {20, "fx_pan_fix", W::ALWAYS, whole(&O.fx_panfix_set), flip(), saved_switch(), shown_two("Corrected", "As the MT-32 plays them")},
    own_row(21, "port_dlss_quality", W::DLSS_ON, dlss_quality_row),
    own_row(22, "rt_quality", W::RAYTRACING, rt_quality_row),
    own_row(23, "", W::ALWAYS, render_size_row),
    {24, "dlss5_intensity", W::DLSS5, real(&V.dlss5_intensity), percent_notch(5, 0, 100), saved_real("%.2f"), shown_format("%d%%"), apply_dlss5_params},
    {25, "dlss5_structure", W::DLSS5, real(&V.dlss5_structure), percent_notch(5, 0, 100), saved_real("%.2f"), shown_format("%d%%"), apply_dlss5_params},
    {26, "acoustics_wet", W::ACOUSTICS, whole(&O.ac_wet_set), notch(10, 0, 200), saved_whole(), shown_off_or("%d%%")},
    // In tenths of a metre; "%.1f" is the same text as tenths written "%d.%d".
    {27, "acoustics_tile_m", W::ACOUSTICS, real(&O.ac_tile_set), shown_within(notch(1, 15, 40, 10), 15, 40), saved_real("%.1f"), shown_units("%.1f m a tile")},
    {28, "acoustics_occlusion", W::ACOUSTICS, whole(&O.ac_occl_set), notch(10, 0, 100), saved_whole(), shown_off_or("%d%%")},
    {29, "acoustics_detour", W::ACOUSTICS, whole(&O.ac_detour_set), flip(), saved_switch(), shown_on_off()},
    {30, "fx_footsteps", W::AUDIO, whole(&O.fx_footsteps_set), flip(), saved_switch(), shown_on_off()},
    {31, "light_colour", W::ALWAYS, kept_by_renderer(get_light_cat, set_light_cat), flip(), saved_words("bradford", "cat16"), shown_two("Bradford", "CAT16")},
    own_row(32, "light_adaptation", W::ALWAYS, adaptation_row),
    {33, "hdr", W::ALWAYS, kept_by_renderer(get_hdr, set_hdr), flip(), saved_switch(), shown_by(hdr_text)},
    own_row(34, "hdr_peak", W::ALWAYS, hdr_peak_row),
    {35, "hdr_paper_white", W::ALWAYS, kept_by_renderer(render_hdr_paper, set_hdr_paper), notch(10, 80, 500), saved_whole(), shown_format("%d nits")},
    {40, "char_sheet", W::ALWAYS, whole(&O.qzv_sheet_full), flip(), saved_words("full", "original"), shown_two("Full", "The game's page")},
    {41, "log_font", W::ALWAYS, whole(&O.log_font_original), flip(), saved_words("original", "smooth"), shown_two("The original's", "Smooth")},
    own_row(42, "ui_font", W::ALWAYS, ui_font_row),
    own_row(43, "ui_font_size", W::ALWAYS, ui_font_size_row),
    {50, "texture_ao_strength", W::ALWAYS, real(&V.texture_ao_strength), percent_notch(25, 0, 200), saved_real("%.2f"), shown_off_or("%d%%")},
    {51, "texture_shadow", W::ALWAYS, real(&V.texture_shadow), shown_within(notch(1, 0, 8), 0, 8), saved_whole(), shown_off_or("Depth %d")},
    {52, "texture_res", W::ALWAYS, whole(&O.tex_res), cycle_of(TEX_RES, 3), saved_whole(), shown_list(TEX_RES_TEXT, 3), apply_hires},
    {53, "normal_map_res", W::ALWAYS, whole(&O.map_res[0]), cycle_of(MAP_RES, 4), saved_whole(), shown_list(MAP_RES_TEXT, 4), apply_hires},
    {54, "ao_map_res", W::ALWAYS, whole(&O.map_res[1]), cycle_of(MAP_RES, 4), saved_whole(), shown_list(MAP_RES_TEXT, 4), apply_hires},
    {55, "height_map_res", W::ALWAYS, whole(&O.map_res[2]), cycle_of(MAP_RES, 4), saved_whole(), shown_list(MAP_RES_TEXT, 4), apply_hires},
    {56, "fx_hear_range", W::AUDIO, whole(&O.fx_range_set), ladder_of(HEAR_RANGE, 5), saved_whole(), shown_by(hear_range_text)},
    {57, "fx_feet_spread", W::AUDIO, whole(&O.fx_feet_set), notch(50, 0, 800), saved_whole(), shown_by(feet_text)},
    {58, "acoustics_quality", W::ACOUSTICS_HIGH, whole(&O.ac_quality_set), notch(1, 0, 3), saved_whole(), shown_list(RAYS_TEXT, 4)},
    {59, "fx_step_volume", W::AUDIO, whole(&O.fx_stepvol_set), notch(10, 0, 200), saved_whole(), shown_off_or("%d%%")},
    {60, "fx_step_echo", W::AUDIO_ACOUSTICS_HIGH, whole(&O.fx_stepecho_set), notch(10, 0, 200), saved_whole(), shown_off_or("%d%%")},
    {61, "flame_breath", W::ALWAYS, kept_by_renderer(render_breath_depth, render_set_breath_depth), percent_notch(10, 0, 40), saved_real("%.2f"), shown_off_or("%d%%")},
    {62, "light_fade", W::ALWAYS, kept_by_renderer(get_light_fade, set_light_fade), flip(), saved_switch(), shown_two("2 / 3 / 4 tiles", "Original")},
    {63, "menu_background", W::ALWAYS, whole(&O.menu_leather), flip(), saved_words("leather", "solid"), shown_two("Leather", "Solid colour"), apply_menu_background},
    {80, "light_glowing_things", W::ALWAYS, whole(&g_glow_set.light_glowing_things), flip(), saved_switch(), shown_on_off(), nullptr, glow_to_world},
    {81, "light_moonstone", W::ALWAYS, real(&g_glow_set.light_moonstone), percent_notch(5, 0, 50), saved_real("%.2f"), shown_off_or("%d%% of a candle")},
    {82, "light_fire_elemental", W::ALWAYS, real(&g_glow_set.light_fire_elemental), percent_notch(10, 0, 100), saved_real("%.2f"), shown_off_or("%d%% of a candle")},
    {83, "fx_campfire_smoke", W::ALWAYS, whole(&g_glow_set.fx_campfire_smoke), flip(), saved_switch(), shown_on_off()},
    {84, "fx_water_mist", W::ALWAYS, whole(&g_glow_set.fx_water_mist), flip(), saved_switch(), shown_on_off()},
};
// clang-format on

// Each row once, in order, within the rows the host may ask for.
constexpr bool rows_in_order() {
    int last = -1;
    for (const option_row& r : OPTION_TABLE) {
        if (r.row <= last || r.row >= OPTION_ROWS) return false;
        last = r.row;
    }
    return true;
}
static_assert(rows_in_order(), "the options table lists each row once, in order");

const option_row* find_row(int row) {
    for (const option_row& r : OPTION_TABLE)
        if (r.row == row) return &r;
    return nullptr;
}

bool offered(option_when when) {
    const bool audio = g_fx_set.fx_audio != 0;
    const bool acoustics_high = g_fx_set.fx_acoustics == 2;
    switch (when) {
    case option_when::ALWAYS: return true;
    case option_when::DLSS5: return render_dlss5_available() != 0;
    case option_when::DLSS_ON: return render_dlss_available() && render_dlss_on();
    case option_when::RAYTRACING: return render_raytracing_available() != 0;
    case option_when::ACOUSTICS: return g_fx_set.fx_acoustics != 0;
    case option_when::ACOUSTICS_HIGH: return acoustics_high;
    case option_when::AUDIO: return audio;
    case option_when::AUDIO_ACOUSTICS_HIGH: return audio && acoustics_high;
    }
    return false;
}

// ---- the walk of a row ----

// The real a row keeps (core or renderer).
float real_kept(const value_ref& v) { return v.real ? *v.real : v.get ? v.get() : 0.0f; }

// The value as the row counts it (see step_rule).
int count(const option_row& r) {
    const step_rule& s = r.step;
    const value_ref& v = r.value;
    switch (s.kind) {
    case step_kind::FLIP: return v.whole ? *v.whole != 0 : real_kept(v) > 0;
    case step_kind::CYCLE:
        if (!s.values) return wrap(*v.whole, s.n);
        return index_in(s.values, s.n, *v.whole, 0);
    case step_kind::LADDER: {
        int place = 0;
        for (int i = 1; i < s.n; i++)
            if (*v.whole >= s.values[i]) place = i;
        return place;
    }
    case step_kind::NOTCH:
    case step_kind::NONE: break;
    }
    const int u = v.whole ? *v.whole : round_half_up(double(real_kept(v)) * s.per);
    return clamp_int(u, s.shown_lo, s.shown_hi);
}

// The count one step on.
int stepped(const step_rule& s, int u, int step) {
    switch (s.kind) {
    case step_kind::FLIP: return u ? 0 : 1;
    case step_kind::NOTCH: {
        const int from = s.from_range ? clamp_int(u, s.lo, s.hi) : u;
        return clamp_int(int64_t(from) + (step > 0 ? s.by : -s.by), s.lo, s.hi);
    }
    case step_kind::CYCLE: return cycle(u, step > 0 ? s.forward : -s.forward, s.n);
    case step_kind::LADDER: return clamp_int(int64_t(u) + (step > 0 ? 1 : -1), 0, s.n - 1);
    case step_kind::NONE: break;
    }
    return u;
}

// Keeps a count as the row's value.
void keep(const option_row& r, int u) {
    const step_rule& s = r.step;
    const value_ref& v = r.value;
    if (v.whole) *v.whole = s.values ? s.values[u] : u;
    else if (v.real) *v.real = float(u) / float(s.per);
    else if (v.set) v.set(float(u) / float(s.per));
}

void save(const option_row& r, int u) {
    const save_rule& s = r.save;
    char text[32];
    switch (s.kind) {
    case save_kind::NONE: return;
    case save_kind::WHOLE: snprintf(text, sizeof text, "%d", r.value.whole ? *r.value.whole : u); break;
    case save_kind::REAL: snprintf(text, sizeof text, s.format, double(real_kept(r.value))); break;
    case save_kind::WORDS: qzb_str_copy(text, sizeof text, u ? s.on : s.off); break;
    }
    settings_save(r.key, text);
}

void show(const option_row& r, int u, row_text& t) {
    const text_rule& x = r.text;
    switch (x.kind) {
    case text_kind::TWO: t.set(u ? x.on : x.off); break;
    case text_kind::FORMAT: t.fmt(x.format, u); break;
    case text_kind::UNITS: t.fmt(x.format, double(u) / double(r.step.per)); break;
    case text_kind::OFF_OR:
        if (u < 1) t.set("Off");
        else t.fmt(x.format, u);
        break;
    case text_kind::LIST: t.set(x.list[clamp_int(u, 0, x.n - 1)]); break;
    case text_kind::OWN: x.own(u, t); break;
    }
}

// Row `row`: 1 with its text, or 0 for a row that is not offered.
int option_answer(int row, int step, row_text& t) {
    const option_row* r = find_row(row);
    if (!r || !offered(r->when)) return 0;
    if (r->own) {
        r->own(*r, step, t);
        return 1;
    }
    int u = count(*r);
    if (step && r->step.kind != step_kind::NONE) {
        keep(*r, stepped(r->step, u, step));
        if (r->apply) r->apply();
        u = count(*r);
        save(*r, u);
    }
    if (r->each_call) r->each_call();
    show(*r, u, t);
    return 1;
}

}  // namespace

bool option_row_rule(int row, const char** key, option_when* when) {
    const option_row* r = find_row(row);
    if (!r) return false;
    if (key) *key = r->key;
    if (when) *when = r->when;
    return true;
}

extern "C" {

QZV_API int32_t qzv_option(int32_t row, int32_t step, char* buf, int32_t size) {
    if (!buf || size < 1) return 0;
    row_text t;
    const int ok = core_started() && unsigned(row) < unsigned(OPTION_ROWS) ? option_answer(row, step, t) : 0;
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
