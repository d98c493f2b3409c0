// The MIDI-out player's portable half: the playlist, events collected from
// the converter's MIDI files, the volume scaling, and the player loop run
// against a recording output with a clock of its own. The Linux calls do
// nothing; the Windows body is tested under wine (tests/windows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio.h"
#include "base.h"
#include "gamegen.h"
#include "music.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

// Controller 123 with a second byte of 0 on channel 0; ORing in a channel number gives the message
// for that channel.
constexpr uint32_t NOTE_OFF_ALL = 0xB0 | (123 << 8);

// The status goes in the low byte, the first data byte above it and the second above that.
uint32_t msg(int status, int a, int b = 0) { return uint32_t(status) | uint32_t(a) << 8 | uint32_t(b) << 16; }

// room + 1 events are allocated but only room is offered; the vector is then cut to the count
// returned.
std::vector<music_event> collect(const gg_bytes& mid, int room = MUSIC_EVENTS) {
    std::vector<music_event> ev(size_t(room) + 1);
    int n = music_collect(mid.data(), mid.size(), ev.data(), room);
    ev.resize(size_t(n));
    return ev;
}

// A one-track MIDI file around `track` (the bytes after "MTrk" and its length).
gg_bytes midi_file(const gg_bytes& track) {
    // The header has length 6, format 0, one track and a division of 60, followed by the "MTrk"
    // tag.
    gg_bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 60, 'M', 'T', 'r', 'k'};
    // The track length is written big-endian, as MIDI requires.
    gg_put32be(b, uint32_t(track.size()));
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

}  // namespace

// ---- the playlist -----------------------------------------------------------------------

TEST(Music, DefaultPlaylist) {
    arena_ensure();
    TempDir root;
    file_memory_root("");
    char names[MUSIC_SONGS][MUSIC_NAME_SIZE];
    // No playlist exists in the fresh folder, so one is written and its 10 names are read back.
    ASSERT_EQ(music_playlist(root.str().c_str(), names), 10);
    const std::string made = qztest::read_file(root / "music/playlist.txt");
    EXPECT_EQ(made.size(), 154u);
    EXPECT_EQ(made, std::string(MUSIC_DEFAULT_PLAYLIST));
    // rfind with a position of 0 checks that the text starts with the given header and the first
    // two names.
    EXPECT_EQ(made.rfind("# tarnel music: the songs (data\\music\\NAME.mid) played in the dungeon, in turn. Edit freely.\r\n"
                         "QZ02\r\nQZ03\r\n",
                         0),
              0u);
    EXPECT_STREQ(names[0], "QZ02");
    EXPECT_STREQ(names[9], "QZ13");
}

TEST(Music, PlaylistLines) {
    arena_ensure();
    TempDir root;
    char names[MUSIC_SONGS][MUSIC_NAME_SIZE];
    // A file of comments and blank lines yields no names, and it is not replaced by the default
    // list.
    qztest::write_file(root / "music/playlist.txt", "# only\r\n  # comments\r\n\r\n");
    EXPECT_EQ(music_playlist(root.str().c_str(), names), 0);
    EXPECT_EQ(qztest::read_file(root / "music/playlist.txt"), "# only\r\n  # comments\r\n\r\n") << "an existing list stays";

    std::string many;
    // Forty lines are written, but only MUSIC_SONGS names are read.
    for (int i = 0; i < 40; i++) many += "song" + std::to_string(i) + "\n";
    qztest::write_file(root / "music/playlist.txt", many);
    EXPECT_EQ(music_playlist(root.str().c_str(), names), MUSIC_SONGS);
    EXPECT_STREQ(names[31], "song31");

    // Stdout is captured and discarded while the bad lines are read.
    testing::internal::CaptureStdout();
    // The lines test: only the first word is kept, an over-long name is cut to MUSIC_NAME_SIZE - 1
    // characters, three path-like names are passed over, and a last line with no line end is still
    // read.
    qztest::write_file(root / "music/playlist.txt",
                       "  first word only\r\n" + std::string(40, 'L') + "\r\n../../etc/x\r\nsub/song\r\nC:song\r\nlast");
    EXPECT_EQ(music_playlist(root.str().c_str(), names), 3);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(names[0], "first");
    EXPECT_EQ(std::string(names[1]), std::string(MUSIC_NAME_SIZE - 1, 'L'));
    EXPECT_STREQ(names[2], "last") << "names that could leave the music folder are passed over";
    EXPECT_EQ(music_playlist(nullptr, names), 0);
}

