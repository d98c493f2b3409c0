// The CPU half of the particles and decals that both back-ends share
// (render_fx): the spawn queue's bound and its one log line per flood, the
// ring base and death times, the live count, the simulation step, the
// effect clock (fixed step, held clock), the decal ring and its vertices,
// and the clamped cell of the CPU particle cards.
#include "render_fx.h"

#include "render_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A lone spark at the origin with zero velocity, gravity and drag; only its life, size, kind 1 and
// red channel are set.
particle_rec spark(float life) {
    particle_rec p{};
    p.life = life;
    p.size = 0.02f;
    p.kind = 1.0f;
    p.col[0] = 1.0f;
    return p;
}

// Counts hits of `needle` by searching again one character past each hit, so every occurrence in
// the captured log counts once; the tests use it to prove a warning is printed exactly once.
int lines(const std::string& log, const char* needle) {
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
    return n;
}

// The records are big (a death time per pool slot): one on the heap a test.
struct Particles : ::testing::Test {
    std::unique_ptr<fx_particles> s = std::make_unique<fx_particles>();
    // Spawn buffer that fx_particles_queue fills; it holds FX_SPAWN_MAX records, which is also how
    // many spawns a single simulation can take.
    std::vector<particle_rec> queue = std::vector<particle_rec>(FX_SPAWN_MAX);
    particle_consts pc{};
    void SetUp() override { fx_particles_reset(s.get()); }
    // Always builds at least one record so `p.data()` is a real pointer even when `n` is zero or
    // negative, while `n` itself is passed on unchanged; returns how many records the queue
    // accepted.
    int spawn(int n, float life, double now) {
        std::vector<particle_rec> p(n > 0 ? n : 1, spark(life));
        return fx_particles_queue(s.get(), queue.data(), p.data(), n, now);
    }
    // One simulation at `now`: begin fills `pc` and end closes it. The tests read pc.sim[0] as the
    // step, sim[1] as the number of spawns taken, sim[3] as the clear flag, and misc[0] as the
    // pool size.
    void simulate(double now) {
        fx_particles_begin(s.get(), now, &pc);
        fx_particles_end(s.get());
    }
};

TEST_F(Particles, AFloodFillsTheQueueAndDropsTheRestWithOneLogLine) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(spawn(9000, 1.0f, 10.0), FX_SPAWN_MAX);
    // Only a simulation empties the queue, so with no simulation between the two calls this second
    // spawn is refused whole.
    EXPECT_EQ(spawn(50, 1.0f, 10.0), 0) << "the queue stays full until the next simulation";
    simulate(10.0);
    EXPECT_EQ(pc.sim[1], (float)FX_SPAWN_MAX);
    // The base moves past the slots just handed out, so the next frame's spawns land after them in
    // the ring.
    EXPECT_EQ(s->base, FX_SPAWN_MAX) << "the next frame's spawns start after these";
    EXPECT_EQ(spawn(9000, 1.0f, 10.0), FX_SPAWN_MAX);  // the flood goes on: no second line
    simulate(10.01);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines(log, "render: particles: the spawn queue is full"), 1) << log;

    // A frame without drops ends the flood: the next one is logged again.
    testing::internal::CaptureStdout();
    // Ten spawns fit, and this frame drops nothing, so the flood is over; the flood that follows
    // logs its line again.
    EXPECT_EQ(spawn(10, 1.0f, 10.02), 10);
    simulate(10.02);
    EXPECT_EQ(spawn(9000, 1.0f, 10.03), FX_SPAWN_MAX);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines(log, "render: particles: the spawn queue is full"), 1) << log;
}

