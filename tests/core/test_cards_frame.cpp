// The frame's cards on the generator's showroom level, built through the
// core with the recording stand-in of the renderer keeping the cards it is
// handed: their order and counts, the door refresh, the animated effects
// (bursting once, also while the card array is full), the halos, and the
// creatures from the host's block with their motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cards.h"
#include "cards_frame.h"
#include "doors.h"
#include "models.h"
#include "objects_fixture.h"
#include "pick.h"
#include "render_common.h"
#include "settings.h"

namespace {

// Static objects the tests add to the showroom (the room's own end well
// below these indices).
constexpr int EXTRA_MODELS = 880, EXTRA_MODEL_COUNT = 100;
constexpr int EFFECTS = 1000;

// The host's block, with helpers to edit it between frames.
struct host_block {
    std::vector<uint8_t> bytes;
    size_t record(int index) const { return index < 256 ? 16384 + 27 * size_t(index) : 23296 + 8 * size_t(index - 256); }
    uint16_t get16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
    void set16(size_t at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
    int first(int x, int z) const { return get16(4 * size_t(x + 64 * z) + 2) >> 6; }
    void set_first(int x, int z, int index) {
        size_t at = 4 * size_t(x + 64 * z) + 2;
        set16(at, uint16_t((get16(at) & 63) | index << 6));
    }
    int next(int index) const { return get16(record(index) + 4) >> 6; }
    void set_next(int index, int next) {
        size_t at = record(index) + 4;
        set16(at, uint16_t((get16(at) & 63) | next << 6));
    }
    void set_item(int index, int item) { set16(record(index), uint16_t((get16(record(index)) & ~0x1FF) | item)); }
    void set_flags(int index, int flags) { set16(record(index), uint16_t((get16(record(index)) & 0x1FF) | flags << 9)); }
    void set_owner(int index, int owner) {
        size_t at = record(index) + 6;
        set16(at, uint16_t((get16(at) & ~63) | owner));
    }
};

gg_object effect(int item, int owner = 0, int flags = 0, int fx = 3) {
    gg_object o;
    o.item = uint16_t(item);
    o.owner = uint8_t(owner);
    o.flags = uint8_t(flags);
    o.x = uint8_t(fx);
    o.y = 3;
    return o;
}

// The bursts, decals and CPU particle calls the cards make through the
// effects module's hooks.
struct effect_calls {
    std::map<int, int> bursts;  // by object index
    std::map<int, std::vector<float>> burst_at;
    int decals = 0;
    std::vector<float> decal;  // x, z, kind, size, rgb given
    int particle_cards = 0;
};
effect_calls g_calls;

class FrameCards : public objtest::Started {
protected:
    void SetUp() override {
        Started::SetUp();
        // One data folder for the process: the first build points the
        // in-memory data tree at it for good.
        setenv("QZVIEW_DATA", (objtest::showroom_folder() + "-data").c_str(), 1);
        g_calls = effect_calls();
        g_card_effects.part_burst = [](const obj_rec* o, const float pos[3]) {
            int index = int(o - g_level.objects);
            g_calls.bursts[index]++;
            g_calls.burst_at[index] = {pos[0], pos[1], pos[2]};
        };
        g_card_effects.fx_decal = [](float x, float z, int kind, float size, const float* rgb, int) {
            g_calls.decals++;
            g_calls.decal = {x, z, float(kind), size, rgb ? 1.0f : 0.0f};
        };
    }

    // The showroom with the tests' additions: model objects hidden until
    // shown (to fill the card array) and animated effects.
    gg_level level() {
        gg_level lv = gg_showroom_level(5);
        for (int i = 0; i < EXTRA_MODEL_COUNT; i++) {
            EXPECT_EQ(lv.objects[size_t(EXTRA_MODELS + i)].item, 0) << "a free static object";
            gg_object o = effect(345, 0, 0x20, i % 8);
            gg_level_put_object(lv, 22 + i % 20, 22 + i / 20, EXTRA_MODELS + i, o);
        }
        gg_level_put_object(lv, 25, 36, EFFECTS + 0, effect(450));
        gg_level_put_object(lv, 26, 36, EFFECTS + 1, effect(453));
        gg_level_put_object(lv, 27, 36, EFFECTS + 2, effect(459, 0, 0, 0));
        gg_level_put_object(lv, 28, 36, EFFECTS + 3, effect(456, 0, 0x20));  // invisible: no effect
        gg_level_put_object(lv, 29, 36, EFFECTS + 4, effect(455, 7));
        return lv;
    }