// ---- collecting events ---------------------------------------------------------------------

// Songs made by the converter: notes, program changes and controllers come
// back at their ticks; tempo, system-exclusive and other meta events do not.
TEST(Music, EventsFromConvertedSongs) {
    arena_ensure();
    // Notes are given a start and a length, so the note at 10 lasting 30 must end at 40 and the
    // one at 200 lasting 300 at 500.
    gg_bytes xmi = gg_xmi_encode({gg_xmi_tempo(0, 400000), gg_xmi_program(0, 1, 3), gg_xmi_note(10, 1, 60, 100, 30),
                                  gg_xmi_sysex(20, {0x41, 0x10, 0xF7}), gg_xmi_meta(25, 0x01, {'h', 'i'}),
                                  gg_xmi_controller(30, 2, 7, 90), gg_xmi_note(200, 2, 62, 90, 300)},
                                 {{3, 0}});
    // The output buffer is sized well above the input.
    std::vector<uint8_t> mid(xmi.size() * 4 + 4096);
    uint64_t len = 0;
    file_data in{xmi.data(), xmi.size()};
    ASSERT_TRUE(xmi_to_mid(in, mid.data(), mid.size(), &len));
    mid.resize(len);
    std::vector<music_event> ev = collect(mid);
    struct Want {
        uint32_t tick, msg;
    };
    const Want want[] = {
        {0, msg(0xC1, 3)},         {10, msg(0x91, 60, 100)}, {30, msg(0xB2, 7, 90)},
        {40, msg(0x81, 60, 0)},    {200, msg(0x92, 62, 90)}, {500, msg(0x82, 62, 0)},
    };
    ASSERT_EQ(ev.size(), std::size(want));
    for (size_t i = 0; i < ev.size(); i++) {
        EXPECT_EQ(ev[i].tick, want[i].tick) << i;
        EXPECT_EQ(ev[i].msg, want[i].msg) << i;
    }
}

