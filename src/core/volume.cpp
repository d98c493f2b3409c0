// volume: the fog-and-smoke settings table, values, presets and exports, and
// the frame's volume description (see volume.h).
#include "volume.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qzview.h"
#include "qzview_internal.h"
#include "render.h"
#include "settings.h"
#include "vol_emitters.h"

namespace {

// One row of the table: settings key (empty for head rows), label (head
// rows begin with "#"), help text, kind, range, step, default, unit (numbers)
// or the items separated by "|" (choices), decimals shown (numbers).
struct vol_row {
    // Empty for head rows, which is also why vol_setting can never match one with a key that
    // begins vol_.
    const char* key;
    const char* label;
    const char* help;
    // One of VOL_HEAD, VOL_SWITCH, VOL_NUMBER or VOL_CHOICE; a choice row's min, max and def are
    // item indexes (0 to items minus 1), so its value is the index of the item shown.
    int32_t type;
    float min, max, step, def;
    const char* unit;
    // Decimals the menu shows; a saved number keeps one more decimal than this (see saved_text).
    int32_t digits;
};

// A row's index is its position in this table: fill, the ROW_ enum and the presets all address
// rows by number, so inserting or moving a row means renumbering every one of them.
const vol_row VD[VOL_ROWS] = {
    {"", "#Fog and smoke", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_on", "Fog and smoke",
     "On: fog and smoke are real clouds in the air. They drift, rise, sink, thin out, catch the light, and you push them aside. Vulkan renderer only.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"", "#Fog (haze over water)", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_fog", "Fog",
     "On: a haze lies over water and steam rises over lava. Off: no fog; smoke is not changed.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_fog_amount", "Fog thickness",
     "How thick the fog looks for the same amount of it in the air: 0 (unseen) to 4. Default 1.",
     VOL_NUMBER, 0, 4, 0.05f, 1, " x", 2},
    {"vol_fog_emit", "Fog given off",
     "How much haze water and lava give off: 0 (none) to 3. Default 1.",
     VOL_NUMBER, 0, 3, 0.05f, 1, " x", 2},
    {"vol_fog_water", "Haze over water",
     "On: every water square gives off haze. Off: water gives none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_fog_lava", "Steam over lava",
     "On: lava gives off hot steam that rises. Off: none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_fog_chill", "Water chills the air",
     "How much colder than the room the air just over water is: 0 to 10 degrees. Cold air is heavy, so the fog lies low and creeps out across the floor. Default 3.",
     VOL_NUMBER, 0, 10, 0.5f, 3, " K", 1},
    {"vol_fog_dry", "Fog dries off in warm air",
     "How fast fog vanishes for each degree the air is warmer than the room: real droplets are gone within a second in air a few degrees warmer. 0 (never) to 1. Default 0.2.",
     VOL_NUMBER, 0, 1, 0.01f, 0.2f, " /s K", 2},
    {"vol_fog_settle", "Fog droplets settle",
     "How fast the fog's droplets fall through still air: 0 to 5 cm a second. Real fog droplets of 20 thousandths of a millimetre fall about 1. Default 1.",
     VOL_NUMBER, 0, 5, 0.1f, 1, " cm/s", 1},
    {"vol_fog_lava_heat", "Lava heats the air",
     "How much hotter than the room the air just over lava is: 0 to 400 degrees. Hot air rises and takes the steam up with it. Default 120.",
     VOL_NUMBER, 0, 400, 10, 120, " K", 0},
    {"vol_fog_spread", "Fog spreads",
     "How fast fog seeps sideways into clear air by itself: 0 (holds its shape) to 0.5. Default 0.05.",
     VOL_NUMBER, 0, 0.5f, 0.01f, 0.05f, nullptr, 2},
    {"vol_fog_decay", "Fog thins out",
     "How fast fog fades away: the share lost each second, 0 (never) to 2. Default 0.10.",
     VOL_NUMBER, 0, 2, 0.01f, 0.1f, " /s", 2},
    {"vol_fog_layer", "Fog layer height",
     "How high above the water the haze forms: 0.1 to 2 map squares. Default 0.45.",
     VOL_NUMBER, 0.1f, 2, 0.05f, 0.45f, " sq", 2},
    {"vol_fog_r", "Fog colour: warm",
     "The fog's colour, first of three sliders (the warm part of the light it sends back): 0 to 1. Default 0.97.",
     VOL_NUMBER, 0, 1, 0.01f, 0.97f, nullptr, 2},
    {"vol_fog_g", "Fog colour: green",
     "The fog's colour, second of three sliders: 0 to 1. Default 0.98.",
     VOL_NUMBER, 0, 1, 0.01f, 0.98f, nullptr, 2},
    {"vol_fog_b", "Fog colour: blue",
     "The fog's colour, third of three sliders: 0 to 1. Default 1.00.",
     VOL_NUMBER, 0, 1, 0.01f, 1, nullptr, 2},
    {"vol_fog_bright", "Fog brightness",
     "How brightly fog shows in light: 0 (it only dims what is behind it) to 4. Default 1.",
     VOL_NUMBER, 0, 4, 0.05f, 1, " x", 2},
    {"vol_fog_block", "Fog blocks light",
     "How much a square's depth of full fog hides what is behind it: 0 (clear) to 8. Default 0.8.",
     VOL_NUMBER, 0, 8, 0.1f, 0.8f, nullptr, 1},
    {"vol_fog_droplet", "Fog droplet size",
     "The size of the fog's water droplets: 5 to 50 thousandths of a millimetre. It sets how fog scatters light: a bright glow round lights seen through it. Default 15.",
     VOL_NUMBER, 5, 50, 1, 15, " um", 0},
    {"vol_fog_soft", "Fog edge softness",
     "0: thin fog shows as it is. Higher: thin wisps at the edges are hidden, so the fog has a softer, later start. 0 to 1. Default 0.2.",
     VOL_NUMBER, 0, 1, 0.05f, 0.2f, nullptr, 2},
    {"", "#Smoke", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_smoke", "Smoke",
     "On: fires give off smoke that rises, gathers under the ceiling and thins out. Off: no smoke; fog is not changed.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_smoke_amount", "Smoke thickness",
     "How thick the smoke looks for the same amount of it in the air: 0 (unseen) to 4. Default 1.",
     VOL_NUMBER, 0, 4, 0.05f, 1, " x", 2},
    {"vol_smoke_emit", "Smoke given off",
     "How much smoke the fires give off: 0 (none) to 3. Default 1.",
     VOL_NUMBER, 0, 3, 0.05f, 1, " x", 2},
    {"vol_smoke_campfires", "Campfires smoke",
     "On: campfires give off smoke. Off: they give none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_smoke_torches", "Torches and lanterns smoke",
     "On: wall torches, lanterns and other small flames give off a thin smoke. Off: none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_smoke_blasts", "Blasts smoke",
     "On: an explosion leaves a puff of hot smoke. Off: none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_smoke_campfire_heat", "Campfire heat",
     "How much hotter than the room the air over a campfire is: 50 to 800 degrees. Hotter: the smoke climbs faster and thinner. A real campfire (about 30 kW): 400 just over the flames, 140 a metre up. Default 400.",
     VOL_NUMBER, 50, 800, 10, 400, " K", 0},
    {"vol_smoke_torch_heat", "Torch heat",
     "How much hotter than the room the air over a torch or lantern flame is: 20 to 500 degrees. Default 120.",
     VOL_NUMBER, 20, 500, 10, 120, " K", 0},
    {"vol_smoke_rise", "Smoke's own weight",
     "Real smoke weighs next to nothing and goes where the warm air goes: 0. Below 0 it sinks by itself, above 0 it floats up. -1 to 1. Default 0.",
     VOL_NUMBER, -1, 1, 0.01f, 0, nullptr, 2},
    {"vol_smoke_heat", "Heat lifts the air",
     "How strongly warm air rises and cold air sinks, against the real force (gravity x the difference in temperature): 0 to 3. Default 1 (real).",
     VOL_NUMBER, 0, 3, 0.05f, 1, " x", 2},
    {"vol_smoke_spread", "Smoke spreads",
     "How fast smoke seeps sideways into clear air by itself: 0 (holds its shape) to 0.5. Default 0.03.",
     VOL_NUMBER, 0, 0.5f, 0.01f, 0.03f, nullptr, 2},
    {"vol_smoke_decay", "Smoke thins out",
     "How fast smoke fades away: the share lost each second, 0 (never) to 2. Default 0.20.",
     VOL_NUMBER, 0, 2, 0.01f, 0.2f, " /s", 2},
    {"vol_smoke_cool", "Air loses its heat",
     "How fast warm air cools to the room's temperature (faster still beside rock): 0.02 (stays hot, climbs far) to 3 (cools at once). Default 0.25.",
     VOL_NUMBER, 0.02f, 3, 0.01f, 0.25f, " /s", 2},
    {"vol_smoke_r", "Smoke colour: warm",
     "The smoke's colour, first of three sliders (the warm part of the light it sends back): 0 to 1. Default 0.80.",
     VOL_NUMBER, 0, 1, 0.01f, 0.8f, nullptr, 2},
    {"vol_smoke_g", "Smoke colour: green",
     "The smoke's colour, second of three sliders: 0 to 1. Default 0.79.",
     VOL_NUMBER, 0, 1, 0.01f, 0.79f, nullptr, 2},
    {"vol_smoke_b", "Smoke colour: blue",
     "The smoke's colour, third of three sliders: 0 to 1. Default 0.77.",
     VOL_NUMBER, 0, 1, 0.01f, 0.77f, nullptr, 2},
    {"vol_smoke_bright", "Smoke brightness",
     "How brightly smoke shows in light: 0 (black smoke that only hides) to 4. Default 1.",
     VOL_NUMBER, 0, 4, 0.05f, 1, " x", 2},
    {"vol_smoke_block", "Smoke blocks light",
     "How much a square's depth of full smoke hides what is behind it: 0 (clear) to 8. Default 3.",
     VOL_NUMBER, 0, 8, 0.1f, 3, nullptr, 1},
    {"vol_smoke_glow", "Smoke glow toward lights",
     "How much brighter smoke is when you look through it toward a light: 0 (the same every way) to 0.9. Wood smoke is about 0.6. Default 0.6.",
     VOL_NUMBER, 0, 0.9f, 0.05f, 0.6f, nullptr, 2},
    {"vol_smoke_soft", "Smoke edge softness",
     "0: thin smoke shows as it is. Higher: thin wisps at the edges are hidden. 0 to 1. Default 0.1.",
     VOL_NUMBER, 0, 1, 0.05f, 0.1f, nullptr, 2},
    {"", "#The air", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_air_room", "Room temperature",
     "The temperature of the dungeon's still air: 0 to 30 degrees Celsius. Warm air rises faster in a cold room. Default 12.",
     VOL_NUMBER, 0, 30, 1, 12, " C", 0},
    {"vol_air_sharp", "Sharp wisps",
     "On: the moving air keeps fine wisps and edges (a second, correcting pass each step). Off: the simpler method, softer and blurred, a little faster.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_air_drag", "Air comes to rest",
     "How soon moving air slows down by itself: 0 (it keeps going, as real air nearly does) to 3 (it stops at once). Default 0.1.",
     VOL_NUMBER, 0, 3, 0.05f, 0.1f, " /s", 2},
    {"vol_air_curl", "Curls kept",
     "A coarse grid of air loses its small curls and eddies; this puts them back (vorticity confinement): 0 (smooth, lazy smoke) to 1 (lively). Default 0.35.",
     VOL_NUMBER, 0, 1, 0.05f, 0.35f, nullptr, 2},
    {"vol_air_draught", "Draught",
     "A steady draught through the whole level that carries fog and smoke along: 0 (still air) to 1 map square a second. Default 0.",
     VOL_NUMBER, 0, 1, 0.01f, 0, nullptr, 2},
    {"vol_air_draught_dir", "Draught direction",
     "Which way the draught blows: 0 north, 90 east, 180 south, 270 west. Default 0.",
     VOL_NUMBER, 0, 355, 5, 0, " deg", 0},
    {"", "#Pushing it", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_push_you", "You push it",
     "On: your body moves the air, so fog and smoke part in front of you and curl in behind. Off: you pass through it.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_push_strength", "Push strength",
     "How hard a moving body shoves the air aside: 0 to 3. Default 1.",
     VOL_NUMBER, 0, 3, 0.05f, 1, " x", 2},
    {"vol_push_wake", "Wake",
     "How much of the air a moving body drags along behind it: 0 (none) to 1 (all of it). Default 0.6.",
     VOL_NUMBER, 0, 1, 0.05f, 0.6f, nullptr, 2},
    {"vol_push_creatures", "Creatures push it",
     "On: creatures move the air as you do. Off: they pass through fog and smoke.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_push_doors", "Doors push it",
     "On: a door that swings open or shut gives the air a shove. Off: none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_push_missiles", "Missiles push it",
     "On: arrows, thrown things and spell bolts leave a trail through fog and smoke. Off: none.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_push_blast", "Blast force",
     "How hard an explosion throws the air outward: 0 (not at all) to 5. Default 1.",
     VOL_NUMBER, 0, 5, 0.1f, 1, " x", 1},
    {"", "#Light in it", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_light_shadows", "Shadows in fog and smoke",
     "On: walls, pillars and creatures cast shadows into the fog, so light falls through it in shafts. Off: lit evenly, faster.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_light_rays", "Light rays a cell",
     "Shadow rays for each light at each cell of air: 1 to 4. More: smoother shafts from wide flames, slower. Default 1.",
     VOL_NUMBER, 1, 4, 1, 1, nullptr, 0},
    {"vol_light_shafts", "Light shafts strength",
     "How brightly torches, fires and other placed lights show in fog and smoke: 0 (not at all) to 4. Default 1.",
     VOL_NUMBER, 0, 4, 0.05f, 1, " x", 2},
    {"vol_light_torch", "Your light in it",
     "How brightly the light you carry shows in fog and smoke round you: 0 (not at all) to 2. Too high hides the view. Default 0.35.",
     VOL_NUMBER, 0, 2, 0.05f, 0.35f, " x", 2},
    {"vol_light_others", "Placed lights light it",
     "On: torches, fires and glowing things light fog and smoke. Off: only the light you carry does.",
     VOL_SWITCH, 0, 1, 1, 1, nullptr, 0},
    {"vol_light_self", "It shadows itself",
     "How much thick fog and smoke keep light from the fog and smoke behind them: 0 (off, faster) to 2. Default 1.",
     VOL_NUMBER, 0, 2, 0.05f, 1, " x", 2},
    {"vol_light_multi", "Light scattered many times",
     "In thick fog light bounces from droplet to droplet and gets deeper in than a straight beam: 0 (straight beams only: hard, dark cores) to 1 (real). Default 1.",
     VOL_NUMBER, 0, 1, 0.05f, 1, nullptr, 2},
    {"vol_light_bounce", "Room light in it",
     "How much of the light bounced off the walls also lights fog and smoke: 0 (only direct light) to 2. Needs Ray tracing and Bounced light. Default 1.",
     VOL_NUMBER, 0, 2, 0.05f, 1, " x", 2},
    {"", "#Quality and speed", "", VOL_HEAD, 0, 0, 0, 0, nullptr, 0},
    {"vol_cells", "Fineness",
     "Cells of air to a map square: 3, 4, 6 or 8. More: finer wisps, more work for the graphics card. A change starts the air again. Default 6.",
     VOL_CHOICE, 0, 3, 1, 2, "3|4|6|8", 0},
    {"vol_box", "Reach",
     "The simulated air is a box round you this many map squares wide: 12 to 32. Beyond it there is no fog or smoke. Default 20.",
     VOL_CHOICE, 0, 4, 1, 2, "12|16|20|24|32", 0},
    {"vol_rate", "Simulation rate",
     "How often the air is moved on: 30, 60 or 120 times a second, or once every picture. Default 60.",
     VOL_CHOICE, 0, 3, 1, 1, "30|60|120|Every picture", 0},
    {"vol_pressure", "Pressure passes",
     "How exactly air flows round walls and bodies instead of into them: 4 to 80 passes. More: truer swirls, slower. Default 20.",
     VOL_NUMBER, 4, 80, 2, 20, nullptr, 0},
    {"vol_view_steps", "View steps",
     "Samples taken along each line of sight through the fog: 8 to 128. More: smoother, slower. Default 48.",
     VOL_NUMBER, 8, 128, 4, 48, nullptr, 0},
    {"vol_light_refresh", "Light refresh",
     "The share of the air's cells whose light is worked out again each picture: all, half or a quarter. Less is faster, the light follows later.",
     VOL_CHOICE, 0, 2, 1, 1, "All|Half|Quarter", 0},
    {"vol_light_keep", "Light smoothing",
     "How much of the light from earlier pictures is kept in each cell: 0 (none: grainy, instant) to 0.95 (smooth, slow to follow). Default 0.8.",
     VOL_NUMBER, 0, 0.95f, 0.05f, 0.8f, nullptr, 2},
    {"vol_far", "Beyond the reach",
     "What stands in for fog and smoke outside the simulated box: the older Particles (Water fog, Campfire smoke rows), or Nothing.",
     VOL_CHOICE, 0, 1, 1, 0, "Particles|Nothing", 0},
};

// A preset: its name and the rows it sets; every other row takes its default.
struct vol_preset_value {
    int row;
    float value;
};
struct vol_preset_rec {
    const char* name;
    // At most 8 values; count says how many of them are used, and every row not listed takes its
    // table default.
    vol_preset_value values[8];
    int count;
};

// Row indexes into VD for the presets' rows; each must equal that row's position in the table,
// e.g. 4 is vol_fog_amount and 71 is vol_pressure.
enum : int {
    ROW_FOG_AMOUNT = 4,
    ROW_FOG_EMIT = 5,
    ROW_SMOKE_AMOUNT = 24,
    ROW_SMOKE_EMIT = 25,
    ROW_AIR_SHARP = 45,
    ROW_LIGHT_RAYS = 60,
    ROW_LIGHT_SELF = 64,
    ROW_PRESSURE = 71,
    ROW_VIEW_STEPS = 72,
    ROW_LIGHT_REFRESH = 73,
};

// Order matters: qzv_vol_preset reports the index of the first preset here whose rows all match
// the current values.
const vol_preset_rec PRESETS[VOL_PRESETS] = {
    {"Default", {}, 0},
    {"Light", {{ROW_FOG_AMOUNT, 0.5f}, {ROW_FOG_EMIT, 0.6f}, {ROW_SMOKE_AMOUNT, 0.5f}, {ROW_SMOKE_EMIT, 0.6f}}, 4},
    {"Heavy", {{ROW_FOG_AMOUNT, 2}, {ROW_FOG_EMIT, 1.8f}, {ROW_SMOKE_AMOUNT, 2}, {ROW_SMOKE_EMIT, 1.8f}}, 4},
    {"Faster",
     {{ROW_AIR_SHARP, 0},
      {VOL_ROW_CELLS, 1},
      {VOL_ROW_BOX, 1},
      {ROW_PRESSURE, 12},
      {ROW_VIEW_STEPS, 32},
      {ROW_LIGHT_REFRESH, 2},
      {ROW_LIGHT_SELF, 0}},
     7},
    {"Finest",
     {{VOL_ROW_CELLS, 3},
      {VOL_ROW_BOX, 3},
      {ROW_PRESSURE, 40},
      {ROW_VIEW_STEPS, 96},
      {ROW_LIGHT_REFRESH, 0},
      {ROW_LIGHT_RAYS, 2}},
     6},
};

// Tolerance for comparing a current value with a preset's snapped value, so float rounding does
// not break the match.
constexpr float PRESET_MATCH = 0.0001f;
// The longest QZVIEW_VOL_SET text read; anything after it is cut off.
constexpr size_t VOL_SET_MAX_CHARS = 1023;
// Metres in one map square, used to turn the settle speed from centimetres a second into squares a
// second.
constexpr float TILE_METRES = 2.4f;
constexpr float PI = 3.14159265358979f;

// The current value of each row, always snapped and clamped; head rows stay 0.
float g_val[VOL_ROWS];
bool g_ready;             // g_val holds the defaults (or later values)
bool g_pending[VOL_ROWS];  // changed rows that wait to be saved
bool g_wrote;            // a save was written (g_last_write is its time)
int g_writes;            // saves written (tests)
double g_last_write;
bool g_env_read;         // QZVIEW_VOL_SET was read
bool g_exit_hook;        // the flush at process end is registered
// The description built by the last vol_frame, zeroed at the start of each frame; vol_last_desc
// hands it out.
vol_desc g_desc;

// The unsigned cast turns a negative index into a huge one, so one comparison rejects both ends.
bool row_ok(int i) { return unsigned(i) < unsigned(VOL_ROWS); }

// The snapped and clamped value of x for row i; false for a value that is
// not finite.
bool snap(int i, float x, float* out) {
    if (!std::isfinite(x)) return false;
    const vol_row& r = VD[i];
    if (r.type == VOL_SWITCH) {
        *out = x != 0.0f ? 1.0f : 0.0f;
        return true;
    }
    // Rounds to the nearest step counted from min, not from 0: for the fog layer (min 0.1, step
    // 0.05), 0.47 gives (0.37 / 0.05) + 0.5 = 7.9, floor 7, so 0.1 + 0.35 = 0.45.
    if (r.step > 0.0f) x = floorf((x - r.min) / r.step + 0.5f) * r.step + r.min;
    *out = x < r.min ? r.min : (x < r.max ? x : r.max);
    return true;
}

void ensure_defaults() {
    // Every entry point calls this first, since g_val holds zeros until then; vol_reset_for_tests
    // clears g_ready to run it again.
    if (g_ready) return;
    // The defaults as snapping gives them, so that a preset or a step back
    // to a default compares equal to it.
    for (int i = 0; i < VOL_ROWS; i++) {
        g_val[i] = 0.0f;
        // Head rows keep 0, which vol_value then reads as off.
        if (VD[i].type != VOL_HEAD) snap(i, VD[i].def, &g_val[i]);
    }
    g_ready = true;
}

// The number of items of a choice row (one more than its separators).
int item_count(const vol_row& r) {
    int n = 1;
    // A row with a null unit counts as one item.
    for (const char* c = r.unit ? r.unit : ""; *c; c++) n += *c == '|';
    return n;
}

// Item k of a choice row's items into buf; false when there is none.
bool item_text(const vol_row& r, int k, char* buf, size_t size) {
    if (k < 0) return false;
    const char* s = r.unit ? r.unit : "";
    for (int at = 0; at < k; at++) {
        // Walks past k separators; asking for an item beyond the last one fails here instead of
        // reading past the string.
        s = strchr(s, '|');
        if (!s) return false;
        s++;
    }
    size_t n = strcspn(s, "|");
    // A longer item is cut to size minus 1 characters so the terminator always fits.
    if (n >= size) n = size - 1;
    memcpy(buf, s, n);
    buf[n] = 0;
    return true;
}

// The integer an item stands for (the cells and reach rows), 0 when there
// is no such item.
int item_int(int row) {
    char t[16];
    // The stored value is the item index; the item's text is parsed, e.g. a cells value of 2 names
    // item "6" and gives 6. A value that names no item gives 0.
    if (!item_text(VD[row], int(g_val[row]), t, sizeof t)) return 0;
    return atoi(t);
}

// The text a row's value is saved as.
void saved_text(int i, char* buf, size_t size) {
    const vol_row& r = VD[i];
    if (r.type == VOL_NUMBER && r.digits > 0)
        snprintf(buf, size, "%.*f", int(r.digits + 1), double(g_val[i]));
    else
        snprintf(buf, size, "%d", int(lroundf(g_val[i])));
}

// The settings file can be written: its place is known.
bool settings_place_known() { return core_env("QZVIEW_SETTINGS") || core_data_dir()[0]; }

// Passing true makes the exit flush ignore VOL_SAVE_GAP_MS and write whatever is still pending.
void save_at_exit() { vol_save_pending(true); }

void mark_pending(int i) {
    g_pending[i] = true;
    // The exit hook is registered once, at the first change that needs saving, so a run that
    // changes nothing registers none.
    if (!g_exit_hook) {
        g_exit_hook = true;
        atexit(save_at_exit);
    }
}

// QZVIEW_VOL_SET: "key=value,key=value", the first 1023 characters;
// values set without saving, pieces that are no setting skipped.
void apply_env_set() {
    const char* v = core_env("QZVIEW_VOL_SET");
    // No variable means nothing to apply; vol_frame calls this only on its first frame.
    if (!v) return;
    char text[VOL_SET_MAX_CHARS + 1];
    // Copied so that the pieces can be cut in place; text beyond the buffer is dropped.
    qzb_str_copy(text, sizeof text, v);
    for (char* piece = text; piece;) {
        char* comma = strchr(piece, ',');
        // Each comma is overwritten to end the piece while next keeps the rest; a piece with no
        // "=", or whose value is not a number, is skipped.
        if (comma) *comma = 0;
        char* next = comma ? comma + 1 : nullptr;
        char* eq = strchr(piece, '=');
        float x;
        if (eq) {
            *eq = 0;
            if (core_setting_number(piece, eq + 1, &x) == CORE_NUMBER)
                for (int i = 0; i < VOL_ROWS; i++) {
                    float s;
                    // g_val is set directly, without mark_pending, so these values hold for the
                    // run but are never written to the settings file; an unknown key matches no
                    // row.
                    if (VD[i].key[0] && strcmp(VD[i].key, piece) == 0 && snap(i, x, &s)) g_val[i] = s;
                }
        }
        piece = next;
    }
}

// Turns a colour slider from display gamma into linear light with power 2.2, clamping negatives to
// 0: 0.8 gives about 0.61.
float lin(float c) { return powf(c > 0.0f ? c : 0.0f, 2.2f); }

void set4(float* d, float a, float b, float c, float e) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

// The description's values from the rows (steps 2 to 12; `on` and the
// emitters are the caller's).
void fill(vol_desc& d) {
    auto v = [](int i) { return g_val[i]; };
    auto on = [](int i) { return g_val[i] != 0.0f; };
    // Cells and reach are the integers of the chosen items, not the item indexes; vol_emitters
    // later reads d.reach for its box.
    d.cells = item_int(VOL_ROW_CELLS);
    d.reach = item_int(VOL_ROW_BOX);
    static const float RATES[4] = {30, 60, 120, 0};
    // Row 70 is the simulation rate; its fourth item, Every picture, maps to a rate of 0. The & 3
    // keeps the index inside the array.
    d.rate = RATES[int(v(70)) & 3];
    d.pressure = int(v(ROW_PRESSURE));
    d.view_steps = int(v(ROW_VIEW_STEPS));
    // The light refresh items All, Half and Quarter (0, 1, 2) become 1, 2 and 4.
    d.light_refresh = 1 << (int(v(ROW_LIGHT_REFRESH)) & 3);
    // Rows 48 and 49 are the draught's speed and direction; the degrees become radians.
    const float draught = v(48), dir = v(49) * PI / 180.0f;
    // Drag and curls, then the draught split with sin for x and cos for z: 0.5 at 90 degrees
    // (east) gives 0.5 and about 0.
    set4(d.air, v(46), v(47), draught * sinf(dir), draught * cosf(dir));
    // Fog's chill, drying, spread and decay (rows 8, 9, 12, 13).
    set4(d.fogA, v(8), v(9), v(12), v(13));
    // Layer height, the amount given off (0 while the fog switch is off), then the water and lava
    // switches.
    set4(d.fogB, v(14), on(VOL_ROW_FOG) ? v(ROW_FOG_EMIT) : 0.0f, v(6), v(7));
    // Smoke's own weight, heat lift, spread and decay; smkB carries only the cooling rate.
    set4(d.smkA, v(31), v(32), v(33), v(34));
    set4(d.smkB, v(35), 0, 0, 0);
    // Colours go into the description as linear light, with the brightness as the fourth value.
    set4(d.fogL, lin(v(15)), lin(v(16)), lin(v(17)), v(18));
    // Light blocking is scaled by the thickness and drops to 0 with the fog switch off; the third
    // value is the edge softness.
    set4(d.fogM, on(VOL_ROW_FOG) ? v(19) * v(ROW_FOG_AMOUNT) : 0.0f, 0, v(21), 0);
    set4(d.smkL, lin(v(36)), lin(v(37)), lin(v(38)), v(39));
    // The same for smoke, with its glow toward lights as the second value.
    set4(d.smkM, on(VOL_ROW_SMOKE) ? v(40) * v(ROW_SMOKE_AMOUNT) : 0.0f, v(41), v(42), 0);
    // Shadows, rays a cell, shaft strength (0 unless placed lights light it, row 63) and
    // self-shadowing.
    set4(d.lightp, v(59), v(ROW_LIGHT_RAYS), on(63) ? v(61) : 0.0f, v(ROW_LIGHT_SELF));
    // Your light, the placed-lights switch, light smoothing (row 74) and multiple scattering.
    set4(d.lightq, v(62), v(63), v(74), v(65));
    // Settle speed from cm/s to squares a second: 1 cm/s gives 0.01 / 2.4, about 0.0042; then the
    // lava's heat.
    set4(d.fogC, v(10) * 0.01f / TILE_METRES, v(11), 0, 0);
    // The droplets' phase function: a Henyey-Greenstein lobe blended with a
    // Draine lobe, fitted to Mie scattering by water droplets of diameter d
    // (micrometres).
    const float dd = v(20);
    set4(d.fogP, expf(-0.0990567f / (dd - 1.67154f)), expf(-2.20679f / (dd + 3.91029f) - 0.428934f),
         expf(3.62489f - 8.29288f / (dd + 5.52825f)), expf(-0.599085f / (dd - 0.641583f) - 0.665888f));
    // Sharp wisps, room light (row 66), and the room temperature from Celsius to kelvin: 12 gives
    // 285.15.
    set4(d.vextra, v(ROW_AIR_SHARP), v(66), v(44) + 273.15f, 0);
}

}  // namespace

