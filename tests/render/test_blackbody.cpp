// Blackbody colours, chromatic adaptation, the colour table and the flame
// light puffs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "blackbody.h"
#include "render_common.h"

namespace {

// Relative luminance with the Rec. 709 weights, which sum to 1, so a grey of level v gives v; the
// tests below expect every blackbody colour to come out with luma 1.
float luma(const float c[3]) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The render settings are shared process state, so every test starts from these values, and
// TearDown writes them again so a test that changes a setting does not carry it into the next one.
class Blackbody : public ::testing::Test {
protected:
    void SetUp() override {
        // -1 selects the automatic adaptation degree; the other setters put the flame depths,
        // torch switches and fullbright back to their start values.
        render_set_adaptation(-1);
        render_set_light_cat(0);
        render_set_puff_depth(0.15f);
        render_set_campfire_depth(0.35f);
        render_set_breath_depth(0.2f);
        render_set_torch_motion(0, 0);
        render_set_torch_steady(0);
        render_set_fullbright(0);
    }
    void TearDown() override { SetUp(); }
};

// At degree 1, 1800 K is the source white, and both transforms (cat 0 and 1) must map it to (1, 1,
// 1) within 0.001.
TEST_F(Blackbody, SourceWhiteIsWhiteAtFullAdaptation) {
    render_set_adaptation(1);
    for (int cat : {0, 1}) {
        render_set_light_cat(cat);
        float c[3];
        render_blackbody(1800, c);
        for (float v : c) EXPECT_NEAR(v, 1.0f, 0.001f) << "transform " << cat;
    }
}

// Nine temperatures from 500 K to 1e9 K under four degrees (automatic, 0, 0.5, 1) and both
// transforms: each colour must have luma 1 within 1e-5, with no negative or non-finite channel.
TEST_F(Blackbody, ColoursHaveUnitLuminanceAndNoNegatives) {
    for (float degree : {-1.0f, 0.0f, 0.5f, 1.0f})
        for (int cat : {0, 1}) {
            render_set_adaptation(degree);
            render_set_light_cat(cat);
            for (float k : {500.0f, 1000.0f, 1250.0f, 1800.0f, 2400.0f, 3000.0f, 6500.0f, 40000.0f, 1e9f}) {
                float c[3];
                render_blackbody(k, c);
                EXPECT_NEAR(luma(c), 1.0f, 1e-5f) << k << " K, degree " << degree << ", transform " << cat;
                for (float v : c) {
                    EXPECT_GE(v, 0.0f) << k << " K, degree " << degree;
                    EXPECT_TRUE(std::isfinite(v));
                }
            }
        }
}

// Runs at the automatic degree left by SetUp; at 1000 K red must exceed four times green, and
// green must exceed blue.
TEST_F(Blackbody, WarmBelowTheSourceWhiteCoolAbove) {
    float c1000[3], c3000[3];
    render_blackbody(1000, c1000);
    render_blackbody(3000, c3000);
    // 1000 K is strongly red at the automatic degree.
    EXPECT_GT(c1000[0], 4.0f * c1000[1]);
    EXPECT_GT(c1000[1], c1000[2]);
    // Hotter than 1800 K comes out cooler than white, even at the automatic
    // degree: blue above red.
    EXPECT_GT(c3000[2], c3000[0]);
    // At full adaptation 2000 K already lies above the 1800 K source white, so blue must exceed
    // red there too.
    render_set_adaptation(1);
    float c2000[3];
    render_blackbody(2000, c2000);
    EXPECT_GT(c2000[2], c2000[0]);
}

// NaN, both infinities, zero and a negative temperature make bb_xyz return false and write 1 into
// xyz[0] over the 7 put there, while render_blackbody writes white over the -1 fill.
TEST_F(Blackbody, TemperaturesOutsideTheFormulaAreGuarded) {
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -300.0f};
    for (float k : bad) {
        double xyz[3] = {7, 7, 7};
        EXPECT_FALSE(bb_xyz(k, xyz)) << k;
        EXPECT_EQ(xyz[0], 1.0);
        float c[3] = {-1, -1, -1};
        render_blackbody(k, c);
        for (float v : c) EXPECT_EQ(v, 1.0f) << k;
    }
    // Cold but positive temperatures no longer underflow to 0 / 0.
    for (double k : {1.0, 10.0, 40.0}) {
        double xyz[3];
        EXPECT_TRUE(bb_xyz(k, xyz)) << k;
        EXPECT_TRUE(std::isfinite(xyz[0]) && std::isfinite(xyz[2]));
        // Y must come back exactly 1 even at 1 K, so X and Z are relative to a unit Y.
        EXPECT_EQ(xyz[1], 1.0);
    }
}