TEST(Music, EventsFromHandMadeTracks) {
    struct Case {
        const char* what;
        gg_bytes track;
        std::vector<uint32_t> msgs;
    };
    // In the running-status row, 62 and 60 follow without a status byte and reuse 0x90; in the
    // cut-delta row, 0x81 has its continuation bit set with nothing after it.
    const Case cases[] = {
        {"running status", {0, 0x90, 60, 100, 5, 62, 100, 5, 60, 0}, {msg(0x90, 60, 100), msg(0x90, 62, 100), msg(0x90, 60, 0)}},
        {"one data byte for program and pressure", {0, 0xC0, 5, 0, 0xD0, 9, 0, 0xE0, 1, 2},
         {msg(0xC0, 5), msg(0xD0, 9), msg(0xE0, 1, 2)}},
        {"the end of track ends the song", {0, 0x90, 1, 2, 0, 0xFF, 0x2F, 0, 0, 0x90, 3, 4}, {msg(0x90, 1, 2)}},
        {"sysex and meta are passed over", {0, 0xF0, 2, 1, 0xF7, 0, 0xFF, 0x03, 1, 'x', 0, 0x80, 1, 0}, {msg(0x80, 1, 0)}},
        {"data with no status ends it", {0, 60, 100}, {}},
        {"a cut event ends it", {0, 0x90, 60}, {}},
        {"a cut delta ends it", {0, 0x90, 60, 1, 0x81}, {msg(0x90, 60, 1)}},
        {"a sysex longer than the file", {0, 0xF0, 0x7F, 1}, {}},
        {"an unknown system message ends it", {0, 0xF2, 1, 2, 0, 0x90, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        std::vector<music_event> ev = collect(midi_file(c.track));
        std::vector<uint32_t> got;
        for (auto& e : ev) got.push_back(e.msg);
        EXPECT_EQ(got, c.msgs) << c.what;
    }
    // Ticks add up, and saturate instead of wrapping.
    std::vector<music_event> ev = collect(midi_file({0x81, 0, 0x90, 1, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 2, 2, 0xFF, 0xFF, 0xFF,
                                                     0x7F, 0x90, 3, 3}));
    // A delta of 0x81 0x00 is 128 ticks, and FF FF FF 7F is the largest four-byte delta,
    // 0x0FFFFFFF.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].tick, 128u);
    EXPECT_EQ(ev[1].tick, 128u + 0x0FFFFFFFu);
    EXPECT_EQ(ev[2].tick, 128u + 2 * 0x0FFFFFFFu);
    // The room is a limit; files that are not one-track MIDI give nothing.
    gg_bytes track;
    for (int i = 0; i < 100; i++) track.insert(track.end(), {0, 0x90, 60, 100});
    // A hundred notes are present, but only the room of ten is filled.
    EXPECT_EQ(collect(midi_file(track), 10).size(), 10u);
    gg_bytes bad = midi_file(track);
    // Byte 14 is the 'M' of "MTrk", so the track tag no longer matches.
    bad[14] = 'X';
    EXPECT_EQ(collect(bad).size(), 0u);
    gg_bytes shortest = midi_file({});
    // 22 bytes hold the 14-byte header, "MTrk" and the four length bytes, with no room for any
    // event.
    shortest.resize(22);
    EXPECT_EQ(collect(shortest).size(), 0u) << "shorter than 23 bytes";
    EXPECT_EQ(music_collect(nullptr, 100, nullptr, 10), 0);
}

TEST(Music, SongFiles) {
    arena_ensure();
    TempDir root;
    qztest::write_file(root / "music/a.mid", [] {
        // A delta of 60 puts the note-off at tick 60.
        gg_bytes b = midi_file({0, 0x90, 60, 100, 60, 0x80, 60, 0});
        return std::string(b.begin(), b.end());
    }());
    music_song song = music_song_load(root.str().c_str(), "a");
    ASSERT_EQ(song.count, 2);
    EXPECT_EQ(song.events[1].tick, 60u);
    music_song_free(&song);
    // Freeing the song also sets its count back to 0.
    EXPECT_EQ(song.count, 0);
    music_song missing = music_song_load(root.str().c_str(), "missing");
    EXPECT_EQ(missing.count, 0);
    // A missing file gives an empty song with a null event pointer, not a failure.
    EXPECT_EQ(missing.events, nullptr);
}

// ---- volume and waiting ---------------------------------------------------------------------

TEST(Music, VolumeScaling) {
    struct Case {
        const char* what;
        uint32_t in;
        float volume;
        uint32_t out;
    };
    // Only note-on velocities are scaled, rounded down, with a floor of 1; 99 x 0.5 = 49.5 gives
    // 49, and a velocity of 0 stays 0.
    const Case cases[] = {
        {"half", msg(0x93, 60, 100), 0.5f, msg(0x93, 60, 50)},
        {"rounded down", msg(0x90, 60, 99), 0.5f, msg(0x90, 60, 49)},
        {"volume 0 still sounds", msg(0x90, 60, 100), 0.0f, msg(0x90, 60, 1)},
        {"at least 1", msg(0x90, 60, 1), 0.999f, msg(0x90, 60, 1)},
        {"a note-on of velocity 0 is a note-off", msg(0x90, 60, 0), 0.5f, msg(0x90, 60, 0)},
        {"note-off", msg(0x80, 60, 64), 0.5f, msg(0x80, 60, 64)},
        {"controller", msg(0xB0, 7, 100), 0.5f, msg(0xB0, 7, 100)},
        {"above 1 counts as 1", msg(0x90, 60, 100), 7.0f, msg(0x90, 60, 100)},
        {"NaN counts as 0", msg(0x90, 60, 100), NAN, msg(0x90, 60, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(music_scale(c.in, c.volume), c.out) << c.what;
    // Volumes are clamped to the range 0 to 1.
    EXPECT_EQ(music_clamp_volume(-1), 0.0f);
    EXPECT_EQ(music_clamp_volume(0.25f), 0.25f);
    EXPECT_EQ(music_clamp_volume(INFINITY), 1.0f);
}

TEST(Music, SleepSlices) {
    // In these cases the sleep is 2 ms less than the time remaining, capped at MUSIC_SLICE_MS; 4
    // ms or less, negatives and NaN give 0.
    const std::pair<double, int> cases[] = {{5000, MUSIC_SLICE_MS}, {102, MUSIC_SLICE_MS}, {50, 48}, {5, 3},
                                            {4, 0},               {0.5, 0},               {-3, 0}, {NAN, 0}};
    for (auto& [remaining, ms] : cases) EXPECT_EQ(music_sleep_ms(remaining), ms) << remaining;
}

// ---- the player loop ---------------------------------------------------------------------------

namespace {

// A recording output with a clock that moves only when the player sleeps.
struct Recorder {
    // now is in milliseconds and advances only inside the sleep callback.
    double now = 0;
    int max_sleep = 0;
    std::vector<std::pair<double, uint32_t>> sent;
    std::function<void(Recorder&)> on_sleep;
    // The three callbacks read the clock, sleep, and record a sent message with the current time.
    music_io io{this, [](void* u) { return ((Recorder*)u)->now; },
                [](void* u, int ms) {
                    Recorder* r = (Recorder*)u;
                    if (ms > r->max_sleep) r->max_sleep = ms;
                    // A sleep of 0 still advances the clock by 0.25 ms, so the player cannot spin
                    // at one instant.
                    r->now += ms > 0 ? ms : 0.25;
                    // on_sleep lets a test set stop, skip or volume at a chosen time.
                    if (r->on_sleep) r->on_sleep(*r);
                },
                [](void* u, uint32_t m) {
                    Recorder* r = (Recorder*)u;
                    r->sent.push_back({r->now, m});
                }};
    // The times at which a song's events or an all-notes-off began.
    std::vector<double> times_of(uint32_t m) const {
        std::vector<double> t;
        for (auto& [when, sent_msg] : sent)
            if (sent_msg == m) t.push_back(when);
        return t;
    }
};

// Two songs: "a" with notes at 0 and 1 s, "b" with one note at 0.5 s.
struct TwoSongs {
    // The ticks 0 and 120 fall at 0 and 1 s, and tick 60 at 0.5 s.
    std::vector<music_event> a = {{0, msg(0x90, 60, 100)}, {120, msg(0x80, 60, 0)}};
    std::vector<music_event> b = {{60, msg(0x91, 70, 80)}};
    music_state state;
    explicit TwoSongs(int names = 2) {
        state.count = names;
        // Each slot holds an event pointer and a count; the vectors must outlive state.
        state.songs[0] = {a.data(), int32_t(a.size())};
        if (names > 1) state.songs[1] = {b.data(), int32_t(b.size())};
    }
};

}  // namespace

TEST(MusicPlayer, SongsInTurnWithPauses) {
    TwoSongs s;
    Recorder r;
    r.on_sleep = [&](Recorder& rec) {
        if (rec.now > 11000) s.state.stop = true;
    };
    // music_play returns only after stop is seen inside a sleep.
    music_play(&s.state, &r.io);
    // a: 0 and 1000 ms, all off, 3 s pause; b at 4000 + 500, all off, the
    // pause; a again at 7500, all off, stopped in the pause.
    EXPECT_EQ(r.times_of(msg(0x90, 60, 100)), (std::vector<double>{0, 7500}));
    std::vector<double> off_a = r.times_of(msg(0x80, 60, 0));
    ASSERT_FALSE(off_a.empty());
    EXPECT_GE(off_a[0], 1000);
    EXPECT_LT(off_a[0], 1001);
    std::vector<double> b = r.times_of(msg(0x91, 70, 80));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_GE(b[0], 4500);
    EXPECT_LT(b[0], 4501);
    // All notes off is sent on every channel after each of the two songs and after the stop.
    EXPECT_EQ(r.times_of(NOTE_OFF_ALL | 0).size(), 3u) << "after each song, and after the stop";
    for (int ch = 0; ch < 16; ch++) EXPECT_EQ(r.times_of(NOTE_OFF_ALL | uint32_t(ch)).size(), 3u) << ch;
    // No single sleep is longer than one slice, which is what lets a stop be seen quickly.
    EXPECT_LE(r.max_sleep, MUSIC_SLICE_MS);
    EXPECT_LT(r.now, 11000 + MUSIC_SLICE_MS + 1) << "a stop is seen within one slice";
}

TEST(MusicPlayer, SkipEndsTheSongNotThePause) {
    TwoSongs s;
    Recorder r;
    bool skipped_in_song = false, skipped_in_pause = false;
    r.on_sleep = [&](Recorder& rec) {
        // The first skip comes during song a at 500 ms; the second comes at 2000 ms, inside the
        // pause that follows a's early end.
        if (!skipped_in_song && rec.now >= 500) s.state.skip = skipped_in_song = true;     // during a
        if (!skipped_in_pause && rec.now >= 2000) s.state.skip = skipped_in_pause = true;  // during the pause
        if (rec.now > 7000) s.state.stop = true;
    };
    music_play(&s.state, &r.io);
    EXPECT_TRUE(r.times_of(msg(0x80, 60, 0)).empty()) << "a's second event is not sent";
    std::vector<double> b = r.times_of(msg(0x91, 70, 80));
    ASSERT_EQ(b.size(), 1u) << "b plays whole";
    // 500 ms of a, the full 3000 ms pause, then b's note 500 ms into b: 4000 ms.
    EXPECT_GE(b[0], 500 + 3000 + 500) << "the pause was not shortened";
}

TEST(MusicPlayer, EmptySongsAndOneName) {
    // A missing song: all notes off, the pause, the next name.
    TwoSongs s;
    // With the first song empty, b's note falls 3000 ms of pause plus 500 ms into b.
    s.state.songs[0] = {};
    Recorder r;
    r.on_sleep = [&](Recorder& rec) {
        if (rec.now > 4000) s.state.stop = true;
    };
    music_play(&s.state, &r.io);
    std::vector<double> b = r.times_of(msg(0x91, 70, 80));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_GE(b[0], 3500);

    // With a single name the same song repeats.
    TwoSongs one(1);
    Recorder r1;
    r1.on_sleep = [&](Recorder& rec) {
        if (rec.now > 9000) one.state.stop = true;
    };
    music_play(&one.state, &r1.io);
    // Each play of a is 1000 ms plus a 3000 ms pause, so by 9000 ms a has started at 0, 4000 and
    // 8000.
    EXPECT_EQ(r1.times_of(msg(0x90, 60, 100)).size(), 3u);

    // No names: nothing at all.
    music_state none;
    // A default music_state has no names, so nothing is ever sent.
    Recorder r2;
    music_play(&none, &r2.io);
    EXPECT_TRUE(r2.sent.empty());
}

TEST(MusicPlayer, VolumeChangesApplyToLaterNotes) {
    TwoSongs s;
    // At 0.5 a's velocity 100 is sent as 50.
    s.state.volume = 0.5f;
    Recorder r;
    r.on_sleep = [&](Recorder& rec) {
        // Volume 0 is set at 3000 ms, before b's note at 4500 ms, which is then sent with velocity
        // 1.
        if (rec.now >= 3000) s.state.volume = 0.0f;
        if (rec.now > 5000) s.state.stop = true;
    };
    music_play(&s.state, &r.io);
    EXPECT_EQ(r.times_of(msg(0x90, 60, 50)).size(), 1u);
    EXPECT_EQ(r.times_of(msg(0x91, 70, 1)).size(), 1u);
}

// On Linux the four calls do nothing: no playlist is made.
TEST(Music, LinuxCallsDoNothing) {
    TempDir root;
    // On Linux music_start reports false and writes no playlist.
    EXPECT_FALSE(music_start(root.str().c_str(), 0.5f));
    EXPECT_FALSE(std::filesystem::exists(root / "music/playlist.txt"));
    // music_volume(2.0f) returns 1.0, the clamped volume.
    EXPECT_EQ(music_volume(2.0f), 1.0f);
    music_next();
    music_stop();
}
