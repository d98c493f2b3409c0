// The sound engine's portable core, natively: the offline render into a WAV
// file, the routing of notes between the two synths, where the services
// fall, mixing, the ROM-set choice, the qz.mt index, the MPU assembler, and
// the order of start and stop, with the stand-in emulator and a stand-in
// seam in the process. What is decided once per process (loading the
// emulator library) runs in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gamegen.h"
#include "mt32emu_standin.h"
#include "sfx.h"
#include "songs.h"
#include "sound.h"
#include "sound_fixtures.h"
#include "sound_os.h"
#include "sound_os_fake.h"
#include "testutil.h"
#include "xmidi.h"

using qztest::TempDir;

namespace {

std::string as_text(const gg_bytes& b) { return std::string(b.begin(), b.end()); }

// One message of a stand-in context.
struct received {
    std::vector<uint8_t> bytes;
    uint64_t frame;
};
std::vector<received> messages_of(int context) {
    std::vector<received> out;
    for (int k = 0; k < mt32standin_messages(context); k++) {
        received r;
        r.bytes.resize(1024);
        int n = mt32standin_message(context, k, r.bytes.data(), int(r.bytes.size()), &r.frame);
        r.bytes.resize(size_t(std::min(n, 1024)));
        out.push_back(r);
    }
    return out;
}
// Note-ons (velocity above 0) a context received.
std::vector<received> note_ons(int context) {
    std::vector<received> out;
    for (auto& m : messages_of(context))
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes.size() == 3 && m.bytes[2]) out.push_back(m);
    return out;
}

class SoundEngine : public ::testing::Test {
public:
    void SetUp() override {
        sound_use_os(fake_os());
        root = tmp / "data";
        std::filesystem::create_directories(root);
        roms(3);
        // The synthetic game's sound files, where the unpacking puts them.
        game = gg_make_game(gg_options{});
        for (auto& f : gg_game_files(game)) {
            if (f.path == "SOUND/QZ.MT") write("data/sound/qz.mt", f.bytes);
            if (f.path == "SOUND/SOUNDS.DAT") write("data/sound/sounds.dat", f.bytes);
            if (f.path == "SOUND/QZ01.XMI") write("data/music/qz01.xmi", f.bytes);
        }
    }
    void TearDown() override {
        sound_stop();
        sound_use_os(nullptr);
    }
    void write(const std::string& rel, const gg_bytes& bytes) { qztest::write_file(tmp / rel, as_text(bytes)); }
    void write(const std::string& rel, const std::string& text) { qztest::write_file(tmp / rel, text); }
    // ROM set i of the engine's table in the folder beside the data folder.
    void roms(int set, const std::string& control_text = "control rom") {
        write("roms/" + std::string(ROMS[set].control), control_text);
        write("roms/" + std::string(ROMS[set].pcm), "pcm rom");
    }
    // A song file: events, and the timbres its TIMB chunk lists.
    void song(int n, std::vector<gg_xmi_event> events, int64_t end, std::vector<std::pair<int, int>> timbres = {}) {
        char name[9];
        songs_file_name(n, true, name);
        write("data/music/" + std::string(name), sndtest::form_bytes({timbres, {}, sndtest::events(events, end)}));
    }
    TempDir tmp;
    std::string root;
    gg_game game;
};

}  // namespace

TEST_F(SoundEngine, OfflineRenderOfTheGamesSong) {
    const int before = mt32standin_contexts();
    const std::string wav = tmp / "out.wav";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sound_render_wav(root.c_str(), wav.c_str(), 2.5, 1.0f, 1.0f, -1));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: Roland MT-32 (Munt) through QZ's MT32MPU.ADV driver, the game's own music choice\n"),
              std::string::npos);
    EXPECT_NE(log.find("sound: 2.5 s of Roland MT-32 rendered to " + wav + ", peak "), std::string::npos);
    // 156 blocks of 512 frames: 79872 frames, 319488 bytes of samples.
    std::string file = qztest::read_file(wav);
    ASSERT_EQ(file.size(), 44u + 319488u);
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 0x24, 0xE0, 0x04, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1,    0,    2,    0,    0x00, 0x7D, 0, 0, 0x00, 0xF4, 0x01, 0,
                                4,   0,   16,  0,   'd',  'a',  't',  'a',  0x00, 0xE0, 0x04, 0x00};
    EXPECT_EQ(memcmp(file.data(), header, 44), 0);
    // Both synths rendered every frame; the render closed and freed them.
    ASSERT_EQ(mt32standin_contexts(), before + 2);
    for (int c = before; c < before + 2; c++) {
        EXPECT_EQ(mt32standin_frames(c), 79872u);
        EXPECT_EQ(mt32standin_state(c), STANDIN_FREED);
    }
    EXPECT_EQ(mt32standin_misuse(), 0);
    EXPECT_EQ(sound_active(), 0);
    // The song's notes reached the music synth only.
    EXPECT_FALSE(note_ons(before).empty());
    EXPECT_TRUE(note_ons(before + 1).empty());
}

