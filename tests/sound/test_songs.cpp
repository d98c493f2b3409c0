// Song choice against recorded routines: loading and starting, combat
// timing, the switch throttle, songs that always play to their end, blows,
// and songs whose timbres cannot be installed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "songs.h"

namespace {

// Recorded routines the songs code is handed, with the state they share. Tests arrange failures by
// setting its fields and read back the calls in log, in the order they were made.
struct fake_engine {
    std::vector<std::string> log;
    // Names follow the two-octal-digit scheme checked in SongNames, so songs 8, 9 and 11 appear as
    // qz10, qz11 and qz13.
    std::set<std::string> files = {"qz01.xmi", "qz02.xmi", "qz03.xmi", "qz04.xmi", "qz05.xmi", "qz06.xmi",
                                   "qz07.xmi", "qz10.xmi", "qz11.xmi", "qz13.xmi"};
    int32_t next_handle = 0;
    bool registers = true;
    std::vector<int> missing;   // timbres the requests hand out, in order
    bool request_repeats = false;
    bool installs = true;
    std::map<int32_t, int> status;
    std::vector<int> randoms;
};
// The lambdas in routines() capture nothing, so they reach the fake only through this global.
// SetUp and the looping tests replace it whole before each run.
fake_engine g_fake;

std::string num(long v) { return std::to_string(v); }

songs_routines routines() {
    songs_routines r;
    r.file = [](const char* name) {
        g_fake.log.push_back(std::string("file ") + name);
        return g_fake.files.count(name) > 0;
    };
    // Handles go 0, 4, 8, … 28, then wrap to 0. The first song gets 0 and the next one 4, which is
    // what PlayLoadsInstallsAndStarts expects.
    r.register_song = []() -> int32_t {
        if (!g_fake.registers) return -1;
        int32_t h = g_fake.next_handle;
        g_fake.next_handle = (g_fake.next_handle + 4) % 32;
        return h;
    };
    r.release = [](int32_t h) { g_fake.log.push_back("release " + num(h)); };
    // Returns -1 once the queue is empty. A value such as 0x0103 shows up in the log as "install
    // 1/3": the bank is in the high byte and the patch in the low byte.
    r.timbre_request = [](int32_t) {
        if (g_fake.missing.empty()) return -1;
        int t = g_fake.missing.front();
        // With request_repeats set, the front timbre is handed out forever. If installs also
        // report success, the songs code keeps being asked for the same timbre.
        if (!g_fake.request_repeats) g_fake.missing.erase(g_fake.missing.begin());
        return t;
    };
    r.install = [](int bank, int patch) {
        g_fake.log.push_back("install " + num(bank) + "/" + num(patch));
        return g_fake.installs;
    };
    r.start = [](int32_t h) {
        g_fake.status[h] = 1;
        g_fake.log.push_back("start " + num(h));
    };
    r.stop = [](int32_t h) {
        g_fake.status[h] = 0;
        g_fake.log.push_back("stop " + num(h));
    };
    // Unknown handles read as 0. start sets 1, stop sets 0, and end_song sets 2 to mark a song
    // that has finished.
    r.status = [](int32_t h) { return g_fake.status.count(h) ? g_fake.status[h] : 0; };
    r.set_rel_volume = [](int32_t h, int p, int ms) { g_fake.log.push_back("volume " + num(h) + " " + num(p) + " " + num(ms)); };
    r.set_rel_tempo = [](int32_t h, int p, int ms) { g_fake.log.push_back("tempo " + num(h) + " " + num(p) + " " + num(ms)); };
    // An empty queue yields 0. Tests that depend on a random pick fill randoms just before the
    // call that draws it.
    r.random = [] {
        if (g_fake.randoms.empty()) return 0;
        int v = g_fake.randoms.front();
        g_fake.randoms.erase(g_fake.randoms.begin());
        return v;
    };
    return r;
}

class Songs : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets every field, including the call log and the handle counter, so each test starts
        // from handle 0.
        g_fake = fake_engine{};
        songs_init(routines(), true);
    }
    // Plays song n and forgets the calls it made.
    void current(int n) {
        // ASSERT_TRUE only leaves this helper on failure. The calling test goes on unless it
        // checks for a fatal failure itself.
        ASSERT_TRUE(songs_play(n, true));
        g_fake.log.clear();
    }
    // Only the handle the songs code reports is marked ended. Other handles keep their status.
    void end_song() { g_fake.status[songs_view().handle] = 2; }
};

}  // namespace