TEST_F(Particles, SpawnsTakeTheirSlotsFromTheRingBaseAndWrapAtThePoolsEnd) {
    // A zero count, and a null record pointer with a count of five, both queue nothing.
    EXPECT_EQ(spawn(0, 1.0f, 0.0), 0);
    EXPECT_EQ(fx_particles_queue(s.get(), queue.data(), nullptr, 5, 0.0), 0);
    // Move the base to 10 slots before the end.
    for (int left = FX_POOL - 10; left > 0; left -= FX_SPAWN_MAX) {
        // Lives of 0 at time 0 die at once, so each pass only moves the base, by at most
        // FX_SPAWN_MAX slots, until it sits 10 slots before the end.
        spawn(left < FX_SPAWN_MAX ? left : FX_SPAWN_MAX, 0.0f, 0.0);
        simulate(0.0);
    }
    ASSERT_EQ(s->base, FX_POOL - 10);
    // Death is the spawn time plus the life, 5 + 2 = 7. Ten spawns fill slots FX_POOL-10 to
    // FX_POOL-1 and six wrap to slots 0 to 5, so slot 6 keeps its death time of 0.
    EXPECT_EQ(spawn(16, 2.0f, 5.0), 16);
    EXPECT_EQ(s->death[FX_POOL - 10], 7.0);
    EXPECT_EQ(s->death[FX_POOL - 1], 7.0);
    EXPECT_EQ(s->death[5], 7.0) << "the 16th spawn wraps to slot 5";
    EXPECT_EQ(s->death[6], 0.0);
    simulate(5.0);
    // After the simulation the base is (FX_POOL - 10 + 16) mod FX_POOL = 6.
    EXPECT_EQ(s->base, 6);
}

TEST_F(Particles, LiveCountFollowsTheDeathTimesAndClearEmptiesIt) {
    spawn(100, 1.0f, 10.0);
    spawn(50, 3.0f, 10.0);
    // 100 sparks die at 11.0 and 50 at 13.0, so all 150 are alive at 10.5.
    EXPECT_EQ(fx_particles_live(s.get(), 10.5), 150);
    EXPECT_EQ(fx_particles_live(s.get(), 11.0), 50) << "a life that ends now is over";
    EXPECT_EQ(fx_particles_live(s.get(), 13.0), 0);
    // A clear empties the live count and the queue, and sets the flag that the next simulation
    // reads.
    fx_particles_clear(s.get());
    EXPECT_EQ(fx_particles_live(s.get(), 10.5), 0);
    EXPECT_EQ(s->queued, 0);
    EXPECT_EQ(s->clear, 1);
}

TEST_F(Particles, RecordsWithNumbersThatAreNotFiniteAreDroppedAndLoggedOnce) {
    std::vector<particle_rec> p(4, spark(1.0f));
    p[1].pos[0] = NAN;
    p[3].grav = INFINITY;
    testing::internal::CaptureStdout();
    // Records 1 and 3 are dropped in each call, so two calls queue 2 + 2 = 4, all of them finite,
    // and the log line appears only once across both calls.
    EXPECT_EQ(fx_particles_queue(s.get(), queue.data(), p.data(), 4, 0.0), 2);
    EXPECT_EQ(fx_particles_queue(s.get(), queue.data(), p.data(), 4, 0.0), 2);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines(log, "not finite"), 1) << log;
    EXPECT_EQ(s->queued, 4);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(std::isfinite(queue[i].pos[0]) && std::isfinite(queue[i].grav));
}

TEST_F(Particles, TheStepStartsAtZeroAndIsCappedAndTheClearFlagGoesToOneSimulation) {
    struct step_case {
        double now;
        float dt, clear;
    };
    // The first simulation after a reset has a step of 0 and the clear flag set. The next one
    // steps 0.016. A 2 s jump is cut to FX_MAX_STEP, and a clock that runs backwards gives 0
    // rather than a negative step.
    const step_case steps[] = {{5.0, 0.0f, 1.0f}, {5.016, 0.016f, 0.0f}, {7.0, FX_MAX_STEP, 0.0f}, {6.0, 0.0f, 0.0f}};
    for (const step_case& c : steps) {
        simulate(c.now);
        EXPECT_NEAR(pc.sim[0], c.dt, 1e-6) << c.now;
        EXPECT_EQ(pc.sim[3], c.clear) << c.now;
        EXPECT_EQ(pc.misc[0], (float)FX_POOL);
    }
    // A clear sets the flag again, for the one simulation that follows it.
    fx_particles_clear(s.get());
    simulate(8.0);
    EXPECT_EQ(pc.sim[3], 1.0f);
}