    void build(bool with_additions = true) {
        qzv_game_dir(objtest::showroom_folder().c_str());
        ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
        gg_bytes b = with_additions ? gg_level_host_block(level()) : gg_level_host_block(gg_showroom_level(5));
        block.bytes.assign(b.begin(), b.end());
        ASSERT_EQ(qzv_level(block.bytes.data(), GG_SHOWROOM_LEVEL), 1);
        // The models load once per process with the first build; a process
        // that unloaded them loads them again here.
        ASSERT_EQ(models_load(objtest::showroom_folder().c_str()), 1);
        g_camera = render_view{GG_SHOWROOM_EYE[0], GG_SHOWROOM_EYE[1], GG_SHOWROOM_EYE[2], 0, 0, 1.15f, 0};
    }
    const std::vector<Vtx>& frame(double advance_ms = 16) {
        clock_now() += advance_ms;
        EXPECT_EQ(qzv_frame(nullptr), 1);
        return g_rec.cards;
    }
    static bool in_band(const Vtx& v, int y0, int y1) { return v.rect[1] >= float(y0) && v.rect[1] < float(y1); }
    static bool is_halo(const Vtx& v) {
        return v.rect[0] == float(GLOW_X) && v.rect[1] == float(GLOW_Y) && v.col[3] == KIND_GLOW;
    }
    static bool is_creature(const Vtx& v) { return in_band(v, CREATURE_Y, ATLAS_H) && v.col[3] == KIND_SPRITE; }
    static bool is_effect(const Vtx& v) {
        return in_band(v, ANIMO_Y, CREATURE_Y) && v.rect[2] > 0 && (v.col[3] == KIND_SPRITE || v.col[3] == KIND_GLOW);
    }
    static int count(const std::vector<Vtx>& c, bool (*what)(const Vtx&)) {
        int n = 0;
        for (size_t i = 0; i + 5 < c.size(); i += 6) n += what(c[i]);
        return n;
    }
    int door_index(int item) const {
        for (int i = 0; i < g_door_count; i++)
            if (g_doors[i].item == item) return i;
        return -1;
    }
    host_block block;
};

// The creature records of the block that show a frame (mobile indices
// 2..255 in the tiles' chains), with the positions their cards stand at.
std::vector<std::array<float, 3>> creatures_shown(const host_block& b) {
    std::vector<std::array<float, 3>> out;
    int32_t yaw32 = creature_yaw32(g_camera.yaw);
    for (int t = 0; t < 4096; t++)
        for (int i = b.first(t % 64, t / 64), steps = 0; i != 0 && steps < 1024; i = b.next(i), steps++) {
            mobile_rec r;
            if (i < 2 || !mobile_from_block(b.bytes.data(), i, &r) || !mobile_is_creature(r)) continue;
            if (creature_frame(r.item - 64, r.state, r.step, creature_view(r.heading, yaw32)) < 0) continue;
            obj_rec at{};
            at.z = uint8_t(r.height);
            at.y = uint8_t(r.fine_y);
            at.x = uint8_t(r.fine_x);
            std::array<float, 3> p;
            world_object_pos(&g_level, r.tile_x, r.tile_z, &at, p.data());
            out.push_back(p);
        }
    return out;
}

// In order: the item sprites (room 13824), the doors, the models, the
// effects, the halos, the creatures; handed over once a frame, logged when
// the creature count changes. The halos' own cards.
TEST_F(FrameCards, OrderAndCounts) {
    build(false);
    testing::internal::CaptureStderr();
    g_rec.clear_calls();
    std::vector<Vtx> cards = frame();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rec.count("render_set_sprites"), 1);
    EXPECT_EQ(g_rec.sprites, int(cards.size()));
    ASSERT_EQ(g_door_count, 23) << "the showroom's doors of items 320..335";

