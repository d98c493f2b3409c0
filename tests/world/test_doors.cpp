// Door geometry built from the door picture and the wall texture: the leaf
// in the door plane when closed and at its angle when open, the portcullis
// raised, the opening a picture cuts, the soffit, and doors that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "doors.h"
#include "world_things.h"

using qztest::near;
using qztest::small_level;

namespace {

constexpr int TX = 10, TZ = 10;
constexpr float EPS = 1e-4f;
constexpr int NO_PICTURE = 20;   // a door picture number past the 16 cells

struct door_scene {
    small_level s;
    door_rec d{TX, TZ, 0, 320, 300, 0};
    explicit door_scene(int step = 0) {
        s.open(TX - 1, TZ - 1, TX + 1, TZ + 1, step);
        for (int k = 0; k < LEVEL_DOORS; k++) s.lv->doors[k] = NO_PICTURE;
    }
    void picture(int k, int top, int left, int right) {
        s.m->door_w[k] = 32;
        s.m->door_h[k] = 64;
        s.m->door_top[k] = uint8_t(top);
        s.m->door_left[k] = uint8_t(left);
        s.m->door_right[k] = uint8_t(right);
    }
    std::vector<Vtx> quads(int room = DOOR_QUADS_MAX) {
        std::vector<Vtx> v(size_t(room) + 1);
        int n = world_door_quads(s.lv.get(), s.m.get(), &d, v.data(), room);
        v.resize(size_t(n));
        return v;
    }
};

std::vector<Vtx> leaf_of(const std::vector<Vtx>& v) {
    std::vector<Vtx> r;
    for (const Vtx& x : v)
        if (x.col[3] == KIND_FLAT) r.push_back(x);
    return r;
}

float min_y(const std::vector<Vtx>& v) {
    float y = 1e9f;
    for (const Vtx& x : v) y = std::min(y, x.pos[1]);
    return y;
}

bool has_soffit(const std::vector<Vtx>& v) {
    for (const Vtx& x : v)
        if (x.col[3] == KIND_FACE && x.nrm[1] == -1) return true;
    return false;
}

}  // namespace

// Closed, the leaf lies in the door plane between the opening's edges (for
// both door axes); the leaf's front face's first two corners are its free
// and hinge edges at the bottom.
TEST(Doors, ClosedLeafLiesInTheDoorPlane) {
    for (int heading : {0, 2, 4, 6}) {
        door_scene sc;
        sc.d.heading = heading;
        std::vector<Vtx> leaf = leaf_of(sc.quads());
        ASSERT_EQ(leaf.size(), 30u) << "front, back and three edges of a wall-textured leaf";
        bool along_z = heading & 2;
        for (const Vtx& v : leaf) {
            float along = along_z ? v.pos[2] : v.pos[0], across = along_z ? v.pos[0] : v.pos[2];
            EXPECT_GE(along, TX + 0.25f - EPS) << heading;
            EXPECT_LE(along, TX + 0.75f + EPS) << heading;
            EXPECT_GE(across, TZ + 0.5f - EPS) << heading;
            EXPECT_LE(across, TZ + 0.5f + DOOR_LEAF_THICK + EPS) << heading;
            EXPECT_GE(v.pos[1], 0.0f);
            EXPECT_LE(v.pos[1], 1.0f + EPS);
        }
    }
}

// Open, the free edge has turned about the hinge toward +p: 112.5 degrees
// fully open, half that half open.
TEST(Doors, OpenLeafAngle) {
    struct row {
        int heading;
        float open, degrees;
    };
    const row rows[] = {{0, 0, 0}, {0, 0.5f, 56.25f}, {0, 1, 112.5f}, {2, 1, 112.5f}, {6, 0.5f, 56.25f}};
    for (const row& r : rows) {
        door_scene sc;
        sc.d.heading = r.heading;
        sc.d.open = r.open;
        std::vector<Vtx> leaf = leaf_of(sc.quads());
        ASSERT_GE(leaf.size(), 2u);
        const Vtx &free_edge = leaf[0], &hinge = leaf[1];
        float g[2] = {r.heading & 2 ? 0.0f : 1.0f, r.heading & 2 ? 1.0f : 0.0f}, p[2] = {g[1], g[0]};
        float dx = free_edge.pos[0] - hinge.pos[0], dz = free_edge.pos[2] - hinge.pos[2];
        float len = std::hypot(dx, dz);
        EXPECT_NEAR(len, 0.5f, EPS);
        float cos_from_closed = -(dx * g[0] + dz * g[1]) / len;
        EXPECT_NEAR(std::acos(std::clamp(cos_from_closed, -1.0f, 1.0f)) * 180 / std::numbers::pi_v<float>, r.degrees, 0.01f)
            << r.heading << " " << r.open;
        if (r.open > 0) {
            EXPECT_GT(dx * p[0] + dz * p[1], 0) << "the free edge swings to the +p side";
        }
        // The hinge axis (between the front's and the back's hinge corners)
        // stays at the opening's right edge, half a leaf inside the plane.
        const Vtx& back_hinge = leaf[7];
        float ax = (hinge.pos[0] + back_hinge.pos[0]) / 2 - (TX + 0.5f);
        float az = (hinge.pos[2] + back_hinge.pos[2]) / 2 - (TZ + 0.5f);
        EXPECT_NEAR(ax * g[0] + az * g[1], 0.25f, EPS);
        EXPECT_NEAR(ax * p[0] + az * p[1], DOOR_LEAF_THICK / 2, EPS);
    }
}