// ---- clock ---------------------------------------------------------------------------------

uint64_t g_fake_ms = 0;
// Reads `g_fake_ms`; installed below through render_clock_ms so the test can set the renderer's
// clock.
uint64_t fake_clock() { return g_fake_ms; }

TEST(EffectClock, FixedStepFromMillisecondText) {
    struct text_case {
        const char* text;
        double step;
    };
    // Milliseconds are turned into seconds (16 → 0.016). Null, empty, non-numeric, zero, negative,
    // NaN and infinite text all give 0, which means no fixed step.
    const text_case cases[] = {{"16", 0.016}, {"8.5", 0.0085}, {nullptr, 0.0}, {"", 0.0}, {"abc", 0.0},
                               {"0", 0.0},    {"-5", 0.0},      {"nan", 0.0},   {"inf", 0.0}};
    for (const text_case& c : cases) EXPECT_DOUBLE_EQ(fx_step_parse(c.text), c.step) << (c.text ? c.text : "null");
}

TEST(EffectClock, AFixedStepAdvancesPerFrameElseTheRenderersClockWhichHolds) {
    fx_clock fixed{};
    // A clock with a fixed step starts at 0 and gains one step per tick, whatever the renderer's
    // clock reads.
    fx_clock_start(&fixed, 0.016);
    fx_clock_tick(&fixed);
    fx_clock_tick(&fixed);
    EXPECT_DOUBLE_EQ(fx_clock_now(&fixed), 0.032);
    fx_clock_start(&fixed, 0.016);
    EXPECT_DOUBLE_EQ(fx_clock_now(&fixed), 0.0) << "a start begins at 0 again";

    render_clock_ms = fake_clock;
    g_fake_ms = 5000;
    fx_clock wall{};
    // With a step of 0 the clock follows render_clock_ms in seconds: 5000 ms reads as 5.0.
    fx_clock_start(&wall, 0.0);
    fx_clock_tick(&wall);
    EXPECT_DOUBLE_EQ(fx_clock_now(&wall), 5.0);
    render_hold_time(1);
    g_fake_ms = 9000;
    EXPECT_DOUBLE_EQ(fx_clock_now(&wall), 5.0) << "held";
    render_hold_time(0);
    // Once the hold is released, `now` reads 9.0 at once, without another tick.
    EXPECT_DOUBLE_EQ(fx_clock_now(&wall), 9.0);
    // The system clock is put back so that tests run later do not read the fake one.
    render_clock_ms = render_clock_ms_system;
}

// ---- decals --------------------------------------------------------------------------------

struct Decals : ::testing::Test {
    std::unique_ptr<fx_decals> d = std::make_unique<fx_decals>();
    // Room for one quad for every slot of the ring.
    std::vector<fx_decal_vertex> v = std::vector<fx_decal_vertex>((size_t)FX_DECALS * FX_QUAD_VERTS);
};