// Each case traces a song number to its octal name: 8 becomes "10", 11 becomes "13", and 63
// becomes "77". With mt32 false the prefix changes to az. The 9-byte buffer holds the 8 characters
// plus the terminator.
TEST(SongNames, TwoOctalDigits) {
    struct {
        int n;
        bool mt32;
        const char* name;
    } cases[] = {{1, true, "qz01.xmi"}, {7, true, "qz07.xmi"}, {8, true, "qz10.xmi"}, {11, true, "qz13.xmi"},
                 {63, true, "qz77.xmi"}, {2, false, "az02.xmi"}};
    for (auto& c : cases) {
        char name[9];
        songs_file_name(c.n, c.mt32, name);
        EXPECT_STREQ(name, c.name) << c.n;
    }
}

TEST_F(Songs, PlayLoadsInstallsAndStarts) {
    g_fake.missing = {0x0103, 0x0207};
    // The expected order is the file check, then one install per requested timbre in request
    // order, then start, then tempo 100 and volume 96, both over 0 ms.
    EXPECT_TRUE(songs_play(3, true));
    std::vector<std::string> expected = {"file qz03.xmi", "install 1/3", "install 2/7", "start 0", "tempo 0 100 0",
                                         "volume 0 96 0"};
    EXPECT_EQ(g_fake.log, expected);
    EXPECT_EQ(songs_current(), 3);
    // The same song again is not loaded again; a new one replaces the old.
    g_fake.log.clear();
    EXPECT_TRUE(songs_play(3, false));
    EXPECT_TRUE(g_fake.log.empty());
    // The new song is loaded before the old handle is stopped and released, and it receives the
    // next handle, 4.
    EXPECT_TRUE(songs_play(4, false));
    EXPECT_EQ(g_fake.log, std::vector<std::string>({"file qz04.xmi", "stop 0", "release 0"}));
    EXPECT_EQ(songs_view().handle, 4);
}

TEST_F(Songs, ALoadFailureStopsTheMusicForGood) {
    struct {
        const char* what;
        void (*arrange)();
    } cases[] = {
        {"no such file", [] { g_fake.files.clear(); }},
        {"not a song", [] { g_fake.registers = false; }},
        {"a timbre the library lacks", [] {
             g_fake.missing = {0x0105};
             g_fake.installs = false;
         }},
        // A request that keeps asking while installs "succeed" (a cache
        // that cannot keep the timbre) ends instead of holding the caller.
        {"a timbre that never stays", [] {
             g_fake.missing = {0x0105};
             g_fake.request_repeats = true;
         }},
    };
    // Each case rebuilds the fake and re-initialises. After restoring a valid file, registration
    // and installs, song 3 still fails, which shows the first failure persists inside the songs
    // code.
    for (auto& c : cases) {
        g_fake = fake_engine{};
        songs_init(routines(), true);
        c.arrange();
        EXPECT_FALSE(songs_play(2, true)) << c.what;
        EXPECT_FALSE(songs_view().ready) << c.what;
        EXPECT_EQ(songs_view().handle, -1) << c.what;
        g_fake.files.insert("qz03.xmi");
        g_fake.registers = true;
        g_fake.missing.clear();
        g_fake.installs = true;
        EXPECT_FALSE(songs_play(3, true)) << c.what;
        songs_update(100000, false, true);
        // rfind with position 0 tests only whether the last logged call begins with "start".
        EXPECT_EQ(g_fake.log.back().rfind("start", 0), std::string::npos) << c.what;
    }
}

TEST_F(Songs, CombatSongsLastAfterTheLastCombat) {
    for (bool fight : {false, true}) {
        SetUp();
        current(6);
        songs_fight(1000, 6);
        // The fight was recorded at 1000. At 3560 nothing changes; one millisecond later the
        // switch happens. Out of a fight, randoms {1} gives 1 % 3 + 2 = 3.
        songs_update(3560, fight, true);
        EXPECT_TRUE(g_fake.log.empty());
        g_fake.randoms = {1};
        songs_update(3561, fight, true);
        EXPECT_EQ(songs_current(), fight ? 8 : 3) << fight;
    }
}

TEST_F(Songs, CombatSongSwitchesAreThrottled) {
    current(6);
    songs_fight(4500, 5);
    songs_update(4500, false, true);
    ASSERT_EQ(songs_current(), 5);
    EXPECT_EQ(songs_view().last_switch, 4500u);
    songs_fight(4600, 7);
    songs_update(5000, false, true);   // too soon after the last switch
    // An update that declines a switch still moves last_switch to its own time, as the checks at
    // 5000 and 6000 show.
    ASSERT_EQ(songs_view().last_switch, 5000u);
    // Song 5, last switch 5000, next 7: at 6000 song 5 stays.
    songs_fight(5900, 7);
    songs_update(6000, false, true);
    EXPECT_EQ(songs_current(), 5);
    EXPECT_EQ(songs_view().next, 5);
    EXPECT_EQ(songs_view().last_switch, 6000u);
    songs_fight(7000, 7);
    songs_update(8049, false, true);
    EXPECT_EQ(songs_current(), 7);
}