TEST(Doors, NanOpenCountsAsShut) {
    door_scene sc;
    sc.d.open = std::numeric_limits<float>::quiet_NaN();
    std::vector<Vtx> leaf = leaf_of(sc.quads());
    ASSERT_GE(leaf.size(), 2u);
    EXPECT_NEAR(leaf[0].pos[0], TX + 0.25f, EPS);
    for (const Vtx& v : leaf) EXPECT_FALSE(std::isnan(v.pos[0]));
}

// The portcullis does not turn; fully open it is raised by 0.95 of the
// opening's height (floor step 4: opening 1.0 .. 2.0).
TEST(Doors, PortcullisRaised) {
    for (float open : {0.0f, 0.5f, 1.0f}) {
        door_scene sc(4);
        sc.d.item = 326;  // kind 6
        sc.d.open = open;
        sc.picture(DOOR_PORTCULLIS_PICTURE, 0, 0, 32);
        std::vector<Vtx> leaf = leaf_of(sc.quads());
        ASSERT_EQ(leaf.size(), 12u) << "front and back of a pictured leaf";
        EXPECT_NEAR(min_y(leaf), 1.0f + DOOR_GRILLE_RISE * open, EPS);
        for (const Vtx& v : leaf) EXPECT_NEAR(v.pos[2], TZ + 0.5f, DOOR_GRILLE_THICK + EPS) << "it does not turn";
        EXPECT_EQ(leaf[0].rect[0], 32 * DOOR_PORTCULLIS_PICTURE);
        EXPECT_EQ(leaf[0].rect[1], DOOR_Y);
    }
}

// A door picture narrows the opening to its opaque columns and lowers its
// top; the leaf shows the picture's cell.
TEST(Doors, PictureCutsTheOpening) {
    door_scene sc;
    sc.s.lv->doors[0] = 3;
    sc.picture(3, 16, 8, 24);
    std::vector<Vtx> v = sc.quads();
    EXPECT_EQ(v.size(), 66u) << "36 frame, 12 reveals, 6 soffit, 12 leaf";
    std::vector<Vtx> leaf = leaf_of(v);
    ASSERT_EQ(leaf.size(), 12u);
    EXPECT_NEAR(leaf[0].pos[0], TX + 0.5f - 0.125f, EPS) << "free edge at 8 / 64 - 0.25";
    EXPECT_NEAR(leaf[1].pos[0], TX + 0.5f + 0.125f, EPS) << "hinge at 24 / 64 - 0.25";
    EXPECT_FLOAT_EQ(leaf[0].uv[0], 8);
    EXPECT_FLOAT_EQ(leaf[1].uv[0], 24);
    EXPECT_FLOAT_EQ(leaf[0].uv[1], 63.999f);
    EXPECT_FLOAT_EQ(leaf[2].uv[1], 16);
    EXPECT_NEAR(leaf[2].pos[1], 0.75f, EPS) << "top lowered by 16 / 64 of the opening";
    EXPECT_EQ(leaf[0].rect[0], 96);
    EXPECT_TRUE(has_soffit(v));
}

// Kind 4 names picture 20, past the 16 door cells: the default opening and
// a wall-textured leaf with its three edge faces.
TEST(Doors, PictureAbove15GetsTheDefaultOpening) {
    door_scene sc;
    sc.d.item = 324;
    std::vector<Vtx> v = sc.quads();
    EXPECT_EQ(v.size(), size_t(DOOR_QUADS_MAX));
    std::vector<Vtx> leaf = leaf_of(v);
    ASSERT_EQ(leaf.size(), 30u);
    EXPECT_NEAR(leaf[0].pos[0], TX + 0.25f, EPS);
    EXPECT_EQ(leaf[0].rect[2], 64) << "the wall cell";
}