int vol_setting(const char* key, float x) {
    // Only keys beginning vol_ belong to this table; 0 tells the caller the key is not handled
    // here.
    if (!key || strncmp(key, "vol_", 4) != 0) return 0;
    ensure_defaults();
    for (int i = 0; i < VOL_ROWS; i++) {
        if (strcmp(VD[i].key, key) != 0) continue;
        float s;
        // A value read in is not marked pending, so loading settings never schedules a write.
        if (snap(i, x, &s)) g_val[i] = s;
        else core_log("settings: %s: not a number, kept at its value\n", key);
        // Returns 1 for a known key even when its value was rejected.
        return 1;
    }
    return 0;
}

void vol_set(int i, float x) {
    ensure_defaults();
    float s;
    // Head rows, bad indexes, values that are not finite and values that snap to the current one
    // change nothing and schedule no save.
    if (!row_ok(i) || VD[i].type == VOL_HEAD || !snap(i, x, &s) || s == g_val[i]) return;
    g_val[i] = s;
    if (VD[i].key[0]) mark_pending(i);
}

float vol_value(int i) {
    ensure_defaults();
    // An index out of range reads as 0, so on() of such a row is off.
    return row_ok(i) ? g_val[i] : 0.0f;
}

void vol_save_pending(bool now) {
    ensure_defaults();
    int n = 0;
    // Counting first lets a call with nothing pending return without reading the clock.
    for (bool p : g_pending) n += p;
    // Rows stay pending while the settings file has no known place, and go out once it has one.
    if (n == 0 || !settings_place_known()) return;
    const double t = core_clock_ms();
    // Without now, a save within VOL_SAVE_GAP_MS of the last one waits; if the clock reads earlier
    // than the last write, the gap does not hold the save back.
    if (!now && g_wrote && t - g_last_write < VOL_SAVE_GAP_MS && t >= g_last_write) return;
    const char* keys[VOL_ROWS];
    const char* values[VOL_ROWS];
    char texts[VOL_ROWS][32];
    n = 0;
    for (int i = 0; i < VOL_ROWS; i++) {
        if (!g_pending[i]) continue;
        saved_text(i, texts[n], sizeof texts[n]);
        keys[n] = VD[i].key;
        values[n] = texts[n];
        n++;
        // Flags are cleared as rows are collected, so a row changed again afterwards starts a new
        // save.
        g_pending[i] = false;
    }
    // A failed write is the settings writer's to report; the values stay
    // in force for the run.
    settings_save_many(keys, values, n);
    g_writes++;
    g_wrote = true;
    g_last_write = t;
}

