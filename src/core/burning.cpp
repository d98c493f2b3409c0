// burning: the light of things that burn or glow, and the light list the
// renderer gets. Every frame in which the host's block is laid over the
// level, the objects of the level record are walked and each light-giving
// thing (lit light sources, campfires, burning effects, and by setting
// glowing things, the moonstone and fire elementals) makes one light, at
// most 256. When the things or the settings that decide them changed, the
// list is made again: the level's own lights, the things, the moving
// light, with the per-tile lists filled again (lights_tiles).
//
// Inputs: the level record, the settings, the brightness table of the
// game's light sources (objects\lights.txt of the data folder, read once
// per process). Limits: object chains are walked through indices 1..1023
// and at most 1024 steps; the list never exceeds 1024 lights; table lines
// are read at most 255 characters, numbers saturate, and a brightness is
// clamped to 0..15. Nothing is allocated but the table's bytes, in the
// arena between a mark and its reset. Host thread only.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "cards.h"
#include "qzview_internal.h"
#include "settings.h"
#include "textscan.h"

uint8_t g_light_bright[16] = {0, 0, 0, 0, 4, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0};
light_rec g_burning[BURNING_MAX];
int32_t g_burning_count;
int32_t g_light_base;
int g_tile_lights[MAP_TILES][TILE_LIGHTS];

namespace {

constexpr int LIGHT_SOURCE_FIRST = 144, LIGHT_SOURCE_LAST = 159;
constexpr int LINE_MAX = 255;
constexpr uint32_t FNV_START = 2166136261u, FNV_PRIME = 16777619u;

uint32_t g_burn_sig;
bool g_light_table_read;
int g_burning_logged = -1;

// The flames of the lit light sources 148..151, by item id & 3.
struct flame_row {
    float rgb[3];
    float size, kelvin;
};
constexpr flame_row FLAME_OF[4] = {
    {{1.0f, 0.84f, 0.58f}, 0.02f, 2000},
    {{1.0f, 0.7f, 0.4f}, 0.05f, 1700},
    {{1.0f, 0.78f, 0.5f}, 0.012f, 1850},
    {{1.0f, 0.8f, 0.55f}, 0.015f, 1850},
};
// Range in tiles by brightness & 7.
constexpr float RANGE_OF[8] = {3, 3, 4, 4, 5, 6, 7, 7};

// The light of the other light-giving things.
struct thing_rule {
    int item;
    float lift;
    float rgb[3];
    float intensity, range;
    int32_t kind;
    float flame_size, flame_kelvin;
};
constexpr thing_rule CAMPFIRE = {298, 0.3f, {1.0f, 0.7f, 0.4f}, 4.0f, 5.0f, LIGHT_FLAME, 0.5f, 1800};
constexpr thing_rule CANDLE = {173, 0.2f, {1.0f, 0.92f, 0.7f}, 1.0f, 2.0f, LIGHT_FLAME, 0, 0};
constexpr thing_rule LANTERN = {343, 1.15f, {1.0f, 0.92f, 0.7f}, 0.35f, 2.5f, LIGHT_FLAME, 0, 0};
constexpr thing_rule BLAST = {450, 0.1f, {1.0f, 0.7f, 0.35f}, 3.0f, 3.0f, LIGHT_FLAME, 0.3f, 2200};
constexpr thing_rule SPARKS = {459, -0.15f, {1.0f, 0.85f, 0.6f}, 1.6f, 2.0f, LIGHT_FLAME, 0.01f, 2600};
constexpr thing_rule GLOWING[] = {
    {297, 0.12f, {0.45f, 0.65f, 1.0f}, 1.5f, 0.25f, LIGHT_GLOW, 0, 0},
    {279, 0.2f, {0.3f, 0.8f, 0.95f}, 1.5f, 0.25f, LIGHT_GLOW, 0, 0},
    {274, 0.12f, {0.75f, 0.75f, 0.95f}, 1.5f, 0.25f, LIGHT_GLOW, 0, 0},
};
// Intensity: 0.9 x the setting.
constexpr thing_rule MOONSTONE = {294, 0.1f, {0.12f, 0.25f, 1.0f}, 0.9f, 7.0f, LIGHT_FLOOD, 0, 0};
constexpr thing_rule FIRE_ELEMENTAL = {120, 0.5f, {1.0f, 0.62f, 0.22f}, 0.9f, 3.0f, LIGHT_FLAME, 0.05f, 1500};

uint32_t fnv(uint32_t h, uint32_t v) { return (h ^ v) * FNV_PRIME; }

// The light a thing of item `d` gives: its rule's values (intensity scaled
// by `scale`), or false when it gives none.
bool thing_light(int d, light_rec* l, float* lift) {
    auto take = [&](const thing_rule& r, float scale) {
        memcpy(&l->r, r.rgb, sizeof r.rgb);
        l->intensity = r.intensity * scale;
        l->range = r.range;
        l->kind = r.kind;
        l->flame_size = r.flame_size;
        l->flame_temp = r.flame_kelvin;
        *lift = r.lift;
        return true;
    };
    if (d >= 148 && d <= 151) {
        int b = g_light_bright[d - LIGHT_SOURCE_FIRST];
        if (b == 0) return false;
        const flame_row& f = FLAME_OF[d & 3];
        memcpy(&l->r, f.rgb, sizeof f.rgb);
        l->intensity = float(b) * 0.4f + 0.5f;
        l->range = RANGE_OF[b & 7];
        l->kind = LIGHT_FLAME;
        l->flame_size = f.size;
        l->flame_temp = f.kelvin;
        *lift = 0.15f;
        return true;
    }
    if (d == CAMPFIRE.item) return take(CAMPFIRE, 1);
    if (d == CANDLE.item) return take(CANDLE, 1);
    if (d == LANTERN.item) return take(LANTERN, 1);
    if ((d >= 450 && d <= 452) || d == 455) return take(BLAST, 1);
    if (d == SPARKS.item) return take(SPARKS, 1);
    if (g_glow_set.light_glowing_things)
        for (const thing_rule& r : GLOWING)
            if (d == r.item) return take(r, 1);
    if (d == MOONSTONE.item && g_glow_set.light_moonstone > 0) return take(MOONSTONE, g_glow_set.light_moonstone);
    if (d == FIRE_ELEMENTAL.item && g_glow_set.light_fire_elemental > 0)
        return take(FIRE_ELEMENTAL, g_glow_set.light_fire_elemental);
    return false;
}

// objects\lights.txt of the data folder, once per process; a missing file
// leaves the game's defaults.
void light_table_load() {
    if (!core_data_dir()[0]) return;  // not worked out yet
    g_light_table_read = true;
    char path[CORE_PATH_MAX];
    if (!fmt_path(path, sizeof path, "%s\\objects\\lights.txt", core_data_dir())) return;
    arena_ensure();
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    if (f.data) light_table_parse((const char*)f.data, size_t(f.len));
    arena_reset(mark);
}

}  // namespace

