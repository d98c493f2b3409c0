// Cards and the frame's sprite list: which objects become item cards and of
// what kind, runes, the glow switch, decals and torch flames, card and
// creature geometry, and the room running out.
#include <gtest/gtest.h>

#include <vector>

#include "cards.h"
#include "lights.h"
#include "world_things.h"

using qztest::near;
using qztest::object;
using qztest::small_level;

namespace {

constexpr float KIND_BRIGHT = 3.3f;

struct sprites_out {
    std::vector<Vtx> v;
    int n = 0;
};
sprites_out sprites(const small_level& s, int room = 24576, const light_rec* lights = nullptr, int nlights = 0) {
    sprites_out r;
    r.v.resize(size_t(room) + 6);
    r.n = world_sprites(s.lv.get(), s.m.get(), lights, nlights, r.v.data(), room);
    return r;
}

}  // namespace

// One object on an open tile; pictures for items 5, 149, 173, 186, 224
// (unless the row takes it away), 240 and 279. A row: the item, its flags,
// the glow switch, how many vertices, the kind and the item-slot cell the
// card shows.
TEST(Cards, WhichItemsBecomeCardsOfWhichKind) {
    struct row {
        const char* what;
        int item, flags;
        int glow;
        int verts;
        float kind;
        int cell;
        bool no_224 = false;
    };
    const row rows[] = {
        {"a plain item", 5, 0, 1, 6, KIND_SPRITE, 5},
        {"an invisible item", 5, OBJ_INVISIBLE, 1, 0, 0, 0},
        {"an item without a picture", 6, 0, 1, 0, 0, 0},
        {"a creature", 70, 0, 1, 0, 0, 0},
        {"item 17 (drawn as a model)", 17, 0, 1, 0, 0, 0},
        {"a door object", 321, 0, 1, 0, 0, 0},
        {"a rune shows item 224's picture", 240, 0, 1, 6, KIND_SPRITE, 224},
        {"a rune shows its own without item 224's", 240, 0, 1, 6, KIND_SPRITE, 240, true},
        {"a torch glows", 149, 0, 1, 6, KIND_GLOW, 149},
        {"item 279 glows while the switch is on", 279, 0, 1, 6, KIND_GLOW, 279},
        {"item 279 is a plain sprite with the switch off", 279, 0, 0, 6, KIND_SPRITE, 279},
        {"item 186 is drawn bright", 186, 0, 1, 6, KIND_BRIGHT, 186},
    };
    for (const row& r : rows) {
        small_level s;
        s.open(9, 9, 11, 11);
        for (int pic : {5, 149, 173, 186, 224, 240, 279}) s.item_picture(pic, 20, 10);
        if (r.no_224) s.item_picture(224, 0, 0);
        s.put(10, 10, object(r.item, 0, 3, 3, 0, r.flags));
        world_glow_things = r.glow;
        sprites_out out = sprites(s);
        world_glow_things = 1;
        ASSERT_EQ(out.n, r.verts) << r.what;
        if (!r.verts) continue;
        const Vtx& v = out.v[0];
        EXPECT_FLOAT_EQ(v.col[3], r.kind) << r.what;
        EXPECT_EQ(v.rect[0], float(32 * (r.cell % 32))) << r.what;
        EXPECT_EQ(v.rect[1], float(1024 + 32 * (r.cell / 32))) << r.what;
    }
}

TEST(Cards, Item173IsTintedWarm) {
    small_level s;
    s.open(9, 9, 11, 11);
    s.item_picture(173, 8, 8);
    s.put(10, 10, object(173));
    sprites_out out = sprites(s);
    ASSERT_EQ(out.n, 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(out.v[size_t(i)].col[0], 2.2f);
        EXPECT_FLOAT_EQ(out.v[size_t(i)].col[1], 1.9f);
        EXPECT_FLOAT_EQ(out.v[size_t(i)].col[2], 1.1f);
        EXPECT_FLOAT_EQ(out.v[size_t(i)].col[3], KIND_GLOW);
    }
}

// A card's six corners: offsets from the anchor in nrm, texels in uv, the
// same anchor in pos and prev.
TEST(Cards, CardCornersAndTexels) {
    Vtx v[6];
    const float anchor[3] = {10.5f, 0.25f, 7.5f};
    card(v, anchor, 37, 20, 10, 1.0f / 48, KIND_SPRITE);
    const float hw = 10.0f / 48, h = 10.0f / 48;
    const float ex[6][2] = {{-hw, 0}, {hw, 0}, {hw, h}, {-hw, 0}, {hw, h}, {-hw, h}};
    const float eu[6][2] = {{0, 9.999f}, {19.999f, 9.999f}, {19.999f, 0}, {0, 9.999f}, {19.999f, 0}, {0, 0}};
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(v[i].nrm[0], ex[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].nrm[1], ex[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].nrm[2], 0) << i;
        EXPECT_FLOAT_EQ(v[i].uv[0], eu[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].uv[1], eu[i][1]) << i;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(v[i].pos[k], anchor[k]);
            EXPECT_EQ(v[i].prev[k], anchor[k]);
        }
    }
    // Cell 37: column 5, row 1 of the item cells.
    EXPECT_EQ(v[0].rect[0], 160);
    EXPECT_EQ(v[0].rect[1], 1056);
    EXPECT_EQ(v[0].rect[2], 20);
    EXPECT_EQ(v[0].rect[3], 10);
}

