// The effects on small levels staged in the core, with the recording
// stand-in of the renderer, the test's clock and a scripted random source:
// the host's sound events (gating, blood colours by creature, the splash),
// the bursts of effect objects on the GPU and in the CPU list (counts, the
// full list, directions), the CPU particles' motion and cards, and the flame,
// campfire-smoke and water-mist emitters over fixed steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cards_frame.h"
#include "effects.h"
#include "objects_fixture.h"
#include "settings.h"

namespace {

// The hooks as the library starts with them (constant-initialised, so
// they are in place before this copy is made).
const card_effect_hooks k_initial_hooks = g_card_effects;

// The random source: a repeated script of values in [0, 1].
struct scripted_rand {
    // Each entry is a fraction of RAND_MAX already scaled, so scripted() can return it as if
    // std::rand had produced it.
    std::vector<int> values;
    size_t at = 0;
} g_rand;
// An empty script yields 0; otherwise `at` keeps counting and the modulo wraps it, so a script of
// four values repeats every four draws for as long as the code under test keeps drawing.
int scripted() { return g_rand.values.empty() ? 0 : g_rand.values[g_rand.at++ % g_rand.values.size()]; }
void rand_script(std::initializer_list<double> rs) {
    g_rand.values.clear();
    // The truncation to int is why a value rebuilt from r only matches to R_TOL: 0.5 becomes
    // int(0.5 x RAND_MAX), which sits just below RAND_MAX / 2 when RAND_MAX is odd.
    for (double r : rs) g_rand.values.push_back(int(r * RAND_MAX));
    g_rand.at = 0;
}

// The colour every splash drop is expected to carry, checked per channel in
// SplashDropsStartOnTheFloor.
const float DROP[3] = {0.45f, 0.55f, 0.65f};
// Values made from a scripted r differ by the random source's resolution
// (RAND_MAX is 32767 on Windows).
constexpr float R_TOL = 1e-3f;

// A started core with a staged level 1: tiles 2..20 x 2..20 open (floor
// step 0) around the eye at (10.5, 0.5, 10.5) looking north; the host's
// block holds no creature until one is put.
class Effects : public objtest::Started {
protected:
    // The base fixture is set up first and the core is initialised before any global is touched,
    // so the globals below overwrite whatever the core's start left in them.
    void SetUp() override {
        Started::SetUp();
        // Returns 1 on success; ASSERT stops SetUp on failure, so no test body runs against an
        // unstarted core.
        ASSERT_EQ(qzv_init(nullptr, 200, 100), 1);
        // Tests may overwrite the hooks; restoring the copy taken before any test ran gives each
        // test the hooks the library starts with.
        g_card_effects = k_initial_hooks;
        memset(&g_level, 0, sizeof g_level);
        g_level.level = 1;
        memset(&g_level_gpu, 0, sizeof g_level_gpu);
        // Tiles are indexed x + 64 x z. Only 2..20 are opened, so tile 21 and the border keep the
        // zeroed type, which the wall case in CpuParticlesMoveAndDie relies on.
        for (int z = 2; z <= 20; z++)
            for (int x = 2; x <= 20; x++) g_level.tiles[x + 64 * z].type = TILE_OPEN;
        // All-zero bytes leave every mobile record's item at 0, so no creature is found until
        // creature() writes one.
        block.assign(LV_BLOCK_SIZE, 0);
        g_level_block = block.data();
        g_level_number = 1;
        g_light_count = 0;
        g_camera = render_view{10.5f, 0.5f, 10.5f, 0, 0, 1.15f, 0};
        g_fx_set = fx_switches{};
        g_glow_set = glow_settings{};
        g_fx_volume = fx_volume_hooks{};
        // From here on every random draw in the core comes from the script, 0.5 by default until a
        // test sets its own.
        core_rand = scripted;
        rand_script({0.5});
        // The CPU list and the emitters' accumulators are cleared so counts from one test do not
        // carry into the next.
        cpu_particles_clear();
        fx_emitters_reset();
        g_rec.particles.clear();
        g_rec.decals.clear();
    }
    void TearDown() override {
        // The real random source is put back for whatever runs after this fixture.
        core_rand = std::rand;
        g_fx_set = fx_switches{};
        g_glow_set = glow_settings{};
        g_fx_volume = fx_volume_hooks{};
        cpu_particles_clear();
        g_level_number = 0;
        // `block` is destroyed with the fixture, so the core must not keep a pointer into it past
        // TearDown.
        g_level_block = nullptr;
        g_light_count = 0;
        Started::TearDown();
    }
    // A creature (mobile record `index`) of item `item` at tile (x, z) with
    // fine position (fx, fy): it stands at tile + (fine + 0.5) / 8.
    void creature(int index, int item, int x, int z, int fx = 3, int fy = 3) {
        // Mobile records follow LV_BLOCK_OBJECTS at a fixed stride, so `index` selects the record;
        // index 2 starts at LV_BLOCK_OBJECTS + 2 x LV_BLOCK_MOBILE_BYTES.
        uint8_t* r = block.data() + LV_BLOCK_OBJECTS + LV_BLOCK_MOBILE_BYTES * index;
        // fx goes to bits 13..15 and fy to 10..12 of the second word; x goes to bits 10 and up and
        // z to 4 and up of the position word. Example: x 5, z 5 gives 5120 + 80 = 5200.
        uint16_t w1 = uint16_t(fx << 13 | fy << 10), at = uint16_t(x << 10 | z << 4);
        // Each 16-bit field is written low byte first: item at bytes 0-1, the fine word at 2-3,
        // the tile word at 22-23.
        r[0] = uint8_t(item);
        r[1] = uint8_t(item >> 8);
        r[2] = uint8_t(w1);
        r[3] = uint8_t(w1 >> 8);
        r[22] = uint8_t(at);
        r[23] = uint8_t(at >> 8);
    }
    // An effect object for part_burst: only the item and the fine x, y are set, and the sparks
    // read the fine position to pick their wall.
    static obj_rec effect(int item, int fx = 3, int fy = 3) {
        obj_rec o{};
        o.item = uint16_t(item);
        o.x = uint8_t(fx);
        o.y = uint8_t(fy);
        return o;
    }
    // One flame light in the list handed to the renderer.
    void flame(float x, float y, float z, float size, int kind = LIGHT_FLAME, float kelvin = 1800) {
        light_rec& l = g_lights[g_light_count++];
        l = light_rec{};
        l.x = x;
        l.y = y;
        l.z = z;
        l.kind = kind;
        l.flame_size = size;
        l.flame_temp = kelvin;
    }
    static int count_kind(int kind) {
        int n = 0;
        // The recorded kind is a float; it is compared as an int, so kind 4 counts mist and kind 5
        // counts smoke.
        for (const particle_rec& p : g_rec.particles) n += int(p.kind) == kind;
        return n;
    }
    // The CPU list's cards at the clock's `now` (moving the list first).
    std::vector<Vtx> cards(int room = CARDS_MAX) {
        // At least one element is allocated so data() points to storage even when room is 0 or
        // negative; the vector is then cut to the count the call reports.
        std::vector<Vtx> out(size_t(room > 0 ? room : 1));
        int n = cpu_particle_cards(out.data(), room, cards_particle_cell());
        out.resize(size_t(n));
        return out;
    }
    std::vector<uint8_t> block;
};

TEST_F(Effects, TheCardsCallTheEffectsModule) {
    // The hook table taken before any test ran must already point at the effects module's own
    // functions.
    EXPECT_EQ(k_initial_hooks.part_burst, &part_burst);
    EXPECT_EQ(k_initial_hooks.fx_decal, &fx_decal);
    EXPECT_EQ(k_initial_hooks.cpu_particle_cards, &cpu_particle_cards);
    EXPECT_EQ(k_initial_hooks.cpu_particles_held, &cpu_particles_held);
}

// What one sound event leaves: stains and splash drops.
TEST_F(Effects, SoundEventGating) {
    // One sound event's inputs and what it must leave: `stains` decals and `drops` GPU particles.
    struct event_case {
        const char* what;
        uint8_t heard;
        float x, z;
        int sound;
        bool level, started, decals, particles;
        int stains, drops;
    };
    const float nan = std::nanf("");
    // Only sound 4 makes a stain and only sound 0 makes the 24 drops; the case with decals off
    // still has particles on, so each switch is shown to gate its own output.
    const event_case cases[] = {
        {"a hit heard", 1, 5.5f, 5.5f, 4, true, true, true, false, 1, 0},
        {"heard must be exactly 1", 2, 5.5f, 5.5f, 4, true, true, true, true, 0, 0},
        {"not heard", 0, 5.5f, 5.5f, 0, true, true, true, true, 0, 0},
        {"x below 0", 1, -1, 5, 4, true, true, true, true, 0, 0},
        {"x not a number", 1, nan, 5, 4, true, true, true, true, 0, 0},
        {"z not a number", 1, 5, nan, 0, true, true, true, true, 0, 0},
        {"no level", 1, 5.5f, 5.5f, 4, false, true, true, true, 0, 0},
        {"renderer not running", 1, 5.5f, 5.5f, 4, true, false, true, true, 0, 0},
        {"decals off", 1, 5.5f, 5.5f, 4, true, true, false, true, 0, 0},
        {"a splash", 1, 5.5f, 5.5f, 0, true, true, true, true, 0, 24},
        {"a splash with particles off", 1, 5.5f, 5.5f, 0, true, true, true, false, 0, 0},
        {"another sound", 1, 5.5f, 5.5f, 7, true, true, true, true, 0, 0},
    };
    for (const event_case& c : cases) {
        SCOPED_TRACE(c.what);
        g_rec.particles.clear();
        g_rec.decals.clear();
        g_level_number = c.level ? 1 : 0;
        core_set_started(c.started);
        g_fx_set.fx_decals = c.decals;
        g_fx_set.fx_particles = c.particles;
        // With r 0.75 a hit leaves one stain; BloodStain... uses 0.25 to get a second one.
        rand_script({0.75});  // one stain only
        qzv_fx_event(c.heard, c.x, 0, c.z, c.sound);
        EXPECT_EQ(int(g_rec.decals.size()), c.stains);
        EXPECT_EQ(int(g_rec.particles.size()), c.drops);
    }
    // The loop leaves the core stopped and the level cleared after its last negative cases, so
    // both are put back for TearDown.
    core_set_started(true);
    g_level_number = 1;
}

TEST_F(Effects, BloodStainTakesTheNearestCreaturesColour) {
    // The three colours a stain may take; RED is also the colour when no creature is near.
    const float RED[3] = {0.55f, 0.03f, 0.02f}, GREEN[3] = {0.16f, 0.42f, 0.05f}, DUST[3] = {0.16f, 0.15f, 0.14f};
    struct blood_case {
        const char* what;
        int item;           // 0: no creature
        int tile_x;         // the creature's tile (z 5), fine position 3, 3: it stands at tile + 0.4375
        const float* rgb;
        int tag;
    };
    // A creature at tile 7 stands at 7.4375, two tiles from the event at 5.4375, so it falls back
    // to red; item 0x105 keeps 0x05 in its low bits but is still not taken as a creature.
    const blood_case cases[] = {
        {"green blood", 0x45, 5, GREEN, 0x45},
        {"dust", 0x4A, 5, DUST, 0x4A},
        {"red blood", 0x50, 5, RED, 0x50},
        {"no creature", 0, 5, RED, 0},
        {"a green one 1.5 tiles away or more is not near", 0x45, 7, RED, 0},
        {"not a creature (id bits)", 0x105, 5, RED, 0},
    };
    g_fx_set.fx_decals = 1;
    for (const blood_case& c : cases) {
        SCOPED_TRACE(c.what);
        block.assign(LV_BLOCK_SIZE, 0);
        if (c.item) creature(2, c.item, c.tile_x, 5);
        g_rec.decals.clear();
        rand_script({0.25});  // a second stain
        // The event is placed exactly on a creature at tile 5 with fine position 3: 5 + 3.5 / 8 =
        // 5.4375.
        qzv_fx_event(1, 5.4375f, 0, 5.4375f, 4);
        ASSERT_EQ(g_rec.decals.size(), 2u);
        for (const render_recorder::decal_call& d : g_rec.decals) {
            ASSERT_TRUE(d.has_rgb);
            for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(d.rgb[k], c.rgb[k]);
            EXPECT_EQ(d.kind, 0);
        }
        // The first stain: size r x 0.12 + 0.16 at the point; the second:
        // offset (r - 0.5) x 0.4, size r x 0.06 + 0.08.
        EXPECT_NEAR(g_rec.decals[0].size, 0.25f * 0.12f + 0.16f, R_TOL);
        // With r 0.25 the second stain is offset by (0.25 - 0.5) x 0.4 = -0.1 in x.
        EXPECT_NEAR(g_rec.decals[1].x, 5.4375f - 0.1f, R_TOL);
        // 0.25 x 0.06 + 0.08 = 0.095, against 0.19 for the first stain.
        EXPECT_NEAR(g_rec.decals[1].size, 0.25f * 0.06f + 0.08f, R_TOL);
    }
    // The nearest of two creatures gives the colour.
    block.assign(LV_BLOCK_SIZE, 0);
    // The 0x45 one stands at x 6.4375, about one tile from (5.4, 5.4); the 0x4A one at 5.4375 is
    // under 0.06 away. The farther one sits in the earlier record, so the result comes from
    // distance, not from record order.
    creature(3, 0x45, 6, 5);
    creature(9, 0x4A, 5, 5);
    EXPECT_EQ(fx_nearest_creature(5.4f, 5.4f), 0x4A);
    g_level_block = nullptr;
    // Without a block the lookup yields -1 rather than reading through a null pointer.
    EXPECT_EQ(fx_nearest_creature(5.4f, 5.4f), -1) << "no block kept";
}

TEST_F(Effects, SplashDropsStartOnTheFloor) {
    // Raising the tile's height moves the floor under the splash, so the drops' start y can be
    // told apart from the event's y of 3.0.
    g_level.tiles[5 + 64 * 5].height = 2;
    g_fx_set.fx_particles = 1;
    rand_script({0.5});
    qzv_fx_event(1, 5.5f, 3.0f, 5.5f, 0);
    ASSERT_EQ(g_rec.particles.size(), 24u);
    float floor = level_floor_y(&g_level, 5.5f, 5.5f);
    for (const particle_rec& p : g_rec.particles) {
        EXPECT_FLOAT_EQ(p.pos[1], floor + 0.02f) << "y of the event is not used";
        EXPECT_FLOAT_EQ(p.floor_y, floor);
        // The centre script value 0.5 gives the expected values exactly, so R_TOL only absorbs the
        // script's resolution.
        EXPECT_NEAR(p.life, 0.7f, R_TOL);
        EXPECT_NEAR(p.size, 0.015f, R_TOL);
        EXPECT_NEAR(p.vel[1], 2.1f, R_TOL);
        EXPECT_EQ(p.kind, 2.0f);
        EXPECT_FLOAT_EQ(p.drag, 0.3f);
        EXPECT_FLOAT_EQ(p.grav, 9.0f);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p.col[k], DROP[k]);
    }
}

