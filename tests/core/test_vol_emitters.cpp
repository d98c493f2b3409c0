// The fog-and-smoke emitters as the recording renderer receives them in the
// volume description, with the frame's step injected: the player's speed
// (teleports push nothing), creatures and missiles of a staged host block
// (still ones stop pushing, one that moves after a long pause gets no
// velocity), swinging doors (and no push after a level build), flames and
// blast puffs, the 96-record limit and what goes on beyond it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "vol_desc.h"
#include "vol_emitters.h"
#include "volume.h"

namespace {

// Emitters are told apart by their radius.
constexpr float R_PLAYER = 0.32f, R_CREATURE = 0.30f, R_MISSILE = 0.16f, R_DOOR = 0.5f, R_TORCH = 0.10f,
                R_CAMPFIRE = 0.28f, R_PUFF = 0.45f;
constexpr int CREATURE_ID = 0x45, MISSILE_ID = 0x85;

class Emitters : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QZVIEW_SETTINGS");
        unsetenv("QZVIEW_VOL");
        unsetenv("QZVIEW_VOL_SET");
        core_set_data_dir("");  // nothing is saved
        vol_reset_for_tests();
        g_rec = render_recorder();
        memset(&g_level, 0, sizeof g_level);
        for (int t = 0; t < MAP_TILES; t++) {
            g_level.tiles[t].type = TILE_OPEN;
            g_level.tiles[t].height = 2;
        }
        g_level_number = 1;
        block.assign(LV_BLOCK_SIZE, 0);
        g_level_block = nullptr;
        g_door_count = 0;
        g_light_count = 0;
        g_camera = render_view{20.5f, 1.5f, 20.5f, 0, 0, 1, 0};  // the box (reach 20) spans 10.5..30.5
    }
    void TearDown() override {
        vol_reset_for_tests();
        g_level_block = nullptr;
        g_level_number = 0;
        g_door_count = 0;
        g_light_count = 0;
        g_camera = render_view{};
    }
    vol_desc frame(float step) {
        vol_frame(step);
        vol_desc d{};
        EXPECT_EQ(g_rec.volume.size(), sizeof d);
        if (g_rec.volume.size() == sizeof d) memcpy(&d, g_rec.volume.data(), sizeof d);
        return d;
    }
    // Mobile record i: id, tile and eighths of a tile.
    void mobile(int i, int id, int tx, int tz, int fx, int fz) {
        uint8_t* r = block.data() + LV_BLOCK_OBJECTS + i * LV_BLOCK_MOBILE_BYTES;
        const uint16_t w1 = uint16_t(fx << 13 | fz << 10), at = uint16_t(tx << 10 | tz << 4);
        r[0] = uint8_t(id);
        r[1] = uint8_t(id >> 8);
        r[2] = uint8_t(w1);
        r[3] = uint8_t(w1 >> 8);
        r[22] = uint8_t(at);
        r[23] = uint8_t(at >> 8);
        g_level_block = block.data();
    }
    std::vector<uint8_t> block;
};

std::vector<Emit> of(const vol_desc& d, float radius) {
    std::vector<Emit> out;
    for (int i = 0; i < d.nemit && i < VOL_MAX_EMITTERS; i++)
        if (d.emit[i].pr[3] == radius) out.push_back(d.emit[i]);
    return out;
}

float floor_at(float x, float z) { return level_floor_y(&g_level, x, z); }

}  // namespace