TEST_F(Blackbody, ChromaticityOfKnownTemperatures) {
    // CIE 1931 chromaticity of the Planckian locus (published values; the
    // fitted observer stays within a few thousandths, about a hundredth at
    // 1000 K where its red tail is weakest).
    struct {
        double k, x, y, tol;
    } locus[] = {{1000, 0.6528, 0.3444, 0.015},
                 {2000, 0.5267, 0.4133, 0.005},
                 {3000, 0.4369, 0.4041, 0.005},
                 {6500, 0.3135, 0.3237, 0.005}};
    for (const auto& p : locus) {
        double xyz[3];
        ASSERT_TRUE(bb_xyz(p.k, xyz));
        // x = X / (X + Y + Z) and y = Y / (X + Y + Z); the tolerance is 0.015 at 1000 K and 0.005
        // for the other rows.
        double s = xyz[0] + xyz[1] + xyz[2];
        EXPECT_NEAR(xyz[0] / s, p.x, p.tol) << p.k;
        EXPECT_NEAR(xyz[1] / s, p.y, p.tol) << p.k;
    }
}

TEST_F(Blackbody, TableFollowsTheSettingsAndInterpolates) {
    // bb_table_colour must match render_blackbody exactly at 1500 K after each change of degree or
    // transform, with no explicit rebuild call between.
    render_set_adaptation(1);
    float t[3], c[3];
    bb_table_colour(1500, t);
    render_blackbody(1500, c);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t[i], c[i]);
    // Changing the degree makes the table stale: the next lookup follows.
    render_set_adaptation(0);
    bb_table_colour(1500, t);
    render_blackbody(1500, c);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t[i], c[i]);
    render_set_light_cat(1);
    bb_table_colour(1500, t);
    render_blackbody(1500, c);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t[i], c[i]);

    float a[3], b[3], mid[3];
    render_blackbody(1500, a);
    render_blackbody(1510, b);
    // 1505 K must land within 1e-5 of the average of the 1500 K and 1510 K colours, that is,
    // linear interpolation halfway between them.
    bb_table_colour(1505, mid);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid[i], 0.5f * (a[i] + b[i]), 1e-5f);
    // Outside 1000..3000 K the table clamps; NaN reads the first entry.
    bb_table_colour(200, mid);
    render_blackbody(1000, a);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(mid[i], a[i]);
    bb_table_colour(std::nanf(""), mid);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(mid[i], a[i]);
    bb_table_colour(9000, mid);
    render_blackbody(3000, b);
    // Above the range, 9000 K reads the 3000 K colour, checked to 1e-3 rather than exactly.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid[i], b[i], 1e-3f);
}

// ---- flames ------------------------------------------------------------------------

GLight sentinel_light() {
    // Fills the whole GLight with -7 by walking it as an array of floats, so any word a call
    // leaves untouched still reads -7; pr gets (10.5, 0.5, 20.5, 3) and col[3] gets 2.5 as further
    // markers.
    GLight g;
    float* w = &g.pr[0];
    for (size_t i = 0; i < sizeof(GLight) / sizeof(float); ++i) w[i] = -7.0f;
    g.pr[0] = 10.5f, g.pr[1] = 0.5f, g.pr[2] = 20.5f, g.pr[3] = 3.0f;
    g.col[3] = 2.5f;
    return g;
}

TEST_F(Blackbody, FlameWritesOnlyItsWords) {
    GLight g = sentinel_light();
    const float wind[2] = {0, 0};
    // Size 0.1, 1900 K, phase 0.3, a zero wind vector and time 12.34, in the argument order the
    // degenerate-flame cases below lay out.
    render_flame(&g, g.pr, 0.1f, 4.0f, 1900.0f, 0.3f, wind, 12.34f, 2.0f);
    EXPECT_EQ(g.pr[0], 10.5f);
    EXPECT_EQ(g.pr[3], 3.0f);
    EXPECT_EQ(g.col[3], 2.5f);
    EXPECT_EQ(g.info[2], -7.0f);
    EXPECT_EQ(g.info[3], -7.0f);
    // info[0] reads 4 here, one per puff slot, and 0 whenever no puffs are made; info[2] and
    // info[3] must keep the sentinel.
    EXPECT_EQ(g.info[0], 4.0f);
    float sum = 0, col[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_GE(g.puff[j][3], 0.0f);
        EXPECT_GE(g.puff[j][1], g.pr[1]) << "puffs rise";
        // Each puff temperature must lie in 1470..1918 K: 1900 + 150 × 0.2 × 0.6 = 1918 above and
        // 1900 − 30 − 400 = 1470 below, each with 0.01 slack.
        EXPECT_LE(g.pcol[j][3], 1900.0f + 150.0f * 0.2f * 1.0f * 0.6f + 0.01f);
        EXPECT_GE(g.pcol[j][3], 1900.0f - 150.0f * 0.2f - 400.0f - 0.01f);
        sum += g.puff[j][3];
        for (int i = 0; i < 3; ++i) col[i] += g.pcol[j][i] * g.puff[j][3];
    }
    // info[1] must hold the sum of the puff weights, and col[0..2] the weight-weighted sum of the
    // puff colours.
    EXPECT_FLOAT_EQ(g.info[1], sum);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g.col[i], col[i]);
    GLight again = sentinel_light();
    render_flame(&again, again.pr, 0.1f, 4.0f, 1900.0f, 0.3f, wind, 12.34f, 2.0f);
    // memcmp runs over the whole struct, sentinel words included, so two calls with equal inputs
    // must be bit-identical and nothing carried between calls may change the puffs.
    EXPECT_EQ(memcmp(&g, &again, sizeof g), 0) << "same inputs, same puffs";
}