    // The writers' own output, in the frame's order and with its room.
    std::vector<Vtx> expected(CARDS_MAX);
    int n = world_sprites(&g_level, &g_level_gpu, g_lights, g_light_count, expected.data(), CARDS_ITEM_ROOM);
    int items = n;
    for (int i = 0; i < g_door_count; i++)
        n += world_door_model_quads(&g_level, &g_level_gpu, &g_doors[i], &g_level.objects[g_doors[i].object],
                                    expected.data() + n, CARDS_MAX - n);
    int doors = n - items;
    n += world_model_quads(&g_level, &g_level_gpu, expected.data() + n, CARDS_MAX - n);
    ASSERT_GT(items, 60 * 6);
    ASSERT_GT(doors, 23 * 6);
    ASSERT_GE(cards.size(), size_t(n));
    EXPECT_EQ(memcmp(cards.data(), expected.data(), sizeof(Vtx) * size_t(n)), 0)
        << "items, doors and models come first, as their writers make them";

    // Every visible item of the showroom is one card of the item band.
    int visible = 0, lanterns = 0, candles = 0;
    world_each_object(&g_level, [&](int, int, const obj_rec& o) {
        if (o.flags & 0x20) return true;
        visible += o.item < 320 && !(o.item >= 64 && o.item <= 127) && o.item != 17 && o.item != 18;
        lanterns += o.item == 343;
        candles += o.item == 173;
        return true;
    });
    int item_cards = 0;
    for (int i = 0; i < items; i += 6) item_cards += in_band(cards[size_t(i)], ITEM_Y, FLAT_OBJ_Y);
    EXPECT_EQ(item_cards, visible);

    // After them: the halos (lanterns 343 and candles 173), then the creatures.
    std::vector<Vtx> rest(cards.begin() + n, cards.end());
    ASSERT_GT(lanterns, 0);
    ASSERT_GT(candles, 0);
    EXPECT_EQ(count(rest, is_halo), lanterns + candles);
    std::vector<std::array<float, 3>> shown = creatures_shown(block);
    ASSERT_GT(shown.size(), 10u);
    int creature_cards = count(rest, is_creature);
    EXPECT_EQ(creature_cards, int(shown.size()));
    EXPECT_EQ(int(rest.size()), 6 * (lanterns + candles + creature_cards)) << "nothing else: the showroom has no effects";
    for (size_t i = 6 * size_t(lanterns + candles); i < rest.size(); i++)
        EXPECT_TRUE(is_creature(rest[i])) << "the creatures come last";
    for (size_t i = 0; i < shown.size() && 6 * (lanterns + candles + i) < rest.size(); i++) {
        const Vtx& v = rest[6 * (size_t(lanterns + candles) + i)];
        EXPECT_FLOAT_EQ(v.pos[0], shown[i][0]);
        EXPECT_FLOAT_EQ(v.pos[2], shown[i][2]);
    }
    EXPECT_NE(log.find(" object cards, " + std::to_string(creature_cards) + " creatures\n"), std::string::npos) << log;

    // A halo: a 0.32-tile card over the glow cell, pulsing with the clock
    // (here 1.016 s into its 100 s round), kind 4, anchored below its centre.
    int checked = 0;
    for (size_t i = 0; i + 5 < cards.size(); i += 6) {
        if (!is_halo(cards[i])) continue;
        const Vtx& v = cards[i];
        float pulse = v.col[0] / 0.95f;
        EXPECT_GE(pulse, 0.7f - 1e-5f);
        EXPECT_LE(pulse, 1.0f + 1e-5f);
        EXPECT_NEAR(v.col[1], 0.78f * pulse, 1e-5f);
        EXPECT_NEAR(v.col[2], 0.32f * pulse, 1e-5f);
        EXPECT_EQ(cards[i + 2].nrm[0], 0.16f);
        EXPECT_EQ(cards[i + 2].nrm[1], 0.32f);
        EXPECT_EQ(cards[i + 5].uv[0], 0.0f);
        EXPECT_EQ(cards[i + 0].uv[1], 31.999f);
        EXPECT_EQ(v.rect[2], 32.0f);
        float floor = level_floor_y(&g_level, v.pos[0], v.pos[2]);
        float above = v.pos[1] - floor;
        EXPECT_TRUE(std::fabs(above - 0.53f) < 1e-4f || std::fabs(above + 0.02f) < 1e-4f) << above;
        checked++;
    }
    EXPECT_GT(checked, 1);

    testing::internal::CaptureStderr();
    frame();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(" object cards, "), std::string::npos) << "logged only when the count changes";
}

