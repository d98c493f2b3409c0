// cards_frame: the frame's cards in their fixed order (items, decals and
// torch flames; doors; 3D models; animated effects; CPU particles; halos;
// creatures), handed to the renderer at the end (see cards_frame.h).
//
// Inputs: the level record, the door list, the host's block, the camera,
// the effect switches, the core's millisecond clock. Limits: every writer
// gets at most the room left of the 24576-vertex array; the tile chains of
// the level record are walked through indices 1..1023 and those of the
// host's block through its 10-bit indices, each at most 1024 steps; the
// memories are fixed tables indexed by object. Nothing is allocated.
#include "cards_frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cards.h"
#include "doors.h"
#include "effects.h"
#include "models.h"
#include "pick.h"
#include "qzview_internal.h"
#include "settings.h"

Vtx g_cards[CARDS_MAX];
int32_t g_crit_in_view;
int32_t g_crit_frames;
card_effect_hooks g_card_effects = {part_burst, fx_decal, cpu_particle_cards, cpu_particles_held};

namespace {

constexpr int EFFECT_FIRST = 448, EFFECT_LAST = 462;
constexpr int EFFECT_SPARKS = 459;            // sits 0.25 lower
constexpr int EFFECT_BLAST_FIRST = 450, EFFECT_BLAST_LAST = 452;
constexpr int EFFECT_SPLASH_FIRST = 453, EFFECT_SPLASH_LAST = 454;
constexpr int LIT_EFFECTS[] = {450, 451, 452, 455, 459};  // drawn glowing (kind 4)
constexpr int HALO_LANTERN = 343, HALO_CANDLE = 173;
constexpr int DOOR_FIRST = 320, DOOR_LAST = 335, DOOR_OPEN_FIRST = 328;
constexpr float DOOR_SPEED = 3.0f;            // open fraction a second
constexpr int CREATURE_ROOM_LAST = CARDS_MAX - CARD_VERTS;  // a creature card starts only while n <= this
constexpr float SCORCH_SIZE = 0.45f;
constexpr float RIPPLE_SIZE = 1.5f;

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The millisecond reading of the previous door refresh.
struct {
    bool have;
    double ms;
} g_door_clock;

// Per object index: the remembered effect (item id << 8 | frame, 0 none)
// and the pass in which it was last seen.
struct {
    uint32_t value[LEVEL_OBJECTS];
    uint32_t seen[LEVEL_OBJECTS];
    uint32_t pass;
} g_effects;

// Per mobile index: the position of its last card and that card's pass.
struct {
    float pos[LEVEL_MOBILES][3];
    uint32_t pass[LEVEL_MOBILES];
    uint32_t counter;
} g_creatures;

int g_creatures_logged = -1;  // creature cards in the last log line
double g_halo_log_ms = -1e18;

// A switch of the environment read once: set, and not "0" at its start.
struct env_switch {
    const char* name;
    int value = -1;
    bool on() {
        if (value < 0) {
            const char* v = getenv(name);
            value = v && v[0] && v[0] != '0';
        }
        return value != 0;
    }
};
env_switch g_old_doors{"QZVIEW_OLD_DOORS"};
// Set at all (any value, also empty), read once.
struct env_set {
    const char* name;
    int value = -1;
    bool on() {
        if (value < 0) value = getenv(name) != nullptr;
        return value != 0;
    }
};
env_set g_animo_log{"QZVIEW_ANIMODBG"};
env_set g_part_test{"QZVIEW_PARTTEST"};
env_switch g_crit_log{"QZVIEW_CRIT_LOG"};
double g_part_test_ms = -1e18;  // the particle test's last burst
constexpr double PART_TEST_GAP_MS = 1000;
constexpr int PART_TEST_TEXEL_X = 488, PART_TEST_TEXEL_Y = 1480;  // inside the particle cell
// Per mobile index: the creature state last logged (-1 none).
int64_t g_crit_logged[LEVEL_MOBILES];
bool g_crit_logged_init;
int g_particle_cell = -1;

int room_left(int n) { return CARDS_MAX - n; }

// 1. Item sprites, wall decals and the wall torches' flames.
int item_cards() {
    return world_sprites(&g_level, &g_level_gpu, g_lights, g_light_count, g_cards, CARDS_ITEM_ROOM);
}

// 2. The door list follows the game's door objects; each door's open
// fraction moves toward its target at three a second; then its geometry.
int door_cards(int n) {
    double now = core_clock_ms();
    float step = 0;
    if (g_door_clock.have) step = float((now - g_door_clock.ms) / 1000.0 * DOOR_SPEED);
    if (!(step > 0)) step = 0;  // the first refresh, or a clock that went back
    g_door_clock.have = true;
    g_door_clock.ms = now;
    bool quads = g_old_doors.on() || !models_ready();
    for (int i = 0; i < g_door_count && i < CORE_MAX_DOORS; i++) {
        door_rec& d = g_doors[i];
        if (d.object < 1 || d.object >= LEVEL_OBJECTS) continue;
        const obj_rec& o = g_level.objects[d.object];
        float target;
        if (o.item == DOOR_ITEM_MOVING) {
            d.item = DOOR_FIRST + (o.owner & 7);
            target = (o.owner & 8) ? 0.0f : 1.0f;
        } else {
            if (o.item >= DOOR_FIRST && o.item <= DOOR_LAST) d.item = o.item;
            target = d.item >= DOOR_OPEN_FIRST ? 1.0f : 0.0f;
        }
        if (std::isnan(d.open)) d.open = target;
        if (d.open < target) d.open = d.open + step < target ? d.open + step : target;
        else if (d.open > target) d.open = d.open - step > target ? d.open - step : target;
        Vtx* out = g_cards + n;
        n += quads ? world_door_quads(&g_level, &g_level_gpu, &d, out, room_left(n))
                   : world_door_model_quads(&g_level, &g_level_gpu, &d, &o, out, room_left(n));
    }
    return n;
}

// 4. Animated effects. Every effect object of the level is seen in every
// pass, whether its card still fits or not: one that is new (first seen,
// or its object changed) bursts once, and only one that has left the level
// is forgotten, so it bursts again when it comes back.
int effect_cards(int n) {
    uint32_t pass = ++g_effects.pass;
    world_each_object(&g_level, [&](int t, int index, const obj_rec& o) {
        if (o.item < EFFECT_FIRST || o.item > EFFECT_LAST || (o.flags & OBJ_INVISIBLE)) return true;
        int frame = o.owner ? o.owner : o.item - EFFECT_FIRST;
        float p[3];
        world_object_pos(&g_level, t % MAP_SIZE, t / MAP_SIZE, &o, p);
        if (o.item == EFFECT_SPARKS) p[1] -= 0.25f;
        g_effects.seen[index] = pass;
        if (int(g_effects.value[index] >> 8) != o.item) {
            if (g_card_effects.part_burst) g_card_effects.part_burst(&o, p);
            if (g_fx_set.fx_decals && o.item >= EFFECT_BLAST_FIRST && o.item <= EFFECT_BLAST_LAST &&
                g_card_effects.fx_decal)
                g_card_effects.fx_decal(p[0], p[2], 1, SCORCH_SIZE, nullptr, 0);
            if (g_fx_set.fx_water && o.item >= EFFECT_SPLASH_FIRST && o.item <= EFFECT_SPLASH_LAST)
                render_water_ripple(p[0], p[2], RIPPLE_SIZE);
            if (g_animo_log.on())
                core_log("effect 0x%03x frame %d (object %d) at %llu: %d particles\n", o.item, frame, index,
                         (unsigned long long)core_clock_ms(),
                         g_card_effects.cpu_particles_held ? g_card_effects.cpu_particles_held() : 0);
        }
        g_effects.value[index] = uint32_t(o.item) << 8 | uint32_t(frame);
        if (room_left(n) >= CARD_VERTS) {
            uint8_t lit = 0;
            for (int id : LIT_EFFECTS) lit |= o.item == id;
            n += world_animo_card(&g_level_gpu, frame, p, g_cards + n, lit);
        }
        return true;
    });
    for (int i = 0; i < LEVEL_OBJECTS; i++)
        if (g_effects.seen[i] != pass) g_effects.value[i] = 0;
    return n;
}

// 7. A small pulsing halo card over each lantern (343) and candle (173).
int halo_cards(int n) {
    float t = core_steady() ? 0.0f : float(std::fmod(core_clock_ms(), 100000.0) / 1000.0);
    world_each_object(&g_level, [&](int tile, int index, const obj_rec& o) {
        if (room_left(n) < CARD_VERTS) return false;
        if ((o.item != HALO_LANTERN && o.item != HALO_CANDLE) || (o.flags & OBJ_INVISIBLE)) return true;
        float p[3];
        world_object_pos(&g_level, tile % MAP_SIZE, tile / MAP_SIZE, &o, p);
        float centre = p[1] + (o.item == HALO_LANTERN ? 0.69f : 0.14f);
        float pulse = 0.85f + 0.15f * std::sin(float(index) + 1.3f * t);
        static const float CORNER[6][2] = {{-0.16f, 0},    {0.16f, 0},     {0.16f, 0.32f},
                                           {-0.16f, 0},    {0.16f, 0.32f}, {-0.16f, 0.32f}};
        static const float UV[6][2] = {{0, 31.999f}, {31.999f, 31.999f}, {31.999f, 0},
                                       {0, 31.999f}, {31.999f, 0},       {0, 0}};
        for (int k = 0; k < CARD_VERTS; k++) {
            Vtx& v = g_cards[n + k];
            v.pos[0] = v.prev[0] = p[0];
            v.pos[1] = v.prev[1] = centre - 0.16f;
            v.pos[2] = v.prev[2] = p[2];
            v.uv[0] = UV[k][0];
            v.uv[1] = UV[k][1];
            v.rect[0] = float(GLOW_X);
            v.rect[1] = float(GLOW_Y);
            v.rect[2] = v.rect[3] = float(SPRITE_CELL);
            v.nrm[0] = CORNER[k][0];
            v.nrm[1] = CORNER[k][1];
            v.nrm[2] = 0;
            v.col[0] = 0.95f * pulse;
            v.col[1] = 0.78f * pulse;
            v.col[2] = 0.32f * pulse;
            v.col[3] = KIND_GLOW;
        }
        n += CARD_VERTS;
        return true;
    });
    return n;
}

// QZVIEW_CRIT_LOG: a line for each change of a creature's state within 8
// tiles of the eye, measured from the creature's own position `p` (its
// record's tile and fine position), whether it has a frame to show or not.
void crit_log(int index, int tile, const mobile_rec& c, int view, int frame, const float p[3]) {
    if (!g_crit_logged_init) {
        for (int64_t& v : g_crit_logged) v = -1;
        g_crit_logged_init = true;
    }
    float dx = p[0] - g_camera.x, dz = p[2] - g_camera.z;
    if (!(dx * dx + dz * dz < 64)) return;
    int64_t packed = int64_t(frame & 255) | int64_t(view) << 8 | int64_t(c.step << 12) | int64_t(c.state) << 16;
    if (packed == g_crit_logged[index]) return;
    g_crit_logged[index] = packed;
    core_log("crit %d item %03x t %d seq %02x fr %d view %d -> f %d at %.2f,%.2f z %d (home %d,%d) ms %llu cam %.2f,%.2f,%.2f "
             "yaw %.0f\n",
             index, c.item, tile, c.state, c.step, view, frame, p[0], p[2], c.height, c.tile_x, c.tile_z,
             (unsigned long long)core_clock_ms(), g_camera.x, g_camera.y, g_camera.z, g_camera.yaw * 57.2958);
}

// QZVIEW_PARTTEST: a spark burst (flying toward -z) in front of the eye at
// most once a second, logged with the particle cell's texel.
void part_test() {
    double now = core_clock_ms();
    if (now - g_part_test_ms < PART_TEST_GAP_MS && now >= g_part_test_ms) return;
    g_part_test_ms = now;
    obj_rec spark{};
    spark.item = EFFECT_SPARKS;
    spark.x = 3;
    spark.y = 7;
    float sy = std::sin(g_camera.yaw), cy = std::cos(g_camera.yaw);
    float p[3] = {g_camera.x + 1.2f * sy, g_camera.y - 0.2f, g_camera.z + 1.2f * cy};
    if (g_card_effects.part_burst) g_card_effects.part_burst(&spark, p);
    uint8_t texel[4] = {0, 0, 0, 0};
    if (g_level_gpu.atlas)
        memcpy(texel, g_level_gpu.atlas + (size_t(PART_TEST_TEXEL_Y) * ATLAS_W + PART_TEST_TEXEL_X) * 4, 4);
    core_log("parttest: burst at %.2f %.2f %.2f (eye %.2f %.2f %.2f yaw %.2f): %d particles; dot texel %d %d %d %d\n",
             p[0], p[1], p[2], g_camera.x, g_camera.y, g_camera.z, g_camera.yaw,
             g_card_effects.cpu_particles_held ? g_card_effects.cpu_particles_held() : 0, texel[0], texel[1], texel[2],
             texel[3]);
}

// 8. The creatures of the host's block: walked there (the level record
// keeps no animation state), each a card with its last frame's position as
// the previous one unless it moved a tile or more.
int creature_cards(int n) {
    uint32_t pass = ++g_creatures.counter;
    const uint8_t* b = (const uint8_t*)g_level_block;
    int32_t yaw32 = creature_yaw32(g_camera.yaw);
    float sy = std::sin(g_camera.yaw), cy = std::cos(g_camera.yaw);
    for (int t = 0; t < MAP_TILES; t++) {
        int index = u16(b + LV_BLOCK_TILE_BYTES * t + 2) >> 6;
        for (int steps = 0; index != 0 && steps < LEVEL_OBJECTS; steps++) {
            const uint8_t* r = index < LEVEL_MOBILES
                                   ? b + LV_BLOCK_OBJECTS + LV_BLOCK_MOBILE_BYTES * index
                                   : b + LV_BLOCK_STATICS + LV_BLOCK_STATIC_BYTES * (index - LEVEL_MOBILES);
            int next = u16(r + 4) >> 6;
            mobile_rec c;
            if (index >= 2 && mobile_from_block(b, index, &c) && mobile_is_creature(c)) {
                if (n > CREATURE_ROOM_LAST) return n;
                int kind = c.item - CREATURE_FIRST;
                int view = creature_view(c.heading, yaw32);
                int frame = creature_frame(kind, c.state, c.step, view);
                float p[3];
                creature_pos(c, p);
                if (g_crit_log.on()) crit_log(index, t, c, view, frame, p);
                if (frame >= 0) {
                    const float* prev = p;
                    const float* last = g_creatures.pos[index];
                    if (g_creatures.pass[index] != 0 && g_creatures.pass[index] + 1 == pass &&
                        std::fabs(last[0] - p[0]) < 1 && std::fabs(last[2] - p[2]) < 1)
                        prev = last;
                    n += world_creature_card_mv(&g_level_gpu, kind, frame, p, prev, g_cards + n);
                    for (int k = 0; k < 3; k++) g_creatures.pos[index][k] = p[k];
                    g_creatures.pass[index] = pass;
                    float dx = p[0] - g_camera.x, dz = p[2] - g_camera.z;
                    if (dx * dx + dz * dz < 16 && dx * sy + dz * cy > 0.5f) g_crit_in_view++;
                }
            }
            index = next;
        }
    }
    return n;
}

}  // namespace