TEST_F(Decals, TheRingOverwritesTheOldestAndKeepsItsCount) {
    for (int i = 0; i < FX_DECALS + 1; i++)
        ASSERT_TRUE(fx_decals_add(d.get(), (float)i, 0, 0, 0, 0.2f, 0, nullptr, 0.0));
    // One add more than the ring holds leaves the count at FX_DECALS: the extra decal took slot 0,
    // and slot 1 is untouched.
    EXPECT_EQ(d->count, FX_DECALS);
    EXPECT_EQ(d->ring[0].x, (float)FX_DECALS) << "the 513th replaced the first";
    EXPECT_EQ(d->ring[1].x, 1.0f);
    EXPECT_EQ(fx_decals_vertices(d.get(), 1.0, v.data()), FX_DECALS * FX_QUAD_VERTS);
    // A clear resets the count and also the next slot to 0.
    fx_decals_clear(d.get());
    EXPECT_EQ(d->count, 0);
    EXPECT_EQ(fx_decals_vertices(d.get(), 1.0, v.data()), 0);
    ASSERT_TRUE(fx_decals_add(d.get(), 7, 0, 0, 0, 0.2f, 0, nullptr, 0.0));
    EXPECT_EQ(d->ring[0].x, 7.0f) << "a clear starts the ring at slot 0";
}

TEST_F(Decals, ColourByKindOrGivenAndShadeBySlot) {
    const float own[3] = {0.1f, 0.2f, 0.3f};
    struct colour_case {
        int kind;
        const float* rgb;
        const float* expect;
    };
    // Kinds 0, 2 and 3 take their own row of FX_DECAL_COL, while 7 and -1 fall back to row 0; a
    // colour that is passed in wins over the kind.
    const colour_case cases[] = {{0, nullptr, FX_DECAL_COL[0]}, {2, nullptr, FX_DECAL_COL[2]},
                                 {3, nullptr, FX_DECAL_COL[3]}, {7, nullptr, FX_DECAL_COL[0]},
                                 {-1, nullptr, FX_DECAL_COL[0]}, {1, own, own}};
    for (const colour_case& c : cases) {
        // Clearing first puts every case in slot 0, so the expected shade is the same in every
        // case.
        fx_decals_clear(d.get());
        ASSERT_TRUE(fx_decals_add(d.get(), 0, 0, 0, c.kind, 0.2f, 0, c.rgb, 0.0));
        EXPECT_EQ(d->ring[0].r, c.expect[0]) << c.kind;
        EXPECT_EQ(d->ring[0].g, c.expect[1]) << c.kind;
        EXPECT_EQ(d->ring[0].b, c.expect[2]) << c.kind;
        // The shade hashes the slot after this one: 1 x 2654435761 mod 1000.
        EXPECT_FLOAT_EQ(d->ring[0].shade, 0.761f);
    }
}

TEST_F(Decals, AQuarterSecondFadesInWhileGrowingFromSixTenths) {
    ASSERT_TRUE(fx_decals_add(d.get(), 3.0f, 0.5f, 4.0f, 0, 0.2f, 0.0f, nullptr, 10.0));
    struct fade_case {
        double now;
        float scale, alpha;
    };
    // Over 0.25 s the scale grows from 0.6 to 1 and alpha rises from 0 to 0.85. At 10.1 that is
    // 0.4 of the way: 0.6 + 0.4 × 0.4 = 0.76 and 0.85 × 0.4 = 0.34. A time before the birth gives
    // the values at birth.
    const fade_case cases[] = {{10.0, 0.6f, 0.0f}, {10.1, 0.76f, 0.34f}, {11.0, 1.0f, 0.85f}, {9.0, 0.6f, 0.0f}};
    for (const fade_case& c : cases) {
        ASSERT_EQ(fx_decals_vertices(d.get(), c.now, v.data()), FX_QUAD_VERTS);
        // Corner (1, 1) of the unturned quad: the centre plus the half-size.
        EXPECT_NEAR(v[2].pos[0], 3.0f + 0.2f * c.scale, 1e-5) << c.now;
        EXPECT_NEAR(v[2].pos[2], 4.0f + 0.2f * c.scale, 1e-5) << c.now;
        // The quad sits FX_DECAL_LIFT above the given height.
        EXPECT_NEAR(v[2].pos[1], 0.5f + FX_DECAL_LIFT, 1e-6);
        EXPECT_NEAR(v[0].col[3], c.alpha, 1e-5) << c.now;
    }
    // A quarter turn lays corner (1, 0) along +z.
    fx_decals_clear(d.get());
    ASSERT_TRUE(fx_decals_add(d.get(), 0, 0, 0, 0, 1.0f, 3.14159265f / 2, nullptr, 0.0));
    fx_decals_vertices(d.get(), 1.0, v.data());
    EXPECT_NEAR(v[1].pos[0], 1.0f, 1e-5);  // u 1, v 0: (co - (-sn), co (-1) + sn) = (1, 1)
    EXPECT_NEAR(v[1].pos[2], 1.0f, 1e-5);
    EXPECT_NEAR(v[0].pos[0], 1.0f, 1e-5);  // u 0, v 0: (-co + sn, -co - sn) = (1, -1)
    EXPECT_NEAR(v[0].pos[2], -1.0f, 1e-5);
}