uint8_t vol_covers(float x, float z, uint8_t smoke) {
    ensure_defaults();
    // 0 means the volume does not take this kind here: the volume or this kind is switched off, or
    // the renderer has no volume.
    if (g_val[VOL_ROW_ON] == 0.0f || g_val[smoke ? VOL_ROW_SMOKE : VOL_ROW_FOG] == 0.0f ||
        !render_volume_available())
        return 0;
    // With VOL_ROW_FAR nonzero the volume claims every position, even outside its box.
    if (g_val[VOL_ROW_FAR] != 0.0f) return 1;
    // A margin of 1.5 squares inside the box: a reach of 20 gives 8.5, so only points less than
    // 8.5 squares from the camera on both axes count.
    const float half = float(item_int(VOL_ROW_BOX)) * 0.5f - 1.5f;
    return fabsf(x - g_camera.x) < half && fabsf(z - g_camera.z) < half ? 1 : 0;
}

void vol_frame(float step) {
    ensure_defaults();
    if (!g_env_read) {
        // Done once, at the first frame, overriding whatever g_val holds at that point.
        g_env_read = true;
        apply_env_set();
    }
    // Zeroing each frame starts the emitter list at nemit 0, where vol_emitters begins appending.
    g_desc = vol_desc{};
    int forced;
    // QZVIEW_VOL, when it reads as an integer, overrides the switch row either way.
    const bool wanted = core_env_int("QZVIEW_VOL", &forced) ? forced != 0 : g_val[VOL_ROW_ON] != 0.0f;
    // Level number 0 keeps the volume off whatever the settings say.
    g_desc.on = g_level_number != 0 && wanted ? 1 : 0;
    if (!g_desc.on) {
        render_volume(nullptr);
    } else {
        // fill must run before vol_emitters, which sizes its box from d.reach.
        fill(g_desc);
        vol_emitters(g_desc, step);
        render_volume(&g_desc);
    }
    // Each frame also flushes pending changes once the save gap has passed.
    vol_save_pending(false);
}

