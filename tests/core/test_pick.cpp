// Picking on small synthetic levels staged in the core: the hit code's bit
// layout, the line of sight, the distance cap, the nearest first, objects
// before doors, the doors' reach, creatures, the lens, and the animation
// frame a creature shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "models.h"
#include "objects_fixture.h"
#include "pick.h"

namespace {

constexpr uint32_t item_code(int index, int x, int z, int eighths) {
    return uint32_t(index) | uint32_t(x + 64 * z) << 10 | uint32_t(eighths) << 22;
}
constexpr uint32_t door_code(int object, int x, int z, int eighths) {
    return 0x80000000u | uint32_t(eighths) << 22 | uint32_t(z) << 16 | uint32_t(x) << 10 | uint32_t(object);
}

obj_rec thing(int item, int fx = 3, int fy = 3, int heading = 0) {
    obj_rec o{};
    o.item = uint16_t(item);
    o.x = uint8_t(fx);
    o.y = uint8_t(fy);
    o.heading = uint8_t(heading);
    return o;
}

// A started core with a staged level: every tile solid until opened, no
// pictures until given, no doors until listed. The eye looks north (+z)
// from (10.4375, 0.4, 10.5) through a 200 x 100 view.
class Pick : public objtest::Started {
protected:
    void SetUp() override {
        Started::SetUp();
        ASSERT_EQ(qzv_init(nullptr, 200, 100), 1);
        models_unload();  // doors are the quads built from the door pictures
        memset(&g_level, 0, sizeof g_level);
        g_level.level = 1;
        memset(&g_level_gpu, 0, sizeof g_level_gpu);
        g_level_number = 1;
        g_level_block = block.data();
        g_door_count = 0;
        g_lens_tx = g_lens_ty = 0;
        g_camera = render_view{10.4375f, 0.4f, 10.5f, 0, 0, 1.15f, 0};
        picture(5, 16, 32);
    }
    void TearDown() override {
        g_level_number = 0;
        g_level_block = nullptr;
        g_door_count = 0;
        g_lens_tx = g_lens_ty = 0;
        Started::TearDown();
    }
    void open(int x0, int z0, int x1, int z1) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) g_level.tiles[x + 64 * z].type = TILE_OPEN;
    }
    void solid(int x, int z) { g_level.tiles[x + 64 * z].type = TILE_SOLID; }
    int put(int x, int z, obj_rec o, int index = 0) {
        if (index == 0) index = next_object++;
        o.next = g_level.tiles[x + 64 * z].first_object;
        g_level.objects[index] = o;
        g_level.tiles[x + 64 * z].first_object = uint16_t(index);
        return index;
    }
    void picture(int item, int w, int h) {
        g_level_gpu.item_w[item] = uint8_t(w);
        g_level_gpu.item_h[item] = uint8_t(h);
    }
    void door(int x, int z, int item, float open, int heading = 0) {
        int object = put(x, z, thing(item, 3, 3, heading));
        g_doors[g_door_count++] = door_rec{x, z, heading & 6, item, object, open};
    }
    std::vector<uint32_t> pick(float sx = 0.5f, float sy = 0.5f, int max = 64) {
        std::vector<int32_t> out(size_t(max > 0 ? max : 1), -7);
        int n = qzv_pick(sx, sy, out.data(), max);
        std::vector<uint32_t> codes;
        for (int i = 0; i < n; i++) codes.push_back(uint32_t(out[size_t(i)]));
        return codes;
    }
    std::vector<uint8_t> block = std::vector<uint8_t>(LV_BLOCK_SIZE);
    int next_object = 300;
};

using codes = std::vector<uint32_t>;

TEST_F(Pick, ItemAheadAndBehindRock) {
    open(10, 10, 10, 14);
    int item = put(10, 13, thing(5));
    put(10, 13, thing(400));  // drawn as nothing: no test
    // Anchor (10.4375, 0, 13.4375): the card faces the eye, 2.9388 along the ray.
    EXPECT_EQ(pick(), (codes{item_code(item, 10, 13, 23)}));
    EXPECT_EQ(pick(0.9f, 0.5f), codes{}) << "the point is beside the card";
    EXPECT_EQ(pick(0.5f, 0.05f), codes{}) << "the point is above it";
    solid(10, 12);
    EXPECT_EQ(pick(), codes{}) << "a solid tile lies between the eye and the item";
    open(10, 12, 10, 12);
    g_level.tiles[10 + 64 * 12].height = 4;  // a floor step of 1.0 in between: the ray runs below it
    EXPECT_EQ(pick(), codes{});
}

TEST_F(Pick, DistanceIsCappedAt511Eighths) {
    open(0, 0, 63, 63);
    g_camera.x = 0.5f;
    g_camera.z = 0.5f;
    g_camera.yaw = std::atan2(49.9375f, 49.9375f);
    int far = put(50, 50, thing(5));
    int near = put(5, 5, thing(5, 0, 7));  // off the ray
    (void)near;
    EXPECT_EQ(pick(), (codes{item_code(far, 50, 50, 511)})) << "70.6 tiles away";
}