TEST_F(Blackbody, MovingTorchLeansAgainstTheMotionByAtMostOneAndAHalfRises) {
    const float still[2] = {0, 0};
    // Three times; a, b and c differ only in the vector argument: zero, 0.8 along +x, and 500
    // along -z.
    for (float t : {0.5f, 3.3f, 71.0f}) {
        GLight a = sentinel_light(), b = sentinel_light(), c = sentinel_light();
        const float slow[2] = {0.8f, 0.0f}, gale[2] = {0.0f, -500.0f};
        render_flame(&a, a.pr, 0.05f, 1.5f, 1750.0f, 0.37f, still, t, 1.0f);
        render_flame(&b, b.pr, 0.05f, 1.5f, 1750.0f, 0.37f, slow, t, 1.0f);
        render_flame(&c, c.pr, 0.05f, 1.5f, 1750.0f, 0.37f, gale, t, 1.0f);
        for (int j = 0; j < 4; ++j) {
            // rise is each still puff's height above pr[1]; moving to +x may shift a puff toward
            // -x by at most 1.5 × rise and must leave its z alone.
            float rise = a.puff[j][1] - a.pr[1];
            float lean = b.puff[j][0] - a.puff[j][0];
            EXPECT_LE(lean, 1e-6f) << "leans to -x when moving to +x";
            EXPECT_LE(-lean, 1.5f * rise + 1e-5f);
            EXPECT_FLOAT_EQ(b.puff[j][2], a.puff[j][2]);
            // A gale saturates the tilt at 1.5 rises, against the motion (+z).
            EXPECT_NEAR(c.puff[j][2] - a.puff[j][2], 1.5f * rise, 1e-4f);
            // At 500 units the tilt sits at its cap, so the z shift equals 1.5 × rise within 1e-4,
            // and x must not move.
            EXPECT_FLOAT_EQ(c.puff[j][0], a.puff[j][0]);
        }
    }
}

// Sum of the puff weights of one flame with the given depths.
float weight(float size, float puff_depth, float camp_depth, float t) {
    render_set_puff_depth(puff_depth);
    render_set_campfire_depth(camp_depth);
    // Breath depth 0 so only the two depths under test can change the sum of weights returned from
    // info[1].
    render_set_breath_depth(0);
    GLight g = sentinel_light();
    const float still[2] = {0, 0};
    render_flame(&g, g.pr, size, 3.0f, 1800.0f, 0.2f, still, t, 1.0f);
    return g.info[1];
}

TEST_F(Blackbody, CampfiresSwellWithTheCampfireDepthOthersWithThePuffDepth) {
    const float t = 0.77f;
    // At t = 0.77, size 0.5 responds only to the campfire depth and size 0.1 only to the puff
    // depth.
    EXPECT_NE(weight(0.5f, 0.0f, 0.0f, t), weight(0.5f, 0.0f, 0.6f, t));
    EXPECT_EQ(weight(0.5f, 0.0f, 0.3f, t), weight(0.5f, 0.5f, 0.3f, t));
    EXPECT_NE(weight(0.1f, 0.0f, 0.0f, t), weight(0.1f, 0.5f, 0.0f, t));
    EXPECT_EQ(weight(0.1f, 0.2f, 0.0f, t), weight(0.1f, 0.2f, 0.6f, t));
    // A flame under 0.03 swells a quarter as much.
    float small0 = weight(0.02f, 0.0f, 0.0f, t), small1 = weight(0.02f, 0.4f, 0.0f, t);
    // At size 0.02, a puff depth of 0.4 may change the weight by at most 0.4 × 0.25 × 1.4 = 0.14
    // of the zero-depth weight.
    EXPECT_LT(std::fabs(small1 / small0 - 1.0f), 0.4f * 0.25f * 1.4f + 1e-5f);
}