TEST_F(SoundEngine, OfflineRenderOfAnEffect) {
    const int before = mt32standin_contexts();
    const std::string wav = tmp / "fx.wav";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sound_render_wav(root.c_str(), wav.c_str(), 1.5, 0.0f, 1.0f, 1));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: effect 1 -> slot 0\n"), std::string::npos);
    std::string file = qztest::read_file(wav);
    ASSERT_EQ(file.size(), 44u + 93 * 512 * 4);   // 48000 frames rounded down to blocks
    const int16_t* s = reinterpret_cast<const int16_t*>(file.data() + 44);
    int first = -1;
    for (int i = 0; i < 93 * 512 && first < 0; i++)
        if (s[2 * i]) first = i;
    EXPECT_EQ(first, 31744);   // the block that starts about one second in
    // The effect's note went to the effects synth alone.
    auto fx = note_ons(before + 1);
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0].frame, 31744u);
    EXPECT_TRUE(note_ons(before).empty());
    // Too short to reach the effect: nothing sounds, and that is a failure.
    EXPECT_FALSE(sound_render_wav(root.c_str(), wav.c_str(), 0.5, 0.0f, 1.0f, 1));
}

TEST_F(SoundEngine, OfflineRenderRefusals) {
    const std::string wav = tmp / "x.wav";
    struct {
        const char* what;
        double seconds;
    } cases[] = {{"zero", 0}, {"negative", -1}, {"not a number", std::nan("")}, {"too long", 601}};
    for (auto& c : cases) EXPECT_FALSE(sound_render_wav(root.c_str(), wav.c_str(), c.seconds, 1, 1, -1)) << c.what;
    EXPECT_FALSE(sound_render_wav(root.c_str(), (tmp / "no/such/folder/x.wav").c_str(), 0.5, 1, 1, -1));
    EXPECT_FALSE(sound_render_wav(std::string(700, 'a').c_str(), wav.c_str(), 0.5, 1, 1, -1));
    EXPECT_FALSE(sound_render_wav(root.c_str(), nullptr, 0.5, 1, 1, -1));
}

TEST_F(SoundEngine, LockedChannelsSoundInTheEffectsSynthOnly) {
    // A note on channel 9 while an effect holds it plays in the effects synth.
    song(1, {gg_xmi_note(0, 1, 60, 100, 600), gg_xmi_note(20, 8, 61, 100, 600)}, 1000);
    const int music = mt32standin_contexts(), effects = music + 1;
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1.0f, 0.5f));
    ASSERT_TRUE(songs_play(1, true));
    int voice = sfx_play(0, 64, 0);   // locks channel 9
    ASSERT_EQ(voice, 0);
    ASSERT_TRUE(xmidi_channel_locked(8));
    int16_t block[1024];
    for (int i = 0; i < 20; i++) sound_fill(block);
    auto m = note_ons(music), fx = note_ons(effects);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].bytes[0], 0x91);
    // The effect's own note; the song's note on the lent channel is not sent.
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0].bytes[0], 0x98);
    // Controllers reach both synths.
    int both = 0;
    for (auto& r : messages_of(effects)) both += r.bytes[0] == 0xB1;
    EXPECT_GT(both, 0);
    sound_finish_offline();
    EXPECT_EQ(mt32standin_state(music), STANDIN_FREED);
}

TEST_F(SoundEngine, ServicesFallOnExactSamples) {
    std::vector<gg_xmi_event> notes;
    for (uint32_t t = 0; t < 200; t++) notes.push_back(gg_xmi_note(t, 1, 40 + int(t % 40), 100, 0));
    song(1, notes, 400);
    const int music = mt32standin_contexts();
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1.0f, 1.0f));
    ASSERT_TRUE(songs_play(1, true));
    std::vector<int16_t> out(512 * 2);
    for (int b = 0; b < 100; b++) sound_fill(out.data());
    auto ons = note_ons(music);
    ASSERT_GE(ons.size(), 190u);
    for (size_t k = 0; k < ons.size(); k++) {
        // Service k at sample k x 266.67, on the whole sample after it (the
        // countdown is kept in doubles: a whole position may come one late).
        double exact = double(k) * 32000.0 / 120.0;
        EXPECT_GE(double(ons[k].frame), exact - 1e-6) << k;
        EXPECT_LE(double(ons[k].frame), exact + 1.0) << k;
    }
    sound_finish_offline();
}