// The table shows heavy giving gravity 7 at any size, light ones 9 up to size 0.08, and a light
// one of size 0.1 turning kind 3 with gravity -0.3 so it rises; kind 1 only where heavy and bounce
// are both set.
TEST_F(Effects, ParticleKindAndGravityOnTheGpu) {
    struct add_case {
        int heavy, bounce;
        float size;
        int kind;
        float grav;
    };
    const add_case cases[] = {
        {1, 1, 0.02f, 1, 7},  {1, 0, 0.02f, 2, 7},     {0, 1, 0.02f, 2, 9},
        {0, 0, 0.08f, 2, 9},  {0, 0, 0.1f, 3, -0.3f},  {1, 0, 0.1f, 3, 7},
    };
    g_fx_set.fx_particles = 1;
    const float pos[3] = {5, 0.5f, 5}, vel[3] = {1, 2, -1}, c0[3] = {1, 0, 0}, c1[3] = {0, 1, 0};
    for (const add_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heavy << c.bounce << " size " << c.size);
        g_rec.particles.clear();
        // Each factor is 0.8 + 0.4 r: the lives take 0.25 and 1.0 to give 0.9 and 1.2; the second
        // particle's velocity takes 0.0, 0.5 and 1.0 to give 0.8, 1.0 and 1.2, while the first
        // keeps `vel` unchanged.
        rand_script({0.25, 1.0, 0.0, 0.5, 1.0});  // life, life, then the second's velocity factors
        part_add(pos, vel, 2.0f, c.size, c0, c1, c.heavy, c.bounce);
        ASSERT_EQ(g_rec.particles.size(), 2u);
        const particle_rec &a = g_rec.particles[0], &b = g_rec.particles[1];
        EXPECT_EQ(a.kind, float(c.kind));
        EXPECT_FLOAT_EQ(a.grav, c.grav);
        EXPECT_FLOAT_EQ(a.drag, 0.2f);
        EXPECT_NEAR(a.life, 2.0f * 0.9f, R_TOL);
        EXPECT_NEAR(b.life, 2.0f * 1.2f, R_TOL);
        EXPECT_FLOAT_EQ(a.vel[0], 1);
        EXPECT_NEAR(b.vel[0], 1 * 0.8f, R_TOL);
        EXPECT_NEAR(b.vel[1], 2 * 1.0f, R_TOL);
        EXPECT_NEAR(b.vel[2], -1 * 1.2f, R_TOL);
        EXPECT_EQ(a.age, 0.0f);
        EXPECT_FLOAT_EQ(a.col[0], 1.0f) << "the colour at birth";
    }
    // With particles on the GPU, part_add puts nothing into the CPU list.
    EXPECT_EQ(cpu_particles_held(), 0);
}

