// Sound effects: the game's integer square root and sine table, placement
// (pan and velocity by distance and direction), the four voices and their
// ticks, and the reading of sounds.dat. The routines the effects call are
// recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gamegen.h"
#include "sfx.h"
#include "sound_fixtures.h"

namespace {

struct calls {
    std::vector<std::string> log;   // messages as hex, "lock N", "release N", "install N"
    int next_channel = 16;          // lock hands out 16, 15, ...
    bool cached = true, installs = true;
};
calls g_calls;

sfx_routines recorder() {
    sfx_routines r;
    r.timbre_status = [](int, int) { return g_calls.cached ? 1 : 0; };
    r.timbre_install = [](int, int patch) {
        g_calls.log.push_back("install " + std::to_string(patch));
        return g_calls.installs;
    };
    r.lock_channel = [] {
        int ch = g_calls.next_channel > 0 ? g_calls.next_channel-- : 0;
        g_calls.log.push_back("lock " + std::to_string(ch));
        return ch;
    };
    r.release_channel = [](int ch) { g_calls.log.push_back("release " + std::to_string(ch)); };
    r.channel_message = [](int status, int d1, int d2) {
        g_calls.log.push_back(sndtest::hex({uint8_t(status), uint8_t(d1), uint8_t(d2)}));
    };
    return r;
}

class Sfx : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = calls{};
        init({{3, 60, 100, 64}, {4, 61, 90, 16}, {5, 62, 80, 0xFFFF}, {6, 63, 70, 8}, {7, 64, 100, 40}});
    }
    void init(const std::vector<gg_sound_effect>& effects, int driver_type = 6) {
        data = gg_sounds_encode(effects);
        sfx_init(recorder(), data.data(), data.size(), driver_type);
    }
    gg_bytes data;
};

}  // namespace

TEST(SfxRoutines, IntegerSquareRoot) {
    EXPECT_EQ(qz_isqrt(0x10000), 256u);
    EXPECT_EQ(qz_isqrt(2), 1u);
    EXPECT_EQ(qz_isqrt(0), 0u);
    // Exact on squares and within one of the true root up to 2^24, in each
    // of the routine's ranges.
    for (uint32_t k = 1; k < 4096; k++) EXPECT_EQ(qz_isqrt(k * k), k) << k;
    for (uint32_t v = 1; v < (1u << 24); v += 997) {
        double r = std::sqrt(double(v));
        EXPECT_NEAR(double(qz_isqrt(v)), r, 1.0) << v;
    }
}

TEST(SfxRoutines, SineTable) {
    sfx_init(sfx_routines{}, nullptr, 0, 6);
    EXPECT_EQ(g_sin[0], 0);
    EXPECT_EQ(g_sin[64], 32767);    // limited
    EXPECT_EQ(g_sin[192], -32767);
    EXPECT_EQ(g_sin[32], 23170);    // sin 45 degrees x 32768, rounded
    int s = 0, c = 0;
    EXPECT_EQ(qz_sincos(0, &s, &c), 32767);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(qz_sincos(16384, &s, &c), 0);   // a quarter turn
    EXPECT_EQ(s, 32767);
    EXPECT_EQ(qz_sincos(65535, &s, &c), g_sin[255 + 64]);
    EXPECT_EQ(s, g_sin[255]);
}

TEST_F(Sfx, StartingAVoiceSendsItsSetUp) {
    EXPECT_EQ(sfx_play(0, 30, 5), 0);
    std::vector<std::string> expected = {"lock 16",  "BF 72 01", "CF 03 00", "BF 79 00", "BF 07 7F",
                                         "BF 0B 7F", "BF 0A 1E", "9F 3C 69"};
    EXPECT_EQ(g_calls.log, expected);
    const sfx_state& s = sfx_view();
    EXPECT_EQ(s.busy, 1);
    EXPECT_EQ(s.channels_in_use, 1u << 15);
    EXPECT_EQ(s.voice[0].ticks, 4);   // 64 / 16
}

TEST_F(Sfx, VoicesRunOut) {
    struct {
        int effect;
        int ends_on_tick;   // 0: never by itself
    } cases[] = {{1, 1},    // 16/256 s: the first tick
                 {3, 1},    // shorter than one tick: still the first tick
                 {4, 2},
                 {2, 0}};   // 0xFFFF: until stopped
    for (auto& c : cases) {
        g_calls = calls{};
        sfx_stop_all();
        int v = sfx_play(c.effect, 64, 0);
        ASSERT_NE(v, 255);
        g_calls.log.clear();
        int ended = 0;
        for (int t = 1; t <= 40 && !ended; t++) {
            sfx_tick();
            if (!(sfx_view().busy & (1 << v))) ended = t;
        }
        EXPECT_EQ(ended, c.ends_on_tick) << c.effect;
        if (ended) {
            // Its note ends and its channel goes back.
            ASSERT_EQ(g_calls.log.size(), 2u);
            EXPECT_EQ(g_calls.log[0].substr(0, 1), "8");
            EXPECT_EQ(g_calls.log[1], "release 16");
            EXPECT_EQ(sfx_view().channels_in_use, 0u);
        }
    }
}