TEST_F(Emitters, PlayerSpeedComesFromTheKeptEye) {
    struct Case {
        const char* what;
        float step, dx, want_vx;
    } cases[] = {
        {"walking 10 tiles a second", 0.05f, 0.5f, 10.0f},
        {"a teleport of a tile in 0.05 s", 0.05f, 1.0f, 0.0f},
        {"a step of 0 counts as 0.1 ms: any move is too fast", 0.0f, 0.01f, 0.0f},
        {"a step that is no number counts as 0.1 ms", NAN, 0.0005f, 5.0f},
    };
    vol_setting("vol_push_strength", 2);
    vol_setting("vol_push_wake", 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vol_emitters_reset_for_tests();
        g_camera.x = 20.5f;
        vol_desc d = frame(0.05f);
        ASSERT_EQ(of(d, R_PLAYER).size(), 1u);
        EXPECT_EQ(of(d, R_PLAYER)[0].vh[0], 0.0f) << "no eye kept yet";
        g_camera.x += c.dx;
        d = frame(c.step);
        ASSERT_EQ(d.nemit, 1);
        const Emit& e = d.emit[0];
        const float f = floor_at(g_camera.x, g_camera.z);
        EXPECT_EQ(e.pr[0], g_camera.x);
        EXPECT_EQ(e.pr[1], f);
        EXPECT_EQ(e.pr[2], g_camera.z);
        EXPECT_NEAR(e.vh[0], c.want_vx, 1e-2f);
        EXPECT_EQ(e.vh[2], 0.0f);
        EXPECT_FLOAT_EQ(e.vh[3], 1.5f - f);
        EXPECT_NEAR(e.q[3], 0.6f * 2 * c.want_vx, 1e-2f);
        EXPECT_FLOAT_EQ(e.k[0], 0.5f) << "the wake with the strength held at 1";
        EXPECT_EQ(e.q[0] + e.q[1] + e.q[2] + e.k[1] + e.k[2] + e.k[3], 0.0f);
    }

    // Switched off the player adds nothing, but the eye is still kept.
    vol_setting("vol_push_you", 0);
    g_camera.x = 20.5f;
    EXPECT_EQ(frame(0.05f).nemit, 0);
    vol_setting("vol_push_you", 1);
    g_camera.x = 20.6f;
    EXPECT_NEAR(frame(0.05f).emit[0].vh[0], 2.0f, 1e-3f);

    // While the volume is off the eye is not followed: the first frame back
    // measures from where it was last on (too far: no speed).
    vol_setting("vol_on", 0);
    g_camera.x = 25.0f;
    vol_frame(0.05f);
    EXPECT_TRUE(g_rec.volume.empty());
    vol_setting("vol_on", 1);
    g_camera.x = 25.1f;
    EXPECT_EQ(frame(0.05f).emit[0].vh[0], 0.0f);

    // An eye that is no number adds no record and is not kept.
    g_camera.x = NAN;
    EXPECT_EQ(frame(0.05f).nemit, 0);
    g_camera.x = 25.2f;
    EXPECT_EQ(frame(0.05f).emit[0].vh[0], 0.0f);
}