TEST_F(Effects, BurstCountsByItem) {
    struct burst_case {
        int item;
        int count;
    };
    // Each GPU burst hands over twice the CPU count; 455, 457 and the items outside 448..459 make
    // nothing at all.
    const burst_case cases[] = {{448, 14}, {449, 8}, {450, 54}, {451, 54}, {452, 54}, {453, 22}, {454, 22},
                                {455, 0},  {456, 8}, {457, 0},  {459, 28}, {447, 0},  {460, 0}};
    const float pos[3] = {8.5f, 0.3f, 8.5f};
    for (int gpu = 0; gpu <= 1; gpu++) {
        g_fx_set.fx_particles = gpu;
        for (const burst_case& c : cases) {
            SCOPED_TRACE(testing::Message() << "item " << c.item << (gpu ? " on the GPU" : " in the CPU list"));
            cpu_particles_clear();
            g_rec.particles.clear();
            g_rec.clear_calls();
            obj_rec o = effect(c.item);
            part_burst(&o, pos);
            EXPECT_EQ(int(g_rec.particles.size()), gpu ? 2 * c.count : 0);
            EXPECT_EQ(cpu_particles_held(), gpu ? 0 : c.count);
            // The whole burst, however large, must reach the renderer in a single spawn call or
            // none.
            EXPECT_LE(g_rec.count("render_particles_spawn"), 1) << "one hand-over a burst";
        }
    }
}

