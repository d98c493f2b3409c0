// The back-end-independent render functions: setters and their clamps, the
// DLSS render size, view and projection, ripples, the held clock, the HDR
// switch state and the start-up helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "render_common.h"

namespace {

// Fake milliseconds returned through the render_clock_ms seam, so each test chooses the time.
uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms; }

// Puts the shared state the tests touch back to its start values.
class RenderCommon : public ::testing::Test {
protected:
    // Installs the fake clock at 5000 ms and resets the view rect, lens, ripples, hold, HDR state,
    // levels and light fade, all shared between tests.
    void SetUp() override {
        render_clock_ms = fake_clock;
        g_fake_ms = 5000;
        render_set_view_rect(0, 0, 1, 1);
        render_set_lens(0, 0);
        for (auto& r : g_ripple) r = {};
        render_hold_time(0);
        // Positional initialiser; the last field starts at HDR_DEFAULT_PEAK and the others at 0.
        g_hdr = {0, 0, 0, 0, 0, HDR_DEFAULT_PEAK};
        render_set_hdr(1);
        render_set_hdr_levels(0, 200);
        render_set_light_fade(1);
    }
    // Restores the real clock so later suites do not read the fake one.
    void TearDown() override { render_clock_ms = render_clock_ms_system; }
};

// ---- settings ------------------------------------------------------------------------

struct clamp_case {
    const char* what;
    std::function<void(float)> set;
    std::function<float()> get;
    float in, want;
};

// Expected clamps: puff depth 0..0.5 with NaN to 0, campfire up to 0.6, breath 0..0.4, adaptation
// up to 1 with negatives and NaN becoming automatic -1, HDR peak 0..10000 and paper 80..500.
TEST_F(RenderCommon, SettersClampAsDocumented) {
    const float nan = std::nanf("");
    auto puff = [](float v) { render_set_puff_depth(v); };
    auto camp = [](float v) { render_set_campfire_depth(v); };
    auto breath = [](float v) { render_set_breath_depth(v); };
    auto adapt = [](float v) { render_set_adaptation(v); };
    auto peak = [](float v) { render_set_hdr_levels(v, 200); };
    auto paper = [](float v) { render_set_hdr_levels(0, v); };
    const clamp_case cases[] = {
        {"puff below", puff, [] { return g_puff_depth; }, -1.0f, 0.0f},
        {"puff inside", puff, [] { return g_puff_depth; }, 0.3f, 0.3f},
        {"puff above", puff, [] { return g_puff_depth; }, 0.9f, 0.5f},
        {"puff NaN", puff, [] { return g_puff_depth; }, nan, 0.0f},
        {"campfire above", camp, [] { return g_camp_depth; }, 0.7f, 0.6f},
        {"campfire inside", camp, [] { return g_camp_depth; }, 0.35f, 0.35f},
        {"breath above", breath, render_breath_depth, 0.5f, 0.4f},
        {"breath below", breath, render_breath_depth, -0.1f, 0.0f},
        {"adaptation negative is automatic", adapt, render_adaptation, -0.3f, -1.0f},
        {"adaptation above 1", adapt, render_adaptation, 1.7f, 1.0f},
        {"adaptation inside", adapt, render_adaptation, 0.4f, 0.4f},
        {"adaptation NaN is automatic", adapt, render_adaptation, nan, -1.0f},
        {"HDR peak above", peak, render_hdr_peak_setting, 20000.0f, 10000.0f},
        {"HDR peak below", peak, render_hdr_peak_setting, -5.0f, 0.0f},
        {"paper below", paper, render_hdr_paper, 10.0f, 80.0f},
        {"paper above", paper, render_hdr_paper, 900.0f, 500.0f},
        {"paper inside", paper, render_hdr_paper, 250.0f, 250.0f},
    };
    for (const auto& c : cases) {
        c.set(c.in);
        EXPECT_EQ(c.get(), c.want) << c.what;
    }
    // Both levels out of range at once are clamped separately: 20000 to 10000 and 10 to 80.
    render_set_hdr_levels(20000, 10);
    EXPECT_EQ(render_hdr_peak_setting(), 10000.0f);
    EXPECT_EQ(render_hdr_paper(), 80.0f);
}