// On a floor step of 14 the opening reaches the ceiling: no lintel, no soffit.
TEST(Doors, NoSoffitOnAFullHeightStep) {
    door_scene high(14);
    std::vector<Vtx> v = high.quads();
    EXPECT_EQ(v.size(), 66u) << "two side pieces a face, reveals and the leaf";
    EXPECT_FALSE(has_soffit(v));
    for (const Vtx& x : v) EXPECT_LE(x.pos[1], CEIL_Y + EPS);
    door_scene low(0);
    std::vector<Vtx> w = low.quads();
    EXPECT_TRUE(has_soffit(w));
    for (const Vtx& x : w) {
        if (x.col[3] == KIND_FACE && x.nrm[1] == -1) {
            EXPECT_FLOAT_EQ(x.pos[1], 1.0f);
        }
    }
}

// The wall texture the door faces take: walls[wall mod 48], clamped into
// the wall textures of the atlas.
TEST(Doors, WallCellIsClampedIntoTheAtlas) {
    door_scene sc;
    sc.s.tile(TX, TZ).wall = 50;   // entry 2
    sc.s.lv->walls[2] = 60000;
    std::vector<Vtx> v = sc.quads();
    ASSERT_FALSE(v.empty());
    float cell[4];
    level_texture_rect(WALL_COUNT - 1, cell);
    for (int k = 0; k < 4; k++) EXPECT_EQ(v[0].rect[k], cell[k]);
    sc.s.lv->walls[2] = 17;
    v = sc.quads();
    level_texture_rect(17, cell);
    EXPECT_EQ(v[0].rect[0], cell[0]);
    EXPECT_EQ(v[0].rect[1], cell[1]);
}

// A door that does not fit the room left writes nothing at all.
TEST(Doors, DoorThatDoesNotFitWritesNothing) {
    door_scene sc;
    std::vector<Vtx> v(DOOR_QUADS_MAX);
    for (Vtx& x : v) x.pos[0] = -7;
    EXPECT_EQ(world_door_quads(sc.s.lv.get(), sc.s.m.get(), &sc.d, v.data(), DOOR_QUADS_MAX - 1), 0);
    for (const Vtx& x : v) EXPECT_EQ(x.pos[0], -7);
    EXPECT_EQ(world_door_quads(sc.s.lv.get(), sc.s.m.get(), &sc.d, v.data(), DOOR_QUADS_MAX), DOOR_QUADS_MAX);
    EXPECT_EQ(world_door_quads_flat(sc.s.lv.get(), sc.s.m.get(), &sc.d, v.data(), DOOR_FLAT_MAX - 1), 0);
    EXPECT_EQ(world_door_model_quads(sc.s.lv.get(), sc.s.m.get(), &sc.d, &sc.s.lv->objects[300], v.data(), 1000), 0)
        << "the models are not loaded";
    door_rec outside = sc.d;
    outside.x = 64;
    EXPECT_EQ(world_door_quads(sc.s.lv.get(), sc.s.m.get(), &outside, v.data(), DOOR_QUADS_MAX), 0);
    outside.x = -1;
    EXPECT_EQ(world_door_quads_flat(sc.s.lv.get(), sc.s.m.get(), &outside, v.data(), DOOR_FLAT_MAX), 0);
}

TEST(Doors, FlatDoor) {
    door_scene low(0), high(14);
    std::vector<Vtx> v(DOOR_FLAT_MAX);
    EXPECT_EQ(world_door_quads_flat(low.s.lv.get(), low.s.m.get(), &low.d, v.data(), DOOR_FLAT_MAX), 24);
    // The leaf (last quad) hinged at s = -0.25, half a tile wide, closed.
    EXPECT_NEAR(v[18].pos[0], TX + 0.25f, EPS);
    EXPECT_NEAR(v[19].pos[0], TX + 0.75f, EPS);
    EXPECT_EQ(world_door_quads_flat(high.s.lv.get(), high.s.m.get(), &high.d, v.data(), DOOR_FLAT_MAX), 18)
        << "no lintel on a full-height step";
    for (int i = 0; i < 18; i++) EXPECT_FLOAT_EQ(v[size_t(i)].col[3], KIND_FLAT);
}

TEST(Doors, Span) {
    door_scene sc(14);
    const int tile[2] = {TX, TZ}, outside[2] = {64, 0};
    float bottom = 0, top = 0;
    EXPECT_EQ(world_door_span(sc.s.lv.get(), tile, &bottom, &top), 14);
    EXPECT_FLOAT_EQ(bottom, 3.5f);
    EXPECT_FLOAT_EQ(top, 4.0f);
    EXPECT_EQ(world_door_span(sc.s.lv.get(), outside, &bottom, &top), 0);
    EXPECT_FLOAT_EQ(top, 1.0f);
}