TEST_F(Emitters, CreaturesAndMissilesPushWhileTheyMove) {
    vol_setting("vol_push_you", 0);
    mobile(2, CREATURE_ID, 21, 20, 0, 3);
    mobile(3, MISSILE_ID, 22, 19, 4, 0);
    EXPECT_EQ(frame(0.05f).nemit, 0) << "first sight: no velocity";
    // An eighth of a tile east, two south, 0.05 s later: the first sighting
    // counts as a frame old, so the move took 0.1 s.
    mobile(2, CREATURE_ID, 21, 20, 1, 3);
    mobile(3, MISSILE_ID, 22, 19, 4, 2);
    vol_desc d = frame(0.05f);
    ASSERT_EQ(of(d, R_CREATURE).size(), 1u);
    ASSERT_EQ(of(d, R_MISSILE).size(), 1u);
    const Emit c = of(d, R_CREATURE)[0], m = of(d, R_MISSILE)[0];
    EXPECT_FLOAT_EQ(c.pr[0], 21 + 1.5f / 8);
    EXPECT_FLOAT_EQ(c.pr[2], 20 + 3.5f / 8);
    EXPECT_EQ(c.pr[1], floor_at(c.pr[0], c.pr[2]));
    EXPECT_FLOAT_EQ(c.vh[0], 1.25f);
    EXPECT_EQ(c.vh[2], 0.0f);
    EXPECT_EQ(c.vh[3], 0.9f);
    EXPECT_FLOAT_EQ(c.q[3], 1.25f * 0.6f);
    EXPECT_FLOAT_EQ(c.k[0], 0.6f);
    EXPECT_FLOAT_EQ(m.pr[1], floor_at(m.pr[0], m.pr[2]) + 0.6f);
    EXPECT_FLOAT_EQ(m.vh[2], 2.5f);
    EXPECT_EQ(m.vh[3], 0.0f);

    // Standing still: the velocity holds for 0.3 s, then the emitter goes.
    EXPECT_EQ(of(frame(0.25f), R_CREATURE).size(), 1u);
    EXPECT_EQ(of(frame(0.0625f), R_CREATURE).size(), 0u) << "0.3125 s still";

    // A move after a pause longer than a second gives no velocity, and so
    // does one of an object that was gone and came back elsewhere.
    for (int k = 0; k < 20; k++) frame(0.1f);
    mobile(2, CREATURE_ID, 21, 20, 2, 3);
    mobile(3, 0, 0, 0, 0, 0);
    EXPECT_EQ(frame(0.05f).nemit, 0);
    mobile(3, MISSILE_ID, 25, 25, 0, 0);
    EXPECT_EQ(frame(0.05f).nemit, 0);

    // Moving again pushes; its row switched off, or out of the box, not.
    mobile(2, CREATURE_ID, 21, 20, 3, 3);
    EXPECT_EQ(frame(0.05f).nemit, 1);
    vol_setting("vol_push_creatures", 0);
    mobile(2, CREATURE_ID, 21, 20, 4, 3);
    EXPECT_EQ(frame(0.05f).nemit, 0);
    vol_setting("vol_push_creatures", 1);
    mobile(2, CREATURE_ID, 31, 20, 0, 3);
    frame(0.05f);
    mobile(2, CREATURE_ID, 31, 20, 1, 3);
    EXPECT_EQ(frame(0.05f).nemit, 0) << "past the box's edge at 30.5";

    // A new level starts with nothing seen.
    mobile(2, CREATURE_ID, 21, 20, 0, 3);
    frame(0.05f);
    g_level_number = 2;
    mobile(2, CREATURE_ID, 21, 20, 1, 3);
    EXPECT_EQ(frame(0.05f).nemit, 0);
}