const vol_desc& vol_last_desc() { return g_desc; }

int vol_saves_written() { return g_writes; }

void vol_reset_for_tests() {
    // Clearing g_ready makes ensure_defaults load every default again.
    g_ready = false;
    ensure_defaults();
    for (bool& p : g_pending) p = false;
    g_wrote = false;
    g_writes = 0;
    g_last_write = 0;
    g_env_read = false;
    g_desc = vol_desc{};
    // Also forgets the emitters' kept eye, mobiles, door fractions and puffs.
    vol_emitters_reset_for_tests();
}

extern "C" {

QZV_API const char* qzv_vol_preset_name(int32_t i) {
    // Null for an index out of range.
    return unsigned(i) < unsigned(VOL_PRESETS) ? PRESETS[i].name : nullptr;
}

QZV_API int32_t qzv_vol_preset(int32_t i) {
    ensure_defaults();
    // An index out of range applies nothing and only reports which preset the current values
    // match.
    if (unsigned(i) < unsigned(VOL_PRESETS)) {
        const vol_preset_rec& p = PRESETS[i];
        for (int row = 0; row < VOL_ROWS; row++) {
            // The main switch is left alone, so a preset never turns the volume on or off.
            if (row == VOL_ROW_ON || VD[row].type == VOL_HEAD) continue;
            float x = VD[row].def;
            for (int k = 0; k < p.count; k++)
                if (p.values[k].row == row) x = p.values[k].value;
            // vol_set marks only the rows whose value changes, so the save holds just those.
            vol_set(row, x);
        }
        vol_save_pending(true);  // every changed row in one write
    }
    // Presets are checked in order and the first whose every row matches wins, so right after
    // applying Default the answer is 0.
    for (int k = 0; k < VOL_PRESETS; k++) {
        bool all = true;
        for (int row = 0; row < VOL_ROWS && all; row++) {
            if (row == VOL_ROW_ON || VD[row].type == VOL_HEAD) continue;
            float x = VD[row].def;
            for (int j = 0; j < PRESETS[k].count; j++)
                if (PRESETS[k].values[j].row == row) x = PRESETS[k].values[j].value;
            float want = x;
            // Compares with the snapped target, the form g_val holds, within PRESET_MATCH.
            snap(row, x, &want);
            all = fabsf(want - g_val[row]) <= PRESET_MATCH;
        }
        if (all) return k;
    }
    // -1 means the values match no preset, e.g. after one slider has been moved.
    return -1;
}

QZV_API int32_t qzv_vol_rows(void) { return VOL_ROWS; }

QZV_API int32_t qzv_vol_row(int32_t i, const char** label, const char** help, int32_t* type, float* frac) {
    ensure_defaults();
    if (!row_ok(i)) return 0;
    const vol_row& r = VD[i];
    if (label) *label = r.label;
    if (help) *help = r.help;
    if (type) *type = r.type;
    // A number row's place in its range, from 0 to 1: a fog thickness of 1 in 0 to 4 gives 0.25;
    // switches, choices and heads give -1.
    if (frac) *frac = r.type == VOL_NUMBER && r.min < r.max ? (g_val[i] - r.min) / (r.max - r.min) : -1.0f;
    // The menu's polling also lets a throttled save go out.
    vol_save_pending(false);
    return 1;
}

QZV_API int32_t qzv_vol_value(int32_t i, int32_t step, char* buf, int32_t size) {
    if (size < 1 || !buf || !row_ok(i)) return 0;
    ensure_defaults();
    const vol_row& r = VD[i];
    if (step != 0) {
        const float x = g_val[i];
        if (r.type == VOL_SWITCH) {
            // A switch flips.
            vol_set(i, x != 0.0f ? 0.0f : 1.0f);
        } else if (r.type == VOL_NUMBER) {
            // A number moves one step and vol_set snaps and clamps it, so stepping past an end
            // stays at that end.
            vol_set(i, step > 0 ? x + r.step : x - r.step);
        } else if (r.type == VOL_CHOICE) {
            const int n = item_count(r) - 1;  // separators
            // Choices cycle: with n separators, adding n is one step back modulo n + 1. For the
            // rate's 4 items (n = 3), back from 0 gives 3 and forward from 3 gives 0.
            vol_set(i, float(((step > 0 ? 1 : n) + int(x)) % (n + 1)));
        }
    }
    const float x = g_val[i];
    switch (r.type) {
    case VOL_SWITCH:
        // The main switch shows that it needs Vulkan while the volume cannot render.
        if (i == VOL_ROW_ON && !render_volume_available())
            snprintf(buf, size_t(size), "%s", x != 0.0f ? "On (needs the Vulkan renderer)" : "Off");
        else
            snprintf(buf, size_t(size), "%s", x != 0.0f ? "On" : "Off");
        break;
    case VOL_NUMBER:
        // Shown with the row's decimals and unit, e.g. "1.00 x" for a thickness of 1.
        snprintf(buf, size_t(size), "%.*f%s", int(r.digits), double(x), r.unit ? r.unit : "");
        break;
    case VOL_CHOICE:
        // A value that names no item shows as an empty string.
        if (!item_text(r, int(x), buf, size_t(size))) buf[0] = 0;
        break;
    default:
        buf[0] = 0;
    }
    vol_save_pending(false);
    return 1;
}

QZV_API int32_t qzv_vol_set(int32_t i, const char* text) {
    // Only number rows take typed text; switches and choices change by stepping.
    if (!row_ok(i) || !text || VD[i].type != VOL_NUMBER) return 0;
    float x;
    // Text that is not a number changes nothing and returns 0; a number is snapped and clamped by
    // vol_set.
    if (core_read_number(text, &x) != CORE_NUMBER) return 0;
    vol_set(i, x);
    vol_save_pending(false);
    return 1;
}

QZV_API int32_t qzv_vol_set_frac(int32_t i, float f) {
    // NaN is refused; infinities are clamped to 0 or 1 on the next line.
    if (!row_ok(i) || VD[i].type != VOL_NUMBER || std::isnan(f)) return 0;
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    const vol_row& r = VD[i];
    // Linear in the row's range, then snapped: Pressure passes (4 to 80, step 2) at 0.5 gives 42.
    vol_set(i, r.min + f * (r.max - r.min));
    vol_save_pending(false);
    return 1;
}

}  // extern "C"