TEST_F(RenderCommon, ShadeScaleTakesOnlyValuesStrictlyInside) {
    render_set_shade_scale(1.0f);
    // Each refused value, the endpoints 0.1 and 4 included, leaves the previous 1.0 in place
    // instead of being clamped.
    for (float ignored : {4.0f, 0.1f, 0.0f, -2.0f, 9.0f, std::nanf("")}) {
        render_set_shade_scale(ignored);
        EXPECT_EQ(g_shade_k, 1.0f) << ignored;
    }
    render_set_shade_scale(3.9f);
    EXPECT_EQ(g_shade_k, 3.9f);
}

TEST_F(RenderCommon, SwitchesAndSmallSetters) {
    // Any non-zero transform index reads back as 1; a non-zero fourth tint argument stores 1.0 in
    // g_tint[3], and zero stores 0.
    render_set_light_cat(5);
    EXPECT_EQ(render_light_cat(), 1);
    render_set_light_cat(0);
    EXPECT_EQ(render_light_cat(), 0);
    render_set_tint(0.2f, 0.3f, 0.4f, 7);
    EXPECT_EQ(g_tint[3], 1.0f);
    EXPECT_EQ(g_tint[1], 0.3f);
    render_set_tint(0.2f, 0.3f, 0.4f, 0);
    EXPECT_EQ(g_tint[3], 0.0f);
    render_set_fx(1, 0, 1);
    EXPECT_EQ(g_fx[0], 1);
    EXPECT_EQ(g_fx[1], 0);
    EXPECT_EQ(g_fx[2], 1);
    render_set_fx(0, 0, 0);
    g_want_shot = 0;
    render_want_screenshot();
    EXPECT_EQ(g_want_shot, 1);
    g_want_shot = 0;
    EXPECT_FLOAT_EQ(render_adaptation_auto(), 0.7500066f);
}