void light_table_parse(const char* text, size_t len) {
    if (!text) return;
    text_span all = {text, text + len}, line;
    while (text_next_line(&all, &line)) {
        if (line.end - line.p > LINE_MAX) line.end = line.p + LINE_MAX;
        long long object = 0, duration = 0, brightness = 0;
        if (!text_word(&line, "light") || !text_long(&line, &object) || !text_long(&line, &duration) ||
            !text_long(&line, &brightness))
            continue;
        if (object < LIGHT_SOURCE_FIRST || object > LIGHT_SOURCE_LAST) continue;
        g_light_bright[object - LIGHT_SOURCE_FIRST] = uint8_t(brightness < 0 ? 0 : brightness > 15 ? 15 : brightness);
    }
}

void lights_rebuild() {
    int n = g_light_base < 0 ? 0 : g_light_base > MAX_LIGHTS ? MAX_LIGHTS : g_light_base;
    // One slot stays free for the moving light.
    if (g_burning_count > 0 && n < MAX_LIGHTS - 1) {
        int k = g_burning_count < MAX_LIGHTS - 1 - n ? g_burning_count : MAX_LIGHTS - 1 - n;
        memcpy(g_lights + n, g_burning, size_t(k) * sizeof(light_rec));
        n += k;
    }
    // The moving light's range is widened by half its path while the tiles
    // are listed, so that every tile along the path considers it.
    if (g_moving.index >= 0 && g_moving.light.kind == LIGHT_PLAIN && g_moving.light.range > 0) {
        if (n < MAX_LIGHTS) {
            float half = std::hypot(g_moving.b[0] - g_moving.a[0], g_moving.b[1] - g_moving.a[1]) / 2;
            g_lights[n] = g_moving.light;
            g_lights[n].range = half + g_moving.light.range;
            g_moving.index = n++;
        } else {
            g_moving.index = -1;  // the level's own lights fill the list
        }
    }
    lights_tiles(&g_level, g_lights, n, g_tile_lights);
    if (g_moving.index >= 0 && g_moving.index < n) g_lights[g_moving.index].range = g_moving.light.range;
    render_set_lights(g_lights, n, &g_tile_lights[0][0]);
    g_light_count = n;
}

void burning_frame() {
    if (!g_light_table_read) light_table_load();

    // The settings that decide which things give light, then every light
    // made with its object's index, id, tile, fine position and height, so
    // that a thing that moves or changes changes the signature.
    uint32_t h = FNV_START;
    h = fnv(h, uint32_t(core_int_of(double(g_glow_set.light_fire_elemental) * 1000)));
    h = fnv(h, uint32_t(core_int_of(double(g_glow_set.light_moonstone) * 1000)));
    h = fnv(h, uint32_t(g_glow_set.light_glowing_things));

    int made = 0;
    world_each_object(&g_level, [&](int t, int index, const obj_rec& o) {
        if (made >= BURNING_MAX) return false;
        light_rec l{};
        float lift = 0;
        if (!thing_light(o.item, &l, &lift)) return true;
        float p[3];
        world_object_pos(&g_level, t % MAP_SIZE, t / MAP_SIZE, &o, p);
        l.x = p[0];
        l.y = p[1] + lift;
        l.z = p[2];
        g_burning[made++] = l;
        for (uint32_t v : {uint32_t(index), uint32_t(o.item), uint32_t(t), uint32_t(o.x), uint32_t(o.y), uint32_t(o.z)})
            h = fnv(h, v);
        return true;
    });
    g_burning_count = made;

    if (h == g_burn_sig) return;
    g_burn_sig = h;
    lights_rebuild();
    if (made != g_burning_logged) {
        core_log("%d burning things give light\n", made);
        g_burning_logged = made;
    }
}

void burning_level_reset() {
    g_burn_sig = 0;
    g_burning_count = 0;
}