TEST_F(Effects, AFullCpuListDropsTheRest) {
    const float pos[3] = {8.5f, 0.3f, 8.5f}, vel[3] = {0, 0, 0}, c[3] = {1, 1, 1};
    // 2040 held plus the blast's 54 overruns the list; per the message on the next check only 8
    // fit, so the rest of the burst is dropped rather than replacing older particles.
    for (int i = 0; i < 2040; i++) part_add(pos, vel, 10, 0.02f, c, c, 0, 0);
    obj_rec blast = effect(450);
    part_burst(&blast, pos);
    EXPECT_EQ(cpu_particles_held(), FX_CPU_PARTICLES) << "8 of the burst's 54";
    // A second burst into the full list adds nothing, and none of it spills over to the GPU.
    part_burst(&blast, pos);
    EXPECT_EQ(cpu_particles_held(), FX_CPU_PARTICLES);
    EXPECT_TRUE(g_rec.particles.empty());
}

TEST_F(Effects, BloodBurstColours) {
    const float RED[3] = {0.55f, 0.03f, 0.02f}, GREEN[3] = {0.16f, 0.42f, 0.05f};
    creature(2, 0x45, 8, 8);
    const float pos[3] = {8.5f, 0.3f, 8.5f};
    obj_rec blood = effect(448);
    // On the GPU: the nearest creature's blood.
    g_fx_set.fx_particles = 1;
    part_burst(&blood, pos);
    ASSERT_FALSE(g_rec.particles.empty());
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(g_rec.particles[0].col[k], GREEN[k]);
    // In the CPU list: red to dark red, whatever creature is near.
    g_fx_set.fx_particles = 0;
    part_burst(&blood, pos);
    // The clock moves first; the first cards() call only starts the list's clock, so the second is
    // the first to advance it.
    clock_now() += 1;
    cards();  // the list's clock starts
    std::vector<Vtx> v = cards();
    ASSERT_FALSE(v.empty());
    for (int k = 0; k < 3; k++) EXPECT_NEAR(v[0].col[k], RED[k], 0.01f) << "young: the colour at birth";
}