TEST_F(RenderCommon, ViewRectNarrowerThanOnePercentIsTheWholeOutput) {
    struct {
        float r[4];
        float want[4];
    } cases[] = {
        {{0.2f, 0.2f, 0.205f, 0.9f}, {0, 0, 1, 1}},
        {{0.1f, 0.5f, 0.9f, 0.505f}, {0, 0, 1, 1}},
        {{0.6f, 0.1f, 0.2f, 0.9f}, {0, 0, 1, 1}},
        {{std::nanf(""), 0.1f, 0.5f, 0.9f}, {0, 0, 1, 1}},
        {{0.1f, 0.2f, 0.6f, 0.9f}, {0.1f, 0.2f, 0.6f, 0.9f}},
    };
    // A width or height under 0.01 (0.005 in the first two rows), an inverted x range or a NaN
    // resets g_vr to the whole output (0, 0, 1, 1); a valid rect is stored as given.
    for (const auto& c : cases) {
        render_set_view_rect(c.r[0], c.r[1], c.r[2], c.r[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g_vr[i], c.want[i]) << c.r[0] << "," << c.r[2];
    }
}

TEST_F(RenderCommon, StartUpHelpers) {
    struct {
        int scale, height, want;
    } ui[] = {{0, 449, 1}, {0, 450, 2}, {0, 1080, 4}, {-1, 300, 1}, {3, 1080, 3}, {0, 2160, 7}};
    // Scale 0 derives from the height: 449 gives 1, 450 gives 2, 1080 gives 4 and 2160 gives 7; an
    // explicit 3 stays 3, and -1 at height 300 gives 1.
    for (const auto& c : ui) EXPECT_EQ(render_ui_scale_for(c.scale, c.height), c.want) << c.height;

    render_config cfg{};
    cfg.exposure = 0.0f;
    cfg.dlss_quality = 7;
    // Exposure 0 or NaN becomes 2 and a valid 1.5 is kept; quality is clamped to 0..4, so 7 gives
    // 4 and -2 gives 0.
    render_config_normalise(&cfg);
    EXPECT_EQ(cfg.exposure, 2.0f);
    EXPECT_EQ(cfg.dlss_quality, 4);
    cfg.exposure = std::nanf("");
    cfg.dlss_quality = -2;
    render_config_normalise(&cfg);
    EXPECT_EQ(cfg.exposure, 2.0f);
    EXPECT_EQ(cfg.dlss_quality, 0);
    cfg.exposure = 1.5f;
    render_config_normalise(&cfg);
    EXPECT_EQ(cfg.exposure, 1.5f);

    // Values of 1 and below give 1/2.2, and 2 gives 1/4.4.
    EXPECT_FLOAT_EQ(render_gamma_exponent(0.05f), 1.0f / 2.2f);
    EXPECT_FLOAT_EQ(render_gamma_exponent(1.0f), 1.0f / 2.2f);
    EXPECT_FLOAT_EQ(render_gamma_exponent(2.0f), 1.0f / 4.4f);
}

// ---- DLSS render size ------------------------------------------------------------------

TEST_F(RenderCommon, RenderSizeForQuality) {
    // Qualities 0 to 4 scale 1920 × 1080 to 960 × 540, 1114 × 626, 1280 × 720, 1920 × 1080 and 640
    // × 360; 9 reads as 4 and -3 as 0, and no side drops below 64, as 100 × 100 at a third (33)
    // and 3840 × 100 at a half (50) show.
    struct {
        int ow, oh, q, w, h;
    } cases[] = {
        {1920, 1080, 0, 960, 540},  {1920, 1080, 1, 1114, 626}, {1920, 1080, 2, 1280, 720},
        {1920, 1080, 3, 1920, 1080}, {1920, 1080, 4, 640, 360},  {1920, 1080, 9, 640, 360},
        {1920, 1080, -3, 960, 540}, {100, 100, 4, 64, 64},      {3840, 100, 0, 1920, 64},
    };
    for (const auto& c : cases) {
        render_common_set_output(c.ow, c.oh);
        int w = 0, h = 0;
        render_size_for(c.q, &w, &h);
        EXPECT_EQ(w, c.w) << c.ow << "x" << c.oh << " q" << c.q;
        EXPECT_EQ(h, c.h) << c.ow << "x" << c.oh << " q" << c.q;
    }
    // The tables are indexed by the same quality: entry 3 is DLAA with NGX value 5, and entry 4
    // has scale one third.
    EXPECT_EQ(DLSS_SCALE[4], 1.0f / 3.0f);
    EXPECT_STREQ(DLSS_QN[3], "DLAA");
    EXPECT_EQ(DLSS_NGX_Q[3], 5);
}

// ---- view and projection ---------------------------------------------------------------

struct clip {
    float x, y, depth;
};

// Multiplies the row-major 4 × 4 matrix by (p, 1) and divides by w, giving normalised x, y and
// depth.
clip project(const float vp[16], const float p[3]) {
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = vp[r * 4] * p[0] + vp[r * 4 + 1] * p[1] + vp[r * 4 + 2] * p[2] + vp[r * 4 + 3];
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// The camera's own axes, recovered from the view matrix rows.
void at(const render_view& cam, const float view[16], float right, float up, float ahead, float out[3]) {
    // Reads the render_view's x, y, z as three consecutive floats and steps right, up and ahead
    // along view rows 0, 4 and 8, which the tests treat as the camera's axes.
    for (int i = 0; i < 3; ++i) out[i] = (&cam.x)[i] + right * view[i] + up * view[4 + i] + ahead * view[8 + i];
}

TEST_F(RenderCommon, ViewProjMapsTheCameraFrame) {
    // Position (1.5, 2, 3), angles 0.3 and 0.2, field of view 1.2 and roll 0; proj[5] below is 1 /
    // tan(0.6), half the 1.2.
    render_view cam{1.5f, 2.0f, 3.0f, 0.3f, 0.2f, 1.2f, 0.0f};
    float vp[16], view[16], proj[16];
    view_proj(&cam, 1600, 900, 0, 0, vp, view, proj);
    // The view rows are the documented axes.
    EXPECT_NEAR(view[0], cosf(0.3f), 1e-6);
    EXPECT_NEAR(view[2], -sinf(0.3f), 1e-6);
    EXPECT_NEAR(view[9], sinf(0.2f), 1e-6);

    float p[3];
    // A point straight ahead must land at the centre; one unit right must move only x, and one
    // unit up only y.
    at(cam, view, 0, 0, 5, p);
    clip ahead = project(vp, p);
    EXPECT_NEAR(ahead.x, 0, 1e-5);
    EXPECT_NEAR(ahead.y, 0, 1e-5);
    at(cam, view, 1, 0, 5, p);
    clip right = project(vp, p);
    EXPECT_GT(right.x, 0.05f);
    EXPECT_NEAR(right.y, 0, 1e-5);
    at(cam, view, 0, 1, 5, p);
    clip up = project(vp, p);
    EXPECT_GT(up.y, 0.05f);
    EXPECT_NEAR(up.x, 0, 1e-5);
    // Aspect: one unit right covers h / w of what one unit up covers.
    EXPECT_NEAR(right.x / up.y, 900.0f / 1600.0f, 1e-4);

    // 0.02 ahead must map to depth near 0 and 200 ahead near 1, with 20 ahead strictly between.
    at(cam, view, 0, 0, 0.02f, p);
    EXPECT_NEAR(project(vp, p).depth, 0.0f, 1e-3);
    at(cam, view, 0, 0, 200, p);
    EXPECT_NEAR(project(vp, p).depth, 1.0f, 1e-3);
    at(cam, view, 0, 0, 20, p);
    float mid = project(vp, p).depth;
    EXPECT_GT(mid, 0.0f);
    EXPECT_LT(mid, 1.0f);

    float k = 1.0f / tanf(0.6f);
    EXPECT_NEAR(proj[5], k, 1e-5);
    // proj[0] is proj[5] times 900 / 1600, which gives the aspect ratio checked above.
    EXPECT_NEAR(proj[0], k * 900.0f / 1600.0f, 1e-5);
    view_proj(&cam, 1600, 900, 0, 0, vp, nullptr, nullptr);  // null outputs are allowed
}

TEST_F(RenderCommon, RollRotatesWithoutShearing) {
    // For each roll, the unrolled right and up points projected through the rolled matrix must
    // stay perpendicular and equally long, the right axis must turn by exactly the roll, and the
    // centre must not move.
    for (float roll : {0.4f, -1.1f, 3.0f}) {
        render_view flat{0, 1, 0, 0.7f, -0.1f, 1.0f, 0.0f};
        render_view rolled = flat;
        rolled.roll = roll;
        float vf[16], vr[16], view[16];
        view_proj(&flat, 1000, 1000, 0, 0, vf, view, nullptr);
        view_proj(&rolled, 1000, 1000, 0, 0, vr, nullptr, nullptr);
        float p[3];
        at(flat, view, 1, 0, 4, p);
        clip rx = project(vr, p);
        at(flat, view, 0, 1, 4, p);
        clip uy = project(vr, p);
        // The unrolled right and up axes stay perpendicular and equally long.
        EXPECT_NEAR(rx.x * uy.x + rx.y * uy.y, 0.0f, 1e-5) << roll;
        EXPECT_NEAR(std::hypot(rx.x, rx.y), std::hypot(uy.x, uy.y), 1e-5) << roll;
        EXPECT_NEAR(atan2f(-rx.y, rx.x), roll, 1e-4) << roll;
        at(flat, view, 0, 0, 4, p);
        clip c = project(vr, p);
        EXPECT_NEAR(c.x, 0.0f, 1e-5);
        EXPECT_NEAR(c.y, 0.0f, 1e-5);
    }
}

TEST_F(RenderCommon, ViewRectLensAndJitterShiftTheProjection) {
    render_view cam{0, 1, 0, 0, 0, 1.0f, 0};
    float vp[16], proj[16], view[16];
    // The left half of the output puts the view's centre at clip x = -0.5; the top half puts it at
    // y = +0.5 and halves proj[5].
    render_set_view_rect(0.0f, 0.0f, 0.5f, 1.0f);  // left half of the output
    view_proj(&cam, 800, 600, 0, 0, vp, view, proj);
    float p[3];
    at(cam, view, 0, 0, 3, p);
    EXPECT_NEAR(project(vp, p).x, -0.5f, 1e-5);
    render_set_view_rect(0.0f, 0.0f, 1.0f, 0.5f);  // top half
    view_proj(&cam, 800, 600, 0, 0, vp, nullptr, proj);
    EXPECT_NEAR(project(vp, p).y, 0.5f, 1e-5);
    EXPECT_NEAR(proj[5], 0.5f / tanf(0.5f), 1e-5);

    render_set_view_rect(0, 0, 1, 1);
    // Lens values 2 and 4 set proj[0] to 1/2 and proj[5] to 1/4 in place of the field of view.
    render_set_lens(2.0f, 4.0f);
    view_proj(&cam, 800, 600, 0, 0, vp, nullptr, proj);
    EXPECT_FLOAT_EQ(proj[0], 0.5f);
    EXPECT_FLOAT_EQ(proj[5], 0.25f);
    render_set_lens(2.0f, 0.0f);  // one scale missing: the field of view again
    // The jitter pair goes into proj[2] and proj[6] and shifts a centred point by 0.01 in x.
    view_proj(&cam, 800, 600, 0.01f, -0.02f, vp, nullptr, proj);
    EXPECT_NEAR(proj[5], 1.0f / tanf(0.5f), 1e-5);
    EXPECT_FLOAT_EQ(proj[2], 0.01f);
    EXPECT_NEAR(proj[6], -0.02f, 1e-6);
    EXPECT_NEAR(project(vp, p).x, 0.01f, 1e-5);
}

// ---- ripples and clocks ------------------------------------------------------------------

TEST_F(RenderCommon, SeventeenthRippleReplacesTheOldest) {
    // Ripple i is born at i + 1 seconds; birth is stored in seconds, so 20000 ms later gives 20.0.
    for (int i = 0; i < RENDER_RIPPLES; ++i) {
        g_fake_ms = 1000u * (uint64_t)(i + 1);
        render_water_ripple((float)i, 0.5f, 1.0f);
    }
    for (int i = 0; i < RENDER_RIPPLES; ++i) EXPECT_EQ(g_ripple[i].x, (float)i);  // unused slots fill in order
    g_fake_ms = 20000;
    // With all RENDER_RIPPLES slots in use, a new ripple replaces the earliest birth, slot 0 at 1
    // s, and the next one slot 1 at 2 s, while slot 2 keeps its x of 2.
    render_water_ripple(100.0f, 2.0f, 1.5f);
    EXPECT_EQ(g_ripple[0].x, 100.0f);
    EXPECT_EQ(g_ripple[0].z, 2.0f);
    EXPECT_EQ(g_ripple[0].size, 1.5f);
    EXPECT_DOUBLE_EQ(g_ripple[0].birth, 20.0);
    render_water_ripple(101.0f, 2.0f, 1.5f);
    EXPECT_EQ(g_ripple[1].x, 101.0f);  // now slot 1 is the oldest
    EXPECT_EQ(g_ripple[2].x, 2.0f);
}

TEST_F(RenderCommon, RipplesBornWhileHeldUseTheHeldClock) {
    g_fake_ms = 7000;
    render_hold_time(1);
    g_fake_ms = 99000;
    // The clock has moved on to 99 s, but a ripple born while held takes g_hold_now, and
    // render_ripple_clock reports the same.
    render_water_ripple(1, 1, 1);
    EXPECT_DOUBLE_EQ(g_ripple[0].birth, g_hold_now);
    EXPECT_DOUBLE_EQ(render_ripple_clock(), g_hold_now);
}

TEST_F(RenderCommon, EffectClockWrapsAndHolds) {
    g_fake_ms = 100000123456ull;
    // 100000123456 ms is 100000123.456 s on the now clock; the effect clock reads 123.456, and the
    // held-clock cases below also fit a wrap every 100000 s (300123456.789 gives 23456.789).
    EXPECT_NEAR(render_effect_secs(), 123.456, 1e-9);
    EXPECT_NEAR(render_now_secs(), 100000123.456, 1e-6);
    render_clock_ms = nullptr;  // a cleared seam falls back to the system clock
    EXPECT_GT(render_now_secs(), 0.0);
}

// The held clock reads QZVIEW_HOLD_SECS once per process, so each case runs in
// a fresh process of its own.
void hold_case(const char* env, uint64_t ms, float want_secs, double want_now) {
    // Runs in the death-test child, where EXPECT failures do not reach the parent, so every check
    // folds into ok and the exit code carries the result.
    if (env)
        setenv("QZVIEW_HOLD_SECS", env, 1);
    else
        unsetenv("QZVIEW_HOLD_SECS");
    render_clock_ms = fake_clock;
    g_fake_ms = ms;
    render_hold_time(1);
    auto near = [](double a, double b) { return std::fabs(a - b) < 1e-3; };
    bool ok = g_hold == 1 && near(g_hold_secs, want_secs) && near(g_hold_now, want_now);
    g_fake_ms = ms + 5000;
    render_hold_time(1);  // already held: nothing moves
    ok = ok && near(g_hold_secs, want_secs) && near(render_effect_secs(), want_secs);
    render_hold_time(0);
    ok = ok && g_hold == 0;
    // The variable was read once: changing it now does nothing.
    setenv("QZVIEW_HOLD_SECS", "77", 1);
    render_hold_time(1);
    // After the variable is set to 77 and holding again at ms + 5000, a fixed value given at start
    // (want_now equal to want_secs, as for 12.5 and 0) stays; otherwise the effect clock of the
    // new moment, 23461.789, is held.
    ok = ok && near(g_hold_secs, env && want_now == want_secs ? want_secs : 23461.789);
    fprintf(stderr, "held %.3f now %.3f\n", g_hold_secs, g_hold_now);
    exit(ok ? 0 : 1);
}

class HeldClock : public ::testing::Test {
protected:
    // The threadsafe style runs each death test by re-executing the test binary, so the child
    // reads QZVIEW_HOLD_SECS afresh and not after an earlier read.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HeldClock, UnsetTakesTheMomentOfHolding) {
    EXPECT_EXIT(hold_case(nullptr, 300123456789ull, 23456.789f, 300123456.789), ::testing::ExitedWithCode(0), "");
}
TEST_F(HeldClock, MinusOneTakesTheMomentOfHolding) {
    EXPECT_EXIT(hold_case("-1", 300123456789ull, 23456.789f, 300123456.789), ::testing::ExitedWithCode(0), "");
}
TEST_F(HeldClock, NotANumberIsIgnored) {
    EXPECT_EXIT(hold_case("soon", 300123456789ull, 23456.789f, 300123456.789), ::testing::ExitedWithCode(0), "");
}
TEST_F(HeldClock, FixedValueReplacesBoth) {
    EXPECT_EXIT(hold_case("12.5", 300123456789ull, 12.5f, 12.5), ::testing::ExitedWithCode(0), "");
}
TEST_F(HeldClock, ZeroIsAFixedValue) {
    EXPECT_EXIT(hold_case("0", 300123456789ull, 0.0f, 0.0), ::testing::ExitedWithCode(0), "");
}

// ---- HDR switch state --------------------------------------------------------------------

int g_queries = 0;
uint8_t g_display_hdr = 0;
float g_display_nits = 600.0f;
// Counts each query and reports g_display_nits as the peak and g_display_hdr as the display's HDR
// state.
uint8_t fake_display(float* peak) {
    ++g_queries;
    *peak = g_display_nits;
    return g_display_hdr;
}

// Queries reach fake_display only with a swap chain, once every 30 frames counting from the first.
TEST_F(RenderCommon, HdrCheckQueriesEveryThirtyFramesWithASwapChain) {
    g_queries = 0;
    g_display_hdr = 0;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(hdr_frame_check(0, 1, fake_display), 0);
    EXPECT_EQ(g_queries, 0);  // no swap chain, no query
    for (int i = 0; i < 61; ++i) EXPECT_EQ(hdr_frame_check(1, 1, fake_display), 0);
    EXPECT_EQ(g_queries, 3);  // frames 0, 30 and 60
}

TEST_F(RenderCommon, HdrTurnsOnWithinThirtyFramesOfAnHdrDisplay) {
    g_queries = 0;
    g_display_hdr = 0;
    EXPECT_EQ(hdr_frame_check(1, 1, fake_display), 0);
    g_display_hdr = 1;
    g_display_nits = 50.0f;  // no useful peak reported
    int frames = 0;
    while (!hdr_frame_check(1, 1, fake_display) && frames < 100) ++frames;
    EXPECT_LT(frames, 30);
    EXPECT_EQ(g_hdr.wanted_now, 1);
    EXPECT_EQ(g_hdr.display_peak, 1000.0f);
    g_hdr.on = 1;  // the swap chain was made FP16
    // Once on matches the wish the check is quiet; turning HDR off must be seen on the very next
    // check, not at the next 30-frame query.
    EXPECT_EQ(hdr_frame_check(1, 1, fake_display), 0);
    render_set_hdr(0);  // switched off: rebuild at the next frame
    EXPECT_EQ(hdr_frame_check(1, 1, fake_display), 1);
    EXPECT_EQ(g_hdr.wanted_now, 0);
}

TEST_F(RenderCommon, HdrWithoutFp16FormatIsNotRetriedEveryCheck) {
    g_display_hdr = 1;
    g_display_nits = 800.0f;
    // 800 nits is above the 80-nit floor and is kept as the peak.
    EXPECT_EQ(hdr_frame_check(1, 1, fake_display), 1);
    g_hdr.no_fp16 = 1;  // the surface offered no FP16 format; SDR kept
    g_hdr.on = 0;
    int rebuilds = 0;
    // With no_fp16 set, 200 frames, several queries among them, must ask for no rebuild.
    for (int i = 0; i < 200; ++i) rebuilds += hdr_frame_check(1, 1, fake_display);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(g_hdr.display_peak, 800.0f);
    // A display change clears the note.
    g_display_hdr = 0;
    // 31 frames reach the next query, which sees the display now SDR and clears no_fp16.
    for (int i = 0; i < 31; ++i) rebuilds += hdr_frame_check(1, 1, fake_display);
    EXPECT_EQ(g_hdr.no_fp16, 0);
    // render_set_hdr clears it too and checks at once.
    g_display_hdr = 1;
    g_hdr.no_fp16 = 1;
    render_set_hdr(1);
    EXPECT_EQ(g_hdr.no_fp16, 0);
    g_queries = 0;
    hdr_frame_check(1, 1, fake_display);
    EXPECT_EQ(g_queries, 1);
    // Without the HDR pipeline nothing is wanted: one rebuild back to SDR,
    // then quiet.
    EXPECT_EQ(hdr_frame_check(1, 0, fake_display), 1);
    EXPECT_EQ(g_hdr.wanted_now, 0);
    EXPECT_EQ(hdr_frame_check(1, 0, fake_display), 0);
}

TEST_F(RenderCommon, HdrOutWords) {
    float out[4];
    // Off, with peak 300 and paper 400: out[1] is paper / 80 = 5, out[2] is peak over paper with 1
    // as its floor, and out[3] carries the light fade of 1.
    render_set_hdr_levels(300, 400);
    hdr_fill_out(out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 5.0f);
    EXPECT_EQ(out[2], 1.0f);  // 300 / 400 raised to 1
    EXPECT_EQ(out[3], 1.0f);
    render_set_hdr_levels(0, 200);
    // On, with peak setting 0 and display peak 1000: out[1] is 200 / 80 = 2.5, out[2] becomes 1000
    // / 200 = 5, and render_hdr_peak reports the display's 1000.
    g_hdr.on = 1;
    g_hdr.display_peak = 1000.0f;
    render_set_light_fade(0);
    hdr_fill_out(out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 2.5f);
    EXPECT_FLOAT_EQ(out[2], 5.0f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(render_hdr_peak(), 1000.0f);
    // A display peak of 80 or less, or NaN, is replaced by 1000, while 81 is kept.
    EXPECT_EQ(hdr_peak_from_display(80.0f), 1000.0f);
    EXPECT_EQ(hdr_peak_from_display(81.0f), 81.0f);
    EXPECT_EQ(hdr_peak_from_display(std::nanf("")), 1000.0f);
}

}  // namespace