TEST_F(Decals, NumbersThatAreNotFiniteKeepNothingAndLogOnce) {
    const float bad_rgb[3] = {0.1f, NAN, 0.1f};
    testing::internal::CaptureStdout();
    // Each add is refused because of one bad number: a NaN position, an infinite size, or a NaN in
    // the colour. The count and next slot stay 0, and the three refusals log only one line.
    EXPECT_FALSE(fx_decals_add(d.get(), NAN, 0, 0, 0, 0.2f, 0, nullptr, 0.0));
    EXPECT_FALSE(fx_decals_add(d.get(), 0, 0, 0, 0, INFINITY, 0, nullptr, 0.0));
    EXPECT_FALSE(fx_decals_add(d.get(), 0, 0, 0, 0, 0.2f, 0, bad_rgb, 0.0));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d->count, 0);
    EXPECT_EQ(d->next, 0);
    EXPECT_EQ(lines(log, "render: decals:"), 1) << log;
}

// ---- CPU particle cards --------------------------------------------------------------------

TEST(ParticleCell, ClampedToTheAtlasItemCells) {
    struct cell_case {
        const char* text;
        int cell;
    };
    // Null, empty or non-numeric text gives the default cell. Numbers, including ones that
    // overflow, are clamped to the range 0 to 511.
    const cell_case cases[] = {{nullptr, FX_PARTICLE_CELL_DEFAULT}, {"", FX_PARTICLE_CELL_DEFAULT},
                               {"dot", FX_PARTICLE_CELL_DEFAULT},   {"12", 12},
                               {"0", 0},                           {"511", 511},
                               {"512", 511},                       {"-3", 0},
                               {"99999999999999999999", 511},      {"-99999999999999999999", 0}};
    // Capture swallows what the parse prints for the clamped cases.
    testing::internal::CaptureStdout();
    for (const cell_case& c : cases) EXPECT_EQ(fx_particle_cell_parse(c.text), c.cell) << (c.text ? c.text : "null");
    testing::internal::GetCapturedStdout();
}

TEST(ParticleCell, AnOutsideValueGivesTheLastItemCellsRectangle) {
    // Read once per process: this test is the only one that reads it.
    setenv("QZVIEW_PARTCELL", "100000", 1);
    testing::internal::CaptureStdout();
    float r[4] = {};
    render_particle_cell_rect(r);
    std::string log = testing::internal::GetCapturedStdout();
    // 100000 is clamped to the last cell, whose 32 × 32 rectangle starts at x 992 (31 × 32) and
    // ends at y 1504 + 32 = 1536.
    EXPECT_EQ(r[0], 992.0f);
    EXPECT_EQ(r[1], 1504.0f);
    EXPECT_EQ(r[2], 32.0f);
    EXPECT_EQ(r[3], 32.0f);
    EXPECT_LE(r[1] + r[3], 1536.0f) << "inside the item rows";
    EXPECT_NE(log.find("QZVIEW_PARTCELL 100000"), std::string::npos) << log;
    // Removed so that no later reader in this process sees the test's value.
    unsetenv("QZVIEW_PARTCELL");
}

}  // namespace