TEST_F(SoundEngine, EffectTicksFallEvery2000Samples) {
    write("data/sound/sounds.dat", gg_sounds_encode({{1, 70, 100, 48}}));   // 3 ticks
    const int effects = mt32standin_contexts() + 1;
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1.0f, 1.0f));
    std::vector<int16_t> out(512 * 2);
    sound_fill(out.data());
    sound_fill(out.data());   // 1024 frames: the effect tick at 0 has passed
    ASSERT_EQ(sfx_play(0, 64, 0), 0);
    for (int b = 0; b < 30; b++) sound_fill(out.data());
    auto all = messages_of(effects);
    uint64_t off_at = 0;
    for (auto& r : all)
        if (r.bytes[0] == 0x88 && r.bytes[1] == 70) off_at = r.frame;
    EXPECT_EQ(off_at, 6000u);   // three ticks: at 2000, 4000, and at 6000 it ends
    sound_finish_offline();
}

TEST_F(SoundEngine, MixingScalesAndLimits) {
    // Two loud notes of one pitch in the music and the same in the effect:
    // both synths give +-32767 or close, the mix is limited.
    song(1, {gg_xmi_note(0, 1, 60, 127, 2000), gg_xmi_note(0, 2, 60, 127, 2000)}, 3000);
    write("data/sound/sounds.dat", gg_sounds_encode({{1, 60, 127, 0xFFFF}}));
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1.0f, 1.0f));
    songs_play(1, true);
    sfx_play(0, 64, 0);
    std::vector<int16_t> out(1024);
    int lo = 0, hi = 0;
    for (int b = 0; b < 4; b++) {
        sound_fill(out.data());
        for (int16_t v : out) {
            lo = std::min<int>(lo, v);
            hi = std::max<int>(hi, v);
        }
    }
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    // Half volumes: 0.5 x 32767 + 0.5 x 25400 stays inside, cut toward zero.
    sound_music_volume(0.5f);
    sound_effect_volume(0.5f);
    sound_fill(out.data());
    hi = 0;
    for (int16_t v : out) hi = std::max<int>(hi, v);
    EXPECT_EQ(hi, int(0.5f * 32767 + 0.5f * 25400));
    sound_finish_offline();
    // The setters limit to 0..1; NaN counts as 0.
    EXPECT_EQ(sound_music_volume(2.0f), 1.0f);
    EXPECT_EQ(sound_effect_volume(-1.0f), 0.0f);
    EXPECT_EQ(sound_music_volume(std::nanf("")), 0.0f);
}

TEST_F(SoundEngine, RomSetChoice) {
    struct {
        const char* what;
        std::vector<int> sets;       // complete sets present
        std::vector<int> halves;     // control ROMs present without their PCM ROM
        int chosen;
    } cases[] = {
        {"only the fourth set", {3}, {}, 3},
        {"the first of several", {2, 0, 3}, {}, 0},
        {"a control ROM without its PCM ROM is passed over", {3}, {0, 1}, 3},
        {"nothing", {}, {2}, -1},
    };
    for (auto& c : cases) {
        std::filesystem::remove_all(tmp / "roms");
        for (int s : c.sets) roms(s);
        for (int s : c.halves) write("roms/" + std::string(ROMS[s].control), "control rom");
        std::string dir = root + "\\..\\roms";
        EXPECT_EQ(sound_rom_set_choose(dir.c_str(), 0), c.chosen) << c.what;
    }
    // A set whose files are there but do not open a synth: the next is tried.
    std::filesystem::remove_all(tmp / "roms");
    roms(0, "not a rom");
    roms(3);
    ASSERT_TRUE(sound_start(root.c_str(), 1, 1));
    EXPECT_STREQ(sound_device(), "Roland MT-32");
    sound_stop();
    EXPECT_STREQ(sound_device(), "");
}