TEST_F(Effects, SparksFlyAwayFromTheirWall) {
    struct wall_case {
        int fx, fy;
        int sx, sz;  // sign of every spark's x and z velocity (0: either)
    };
    // Fine x 0 or 7 puts the spark on a west or east edge and y 0 or 7 on a north or south one;
    // {0, 7} shows the x edge deciding when both are at an edge.
    const wall_case cases[] = {{0, 3, 1, 0}, {7, 3, -1, 0}, {3, 0, 0, 1}, {3, 7, 0, -1}, {0, 7, 1, 0}};
    g_fx_set.fx_particles = 1;
    const float pos[3] = {8.5f, 0.3f, 8.5f};
    for (const wall_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fine " << c.fx << "," << c.fy);
        g_rec.particles.clear();
        // Seven values cycle through all 56 draws so the directions vary across the burst.
        rand_script({0.1, 0.9, 0.35, 0.6, 0.05, 0.75, 0.5});
        obj_rec o = effect(459, c.fx, c.fy);
        part_burst(&o, pos);
        // 28 sparks from item 459, doubled on the GPU.
        ASSERT_EQ(g_rec.particles.size(), 56u);
        for (const particle_rec& p : g_rec.particles) {
            if (c.sx) {
                EXPECT_GT(p.vel[0] * float(c.sx), 0);
            }
            if (c.sz) {
                EXPECT_GT(p.vel[2] * float(c.sz), 0);
            }
            EXPECT_GT(p.vel[1], 0);
        }
    }
}