TEST_F(Blackbody, DegenerateFlamesGetNoPuffs) {
    const float still[2] = {0, 0};
    struct {
        float size, kelvin, t;
    } cases[] = {{0.0f, 1800, 1}, {-1.0f, 1800, 1}, {std::nanf(""), 1800, 1}, {0.1f, 0.0f, 1},
                 {0.1f, 1800, std::nanf("")}};
    // Zero, negative and NaN size, 0 K, and NaN time must each leave info[0] at 0, meaning no
    // puffs.
    for (const auto& c : cases) {
        GLight g = sentinel_light();
        render_flame(&g, g.pr, c.size, 1.5f, c.kelvin, 0.5f, still, c.t, 1.0f);
        EXPECT_EQ(g.info[0], 0.0f) << c.size << " " << c.kelvin;
    }
    GLight g = sentinel_light();
    render_flame(&g, g.pr, 0.2f, 1.5f, 1800, 3e12f, still, 1e7f, 1.0f);  // huge phase and time
    // Such large inputs must still give a finite weight in every puff.
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(g.puff[j][3]));
}

TEST_F(Blackbody, FlameLightsOfTheFrame) {
    render_set_adaptation(1);
    const float rgb[3] = {0.2f, 0.4f, 0.8f};
    // Flame temperature 0: the light's own colour, flickering.
    GLight g = sentinel_light();
    // Flame temperature 0 with 2 as the fourth argument: col must be rgb × 2 × one flicker factor
    // f shared by the channels, with |f − 1| at most 0.25 × √0.1 + 0.05 ≈ 0.129 for size 0.1.
    render_flame_light(&g, 3, rgb, 2.0f, 0.1f, 0.0f, 5.0f);
    EXPECT_EQ(g.info[0], 0.0f);
    float f = g.col[0] / (rgb[0] * 2.0f);
    EXPECT_NEAR(g.col[1] / (rgb[1] * 2.0f), f, 1e-5f);
    float a = 0.25f * sqrtf(0.1f) + 0.05f;
    EXPECT_LE(std::fabs(f - 1.0f), a + 1e-5f);
    GLight later = sentinel_light();
    // 0.1 s later the factor must differ.
    render_flame_light(&later, 3, rgb, 2.0f, 0.1f, 0.0f, 5.1f);
    EXPECT_NE(later.col[0], g.col[0]) << "flickers";

    // Small flame with a temperature: a table colour, no puffs.
    g = sentinel_light();
    // Size 0.01 at 1500 K gives no puffs and a warm colour, red above blue.
    render_flame_light(&g, 0, rgb, 1.0f, 0.01f, 1500.0f, 2.0f);
    EXPECT_EQ(g.info[0], 0.0f);
    EXPECT_GT(g.col[0], g.col[2]);
    float before = g.col[2];
    render_set_adaptation(0);  // the next frame's colours follow the new degree
    render_flame_light(&g, 0, rgb, 1.0f, 0.01f, 1500.0f, 2.0f);
    EXPECT_NE(g.col[2], before);

    // Larger flame: puffs.
    g = sentinel_light();
    // Size 0.2 at the same temperature gets all four puffs.
    render_flame_light(&g, 2, rgb, 1.0f, 0.2f, 1500.0f, 2.0f);
    EXPECT_EQ(g.info[0], 4.0f);
}

TEST_F(Blackbody, TorchPuffsOnlyWhenLitFlickeringAndNotFullBright) {
    struct {
        float strength;
        uint8_t fullbright, steady;
        float want_info;
    } cases[] = {{2.5f, 0, 0, 4.0f}, {1.5f, 0, 0, 0.0f}, {2.5f, 1, 0, 0.0f}, {2.5f, 0, 1, 0.0f}};
    // Only strength 2.5 with fullbright and steady both off gets puffs; strength 1.5 or either
    // switch gives none, and col[0..2] must never change.
    for (const auto& c : cases) {
        render_set_fullbright(c.fullbright);
        render_set_torch_steady(c.steady);
        GLight g = sentinel_light();
        g.col[0] = 0.9f, g.col[1] = 0.6f, g.col[2] = 0.3f, g.col[3] = c.strength;
        render_torch_flame(&g, 4.0f);
        EXPECT_EQ(g.info[0], c.want_info) << c.strength << " " << int(c.fullbright) << int(c.steady);
        EXPECT_EQ(g.col[0], 0.9f) << "the torch keeps its colour";
        EXPECT_EQ(g.col[2], 0.3f);
    }
}

}  // namespace