TEST_F(SoundEngine, StartFailuresSayWhy) {
    struct {
        const char* what;
        void (*arrange)(SoundEngine*);
        const char* log;
    } cases[] = {
        {"no ROM set", [](SoundEngine* t) { std::filesystem::remove_all(t->tmp / "roms"); }, "sound: no ROM set in "},
        {"a synth at another rate", [](SoundEngine* t) { t->roms(3, "control rom rate 44100"); },
         "sound: the synth renders at 44100 Hz, not 32000 Hz"},
        {"no wave output", [](SoundEngine*) { g_fake_os.output_fails = true; }, "sound: the wave output does not open"},
    };
    for (auto& c : cases) {
        SetUp();
        const int before = mt32standin_contexts();
        c.arrange(this);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sound_start(root.c_str(), 1, 1)) << c.what;
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(sound_active(), 0);
        for (int i = before; i < mt32standin_contexts(); i++) EXPECT_EQ(mt32standin_state(i), STANDIN_FREED) << c.what;
    }
}

TEST(SoundEngineOnce, AMissingLibraryFailsTheStart) {
    IN_OWN_PROCESS({
        TempDir tmp;
        sound_use_os(fake_os());
        g_fake_os.library_missing = true;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sound_start((tmp / "data").c_str(), 1, 1));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("sound: cannot load the MT-32 emulator"), std::string::npos) << log;
        // Nothing else was tried.
        EXPECT_EQ(g_fake_os.calls, std::vector<std::string>({"load"}));
    });
}

TEST_F(SoundEngine, LiveStartEffectAndStop) {
    EXPECT_EQ(sound_effect(0, 64, 0), 255);   // before any start
    sound_stop();                              // not running: nothing
    EXPECT_TRUE(g_fake_os.calls.empty());
    const int music = mt32standin_contexts();
    ASSERT_TRUE(sound_start(root.c_str(), 0.8f, 0.9f));
    EXPECT_TRUE(sound_start(root.c_str(), 0.8f, 0.9f));   // already running
    EXPECT_EQ(sound_active(), 1);
    EXPECT_STREQ(sound_device(), "Roland MT-32");
    ASSERT_TRUE(fake_os_wait_written(6));
    fake_os_play(3);
    ASSERT_TRUE(fake_os_wait_written(9));
    sound_lock();   // several calls as one; the lock may be taken again inside
    int v = sound_effect(0, 64, 0);
    sound_unlock();
    EXPECT_EQ(v, 0);
    sound_music(true);
    sound_song_play(1);
    EXPECT_EQ(songs_current(), 1);
    EXPECT_FALSE(sound_render_wav(root.c_str(), (tmp / "x.wav").c_str(), 1, 1, 1, -1));   // not while live
    g_fake_os.join_refusals = 1;   // a slow mixer thread
    testing::internal::CaptureStdout();
    sound_stop();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: the mixer thread has not ended after 2000 ms; waiting for it"), std::string::npos);
    // The synths were still open while the engine waited for the thread,
    // and everything was freed after it had ended.
    EXPECT_EQ(g_fake_os.open_at_join, 2);
    std::vector<std::string> expected = {"event_make", "output_open", "lock_make", "thread_start", "join",
                                         "join", "output_reset", "output_close", "event_close", "thread_close",
                                         "lock_free"};
    std::vector<std::string> calls = g_fake_os.calls;
    if (!calls.empty() && calls[0] == "load") calls.erase(calls.begin());   // once per process
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(mt32standin_state(music), STANDIN_FREED);
    EXPECT_EQ(mt32standin_state(music + 1), STANDIN_FREED);
    EXPECT_EQ(mt32standin_misuse(), 0);
    EXPECT_EQ(sound_active(), 0);
    EXPECT_EQ(sound_effect(0, 64, 0), 255);
}

TEST_F(SoundEngine, SongsWithoutTheirTimbresStopTheMusic) {
    // Song 1 needs timbre 5 of bank 1; the library has only patches 0 and 1.
    song(1, {gg_xmi_note(0, 1, 60, 100, 10)}, 20, {{5, 1}, {0, 1}});
    const std::string wav = tmp / "s.wav";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sound_render_wav(root.c_str(), wav.c_str(), 0.5, 1, 1, -1));   // silent
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("songs: song 1 lacks a timbre of the timbre library; music stops"), std::string::npos) << log;
    // With the timbre in the library it is installed and the song plays.
    game.timbres.push_back({5, 1, gg_bytes(246, 3)});
    write("data/sound/qz.mt", gg_mt_encode(game.timbres));
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1, 1));
    ASSERT_TRUE(songs_play(1, true));
    EXPECT_EQ(xmidi_timbre_status(1, 5), 1);
    EXPECT_EQ(xmidi_timbre_status(1, 0), 2);
    sound_finish_offline();
    // Without qz.mt the start still succeeds; songs that need timbres fail.
    std::filesystem::remove(tmp / "data/sound/qz.mt");
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1, 1));
    EXPECT_FALSE(songs_play(1, true));
    sound_finish_offline();
}