// The CPU list over the test's clock: gravity, walls, the floor, the end
// of life, and the cards.
TEST_F(Effects, CpuParticlesMoveAndDie) {
    const float white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
    // Each scene starts from an empty list holding one particle that fades from white to black,
    // and the first cards() call sets the list's clock to now.
    auto one = [&](const float pos[3], const float vel[3], float life, float size, int heavy, int bounce) {
        cpu_particles_clear();
        part_add(pos, vel, life, size, white, black, heavy, bounce);
        cards();  // the list's clock starts at now
    };
    // Every frame advances the clock and moves the list through cards(); only the last frame's
    // vertices are returned.
    auto step = [&](int frames, double ms) {
        std::vector<Vtx> v;
        for (int i = 0; i < frames; i++) {
            clock_now() += ms;
            v = cards();
        }
        return v;
    };
    {
        SCOPED_TRACE("a large particle rises and grows to 2.5 times its size, then fades");
        const float pos[3] = {8.5f, 0.5f, 8.5f}, vel[3] = {0, 0, 0};
        one(pos, vel, 1.0f, 0.1f, 0, 0);
        // 19 x 50 ms = 0.95 s of a 1 s life.
        std::vector<Vtx> v = step(19, 50);  // 0.95 s
        ASSERT_EQ(v.size(), 6u);
        // nrm[1] of vertex 2 carries the card's full height; half of it is the size, 0.1 x (1 +
        // 1.5 x 0.95) = 0.2425.
        float h = v[2].nrm[1] / 2;
        EXPECT_NEAR(h, 0.1f * (1 + 1.5f * 0.95f), 1e-4);
        EXPECT_GT(v[0].pos[1] + h, 0.5f) << "it rose";
        // The colour at age 0.95 is 0.05 of the way from white to black, scaled by the fade over
        // the last 0.3 s: 0.05 / 0.3 x 0.05, about 0.0083.
        EXPECT_NEAR(v[0].col[0], (1 - 0.95f) / 0.3f * (1 - 0.95f), 1e-3) << "faded and darkened";
        EXPECT_EQ(v[0].col[3], KIND_SPRITE);
        // Two more frames bring the age to 1.05 s, past its life of 1.0.
        step(2, 50);
        EXPECT_EQ(cpu_particles_held(), 0) << "gone at the end of its life";
    }
    {
        SCOPED_TRACE("a long gap moves it 0.05 s only");
        const float pos[3] = {8.5f, 1.0f, 8.5f}, vel[3] = {2, 0, 0};
        one(pos, vel, 5.0f, 0.1f, 0, 0);
        // A 3 s gap is cut to one 0.05 s step: 8.5 + 2 x 0.05 = 8.6.
        std::vector<Vtx> v = step(1, 3000);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_NEAR(v[0].pos[0], 8.6f, 1e-4);
    }
    {
        SCOPED_TRACE("a wall sends it back");
        // One step at speed 4 would carry it to 21.1, inside unopened tile 21, so the step is
        // refused and the x velocity flips to -1.2.
        const float pos[3] = {20.9f, 1.0f, 8.5f}, vel[3] = {4, 0, 0};  // tile 21 is solid
        one(pos, vel, 5.0f, 0.1f, 0, 0);
        std::vector<Vtx> v = step(1, 50);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_FLOAT_EQ(v[0].pos[0], 20.9f) << "x stays";
        v = step(1, 50);
        // The next step moves it back by 1.2 x 0.05 = 0.06, to 20.84.
        EXPECT_NEAR(v[0].pos[0], 20.9f - 4 * 0.3f * 0.05f, 1e-4) << "and turns back at 0.3 of its speed";
    }
    {
        SCOPED_TRACE("without bounce it dies on the floor");
        // Heavy, 0.05 above the floor and falling at 2: it reaches the floor within the two steps
        // and is removed.
        const float pos[3] = {8.5f, 0.05f, 8.5f}, vel[3] = {0, -2, 0};
        one(pos, vel, 5.0f, 0.02f, 1, 0);
        step(2, 50);
        EXPECT_EQ(cpu_particles_held(), 0);
    }
    {
        SCOPED_TRACE("a bouncing one stays above the floor, heavy cards glow and keep their size");
        const float pos[3] = {8.5f, 0.05f, 8.5f}, vel[3] = {1, -2, 0};
        one(pos, vel, 5.0f, 0.02f, 1, 1);
        // Ten 50 ms steps is 0.5 s, which at speed 1 unslowed would reach x 9.0.
        std::vector<Vtx> v = step(10, 50);
        ASSERT_EQ(cpu_particles_held(), 1);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_GE(v[0].pos[1] + 0.02f, 0.02f - 1e-5);
        EXPECT_LT(v[0].pos[0], 8.5f + 10 * 0.05f) << "slowed by the bounces";
        EXPECT_EQ(v[0].col[3], KIND_GLOW);
        // Heavy cards keep twice their size as height, unlike the growth in the first scene.
        EXPECT_FLOAT_EQ(v[2].nrm[1], 2 * 0.02f);
    }
}

TEST_F(Effects, CpuCardsKeepToTheirRoomAndCell) {
    const float pos[3] = {8.5f, 0.5f, 8.5f}, vel[3] = {0, 0, 0}, c[3] = {1, 1, 1};
    // Three particles: each card takes six vertices, so 18 vertices would hold them all.
    for (int i = 0; i < 3; i++) part_add(pos, vel, 5, 0.02f, c, c, 0, 0);
    // 17 leaves room for two full cards; a card that does not fit whole is left out.
    EXPECT_EQ(cards(17).size(), 12u) << "two cards fit in 17 vertices";
    EXPECT_EQ(cards(5).size(), 0u);
    std::vector<Vtx> out(18);
    struct cell_case {
        int cell;
        float x, y;
    };
    // Cells are 32 px in a 32-cell row starting at y 1024: 463 = 14 x 32 + 15 gives column 15, row
    // 14. 600 is held to 511 and -4 to 0.
    const cell_case cells[] = {{463, 15 * 32, 1024 + 14 * 32}, {0, 0, 1024}, {600, 31 * 32, 1024 + 15 * 32},
                               {-4, 0, 1024}};
    for (const cell_case& k : cells) {
        ASSERT_EQ(cpu_particle_cards(out.data(), 18, k.cell), 18);
        EXPECT_EQ(out[0].rect[0], k.x) << k.cell;
        EXPECT_EQ(out[0].rect[1], k.y) << k.cell;
        EXPECT_EQ(out[0].rect[2], 32.0f);
    }
    // With the variable unset the default cell is 463.
    EXPECT_EQ(cards_particle_cell(), 463) << "QZVIEW_PARTCELL unset";
}