// The door models and the model objects of one frame share one budget of
// work: with every model a program that spends its own whole budget, only
// the first placements of the frame draw, and that is logged once.
TEST_F(FrameCards, ModelsShareOneBudgetAFrame) {
    build(false);
    models_unload();
    gg_exe e;
    for (gg_bytes& p : e.models) p = gg_model_jump_to_itself();   // a triangle, then an endless loop
    gg_bytes exe = gg_exe_encode(e);
    std::vector<uint8_t> pals(768, 20);
    ASSERT_EQ(models_load_image(exe.data(), exe.size(), pals.data(), pals.size(), "heavy.exe"), 1);
    int placements = 2 * g_door_count;
    world_each_object(&g_level, [&](int, int, const obj_rec& o) {
        placements += (o.item >= 336 && o.item <= 367 && o.item != 357 && o.item != 358 && !(o.flags & 0x20)) ||
                      o.item == 17 || o.item == 18;
        return true;
    });
    const int whole = MODEL_FRAME_BUDGET / MODEL_WORK_BUDGET + 1;   // placements the frame's budget can start
    ASSERT_GT(placements, 3 * whole);
    testing::internal::CaptureStdout();
    for (int f = 0; f < 2; f++) {
        int drawn = 0;
        for (const Vtx& v : frame()) drawn += v.col[3] == KIND_FACE;
        EXPECT_GE(drawn, 3 * (whole - 1)) << f;
        EXPECT_LE(drawn, 3 * whole) << f;
    }
    std::string out = testing::internal::GetCapturedStdout();
    models_unload();   // the next build loads the showroom's own
    size_t at = out.find("models: the models of one frame take more than ");
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("models: the models of one frame", at + 1), std::string::npos) << "once: " << out;
}

// Steady frames (QZVIEW_STEADY, read once per process): the halos' clock
// stands at 0, so each halo's pulse stays.
TEST_F(FrameCards, HaloCardsSteady) {
    IN_OWN_PROCESS({
        setenv("QZVIEW_STEADY", "1", 1);
        build(false);
        std::vector<Vtx> a = frame(0);
        std::vector<Vtx> b = frame(777);
        ASSERT_EQ(a.size(), b.size());
        int halos = 0;
        for (size_t i = 0; i < a.size(); i += 6)
            if (is_halo(a[i])) {
                EXPECT_EQ(a[i].col[0], b[i].col[0]);
                halos++;
            }
        EXPECT_GT(halos, 1);
    });
}