// Effect sprite k is item-slot cell 576 + k: the band from y 1600.
TEST(Cards, EffectCardsSitInTheEffectBand) {
    small_level s;
    s.m->animo_w[3] = 16;
    s.m->animo_h[3] = 24;
    Vtx v[6];
    const float at[3] = {1, 2, 3};
    ASSERT_EQ(world_animo_card(s.m.get(), 3, at, v, 1), 6);
    EXPECT_EQ(v[0].rect[0], 96);
    EXPECT_EQ(v[0].rect[1], 1600);
    EXPECT_FLOAT_EQ(v[0].col[3], KIND_GLOW);
    ASSERT_EQ(world_animo_card(s.m.get(), 3, at, v, 0), 6);
    EXPECT_FLOAT_EQ(v[0].col[3], KIND_SPRITE);
    EXPECT_EQ(world_animo_card(s.m.get(), 4, at, v, 0), 0) << "no picture";
    EXPECT_EQ(world_animo_card(s.m.get(), 64, at, v, 0), 0);
    EXPECT_EQ(world_animo_card(s.m.get(), -1, at, v, 0), 0);
    s.item_picture(463, 8, 8);
    EXPECT_EQ(world_item_card(s.m.get(), 463, at, v), 6);
    EXPECT_EQ(world_item_card(s.m.get(), 464, at, v), 0);
}

TEST(Cards, CreatureCardsStandOnTheirHotSpot) {
    small_level s;
    anim_rec& a = s.m->anim[5];
    a.present = 1;
    a.nframes = 2;
    a.w[1] = 30, a.h[1] = 40, a.hx[1] = 10, a.hy[1] = 36;
    a.ax[1] = 100, a.ay[1] = 1700;
    Vtx v[6];
    const float pos[3] = {3, 0.5f, 4}, prev[3] = {2.9f, 0.5f, 4};
    ASSERT_EQ(world_creature_card_mv(s.m.get(), 5, 1, pos, prev, v), 6);
    EXPECT_FLOAT_EQ(v[0].nrm[0], -10.0f / 60);
    EXPECT_FLOAT_EQ(v[0].nrm[1], -3.0f / 60);   // -((h - 1) - hy)
    EXPECT_FLOAT_EQ(v[2].nrm[0], 20.0f / 60);
    EXPECT_FLOAT_EQ(v[2].nrm[1], 37.0f / 60);   // 1 + hy
    EXPECT_EQ(v[0].rect[0], 100);
    EXPECT_EQ(v[0].rect[1], 1700);
    EXPECT_EQ(v[3].prev[0], 2.9f);
    EXPECT_EQ(v[3].pos[0], 3);
    EXPECT_EQ(world_creature_card_mv(s.m.get(), 5, 2, pos, prev, v), 0) << "frame == nframes";
    EXPECT_EQ(world_creature_card_mv(s.m.get(), 5, -1, pos, prev, v), 0);
    EXPECT_EQ(world_creature_card_mv(s.m.get(), 6, 0, pos, prev, v), 0) << "kind not present";
    EXPECT_EQ(world_creature_card_mv(s.m.get(), 64, 0, pos, prev, v), 0);
    a.nframes = 1000;  // a damaged record cannot index past the frame tables
    EXPECT_EQ(world_creature_card(s.m.get(), 5, 256, pos, v), 0);
}

TEST(Cards, ObjectsStandOnTheFloor) {
    small_level s;
    s.open(4, 4, 4, 4, 6);           // floor at 1.5
    const obj_rec low = object(5, 0, 3, 5, 8);   // height 0.25
    float p[3];
    world_object_pos(s.lv.get(), 4, 4, &low, p);
    EXPECT_FLOAT_EQ(p[0], 4 + 3.5f / 8);
    EXPECT_FLOAT_EQ(p[1], 1.5f);
    EXPECT_FLOAT_EQ(p[2], 4 + 5.5f / 8);
    world_object_pos(nullptr, 4, 4, &low, p);
    EXPECT_FLOAT_EQ(p[1], 0.25f) << "without a level the own height";
    world_object_pos(s.lv.get(), 7, 7, &low, p);   // a solid tile: floor at the ceiling
    EXPECT_FLOAT_EQ(p[1], 0.25f);
}

// The items take the room first; a card that does not fit is left out,
// whole.
TEST(Cards, RoomRunningOut) {
    small_level s;
    s.open(9, 9, 11, 11);
    s.item_picture(5, 10, 10);
    for (int i = 0; i < 3; i++) s.put(10, 10, object(5));
    EXPECT_EQ(sprites(s, 11).n, 6);
    EXPECT_EQ(sprites(s, 12).n, 12);
    EXPECT_EQ(sprites(s, 5).n, 0);
    EXPECT_EQ(sprites(s, 0).n, 0);
    EXPECT_EQ(sprites(s, 100).n, 18);
}