TEST(SoundPieces, TimbreIndex) {
    gg_bytes lib = gg_mt_encode({{3, 1, gg_bytes(246, 7)}, {4, 2, gg_bytes(246, 8)}});
    const uint8_t* r = sound_timbre_record(lib.data(), lib.size(), 2, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[2], 8);
    EXPECT_EQ(sound_timbre_record(lib.data(), lib.size(), 1, 4), nullptr);
    // The end entry (bank 255) stops the search before what follows it.
    gg_bytes ended = lib;
    ended[1] = 255;
    EXPECT_EQ(sound_timbre_record(ended.data(), ended.size(), 2, 4), nullptr);
    // A record that does not lie whole in the file, and a cut index.
    gg_bytes cut(lib.begin(), lib.end() - 10);
    EXPECT_EQ(sound_timbre_record(cut.data(), cut.size(), 2, 4), nullptr);
    EXPECT_NE(sound_timbre_record(cut.data(), cut.size(), 1, 3), nullptr);
    gg_bytes far = lib;
    far[2] = far[3] = far[4] = far[5] = 0xFF;
    EXPECT_EQ(sound_timbre_record(far.data(), far.size(), 1, 3), nullptr);
    EXPECT_EQ(sound_timbre_record(lib.data(), 5, 1, 3), nullptr);
    EXPECT_EQ(sound_timbre_record(nullptr, 0, 1, 3), nullptr);
}

#ifndef _WIN32
// The data tree's sound files are read whole only when they are regular
// files within the limit; anything else gives nothing, with a line saying
// what it is.
TEST(SoundPieces, OnlyRegularFilesWithinTheLimitAreRead) {
    TempDir tmp;
    qztest::write_file(tmp / "qz.mt", "timbres");
    std::filesystem::create_directories(tmp / "folder.mt");
    std::filesystem::create_symlink("/dev/zero", tmp / "zero.mt");
    qztest::write_file(tmp / "huge.mt", "");
    std::filesystem::resize_file(tmp / "huge.mt", SOUND_FILE_MAX + 1);
    const struct {
        const char* name;
        const char* says;  // null: read
    } cases[] = {
        {"qz.mt", nullptr},
        {"folder.mt", "is not a regular file (a folder); not read"},
        {"zero.mt", "is not a regular file; not read"},
        {"huge.mt", "is 16777217 bytes, more than the 16777216 such a file may have; not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t length = 99;
        testing::internal::CaptureStdout();
        uint8_t* bytes = read_heap((tmp / c.name).c_str(), &length);
        std::string log = testing::internal::GetCapturedStdout();
        if (!c.says) {
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(std::string((const char*)bytes, length), "timbres");
            EXPECT_EQ(bytes[length], 0) << "zero bytes follow";
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_NE(log.find("files: " + (tmp / c.name) + " " + c.says), std::string::npos) << log;
        }
        free(bytes);
    }
}
#endif

TEST_F(SoundEngine, MpuMessagesAndLongSysex) {
    const int music = mt32standin_contexts(), effects = music + 1;
    ASSERT_TRUE(sound_start_offline(root.c_str(), 1, 1));
    const int m0 = mt32standin_messages(music), e0 = mt32standin_messages(effects);
    mpu_out(0, 0x331, 0x90);   // the command port: ignored
    mpu_out(0, 0x330, 0x40);   // data without a status: ignored
    for (uint8_t b : {0xC3, 0x05, 0x92, 0x30, 0x40}) mpu_out(0, 0x330, b);
    std::vector<uint8_t> sysex = {0xF0};
    sysex.resize(600, 0x11);
    sysex.push_back(0xF7);
    testing::internal::CaptureStdout();
    for (uint8_t b : sysex) mpu_out(0, 0x330, b);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: a system-exclusive message longer than 512 bytes was dropped"), std::string::npos);
    for (uint8_t b : {0xF0, 0x41, 0xF7}) mpu_out(0, 0x330, b);
    auto m = messages_of(music), e = messages_of(effects);
    ASSERT_EQ(int(m.size()), m0 + 3);
    EXPECT_EQ(m[size_t(m0)].bytes, std::vector<uint8_t>({0xC3, 0x05}));
    EXPECT_EQ(m[size_t(m0) + 1].bytes, std::vector<uint8_t>({0x92, 0x30, 0x40}));
    EXPECT_EQ(m[size_t(m0) + 2].bytes, std::vector<uint8_t>({0xF0, 0x41, 0xF7}));
    ASSERT_EQ(int(e.size()), e0 + 2);   // the note went to the music synth only
    sound_finish_offline();
}