// Doors follow their objects every frame: an item id of 320..335 is taken,
// a moving door (463) takes its kind and target from its owner byte, any
// other id is kept; the open fraction moves 3 a second toward the target.
TEST_F(FrameCards, DoorRefresh) {
    build(false);
    int a = door_index(320), b = door_index(330);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int oa = g_doors[a].object, ob = g_doors[b].object;
    frame();
    EXPECT_EQ(g_doors[a].open, 0.0f) << "the first refresh moves nothing";
    EXPECT_EQ(g_doors[b].open, 1.0f);

    struct {
        int object_item, owner;
        double advance_ms;
        int item;
        float open;
        const char* what;
    } steps[] = {
        {463, 0x03, 100, 323, 0.3f, "moving, owner 0x03: kind 3 opening"},
        {463, 0x03, 2000, 323, 1.0f, "after a 2 second stall: fully open"},
        {463, 0x0B, 100, 323, 0.7f, "owner 0x0B: closing"},
        {463, 0x0B, -500, 323, 0.7f, "a clock that went back moves nothing"},
        {463, 0x0B, 2000, 323, 0.0f, "shut"},
        {329, 0, 50, 329, 0.15f, "an open door's id"},
        {400, 0, 50, 329, 0.3f, "any other id: the door keeps 329 and opens on"},
        {463, 0x0E, 1000, 326, 0.0f, "kind 6, closing"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        block.set_item(oa, s.object_item);
        block.set_owner(oa, s.owner);
        frame(s.advance_ms);
        EXPECT_EQ(g_doors[a].item, s.item);
        EXPECT_NEAR(g_doors[a].open, s.open, 1e-4f);
    }
    block.set_item(ob, 5);
    frame(1000);
    EXPECT_EQ(g_doors[b].item, 330) << "an open door whose object became another item keeps its id";
    EXPECT_EQ(g_doors[b].open, 1.0f) << "and stays open";
}

// Each animated effect bursts once when it comes into the level (with its
// scorch mark or ripple), and again only after it was gone for a frame or
// its object changed; also while the card array is full and its card is
// not written.
TEST_F(FrameCards, EffectsBurstOnceAlsoWhenTheRoomRunsOut) {
    build();
    g_fx_set.fx_decals = 1;
    g_fx_set.fx_water = 1;
    memset(g_ripple, 0, sizeof(ripple_slot) * RENDER_RIPPLES);
    auto ripples_at = [](float x, float z) {
        int n = 0;
        for (int i = 0; i < RENDER_RIPPLES; i++) n += g_ripple[i].x == x && g_ripple[i].z == z && g_ripple[i].size == 1.5f;
        return n;
    };
    std::vector<Vtx> cards = frame();
    using bursts = std::map<int, int>;
    EXPECT_EQ(g_calls.bursts, (bursts{{EFFECTS, 1}, {EFFECTS + 1, 1}, {EFFECTS + 2, 1}, {EFFECTS + 4, 1}}));
    EXPECT_EQ(g_calls.decals, 1) << "the explosion's scorch mark";
    const std::vector<float>& blast = g_calls.burst_at[EFFECTS];
    EXPECT_EQ(g_calls.decal, (std::vector<float>{blast[0], blast[2], 1, 0.45f, 0}));
    const std::vector<float>& splash = g_calls.burst_at[EFFECTS + 1];
    EXPECT_EQ(ripples_at(splash[0], splash[2]), 1) << "the splash's ripple";
    EXPECT_FLOAT_EQ(g_calls.burst_at[EFFECTS + 2][1], level_floor_y(&g_level, 27.5f, 36.5f) - 0.25f)
        << "sparks sit 0.25 lower";
    EXPECT_FLOAT_EQ(g_calls.burst_at[EFFECTS + 2][0], 27.0f + 0.5f / 8);
    // Their cards: lit for 450, 455 and 459; frame = owner, else id - 448.
    std::map<int, float> kinds;  // effect sprite -> kind
    for (size_t i = 0; i + 5 < cards.size(); i += 6)
        if (is_effect(cards[i]))
            kinds[int(cards[i].rect[0] / 32) + 32 * int((cards[i].rect[1] - ANIMO_Y) / 32)] = cards[i].col[3];
    EXPECT_EQ(kinds, (std::map<int, float>{{2, KIND_GLOW}, {5, KIND_SPRITE}, {11, KIND_GLOW}, {7, KIND_GLOW}}));

    frame();
    EXPECT_EQ(g_calls.bursts.size(), 4u);
    EXPECT_EQ(g_calls.bursts[EFFECTS], 1) << "still there: no new burst";
    // Gone for one frame, then back: a new burst.
    int head = block.first(25, 36);
    ASSERT_EQ(head, EFFECTS);
    block.set_first(25, 36, block.next(EFFECTS));
    frame();
    EXPECT_EQ(g_calls.bursts[EFFECTS], 1);
    block.set_first(25, 36, EFFECTS);
    frame();
    EXPECT_EQ(g_calls.bursts[EFFECTS], 2);
    EXPECT_EQ(g_calls.decals, 2);
    // The object changed: a new effect.
    block.set_item(EFFECTS + 1, 454);
    frame();
    EXPECT_EQ(g_calls.bursts[EFFECTS + 1], 2);
    EXPECT_EQ(ripples_at(splash[0], splash[2]), 2);

    // Fill the card array with models: no effect, halo or creature card is
    // written, and nothing bursts again.
    for (int i = 0; i < EXTRA_MODEL_COUNT; i++) block.set_flags(EXTRA_MODELS + i, 0);
    cards = frame();
    EXPECT_GT(g_rec.sprites, CARDS_MAX - 6) << "the array is full";
    EXPECT_LE(g_rec.sprites, CARDS_MAX);
    EXPECT_EQ(count(cards, is_effect) + count(cards, is_halo) + count(cards, is_creature), 0);
    // A new effect while full bursts once, without its card.
    const bursts settled = {{EFFECTS, 2}, {EFFECTS + 1, 2}, {EFFECTS + 2, 1}, {EFFECTS + 3, 1}, {EFFECTS + 4, 1}};
    block.set_item(EFFECTS + 3, 451);
    block.set_flags(EFFECTS + 3, 0);
    for (int k = 0; k < 5; k++) frame();
    EXPECT_EQ(g_calls.bursts, settled);
    // Room again: the cards come back, the bursts do not.
    for (int i = 0; i < EXTRA_MODEL_COUNT; i++) block.set_flags(EXTRA_MODELS + i, 0x20);
    cards = frame();
    EXPECT_EQ(count(cards, is_effect), 5);
    EXPECT_GT(count(cards, is_creature), 0);
    EXPECT_EQ(g_calls.bursts, settled);
    EXPECT_EQ(g_calls.decals, 3) << "the new explosion's scorch mark, once";
}

// Creatures come from the block's mobile records: a card whose previous
// position is the last frame's unless the creature moved a tile or more;
// those close in front of the eye are counted; the block's chains are
// walked at most 1024 steps.
TEST_F(FrameCards, CreaturesMoveAndAreCounted) {
    build(false);
    std::vector<std::array<float, 3>> shown = creatures_shown(block);
    ASSERT_FALSE(shown.empty());
    // The first creature record of the block's chains that shows a frame.
    int index = -1;
    for (int t = 0; t < 4096 && index < 0; t++)
        for (int i = block.first(t % 64, t / 64); i != 0 && index < 0; i = block.next(i)) {
            mobile_rec r;
            if (i >= 2 && mobile_from_block(block.bytes.data(), i, &r) && mobile_is_creature(r) &&
                creature_frame(r.item - 64, r.state, r.step, creature_view(r.heading, 0)) >= 0)
                index = i;
        }
    ASSERT_GE(index, 2);
    auto card_of = [&](const std::vector<Vtx>& cards, const float pos[3]) -> const Vtx* {
        for (size_t i = 0; i + 5 < cards.size(); i += 6)
            if (is_creature(cards[i]) && cards[i].pos[0] == pos[0] && cards[i].pos[2] == pos[2]) return &cards[i];
        return nullptr;
    };
    auto where = [&](float p[3]) {
        mobile_rec r;
        mobile_from_block(block.bytes.data(), index, &r);
        obj_rec at{};
        at.z = uint8_t(r.height);
        at.y = uint8_t(r.fine_y);
        at.x = uint8_t(r.fine_x);
        world_object_pos(&g_level, r.tile_x, r.tile_z, &at, p);
    };
    float p0[3], p1[3], p2[3];
    where(p0);
    // Stand 1.5 tiles south of it, looking north.
    g_camera = render_view{p0[0], 1, p0[2] - 1.5f, 0, 0, 1.15f, 0};
    std::vector<Vtx> cards = frame();
    const Vtx* c = card_of(cards, p0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->prev[0], p0[0]) << "first sight: no motion";
    EXPECT_GE(g_crit_in_view, 1);
    EXPECT_EQ(g_crit_frames, 1);

    // An eighth of a tile east: its last position is the previous one.
    size_t w1 = block.record(index) + 2;
    uint16_t v = block.get16(w1);
    int fine_x = v >> 13;
    block.set16(w1, uint16_t((v & 0x1FFF) | ((fine_x + 1) & 7) << 13));
    where(p1);
    cards = frame();
    c = card_of(cards, p1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->prev[0], p0[0]);
    EXPECT_EQ(c->pos[0], p1[0]);
    EXPECT_EQ(g_crit_frames, 2);

    // Two tiles east: no streak.
    size_t at = block.record(index) + 22;
    uint16_t tile = block.get16(at);
    block.set16(at, uint16_t(tile + (2 << 10)));
    where(p2);
    cards = frame();
    c = card_of(cards, p2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->prev[0], p2[0]);

    // Looking away from every creature: none in view.
    g_camera = render_view{32, 1, 22, 3.14159265f, 0, 1.15f, 0};
    frame();
    EXPECT_EQ(g_crit_in_view, 0);
    EXPECT_EQ(g_crit_frames, 0);

    // Chains of the block that loop, or name the last 10-bit index, end
    // after 1024 steps: the creature that is its own next fills the array,
    // and no more.
    g_camera.yaw = 0;
    block.set_first(40, 40, index);
    block.set_next(index, index);
    block.set_first(41, 40, 1023);
    block.set_next(1023, 1023);
    frame();
    EXPECT_GT(g_rec.sprites, CARDS_MAX - 6) << "the loop is walked 1024 times: its cards fill the array";
    EXPECT_LE(g_rec.sprites, CARDS_MAX);
}

// QZVIEW_PARTTEST and QZVIEW_CRIT_LOG (read once per process): a spark
// burst ahead of the eye at most once a second, logged; a creature's line
// when its state changes, not on every frame, while it stands within 8
// tiles of the eye, with or without a frame to show.
TEST_F(FrameCards, ParticleTestAndCreatureLog) {
    IN_OWN_PROCESS({
        setenv("QZVIEW_PARTTEST", "", 1);
        setenv("QZVIEW_CRIT_LOG", "1", 1);
        build(false);
        static std::vector<std::array<float, 4>> bursts;  // item, position
        g_card_effects.part_burst = [](const obj_rec* o, const float pos[3]) {
            bursts.push_back({float(o->item), pos[0], pos[1], pos[2]});
        };
        int index = -1;
        float p[3] = {0, 0, 0};
        for (int t = 0; t < 4096 && index < 0; t++)
            for (int i = block.first(t % 64, t / 64); i != 0 && index < 0; i = block.next(i)) {
                mobile_rec r;
                if (i >= 2 && mobile_from_block(block.bytes.data(), i, &r) && mobile_is_creature(r) &&
                    creature_frame(r.item - 64, r.state, r.step, creature_view(r.heading, 0)) >= 0) {
                    index = i;
                    obj_rec at{};
                    at.z = uint8_t(r.height);
                    at.y = uint8_t(r.fine_y);
                    at.x = uint8_t(r.fine_x);
                    world_object_pos(&g_level, r.tile_x, r.tile_z, &at, p);
                }
            }
        ASSERT_GE(index, 2);
        g_camera = render_view{p[0], 1, p[2] - 1.5f, 0, 0, 1.15f, 0};
        std::string crit = "crit " + std::to_string(index) + " item ";
        auto lines = [](const std::string& log, const std::string& what) {
            int n = 0;
            for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
            return n;
        };
        testing::internal::CaptureStderr();
        frame(0);
        frame(500);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(log, crit), 1) << log;
        EXPECT_EQ(lines(log, "parttest: burst at "), 1) << log;
        ASSERT_EQ(bursts.size(), 1u);
        EXPECT_EQ(bursts[0][0], 459.0f);
        EXPECT_NEAR(bursts[0][1], p[0], 1e-4);
        EXPECT_NEAR(bursts[0][2], 0.8f, 1e-4);
        EXPECT_NEAR(bursts[0][3], p[2] - 0.3f, 1e-4);

        block.bytes[block.record(index) + 21] ^= 1;  // another animation state
        testing::internal::CaptureStderr();
        frame(600);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(log, crit), 1) << log;
        EXPECT_EQ(bursts.size(), 2u);

        // Within 8 tiles of its own place, not of the tile whose chain holds
        // it: 20 tiles east, still in the chain next to the eye, no line.
        size_t home = block.record(index) + 22;
        const uint16_t near_home = block.get16(home);
        ASSERT_LT(near_home >> 10, 44);
        block.set16(home, uint16_t(near_home + (20 << 10)));
        block.bytes[block.record(index) + 21] ^= 2;
        testing::internal::CaptureStderr();
        frame(700);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(log, crit), 0) << log;

        // Back home, it is logged whether it has a frame to show or not:
        // here a kind without pictures.
        block.set16(home, near_home);
        int bare = -1;
        for (int k = 0; k < 64 && bare < 0; k++)
            if (!g_level_gpu.anim[k].present) bare = k;
        ASSERT_GE(bare, 0);
        block.set_item(index, 64 + bare);
        testing::internal::CaptureStderr();
        frame(800);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(log, crit), 1) << log;
        EXPECT_NE(log.find("-> f -1 at "), std::string::npos) << log;
    });
}

// QZVIEW_OLD_DOORS (read once per process): the doors are the quads built
// from the door pictures even though the models are loaded.
TEST_F(FrameCards, OldDoorsSwitch) {
    IN_OWN_PROCESS({
        setenv("QZVIEW_OLD_DOORS", "1", 1);
        build(false);
        std::vector<Vtx> cards = frame();
        std::vector<Vtx> expected(CARDS_MAX);
        int n = world_sprites(&g_level, &g_level_gpu, g_lights, g_light_count, expected.data(), CARDS_ITEM_ROOM);
        int items = n;
        for (int i = 0; i < g_door_count; i++)
            n += world_door_quads(&g_level, &g_level_gpu, &g_doors[i], expected.data() + n, CARDS_MAX - n);
        ASSERT_GE(cards.size(), size_t(n));
        EXPECT_GE(n - items, 84 * g_door_count / 2);
        EXPECT_EQ(memcmp(cards.data() + items, expected.data() + items, sizeof(Vtx) * size_t(n - items)), 0);
    });
}

}  // namespace