TEST_F(Sfx, AFifthEffectFindsNoVoice) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(sfx_play(2, 64, 0), i);
    g_calls.log.clear();
    EXPECT_EQ(sfx_play(0, 64, 0), 255);
    EXPECT_TRUE(g_calls.log.empty());
    EXPECT_EQ(sfx_view().busy, 15);
}

TEST_F(Sfx, StopChecksTheVoice) {
    int v = sfx_play(2, 64, 0);
    g_calls.log.clear();
    for (int bad : {-1, 4, 7, 8, 200}) sfx_stop(bad);
    EXPECT_TRUE(g_calls.log.empty());
    sfx_stop(v);
    EXPECT_EQ(g_calls.log, std::vector<std::string>({"release 16"}));   // the release silences the channel
    sfx_stop(v);
    EXPECT_EQ(g_calls.log.size(), 1u);
    EXPECT_EQ(sfx_view().busy, 0);
}

TEST_F(Sfx, RefusedStarts) {
    g_calls.cached = false;
    g_calls.installs = false;
    EXPECT_EQ(sfx_play(0, 64, 0), 255);
    EXPECT_EQ(g_calls.log, std::vector<std::string>({"install 3"}));
    g_calls.installs = true;
    g_calls.next_channel = 0;
    EXPECT_EQ(sfx_play(0, 64, 0), 255);   // no channel to lend
    EXPECT_EQ(sfx_view().busy, 0);
    init({{3, 60, 100, 64}}, 1);   // a driver type without channel locks
    g_calls.next_channel = 16;
    EXPECT_EQ(sfx_play(0, 64, 0), 255);
}

TEST_F(Sfx, SoundsDatCounts) {
    std::vector<gg_sound_effect> many(70, {1, 60, 100, 16});
    gg_bytes b = gg_sounds_encode(many);
    sfx_init(recorder(), b.data(), b.size(), 6);
    EXPECT_EQ(sfx_view().count, 64);
    std::vector<gg_sound_effect> ten(10, {1, 60, 100, 16});
    b = gg_sounds_encode(ten);
    b.resize(1 + 7 * 5 + 3);   // 7 whole records and part of the 8th
    sfx_init(recorder(), b.data(), b.size(), 6);
    EXPECT_EQ(sfx_view().count, 7);
    for (int n : {7, 8, 9, 255}) EXPECT_EQ(sfx_play(n, 64, 0), 255) << n;
    EXPECT_EQ(sfx_play_at(7, 0, 0, 0, 0, 0, 0), 255);
    EXPECT_NE(sfx_play(6, 64, 0), 255);
    sfx_init(recorder(), nullptr, 0, 6);
    EXPECT_EQ(sfx_view().count, 0);
}

TEST_F(Sfx, PlacementPanAndVelocity) {
    struct {
        const char* what;
        int x, y, change, heading;
        int pan, velocity;   // velocity -1: not played
    } cases[] = {
        {"at the listener", 100, 100, 0, 0, 64, 100},
        {"ahead", 100, 120, 0, 0, 64, 70},
        {"behind", 100, 80, 0, 0, 64, 70},
        // Exactly to the side: the game pans both sides hard the same way.
        {"right, 90 degrees", 120, 100, 0, 0, 127, 70},
        {"left, 90 degrees", 80, 100, 0, 0, 127, 70},
        {"diagonal right", 110, 110, 0, 0, 110, 85},
        {"diagonal left", 90, 110, 0, 0, 19, 85},
        {"a quarter turn: ahead is now to the side", 100, 120, 0, 64, 1, 70},
        {"8 away: full velocity", 108, 100, 0, 0, 127, 100},
        {"5 away: full velocity", 100, 105, 0, 0, 64, 100},
        {"28 away: half", 100, 128, 0, 0, 64, 50},
        {"48 away: silent", 100, 148, 0, 0, 64, 0},
        {"49 away: not played", 100, 149, 0, 0, 0, -1},
        {"louder by the change", 100, 128, 20, 0, 64, 60},
        // The game scales a negative velocity as an unsigned 16-bit number:
        // it comes out loud and is limited to 127.
        {"a negative velocity far away", 100, 128, -150, 0, 64, 127},
        {"a negative velocity near", 100, 104, -150, 0, 64, 0},
        {"coordinates wrap as 16-bit numbers", 100 + 65536, 120, 0, 0, 64, 70},
    };
    for (auto& c : cases) {
        sfx_stop_all();
        g_calls = calls{};
        int v = sfx_play_at(0, c.x, c.y, c.change, 100, 100, c.heading);
        if (c.velocity < 0) {
            EXPECT_EQ(v, 255) << c.what;
            continue;
        }
        ASSERT_NE(v, 255) << c.what;
        ASSERT_EQ(g_calls.log.size(), 8u) << c.what;
        EXPECT_EQ(g_calls.log[6], sndtest::hex({0xBF, 0x0A, uint8_t(c.pan)})) << c.what;
        EXPECT_EQ(g_calls.log[7], sndtest::hex({0x9F, 60, uint8_t(c.velocity)})) << c.what;
    }
}

TEST_F(Sfx, DistanceSumIsUnsigned) {
    // The farthest corner: 32767 away on both axes, a sum above 2^31.
    EXPECT_EQ(sfx_play_at(0, 32767, 32767, 0, 0, 0, 0), 255);
    EXPECT_EQ(sfx_play_at(0, -32768, -32768, 0, 0, 0, 0), 255);
}