TEST_F(Songs, SongsThatPlayToTheirEnd) {
    current(11);
    songs_set_next(3);
    // Song 11 ignores the queued next song until its status reads as ended.
    songs_update(100, false, true);
    EXPECT_EQ(songs_current(), 11);
    EXPECT_TRUE(g_fake.log.empty());
    end_song();
    songs_update(200, false, true);
    EXPECT_EQ(songs_current(), 3);
}

TEST_F(Songs, AnEndedSongIsFollowedByARandomDungeonSong) {
    current(2);
    songs_update(100, false, true);   // still playing
    EXPECT_TRUE(g_fake.log.empty());
    end_song();
    g_fake.randoms = {5};
    songs_update(200, false, true);
    EXPECT_EQ(songs_current(), 4);   // 5 % 3 + 2
    // A switch made because a song ended leaves last_switch at 0.
    EXPECT_EQ(songs_view().last_switch, 0u);
    end_song();
    songs_update(300, true, false);   // fighting: the fight-mode song
    EXPECT_EQ(songs_current(), 8);
}

TEST_F(Songs, BlowsEngagementAndFightMode) {
    current(2);
    struct {
        int side, hits, total;
        int next, returned;
    } cases[] = {{1, 3, 20, 5, 5}, {0, 3, 20, 7, 7}, {1, 10, 20, 6, 5}, {0, 10, -1, 6, 7}, {1, 5, -100, 6, 5}};
    for (auto& c : cases) {
        EXPECT_EQ(songs_blow(777, c.side, c.hits, c.total), c.returned);
        EXPECT_EQ(songs_view().next, c.next) << c.hits << " of " << c.total;
        EXPECT_EQ(songs_view().last_combat, 777u);
    }
    songs_set_next(0);
    // songs_engaged returns the current song minus 5, wrapped to a byte: 2 - 5 = -3 gives 253.
    EXPECT_EQ(songs_engaged(900), 253);   // song 2 - 5 as a byte
    EXPECT_EQ(songs_view().next, 6);
    songs_fight_mode(true);
    EXPECT_EQ(songs_view().next, 8);
    current(8);
    g_fake.randoms = {2};
    songs_fight_mode(false);
    // Leaving fight mode draws a dungeon song: randoms {2} gives 2 % 3 + 2 = 4.
    EXPECT_EQ(songs_view().next, 4);
    current(6);
    songs_set_next(0);
    EXPECT_EQ(songs_engaged(901), 1);
    // With combat song 6 already playing, engagement returns 1 and leaves next untouched.
    EXPECT_EQ(songs_view().next, 0);   // a combat song already plays
}

TEST_F(Songs, EnableToggleAndRestart) {
    songs_toggle();   // on already with nothing loaded: nothing changes
    EXPECT_TRUE(g_fake.log.empty());
    songs_enable(false);   // nothing loaded: nothing to switch off
    EXPECT_TRUE(songs_view().enabled);
    current(1);
    songs_toggle();
    EXPECT_FALSE(songs_view().enabled);
    EXPECT_EQ(g_fake.log, std::vector<std::string>({"stop 0"}));
    // While disabled, songs_play refuses.
    EXPECT_FALSE(songs_play(2, true));
    g_fake.log.clear();
    songs_toggle();
    EXPECT_TRUE(songs_view().enabled);
    EXPECT_EQ(g_fake.log, std::vector<std::string>({"start 0"}));
    // Song 1 over: song 4 follows.
    end_song();
    songs_restart_if_over();
    EXPECT_EQ(songs_current(), 4);
    g_fake.log.clear();
    end_song();
    songs_restart_if_over();   // any other song starts again from its start
    // A replay after an end keeps handle 4 and repeats the start, tempo and volume sequence.
    EXPECT_EQ(g_fake.log, std::vector<std::string>({"start 4", "tempo 4 100 0", "volume 4 96 0"}));
    g_fake.log.clear();
    g_fake.status[4] = 0;
    songs_resume();
    // songs_resume restarts a stopped handle and resets volume but not tempo.
    EXPECT_EQ(g_fake.log, std::vector<std::string>({"start 4", "volume 4 96 0"}));
    songs_unload();
    EXPECT_EQ(songs_view().handle, -1);
    EXPECT_TRUE(songs_ended());
}