TEST_F(Emitters, ASwingingDoorPushesAlongItsHeading) {
    vol_setting("vol_push_you", 0);
    struct Case {
        int heading;
        float vx, vz;
    } cases[] = {{0, 1.5f, 0}, {2, 0, -1.5f}, {4, -1.5f, 0}, {6, 0, 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        vol_emitters_reset_for_tests();
        g_doors[0] = door_rec{21, 20, c.heading, 320, 0, 0.0f};
        g_door_count = 1;
        EXPECT_EQ(frame(0.05f).nemit, 0);
        g_doors[0].open = 0.15f;  // full speed: 3 a second
        const vol_desc d = frame(0.05f);
        ASSERT_EQ(d.nemit, 1);
        const Emit& e = d.emit[0];
        EXPECT_EQ(e.pr[0], 21.5f);
        EXPECT_EQ(e.pr[1], floor_at(21.5f, 20.5f));
        EXPECT_EQ(e.pr[2], 20.5f);
        EXPECT_EQ(e.pr[3], R_DOOR);
        EXPECT_NEAR(e.vh[0], c.vx, 1e-4f);
        EXPECT_NEAR(e.vh[2], c.vz, 1e-4f);
        EXPECT_EQ(e.vh[3], 0.9f);
        EXPECT_EQ(e.k[0], 0.8f);
        EXPECT_EQ(e.q[3], 0.0f);
    }
    EXPECT_EQ(frame(0.05f).nemit, 0) << "at rest";
    g_doors[0].open = 0.1525f;
    EXPECT_EQ(frame(0.05f).nemit, 0) << "too slow: 0.05 a second";

    // A level build forgets the fractions: a new level with as many doors
    // gives no door a push on its first frame.
    vol_emitters_level_reset();
    g_doors[0].open = 1.0f;
    EXPECT_EQ(frame(0.05f).nemit, 0);
    // Without the build the same jump would push.
    g_doors[0].open = 0.0f;
    EXPECT_EQ(frame(0.05f).nemit, 1);
    // Switched off, or outside the box: nothing.
    vol_setting("vol_push_doors", 0);
    g_doors[0].open = 1.0f;
    EXPECT_EQ(frame(0.05f).nemit, 0);
    vol_setting("vol_push_doors", 1);
    g_doors[1] = door_rec{40, 20, 0, 320, 0, 0.0f};
    g_door_count = 2;
    frame(0.05f);
    g_doors[1].open = 0.5f;
    EXPECT_EQ(frame(0.05f).nemit, 0);
}

TEST_F(Emitters, FlamesGiveHeatAndSmoke) {
    vol_setting("vol_push_you", 0);
    vol_setting("vol_smoke_emit", 2);
    struct Case {
        const char* what;
        int32_t kind;
        float size, temp, x;
        const char* off;  // a row switched off for this case
        float radius;     // 0: no emitter
    } cases[] = {
        {"torch", LIGHT_FLAME, 0.2f, 1800, 21, nullptr, R_TORCH},
        {"campfire", LIGHT_FLAME, 0.4f, 1800, 21, nullptr, R_CAMPFIRE},
        {"torches switched off", LIGHT_FLAME, 0.2f, 1800, 21, "vol_smoke_torches", 0},
        {"campfires switched off", LIGHT_FLAME, 0.5f, 1800, 21, "vol_smoke_campfires", 0},
        {"smoke switched off", LIGHT_FLAME, 0.5f, 1800, 21, "vol_smoke", 0},
        {"too small a flame", LIGHT_FLAME, 0.01f, 1800, 21, nullptr, 0},
        {"no flame temperature", LIGHT_FLAME, 0.2f, 0, 21, nullptr, 0},
        {"flame size no number", LIGHT_FLAME, NAN, 1800, 21, nullptr, 0},
        {"not a flame", 0, 0.2f, 1800, 21, nullptr, 0},
        {"outside the box", LIGHT_FLAME, 0.2f, 1800, 31, nullptr, 0},
        {"position no number", LIGHT_FLAME, 0.2f, 1800, NAN, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        light_rec l{};
        l.x = c.x;
        l.y = 1.0f;
        l.z = 20;
        l.kind = c.kind;
        l.flame_size = c.size;
        l.flame_temp = c.temp;
        g_lights[0] = l;
        g_light_count = 1;
        if (c.off) vol_setting(c.off, 0);
        const vol_desc d = frame(0.05f);
        if (c.off) vol_setting(c.off, 1);
        if (c.radius == 0) {
            EXPECT_EQ(d.nemit, 0);
            continue;
        }
        ASSERT_EQ(d.nemit, 1);
        const Emit& e = d.emit[0];
        const bool large = c.radius == R_CAMPFIRE;
        EXPECT_EQ(e.pr[3], c.radius);
        EXPECT_FLOAT_EQ(e.pr[1], 1.0f + (large ? 0.30f : 0.12f));
        EXPECT_FLOAT_EQ(e.q[1], (large ? 5.0f : 0.8f) * 2);
        EXPECT_EQ(e.q[2], large ? 400.0f : 120.0f) << "the heat rows' defaults";
        EXPECT_EQ(e.q[3] + e.vh[0] + e.vh[3] + e.k[0], 0.0f);
    }
}

TEST_F(Emitters, BlastPuffsLiveThreeTenthsOfASecond) {
    vol_setting("vol_push_you", 0);
    vol_setting("vol_push_blast", 2);
    ASSERT_NE(g_fx_volume.blast_puff, nullptr) << "the effects reach the volume";
    const float at[3] = {21, 1, 20};
    g_fx_volume.blast_puff(at);
    EXPECT_EQ(vol_puff_at, 1u);
    for (int k = 0; k < 3; k++) {  // life 0.3: 0.175, 0.05, -0.075
        const vol_desc d = frame(0.125f);
        ASSERT_EQ(d.nemit, 1) << k;
        const Emit& e = d.emit[0];
        EXPECT_EQ(e.pr[0], 21.0f);
        EXPECT_EQ(e.pr[1], 1.0f);
        EXPECT_EQ(e.pr[3], R_PUFF);
        EXPECT_EQ(e.q[1], 6.0f) << "smoke 6 times the smoke given off (1)";
        EXPECT_EQ(e.q[2], 500.0f);
        EXPECT_EQ(e.q[3], 8.0f);
    }
    EXPECT_EQ(frame(0.125f).nemit, 0) << "used up";

    // Smoke off at the frame, blasts' smoke off at the blast.
    g_fx_volume.blast_puff(at);
    vol_setting("vol_smoke", 0);
    EXPECT_EQ(frame(0.01f).emit[0].q[1], 0.0f);
    vol_setting("vol_smoke", 1);
    EXPECT_EQ(frame(0.01f).emit[0].q[1], 6.0f);
    vol_emitters_reset_for_tests();
    vol_setting("vol_smoke_blasts", 0);
    g_fx_volume.blast_puff(at);
    EXPECT_EQ(frame(0.01f).emit[0].q[1], 0.0f);

    // No puff while the volume is off, nor at a position that is no number.
    vol_emitters_reset_for_tests();
    vol_setting("vol_on", 0);
    g_fx_volume.blast_puff(at);
    vol_setting("vol_on", 1);
    const float nowhere[3] = {NAN, 1, 20};
    g_fx_volume.blast_puff(nowhere);
    EXPECT_EQ(vol_puff_at, 0u);

    // The ring holds 16: the 17th blast takes the first one's slot.
    for (int k = 0; k < 17; k++) {
        const float p[3] = {float(k), 1, 20};
        g_fx_volume.blast_puff(p);
    }
    EXPECT_EQ(vol_puff_at, 17u);
    EXPECT_EQ(vol_puff[0][PUFF_X], 16.0f);
    EXPECT_EQ(frame(0.01f).nemit, 16);
}

TEST_F(Emitters, NinetySixRecordsAtMostAndTheRestStillAges) {
    // The player and 95 moving creatures fill every record.
    for (int i = 2; i <= 96; i++) mobile(i, CREATURE_ID, 15 + i % 10, 15 + i / 10, 0, 0);
    g_doors[0] = door_rec{21, 20, 0, 320, 0, 0.0f};
    g_door_count = 1;
    light_rec torch{};
    torch.x = 21;
    torch.y = 1;
    torch.z = 21;
    torch.kind = LIGHT_FLAME;
    torch.flame_size = 0.2f;
    torch.flame_temp = 1800;
    g_lights[0] = torch;
    g_light_count = 1;
    frame(0.05f);
    for (int i = 2; i <= 96; i++) mobile(i, CREATURE_ID, 15 + i % 10, 15 + i / 10, 1, 0);
    for (int k = 0; k < VOL_PUFFS; k++) {
        const float p[3] = {21, 1, float(k) + 12};
        vol_blast_puff(p);
    }
    g_doors[0].open = 0.15f;
    vol_desc d = frame(0.05f);
    EXPECT_EQ(d.nemit, VOL_MAX_EMITTERS);
    EXPECT_EQ(of(d, R_PLAYER).size(), 1u);
    EXPECT_EQ(of(d, R_CREATURE).size(), 95u);
    for (float r : {R_DOOR, R_TORCH, R_PUFF}) EXPECT_EQ(of(d, r).size(), 0u) << r;
    for (int k = 0; k < VOL_PUFFS; k++) EXPECT_FLOAT_EQ(vol_puff[k][PUFF_LIFE], 0.25f) << "every puff aged";

    // The door's fraction was followed meanwhile: with the creatures gone
    // a door at rest does not push on the next frame.
    block.assign(LV_BLOCK_SIZE, 0);
    d = frame(0.05f);
    EXPECT_EQ(of(d, R_DOOR).size(), 0u);
    EXPECT_EQ(of(d, R_TORCH).size(), 1u);
    EXPECT_EQ(of(d, R_PUFF).size(), size_t(VOL_PUFFS));
    for (int i = 0; i < d.nemit; i++)
        for (float f : d.emit[i].q) EXPECT_TRUE(std::isfinite(f));
}