// The flame emitters over fixed steps: a flame of size s makes 45 s + 3
// particles a second.
TEST_F(Effects, FlameParticleRates) {
    struct flame_case {
        const char* what;
        float x, size;
        int kind;
        float kelvin;
        int particles;
    };
    // 160 steps of 1/16 s make 10 s: 45/64 + 3 = 3.703 a second gives 37; 45 x 0.5 + 3 = 25.5
    // gives 255. Size 0.01 falls below the smallest size that emits.
    const flame_case cases[] = {
        {"size 1/64: 3.703 a second", 12.5f, 1.0f / 64, LIGHT_FLAME, 1800, 37},
        {"size 0.5: 25.5 a second", 12.5f, 0.5f, LIGHT_FLAME, 1800, 255},
        {"too small", 12.5f, 0.01f, LIGHT_FLAME, 1800, 0},
        {"not a flame", 12.5f, 0.5f, LIGHT_GLOW, 1800, 0},
        {"no temperature", 12.5f, 0.5f, LIGHT_FLAME, 0, 0},
        {"more than 14 tiles away", 25.0f, 0.5f, LIGHT_FLAME, 1800, 0},
    };
    // Smoke and mist are off so every counted particle is a flame particle of kind 1.
    g_glow_set.fx_campfire_smoke = 0;
    g_glow_set.fx_water_mist = 0;
    for (const flame_case& c : cases) {
        SCOPED_TRACE(c.what);
        g_light_count = 0;
        flame(c.x, 0.5f, 10.5f, c.size, c.kind, c.kelvin);
        fx_emitters_reset();
        g_rec.particles.clear();
        rand_script({0.05, 0.3, 0.6, 0.9});
        for (int i = 0; i < 160; i++) fx_emit_particles(0.0625f);
        EXPECT_EQ(int(g_rec.particles.size()), c.particles);
        for (const particle_rec& p : g_rec.particles) {
            EXPECT_EQ(p.kind, 1.0f);
            // Each flame particle starts within 0.3 x size of the light in x.
            EXPECT_NEAR(p.pos[0], c.x, c.size * 0.3f + 1e-5);
        }
    }
}

TEST_F(Effects, AFloodOfFlamesIsBounded) {
    // A huge size and a NaN size, with a step of 1e6 s: each call must still stop at FX_EMIT_MAX,
    // and the second frame shows the cap holds per call.
    flame(12.5f, 0.5f, 10.5f, 1e9f);
    flame(12.5f, 0.5f, 11.5f, std::nanf(""));
    for (int frame = 0; frame < 2; frame++) {
        g_rec.particles.clear();
        fx_emit_particles(1e6f);
        EXPECT_EQ(int(g_rec.particles.size()), FX_EMIT_MAX) << "frame " << frame;
    }
    // Particles whose place is not a number are not made.
    const float bad[3] = {std::nanf(""), 0, 0}, ok[3] = {1, 1, 1};
    part_add(bad, ok, 1, 0.02f, ok, ok, 0, 0);
    // An infinite life is refused like a NaN place, so neither reaches the CPU list.
    part_add(ok, ok, std::numeric_limits<float>::infinity(), 0.02f, ok, ok, 0, 0);
    EXPECT_EQ(cpu_particles_held(), 0);
}

TEST_F(Effects, CampfireSmokeStopsWhereTheVolumeCoversIt) {
    g_glow_set.fx_water_mist = 0;
    flame(12.5f, 0.5f, 10.5f, 0.5f);
    auto smoke_in = [&](float seconds) {
        g_rec.particles.clear();
        fx_emitters_reset();
        for (int i = 0; i < int(seconds * 16); i++) fx_emit_particles(0.0625f);
        return count_kind(5);
    };
    // A flame of 0.5 gives 5 smoke particles a second, 50 over 160 steps.
    EXPECT_EQ(smoke_in(10), 50) << "5 a second";
    // The volume reports cover for any query asking about smoke, so the emitter makes none.
    g_fx_volume.covers = [](float, float, uint8_t smoke) -> uint8_t { return smoke; };
    EXPECT_EQ(smoke_in(10), 0) << "the volume's smoke stands in";
    g_fx_volume.covers = nullptr;
    g_glow_set.fx_campfire_smoke = 0;
    EXPECT_EQ(smoke_in(10), 0);
    g_glow_set.fx_campfire_smoke = 1;
    g_light_count = 0;
    flame(12.5f, 0.5f, 10.5f, 0.3f);
    EXPECT_EQ(smoke_in(10), 0) << "a flame below 0.4 makes no smoke";
}