TEST_F(Pick, NearestFirstAndMax) {
    open(10, 10, 10, 21);
    g_camera.z = 20.5f;
    g_camera.yaw = 3.14159265f;  // looking south: the tile order meets the farthest first
    std::vector<uint32_t> expected;
    for (int z = 19; z >= 11; z -= 2) {
        int index = put(10, z, thing(5, 3, 4));  // anchor z = tile + 0.5625: 0.9375 + 2k along the ray
        float d = 20.5f - (float(z) + 0.5625f);
        expected.push_back(item_code(index, 10, z, int(d * 8)));
    }
    EXPECT_EQ(pick(), expected);
    EXPECT_EQ(pick(0.5f, 0.5f, 3), codes(expected.begin(), expected.begin() + 3));
    std::vector<int32_t> out(4, -7);
    EXPECT_EQ(qzv_pick(0.5f, 0.5f, out.data(), 0), 0);
    EXPECT_EQ(qzv_pick(0.5f, 0.5f, out.data(), -2), 0);
    EXPECT_EQ(out[0], -7) << "nothing written";
    EXPECT_EQ(qzv_pick(0.5f, 0.5f, nullptr, 4), 0);
}

// An item standing in the frame's front face: both hits lie exactly
// 2.9375 along the ray; the object comes first.
TEST_F(Pick, ObjectsBeforeDoorsAtEqualDistance) {
    open(10, 10, 10, 14);
    g_camera.x = 10.0625f;
    g_camera.y = 0.5f;
    door(10, 13, 320, 0.0f);
    int item = put(10, 13, thing(5, 0, 3));
    codes got = pick();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], item_code(item, 10, 13, 23));
    EXPECT_EQ(got[1], door_code(g_doors[0].object, 10, 13, 23));
}

// Doors: tested within 6 tiles of the eye (in x and in z), only while their
// object is still a door, never kind 7; the leaf only where it is closed.
TEST_F(Pick, DoorReachAndState) {
    open(10, 10, 10, 30);
    struct {
        int z, item;
        float open;
        int object_item;  // what the door's object has become (0: unchanged)
        bool hit;
        const char* what;
    } rows[] = {
        {13, 320, 0.0f, 0, true, "a closed door ahead"},
        {16, 321, 0.0f, 0, true, "its centre 6 tiles away"},
        {17, 321, 0.0f, 0, false, "7 tiles away"},
        {13, 327, 0.0f, 0, false, "kind 7 is never picked"},
        {13, 322, 0.0f, 400, false, "its object is no door any more"},
        {13, 322, 0.0f, 463, true, "its object is a moving door"},
        {13, 330, 1.0f, 0, false, "open: the ray passes through"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        g_door_count = 0;
        memset(g_level.objects, 0, sizeof g_level.objects);
        for (tile_rec& t : g_level.tiles) t.first_object = 0;
        door(10, r.z, r.item, r.open);
        if (r.object_item) g_level.objects[g_doors[0].object].item = uint16_t(r.object_item);
        codes got = pick();
        ASSERT_EQ(got.size(), r.hit ? 1u : 0u);
        if (r.hit) {
            EXPECT_EQ(got[0] & 0xC03FFFFFu, door_code(g_doors[0].object, 10, r.z, 0));
            int eighths = int(got[0] >> 22 & 511);
            EXPECT_NEAR(eighths / 8.0, r.z - 10.0, 0.25) << "the leaf stands at the tile's middle";
        }
    }
}

TEST_F(Pick, CreatureFromItsMobileRecord) {
    open(10, 10, 10, 16);
    // Kind 2 with one page-1 frame of 30 x 30, hot spot at its bottom middle.
    anim_rec& a = g_level_gpu.anim[2];
    a.present = 1;
    a.nframes = 1;
    a.base1 = 0;
    a.nseg1 = 1;
    memset(a.slots1, 0, sizeof a.slots1);
    a.w[0] = a.h[0] = 30;
    a.hx[0] = 15;
    a.hy[0] = 29;
    const int index = 5;
    put(10, 13, thing(66), index);  // in tile (10, 13)'s chain; the record says tile (10, 15)
    uint8_t* r = block.data() + 16384 + 27 * index;
    r[0] = 66;
    uint16_t w1 = uint16_t(3 << 10 | 3 << 13);
    r[2] = uint8_t(w1);
    r[3] = uint8_t(w1 >> 8);
    uint16_t at = uint16_t(10 << 10 | 15 << 4);
    r[22] = uint8_t(at);
    r[23] = uint8_t(at >> 8);
    float d = 15.4375f - 10.5f;
    EXPECT_EQ(pick(), (codes{item_code(index, 10, 13, int(d * 8 + 0.01f))}));
    a.present = 0;
    EXPECT_EQ(pick(), codes{}) << "a kind without frames is not picked";
}

// The lens tangents replace the field of view and the view's aspect.
TEST_F(Pick, LensTangentsMakeTheRay) {
    open(10, 10, 13, 13);
    int item = put(13, 13, thing(5));  // 45.6 degrees to the right
    EXPECT_EQ(pick(1.0f, 0.5f), codes{}) << "the view's own edge lies at 52 degrees";
    g_lens_tx = g_lens_ty = 1.0f;
    codes got = pick(1.0f, 0.5f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0] & 0x3FFFFF, item_code(item, 13, 13, 0));
}

