// The relief processor on small synthetic pictures with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "processor.h"
#include "relief_tool.h"

namespace {

// An opaque (or, with alpha, any) picture from a grey function.
Picture make_picture(int w, int h, const std::function<int(int, int)>& grey, int alpha = 255) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.pixels.data() + (size_t(y) * w + x) * 4;
            int g = grey(x, y) * alpha / 255;
            px[0] = px[1] = px[2] = uint8_t(g);
            px[3] = uint8_t(alpha);
        }
    return p;
}

Processor run(const Picture& p, const Settings& s, bool normal, bool parallax, bool specular, bool occlusion) {
    Processor proc;
    proc.settings = s;
    proc.make_normal = normal;
    proc.make_parallax = parallax;
    proc.make_specular = specular;
    proc.make_occlusion = occlusion;
    proc.load(p);
    return proc;
}

TEST(MapsProcessor, FlatPicturesGiveTheNeutralNormal) {
    // Tiled, a flat picture has no slope anywhere.
    Settings tiled;
    tiled.Tile = 1;
    Processor a = run(make_picture(128, 128, [](int, int) { return 90; }), tiled, true, false, false, false);
    ASSERT_EQ(a.normal_map.width(), 128);
    ASSERT_EQ(a.normal_map.spectrum(), 3);
    for (int y = 0; y < 128; y += 7)
        for (int x = 0; x < 128; x += 7) {
            EXPECT_EQ(a.normal_map(x, y, 0, 0), 127);
            EXPECT_EQ(a.normal_map(x, y, 0, 1), 127);
            EXPECT_EQ(a.normal_map(x, y, 0, 2), 255);
        }
    // Fully transparent, untiled: every normal is straight up.
    Processor b = run(make_picture(6, 5, [](int, int) { return 200; }, 0), Settings(), true, false, false, false);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(b.normal_map(x, y, 0, 0), 127);
            EXPECT_EQ(b.normal_map(x, y, 0, 1), 127);
            EXPECT_EQ(b.normal_map(x, y, 0, 2), 255);
        }
}

TEST(MapsProcessor, ThreeByThreeBevel) {
    Processor p = run(make_picture(3, 3, [](int, int) { return 0; }), Settings(), true, false, false, false);
    EXPECT_EQ(p.distance_map(1, 1), 1.0f);
    EXPECT_EQ(p.distance_map(0, 0), 0.0f);
    const double v = 255.0 / 60.0;
    EXPECT_NEAR(p.bevel(1, 1), 255 * std::sqrt(1 - (v / 255 - 1) * (v / 255 - 1)), 1e-3);
}

TEST(MapsProcessor, RaisedSquareNormalsPointOutOfItsEdges) {
    // A bright square on a dark, opaque, tiled field (no picture border).
    auto square = [](int x, int y) { return x >= 12 && x < 20 && y >= 12 && y < 20 ? 220 : 40; };
    Settings s;
    s.Tile = 1;
    Processor p = run(make_picture(32, 32, square), s, true, false, false, false);
    const CImg<uint8_t>& n = p.normal_map;
    EXPECT_LT(n(12, 16, 0, 0), 110);  // left edge: towards -x
    EXPECT_GT(n(19, 16, 0, 0), 145);  // right edge: towards +x
    EXPECT_GT(n(16, 12, 0, 1), 145);  // top edge (green up)
    EXPECT_LT(n(16, 19, 0, 1), 110);  // bottom edge
    EXPECT_NEAR(n(15, 12, 0, 0) + n(16, 12, 0, 0), 255, 3);  // the top edge leans as much left as right
    EXPECT_NEAR(n(2, 2, 0, 0), 127, 3);    // the field far away is flat

    // InvertX and InvertY mirror the lean.
    Settings inv = s;
    inv.InvertX = -1;
    inv.InvertY = -1;
    Processor q = run(make_picture(32, 32, square), inv, true, false, false, false);
    EXPECT_GT(q.normal_map(12, 16, 0, 0), 145);
    EXPECT_LT(q.normal_map(16, 12, 0, 1), 110);
}

TEST(MapsProcessor, BevelOfAnOpaqueSpriteRisesFromItsOutline) {
    // A disc sprite: transparent outside. Its bump normals lean outwards.
    Picture disc;
    disc.width = disc.height = 33;
    disc.pixels.assign(33 * 33 * 4, 0);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x)
            if ((x - 16) * (x - 16) + (y - 16) * (y - 16) <= 14 * 14) {
                uint8_t* px = disc.pixels.data() + (y * 33 + x) * 4;
                px[0] = px[1] = px[2] = 128;
                px[3] = 255;
            }
    Settings s;
    s.BumpDistance = 6;
    Processor p = run(disc, s, true, false, false, false);
    EXPECT_LT(p.normal_map(4, 16, 0, 0), 110);
    EXPECT_GT(p.normal_map(28, 16, 0, 0), 145);
    EXPECT_EQ(p.normal_map(0, 0, 0, 2), 255);  // outside: straight up
    EXPECT_NEAR(p.normal_map(16, 16, 0, 0), 127, 2);
}