// A chain that loops back on itself ends after 1024 objects.
TEST(Cards, LoopingChainEnds) {
    small_level s;
    s.open(9, 9, 11, 11);
    s.item_picture(5, 10, 10);
    int i = s.put(10, 10, object(5));
    s.lv->objects[i].next = uint16_t(i);
    EXPECT_EQ(sprites(s, 24576).n, 6 * 1024);
}

TEST(Cards, DecalsHangOnTheWallTheyFace) {
    struct row {
        int heading;
        float x, z, nx, nz;
    };
    // Tile (10, 10); fine position 3, 3 gives the centre 10.4375.
    const row rows[] = {
        {2, 11 - DECAL_WALL_GAP, 10.4375f, -1, 0},   // east
        {6, 10 + DECAL_WALL_GAP, 10.4375f, 1, 0},    // west
        {0, 10.4375f, 11 - DECAL_WALL_GAP, 0, -1},   // north
        {4, 10.4375f, 10 + DECAL_WALL_GAP, 0, 1},    // south
    };
    for (const row& r : rows) {
        small_level s;
        s.open(9, 9, 11, 11);
        s.item_picture(FLAT_OBJ_SLOT + 2, 16, 8);
        s.put(10, 10, object(370, r.heading, 3, 3, 64));
        sprites_out out = sprites(s);
        ASSERT_EQ(out.n, 6) << r.heading;
        // Bottom corners p0, p1 a picture's width apart along the wall,
        // centred on the placed point, facing back into the tile.
        const Vtx &p0 = out.v[0], &p1 = out.v[1], &top = out.v[2];
        EXPECT_TRUE(near((p0.pos[0] + p1.pos[0]) / 2, r.x)) << r.heading;
        EXPECT_TRUE(near((p0.pos[2] + p1.pos[2]) / 2, r.z)) << r.heading;
        EXPECT_TRUE(near(std::hypot(p0.pos[0] - p1.pos[0], p0.pos[2] - p1.pos[2]), 16.0f / 64)) << r.heading;
        EXPECT_FLOAT_EQ(p0.pos[1], 2.0f - 4.0f / 64);
        EXPECT_FLOAT_EQ(top.pos[1], 2.0f + 4.0f / 64);
        EXPECT_FLOAT_EQ(p0.nrm[0], r.nx);
        EXPECT_FLOAT_EQ(p0.nrm[2], r.nz);
        EXPECT_FLOAT_EQ(p0.col[3], KIND_FLAT);
        EXPECT_EQ(p0.rect[0], 512 + 64);
        EXPECT_EQ(p0.rect[1], 1472);
    }
}

TEST(Cards, DecalCells) {
    auto cell = [](obj_rec o) { return world_decal_cell(&o); };
    EXPECT_EQ(cell(object(357, 0, 0, 0, 0, 1)), 509);
    EXPECT_EQ(cell(object(358, 0, 0, 0, 0, 5)), 505);
    EXPECT_EQ(cell(object(383)), 479);
    EXPECT_EQ(cell(object(383, 0, 0, 0, 0, OBJ_INVISIBLE)), -1);
    EXPECT_EQ(cell(object(384)), -1);
    EXPECT_EQ(cell(object(5)), -1);
}

TEST(Cards, InvisibleDecalIsNotDrawn) {
    small_level s;
    s.open(9, 9, 11, 11);
    s.item_picture(509, 16, 8);
    s.put(10, 10, object(357, 2, 3, 3, 64, OBJ_INVISIBLE | 1));
    EXPECT_EQ(sprites(s).n, 0);
}

TEST(Cards, WallTorchFlames) {
    small_level s;
    s.item_picture(TORCH_FLAME_PICTURE, 10, 20);
    light_rec lights[3] = {};
    lights[0] = light_rec{5, 2, 6, 1, 1, 1, 1, 1, LIGHT_FLAME, 1, 0, 0, 0};   // a wall torch
    lights[1] = light_rec{5, 2, 6, 1, 1, 1, 1, 1, LIGHT_FLAME, 0, 0, 0, 0};   // a burning thing: no facing
    lights[2] = light_rec{5, 2, 6, 1, 1, 1, 1, 1, LIGHT_PLAIN, 1, 0, 0, 0};
    sprites_out out = sprites(s, 100, lights, 3);
    ASSERT_EQ(out.n, 6);
    EXPECT_FLOAT_EQ(out.v[0].pos[1], 2 - 20.0f / 30 * 0.8f);
    EXPECT_FLOAT_EQ(out.v[2].nrm[1], 20.0f / 30);
    EXPECT_FLOAT_EQ(out.v[0].col[3], KIND_GLOW);
    s.item_picture(TORCH_FLAME_PICTURE, 0, 0);
    EXPECT_EQ(sprites(s, 100, lights, 3).n, 0) << "no flame picture";
}