TEST_F(Pick, NothingWithoutALevelOrAFinitePoint) {
    open(10, 10, 10, 14);
    put(10, 13, thing(5));
    ASSERT_EQ(pick().size(), 1u);
    EXPECT_EQ(pick(std::nanf(""), 0.5f), codes{});
    g_camera.yaw = std::nanf("");
    EXPECT_EQ(pick(), codes{});
    g_camera.yaw = 0;
    g_camera.x = INFINITY;
    EXPECT_EQ(pick(), codes{});
    g_camera.x = 10.4375f;
    g_level_block = nullptr;
    EXPECT_EQ(pick(), codes{});
    g_level_block = block.data();
    g_level_number = 0;
    EXPECT_EQ(pick(), codes{});
    g_level_number = 1;
    qzv_shutdown();
    EXPECT_EQ(pick(), codes{}) << "the renderer has stopped";
}

// creature_frame: the page-0 path (state 12, views 3..5), the page-1 path
// with the state's offset for states above 31, missing slots and frames.
TEST_F(Pick, CreatureFrames) {
    anim_rec& a = g_level_gpu.anim[7];
    a.present = 1;
    a.nframes = 40;
    a.nseg0 = 2;
    for (int i = 0; i < 16; i++) a.seg0[i / 8][i % 8] = uint8_t(10 + i);
    a.seg0[0][5] = 255;
    a.slots0[12] = 1;
    a.slots0[3] = 0;
    a.slots0[4] = 255;
    a.base1 = 20;
    a.nseg1 = 3;
    memset(a.slots1, 255, sizeof a.slots1);
    a.slots1[2] = 2;
    a.slots1[64 + 2] = 1;
    a.slots1[6] = 9;  // past the segments used
    for (int i = 0; i < 24; i++) a.seg1[i / 8][i % 8] = uint8_t(i);
    a.seg1[2][7] = 30;  // 20 + 30 is past the frames
    struct {
        int kind, state, step, view, frame;
    } rows[] = {
        {7, 12, 2, 0, 20},    // page 0, slot 1: entry 2 + 8
        {7, 12, 9, 0, 0},     // entry 9 of the last segment: past the used ones
        {7, 3, 5, 4, 0},      // view 4: page 0; slot of state 3 is 0, entry 5 is 255: counts as 0
        {7, 4, 1, 3, -1},     // no page-0 slot for state 4
        {7, 0, 3, 2, 20 + 19},  // page 1, slot 2, entry 3
        {7, 40, 1, 2, 20 + 9},  // state 40: slot index view + 64
        {7, 0, 7, 2, -1},     // 20 + 30 frames: past the kind's frames
        {7, 0, 0, 6, -1},     // slot past the segments
        {7, 0, 0, 1, -1},     // no slot
        {7, 33, 0, 0, -1},    // view + 8 has no slot
        {7, 31, 0, 200, -1},  // view above 127
        {8, 12, 0, 0, -1},    // a kind without frames
        {70, 12, 0, 0, -1},   // no such kind
    };
    for (const auto& r : rows)
        EXPECT_EQ(creature_frame(r.kind, r.state, r.step, r.view), r.frame)
            << "kind " << r.kind << " state " << r.state << " step " << r.step << " view " << r.view;
    a.base1 = -1;
    EXPECT_EQ(creature_frame(7, 0, 3, 2), -1) << "no page 1";

    EXPECT_EQ(creature_view(0, 0), 0);
    EXPECT_EQ(creature_view(2, 0), 2);
    EXPECT_EQ(creature_view(0, 8), 6) << "(0 - 8) & 31 = 24";
    EXPECT_EQ(creature_yaw32(1.5708f), 8) << "a quarter turn";
    EXPECT_EQ(creature_yaw32(-0.01f), -1) << "rounds down";
    EXPECT_EQ(creature_yaw32(std::nanf("")), 0);
    EXPECT_EQ(creature_yaw32(1e30f), 0);
}

// QZVIEW_CRIT_FORCE (read once per process) replaces every call's state and
// step.
TEST_F(Pick, ForcedCreatureState) {
    IN_OWN_PROCESS({
        anim_rec& a = g_level_gpu.anim[1];
        a.present = 1;
        a.nframes = 16;
        a.nseg0 = 1;
        for (int i = 0; i < 8; i++) a.seg0[0][i] = uint8_t(i + 1);
        a.slots0[12] = 0;
        a.base1 = -1;
        setenv("QZVIEW_CRIT_FORCE", "c,2", 1);
        EXPECT_EQ(creature_frame(1, 0, 7, 0), 3) << "state 12, step 2";
        EXPECT_EQ(creature_frame(1, 40, 0, 6), 3);
    });
}

}  // namespace