int cards_particle_cell() {
    // The renderer reads and clamps QZVIEW_PARTCELL; its rectangle names the cell.
    if (g_particle_cell < 0) {
        float r[4];
        render_particle_cell_rect(r);
        g_particle_cell = int(r[0]) / SPRITE_CELL + (int(r[1]) - ITEM_Y) / SPRITE_CELL * (ATLAS_W / SPRITE_CELL);
    }
    return g_particle_cell;
}

int cards_frame() {
    g_crit_in_view = 0;
    if (g_level_number == 0 || !g_level_block) return 0;
    int n = item_cards();
    // The door models and the model objects share one frame's budget of work.
    models_frame_begin();
    n = door_cards(n);
    n += world_model_quads(&g_level, &g_level_gpu, g_cards + n, room_left(n));
    models_frame_end();
    n = effect_cards(n);

    if (g_part_test.on()) part_test();
    int before_particles = n;
    if (g_card_effects.cpu_particle_cards && room_left(n) > 5)
        n += g_card_effects.cpu_particle_cards(g_cards + n, room_left(n), cards_particle_cell());
    n = halo_cards(n);
    if (g_part_test.on() && n > before_particles) {
        double now = core_clock_ms();
        if (now - g_halo_log_ms >= 500) {
            g_halo_log_ms = now;
            core_log("%d particle/halo cards\n", (n - before_particles) / CARD_VERTS);
        }
    }

    int before_creatures = n;
    n = creature_cards(n);
    render_set_sprites(g_cards, n);
    int creatures = (n - before_creatures) / CARD_VERTS;
    if (creatures != g_creatures_logged) {
        g_creatures_logged = creatures;
        core_log("%d object cards, %d creatures\n", before_creatures / CARD_VERTS, creatures);
    }
    g_crit_frames = g_crit_in_view > 0 ? g_crit_frames + 1 : 0;
    return n;
}

void cards_reset() {
    g_door_clock = {};
    g_effects = {};
    g_creatures = {};
    g_creatures_logged = -1;
    g_crit_logged_init = false;
    g_part_test_ms = -1e18;
    g_crit_in_view = g_crit_frames = 0;
}