TEST(MapsProcessor, ParallaxHeightFollowsTheSettings) {
    // A horizontal ramp of greys; tiled so that the bevel is 255 inside.
    auto ramp = [](int x, int) { return 40 + x * 10; };  // 40..190
    struct Case {
        const char* what;
        int type;
        bool invert;
        int (*expect)(int grey);  // -1: only "rises" or "falls" is checked
        int direction;            // +1 rises with grey, -1 falls
    };
    const Case cases[] = {
        {"type 1: mean of grey and bevel", 1, false, [](int g) { return int(g / 2.0 + 127.5); }, +1},
        {"type 1 inverted", 1, true, [](int g) { return int(255 - (g / 2.0 + 127.5)); }, -1},
        {"other types: the plain grey", 5, false, [](int g) { return g; }, +1},
        {"type 0: bright is low", 0, false, nullptr, -1},
        {"type 0 inverted: bright is high", 0, true, nullptr, +1},
    };
    for (const Case& c : cases) {
        Settings s;
        s.Tile = 1;
        s.BumpDistance = 1;
        s.ParallaxSoft = 0;
        s.BinaryFocus = 0;
        s.ParallaxType = c.type;
        s.InvertParallax = c.invert;
        Processor p = run(make_picture(16, 8, ramp), s, false, true, false, false);
        ASSERT_EQ(p.parallax_map.width(), 16) << c.what;
        ASSERT_EQ(p.parallax_map.spectrum(), 1) << c.what;
        if (c.expect) {
            for (int x = 0; x < 16; ++x) EXPECT_EQ(p.parallax_map(x, 4), c.expect(ramp(x, 0))) << c.what << " x " << x;
        }
        int first = p.parallax_map(0, 4), last = p.parallax_map(15, 4);
        EXPECT_EQ(last > first ? 1 : -1, c.direction) << c.what;
    }
}

TEST(MapsProcessor, SpecularIsTheBlurredGreyByDefault) {
    auto stripes = [](int x, int) { return x % 4 < 2 ? 200 : 60; };
    Picture pic = make_picture(16, 16, stripes);
    Processor p = run(pic, Settings(), false, false, true, false);
    CImg<float> want(gray_cimg(pic));
    want.deriche(3.0f, 0, 'x', true).deriche(3.0f, 0, 'y', true);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(p.specular_map(x, y), uint8_t(want(x, y))) << x << "," << y;
    Settings inv;
    inv.SpecularInvert = 1;
    Processor q = run(pic, inv, false, false, true, false);
    EXPECT_NEAR(q.specular_map(5, 5), 255 - p.specular_map(5, 5), 1);
}

TEST(MapsProcessor, OcclusionDarkensNearDarkPixels) {
    // A black spot in a light field: 0 next to it, 255 ten pixels away.
    auto spot = [](int x, int y) { return x >= 14 && x < 18 && y >= 14 && y < 18 ? 0 : 180; };
    Settings s;
    s.Tile = 1;
    s.OcclusionBlur = 0;
    s.OcclusionBright = 0;
    Processor p = run(make_picture(32, 32, spot), s, false, false, false, true);
    EXPECT_EQ(p.occlusion_map(15, 15), 0);
    EXPECT_LT(p.occlusion_map(19, 16), p.occlusion_map(22, 16));
    EXPECT_EQ(p.occlusion_map(2, 2), 255);

    // OcclusionDistance 0: a hard mask, 1 becomes about 22.6 by the profile.
    s.OcclusionDistance = 0;
    Processor q = run(make_picture(32, 32, spot), s, false, false, false, true);
    EXPECT_EQ(q.occlusion_map(2, 2), 22);
    EXPECT_EQ(q.occlusion_map(15, 15), 0);
}

TEST(MapsProcessor, TiledMapsContinueAcrossTheirEdges) {
    // A picture with a bright column at x = 0: with Tile on, the maps at the
    // right edge see it across the seam, so x = w-1 matches x = 1.
    auto column = [](int x, int) { return x == 0 ? 230 : 50; };
    Settings s;
    s.Tile = 1;
    Processor p = run(make_picture(12, 12, column), s, true, true, true, true);
    EXPECT_NEAR(p.specular_map(11, 6), p.specular_map(1, 6), 1);
    EXPECT_NEAR(p.normal_map(11, 6, 0, 0), 255 - p.normal_map(1, 6, 0, 0), 2);
    EXPECT_NEAR(p.occlusion_map(11, 6), p.occlusion_map(1, 6), 1);
}

TEST(MapsProcessor, FlatZeroXFlattensPixelsWithoutAnXSlope) {
    // Greys change only down the picture: every x slope is exactly 0.
    auto rows = [](int, int y) { return 30 + y * 12; };
    Settings s;
    s.Tile = 1;
    Processor plain = run(make_picture(8, 12, rows), s, true, false, false, false);
    s.FlatZeroX = 1;
    Processor flat = run(make_picture(8, 12, rows), s, true, false, false, false);
    EXPECT_NE(plain.normal_map(4, 6, 0, 1), 127);  // the y slope shows without the rule
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(flat.normal_map(x, y, 0, 0), 127);
            EXPECT_EQ(flat.normal_map(x, y, 0, 1), 127);
            EXPECT_EQ(flat.normal_map(x, y, 0, 2), 255);
        }
}

TEST(MapsProcessor, HostileSettingsStayInRange) {
    Settings s;
    s.BumpHeight = INT32_MAX;
    s.BumpDistance = INT32_MIN;
    s.EnhanceHeight = INT32_MAX;
    s.EnhanceSoft = -1e300;
    s.BinaryErodeDilate = INT32_MIN;
    s.ParallaxSoft = INT32_MAX;
    s.OcclusionDistance = -1;
    s.SpecularContrast = 1e300;
    s.OcclusionThreshMedian = 1;
    Processor p = run(make_picture(5, 4, [](int x, int y) { return x * 50 + y; }), s, true, true, true, true);
    EXPECT_EQ(p.normal_map.width(), 5);
    EXPECT_EQ(p.parallax_map.height(), 4);
    EXPECT_EQ(p.specular_map.width(), 5);
    EXPECT_EQ(p.occlusion_map.width(), 5);
}

}  // namespace