TEST_F(Effects, WaterMistOverTheWaterNearTheEye) {
    // The eye is at (10.5, 10.5); the fifth tile lies beyond the mist's reach while the first four
    // are within it.
    const int water[][2] = {{9, 9}, {10, 10}, {11, 12}, {17, 10}, {18, 10}};  // the last is 8 tiles away
    for (const auto& w : water) g_level_gpu.grid[w[0] + 64 * w[1]][2] = TERRAIN_WATER;
    auto mist_in = [&](int steps) {
        g_rec.particles.clear();
        fx_emitters_reset();
        rand_script({0.1, 0.7, 0.4, 0.95, 0.25});
        for (int i = 0; i < steps; i++) fx_emit_particles(0.0625f);
        return count_kind(4);
    };
    // 80 steps of 1/16 s is 5 s: 4 tiles x 0.8 x 5 = 16, with one either way for how the script
    // falls.
    EXPECT_NEAR(mist_in(80), 16, 1) << "4 tiles x 0.8 a second for 5 seconds";
    for (const particle_rec& p : g_rec.particles) {
        int tx = int(p.pos[0]), tz = int(p.pos[2]);
        EXPECT_EQ(g_level_gpu.grid[tx + 64 * tz][2], TERRAIN_WATER) << tx << "," << tz;
        EXPECT_NE(tx, 18);
    }
    // Covers only non-smoke queries west of x 10, so the tile at x 9 stops misting: 3 x 0.8 x 5 =
    // 12.
    g_fx_volume.covers = [](float x, float, uint8_t smoke) -> uint8_t { return !smoke && x < 10; };
    EXPECT_NEAR(mist_in(80), 12, 1) << "the fog covers the tile at x 9";
    g_fx_volume.covers = nullptr;
    g_glow_set.fx_water_mist = 0;
    EXPECT_EQ(mist_in(80), 0);
    g_glow_set.fx_water_mist = 1;
    // With a NaN eye no distance test can pass, so no tile is near.
    g_camera.x = std::nanf("");
    EXPECT_EQ(mist_in(80), 0) << "an eye that is not a number sees no water";
}

// The same events with the same seed and a held clock make the same
// particles and decals in two fresh processes.
TEST_F(Effects, TheSameEventsReproduceInFreshProcesses) {
    // The child runs this test again from its start: the folder of the
    // parent's runs reaches it through the environment.
    setenv("QZ_TEST_FX_RUNS", std::string(tmp.path()).c_str(), 0);
    // The third argument of setenv is 0, so a child started with the parent's value keeps writing
    // to the parent's folder.
    const std::string runs = getenv("QZ_TEST_FX_RUNS");
    std::string out[2];
    for (int run = 0; run < 2; run++) {
        // Each run writes its own file, so the two can be compared byte for byte afterwards.
        out[run] = runs + "/run" + std::to_string(run);
        const std::string path = out[run];
        IN_OWN_PROCESS({
            core_rand = std::rand;
            std::srand(1);
            g_fx_set.fx_particles = 1;
            g_fx_set.fx_decals = 1;
            creature(4, 0x45, 6, 6);
            for (const auto& w : {std::pair{9, 9}, std::pair{12, 11}})
                g_level_gpu.grid[w.first + 64 * w.second][2] = TERRAIN_WATER;
            flame(12.5f, 0.5f, 10.5f, 0.5f);
            flame(8.5f, 0.8f, 12.5f, 0.02f);
            qzv_fx_event(1, 6.5f, 0, 6.5f, 4);
            qzv_fx_event(1, 9.5f, 0, 9.5f, 0);
            obj_rec blast = effect(450), sparks = effect(459, 0, 3);
            const float at[3] = {10.5f, 0.2f, 12.5f};
            part_burst(&blast, at);
            part_burst(&sparks, at);
            for (int i = 0; i < 30; i++) fx_emit_particles(0.016f);
            FILE* f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(g_rec.particles.data(), sizeof(particle_rec), g_rec.particles.size(), f);
            for (const render_recorder::decal_call& d : g_rec.decals) {
                // Each decal is written as eight floats after all the particles, so positions,
                // sizes, angles and colours all take part in the comparison.
                const float v[8] = {d.x, d.y, d.z, d.size, d.angle, d.rgb[0], d.rgb[1], d.rgb[2]};
                fwrite(v, sizeof v, 1, f);
            }
            fclose(f);
        });
    }
    // Cleared so no later test or child finds the folder of this one.
    unsetenv("QZ_TEST_FX_RUNS");
    std::string a = qztest::read_file(out[0]), b = qztest::read_file(out[1]);
    // More than 100 particles must have been written, so equal output cannot come from two empty
    // files.
    EXPECT_GT(a.size(), 100 * sizeof(particle_rec));
    EXPECT_TRUE(a == b) << "the two runs differ";
}

}  // namespace
