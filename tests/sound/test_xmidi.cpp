// The XMIDI sequencer and the MT-32 driver: registration of well-made and
// broken files, the channel messages of every tick as tables, and the DT1
// messages the driver writes, decoded from the recorded MPU bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sound_fixtures.h"
#include "xmidi.h"

using namespace sndtest;

namespace {

class Xmidi : public ::testing::Test {
protected:
    void SetUp() override {
        xmidi_init(log_hooks());
        g_log.clear();
    }
    void TearDown() override { xmidi_set_callback(nullptr); }

    int32_t add(const gg_bytes& file, int n = 0) {
        files.push_back(file);
        return xmidi_register(files.back().data(), files.back().size(), n, 0);
    }
    int32_t play(std::vector<gg_xmi_event> list, int64_t end = -1) {
        int32_t h = add(form_bytes({{}, {}, events(std::move(list), end)}));
        xmidi_start(h);
        return h;
    }
    // The channel messages of each of `calls` service calls.
    std::vector<std::vector<std::string>> serve(int calls) {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < calls; i++) {
            g_log.clear();
            xmidi_serve();
            out.push_back(channel_messages());
        }
        return out;
    }
    std::vector<gg_bytes> files;
};

using ticks = std::map<int, std::vector<std::string>>;

// The messages of the calls that sent any, by call number.
ticks sent(const std::vector<std::vector<std::string>>& calls) {
    ticks t;
    for (size_t i = 0; i < calls.size(); i++)
        if (!calls[i].empty()) t[int(i)] = calls[i];
    return t;
}

gg_xmi_event cc(uint32_t time, int channel, int controller, int value) {
    return gg_xmi_controller(time, channel, controller, value);
}

}  // namespace

// ---- registration -------------------------------------------------------------------

TEST_F(Xmidi, CatTakesTheNthFormAndFailsPastTheLast) {
    std::vector<xmid_form> forms;
    for (int p = 0; p < 3; p++) forms.push_back({{}, {}, events({gg_xmi_program(0, 1, 10 + p)})});
    const gg_bytes cat = cat_bytes(forms);
    for (int n = 0; n < 3; n++) {
        int32_t h = add(cat, n);
        ASSERT_GE(h, 0) << n;
        xmidi_start(h);
        EXPECT_EQ(serve(1)[0], std::vector<std::string>({hex({0xC1, uint8_t(10 + n)})})) << n;
        xmidi_release(h);
    }
    EXPECT_EQ(add(cat, 3), -1);
}

TEST_F(Xmidi, BadFilesGiveNoSequence) {
    const gg_bytes good = form_bytes({{}, {}, events({gg_xmi_note(0, 0, 60, 100, 4)})});
    gg_bytes not_iff = good;
    not_iff[0] = 'X';
    gg_bytes xdir_only = chunk("FORM", {'X', 'D', 'I', 'R'});
    gg_bytes no_evnt = chunk("FORM", {'X', 'M', 'I', 'D', 'T', 'I', 'M', 'B', 0, 0, 0, 2, 0, 0});
    gg_bytes huge_length = good;
    huge_length[4] = 0x7F;   // the form claims far more than the file
    struct {
        const char* what;
        gg_bytes file;
        int n;
        bool registers;
    } cases[] = {
        {"plain FORM XMID", good, 0, true},
        {"FORM XMID has only sequence 0", good, 1, false},
        {"neither FORM nor CAT", not_iff, 0, false},
        {"no XMID form", xdir_only, 0, false},
        {"XMID form without EVNT", no_evnt, 0, false},
        {"form length past the file", huge_length, 0, true},
        {"empty", {}, 0, false},
        {"cut inside the first chunk header", gg_bytes(good.begin(), good.begin() + 10), 0, false},
    };
    for (auto& c : cases) {
        int32_t h = add(c.file, c.n);
        EXPECT_EQ(h >= 0, c.registers) << c.what;
        if (h >= 0) xmidi_release(h);
    }
    EXPECT_EQ(xmidi_state().registered, 0);
}

TEST_F(Xmidi, EightSlotsHandlesAndInvalidHandles) {
    const gg_bytes f = form_bytes({{}, {}, events({})});
    std::vector<int32_t> handles;
    for (int i = 0; i < 8; i++) handles.push_back(add(f));
    EXPECT_EQ(handles, std::vector<int32_t>({0, 4, 8, 12, 16, 20, 24, 28}));
    EXPECT_EQ(add(f), -1);
    for (int32_t bad : {-4, 1, 32, 31}) EXPECT_EQ(xmidi_status(bad), -1) << bad;
    xmidi_release(8);
    EXPECT_EQ(xmidi_status(8), 0);        // an empty slot reads as stopped
    EXPECT_EQ(xmidi_rel_volume(8), -1);   // but has no values
    EXPECT_EQ(add(f), 8);
}

TEST_F(Xmidi, EventsCutByTheChunkEndEndTheSequence) {
    // A note whose duration runs past the EVNT chunk, and a sysex whose
    // length does: each sequence ends where its chunk ends.
    gg_bytes note_cut = {0x90, 60, 100, 0x81};
    gg_bytes sysex_cut = {0xF0, 0x10, 1, 2, 3};
    gg_bytes meta_cut = {0xFF, 0x51, 0x03, 0x07};
    gg_bytes bad_varlen = {0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    for (const gg_bytes& ev : {note_cut, sysex_cut, meta_cut, bad_varlen, gg_bytes{0x05}}) {
        int32_t h = add(form_bytes({{}, {}, ev}));
        xmidi_start(h);
        serve(10);
        EXPECT_EQ(xmidi_status(h), 2) << hex(ev);
        xmidi_release(h);
    }
}

// ---- ticks ------------------------------------------------------------------------

TEST_F(Xmidi, NotesEndAfterTheirDuration) {
    play({gg_xmi_note(0, 1, 60, 100, 0), gg_xmi_note(0, 2, 61, 101, 1), gg_xmi_note(0, 3, 62, 102, 3),
          gg_xmi_note(5, 4, 63, 103, 2)},
         20);
    ticks expected = {
        {0, {"91 3C 64", "92 3D 65", "93 3E 66"}},
        {1, {"81 3C 00", "82 3D 00"}},   // durations 0 and 1 end on the next tick
        {3, {"83 3E 00"}},
        {5, {"94 3F 67"}},
        {7, {"84 3F 00"}},
    };
    EXPECT_EQ(sent(serve(30)), expected);
}

TEST_F(Xmidi, TheEndOfTrackEndsTheNotesStillQueued) {
    int32_t h = play({gg_xmi_note(0, 1, 60, 100, 50)}, 3);
    ticks expected = {{0, {"91 3C 64"}}, {3, {"81 3C 00"}}};
    EXPECT_EQ(sent(serve(10)), expected);
    EXPECT_EQ(xmidi_status(h), 2);
}

TEST_F(Xmidi, The33rdNoteTakesOverEntry0AfterEndingItsNote) {
    std::vector<gg_xmi_event> list;
    for (int i = 0; i < 33; i++) list.push_back(gg_xmi_note(0, 1, 30 + i, 100, 100));
    int32_t h = play(list, 200);
    auto first = serve(1)[0];
    ASSERT_EQ(first.size(), 34u);
    EXPECT_EQ(first[31], "91 3D 64");
    EXPECT_EQ(first[32], "81 1E 00");   // entry 0's note (30) ends first
    EXPECT_EQ(first[33], "91 3E 64");
    EXPECT_EQ(xmidi_channel_notes(h, 2), 32);
    EXPECT_EQ(xmidi_state().notes[1], 32);
}

TEST_F(Xmidi, ForNextLoops) {
    // FOR 3, a note, NEXT: the body plays three times in all.
    int32_t h = play({cc(0, 1, 116, 3), gg_xmi_note(0, 1, 60, 100, 1), cc(2, 1, 117, 127), gg_xmi_note(4, 1, 70, 100, 1)},
                     8);
    auto calls = serve(20);
    std::vector<int> note_on_ticks;
    for (size_t i = 0; i < calls.size(); i++)
        for (auto& m : calls[i])
            if (m == "91 3C 64") note_on_ticks.push_back(int(i));
    EXPECT_EQ(note_on_ticks, std::vector<int>({0, 2, 4}));
    EXPECT_EQ(xmidi_status(h), 2);

    // FOR 0 loops for ever; NEXT below 64 does nothing.
    int32_t forever = play({cc(0, 1, 116, 0), gg_xmi_note(0, 1, 60, 100, 1), cc(1, 1, 117, 10), cc(2, 1, 117, 64)}, 5);
    int ons = 0;
    for (auto& call : serve(200))
        for (auto& m : call) ons += m == "91 3C 64";
    EXPECT_EQ(ons, 100);
    EXPECT_EQ(xmidi_status(forever), 1);
}

TEST_F(Xmidi, ALoopWithoutADelayEndsTheSequence) {
    int32_t h = play({cc(0, 1, 116, 0), cc(0, 1, 117, 127)}, 5);
    serve(1);
    EXPECT_EQ(xmidi_status(h), 2);
}

TEST_F(Xmidi, TempoRunsTicksPerCall) {
    std::vector<gg_xmi_event> list;
    for (uint32_t t = 0; t < 40; t++) list.push_back(gg_xmi_note(t, 1, 60, 100, 0));
    int32_t h = play(list, 40);
    xmidi_set_rel_tempo(h, 150, 0);
    std::vector<int> per_call;
    for (auto& call : serve(6)) {
        int n = 0;
        for (auto& m : call) n += m.rfind("91", 0) == 0;
        per_call.push_back(n);
    }
    EXPECT_EQ(per_call, std::vector<int>({1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(xmidi_rel_tempo(h), 150);

    // The largest tempo runs 655 ticks a call; the accumulator stays small.
    int32_t fast = play({gg_xmi_note(0, 2, 60, 100, 0)}, 2000);
    xmidi_set_rel_tempo(fast, 65535, 0);
    xmidi_serve();
    EXPECT_LT(xmidi_state().seq[fast / 4].tempo_acc, 100);
    EXPECT_EQ(xmidi_status(fast), 1);
}

TEST_F(Xmidi, VolumeFadeOverOneSecond) {
    int32_t h = play({cc(0, 1, 7, 100)}, 1000);
    serve(1);
    xmidi_set_rel_volume(h, 0, 1000);
    EXPECT_EQ(xmidi_state().seq[h / 4].volume_period, 111u);
    // About three steps in every four calls: after 40 calls 29 steps, and
    // the volume messages follow.
    auto calls = serve(40);
    EXPECT_EQ(xmidi_rel_volume(h), 61);
    EXPECT_EQ(calls[38].back(), "B1 07 3D");
    calls = serve(90);
    int done_at = -1;
    for (int i = 0; i < 90 && done_at < 0; i++)
        if (!calls[i].empty() && calls[i].back() == "B1 07 00") done_at = 40 + i;
    EXPECT_EQ(done_at, 120);   // 121 calls: about one second
    EXPECT_EQ(xmidi_rel_volume(h), 0);
    // At once: the scaled volume goes out and becomes the driver's.
    xmidi_set_rel_volume(h, 50, 0);
    EXPECT_EQ(channel_messages().back(), "B1 07 32");
    EXPECT_EQ(xmidi_state().logged[ROW_VOLUME][1], 50);
}

TEST_F(Xmidi, VolumeControllersAreScaledByTheSequenceVolume) {
    int32_t h = play({cc(0, 1, 7, 100), cc(0, 2, 7, 127)}, 10);
    xmidi_set_rel_volume(h, 200, 0);
    g_log.clear();
    EXPECT_EQ(serve(1)[0], std::vector<std::string>({"B1 07 7F", "B2 07 7F"}));   // limited to 127
    EXPECT_EQ(xmidi_control_value(h, 2, 7), 100);   // the sequence keeps the value of its events
}

TEST_F(Xmidi, ReleaseWhilePlayingWaitsForTheEnd) {
    int32_t h = play({gg_xmi_note(0, 1, 60, 100, 1)}, 5);
    serve(2);
    xmidi_release(h);
    EXPECT_EQ(xmidi_status(h), 1);
    EXPECT_EQ(xmidi_state().registered, 1);
    serve(5);
    EXPECT_EQ(xmidi_state().registered, 0);
    EXPECT_FALSE(xmidi_state().used[h / 4]);
}

TEST_F(Xmidi, StopAndResumeWithALockedChannel) {
    // Channel 3 (logical) locks a channel, sets sustain and plays a note.
    int32_t h = play({cc(0, 2, 110, 127), cc(0, 2, 64, 127), cc(0, 2, 10, 20), gg_xmi_program(0, 2, 7),
                      gg_xmi_note(0, 2, 60, 100, 50)},
                     100);
    auto first = serve(1)[0];
    EXPECT_EQ(xmidi_true_channel(h, 3), 9);   // all channels free: channel 9 is lent
    EXPECT_TRUE(xmidi_channel_locked(8));
    EXPECT_EQ(first.back(), "98 3C 64");
    g_log.clear();
    xmidi_stop(h);
    auto stop = channel_messages();
    // The note ends, sustain goes off, and the lent channel comes back.
    EXPECT_EQ(stop[0], "88 3C 00");
    EXPECT_EQ(stop[1], "B8 40 00");
    EXPECT_FALSE(xmidi_channel_locked(8));
    EXPECT_EQ(xmidi_true_channel(h, 3), 3);
    EXPECT_EQ(xmidi_status(h), 0);
    g_log.clear();
    xmidi_resume(h);
    EXPECT_EQ(xmidi_status(h), 1);
    EXPECT_TRUE(xmidi_channel_locked(8));
    auto resume = channel_messages();
    for (const char* m : {"B8 40 7F", "B8 0A 14", "C8 07"})
        EXPECT_NE(std::find(resume.begin(), resume.end(), m), resume.end()) << m;
    // Resume is only for a stopped sequence that was started.
    xmidi_start(h);
    xmidi_resume(h);
    EXPECT_EQ(xmidi_true_channel(h, 3), 3);
}

TEST_F(Xmidi, NotesOnAChannelLentToAnEffectAreNotSent) {
    int ch = xmidi_lock_channel();
    ASSERT_EQ(ch, 9);
    int32_t h = play({gg_xmi_note(0, 8, 60, 100, 2), gg_xmi_program(0, 8, 5), gg_xmi_note(0, 1, 61, 100, 2)}, 10);
    EXPECT_EQ(serve(1)[0], std::vector<std::string>({"91 3D 64"}));
    EXPECT_EQ(xmidi_state().program[8], 5);   // kept for when the channel comes back
    g_log.clear();
    xmidi_release_channel(ch);
    EXPECT_EQ(channel_messages().back(), "E8 00 40");
    EXPECT_NE(xmidi_status(h), -1);
}

TEST_F(Xmidi, BranchesJumpWithinTheEvents) {
    // Events: program 1 at tick 0, program 2 at tick 5, program 3 at tick 10.
    gg_bytes ev = events({gg_xmi_program(0, 1, 1), gg_xmi_note(0, 1, 60, 100, 40), gg_xmi_program(5, 1, 2),
                          gg_xmi_program(10, 1, 3)},
                         30);
    // Offsets of the program changes of ticks 5 and 10.
    uint32_t at5 = 0, at10 = 0;
    for (uint32_t i = 0; i + 1 < ev.size(); i++) {
        if (ev[i] == 0xC1 && ev[i + 1] == 2) at5 = i;
        if (ev[i] == 0xC1 && ev[i + 1] == 3) at10 = i;
    }
    int32_t h = add(form_bytes({{}, {{0x105, at10}, {7, at5}, {9, 100000}}, ev}));
    xmidi_start(h);
    serve(2);
    xmidi_set_control_value(h, 1, 116, 2);
    g_log.clear();
    xmidi_branch_index(h, 5);   // the marker's low byte
    EXPECT_EQ(channel_messages(), std::vector<std::string>({"81 3C 00"}));   // queued notes end
    EXPECT_EQ(xmidi_state().seq[h / 4].loop_count[0], 0xFFFF);
    EXPECT_EQ(serve(1)[0], std::vector<std::string>({"C1 03"}));
    g_log.clear();
    xmidi_branch_index(h, 9);   // points past the events: nothing moves
    xmidi_branch_index(h, 7);
    EXPECT_EQ(serve(1)[0], std::vector<std::string>({"C1 02"}));
}

TEST_F(Xmidi, BeatsBarsAndTimeSignatures) {
    // 3/4 at tick 0; a quarter note is 60 ticks at 500000 us.
    int32_t h = play({gg_xmi_meta(0, 0x58, {3, 2, 24, 8})}, 1000);
    serve(1);
    EXPECT_EQ(xmidi_bar_count(h), 0);
    EXPECT_EQ(xmidi_beat_count(h), 0);
    serve(60);   // 60 ticks of 133333 fall 20 short of the beat
    EXPECT_EQ(xmidi_beat_count(h), 0);
    serve(1);
    EXPECT_EQ(xmidi_beat_count(h), 1);
    serve(120);
    EXPECT_EQ(xmidi_beat_count(h), 0);
    EXPECT_EQ(xmidi_bar_count(h), 1);
    xmidi_set_control_value(h, 1, 118, 0);
    EXPECT_EQ(xmidi_bar_count(h), 0);

    // A bar of 0 beats still ends at each beat; a huge denominator is
    // clamped (the step stays positive and bars keep counting).
    int32_t zero = play({gg_xmi_meta(0, 0x58, {0, 2, 24, 8})}, 1000);
    serve(122);
    EXPECT_EQ(xmidi_bar_count(zero), 2);
    int32_t wide = play({gg_xmi_meta(0, 0x58, {4, 200, 24, 8})}, 1000);
    serve(50);
    EXPECT_GT(xmidi_state().seq[wide / 4].beat_step, 0);
    EXPECT_GT(xmidi_bar_count(wide), 0);
}

TEST_F(Xmidi, CallbacksIndirectValuesAndMaps) {
    static std::vector<std::pair<int32_t, int>> calls;
    calls.clear();
    xmidi_set_callback([](int32_t handle, int value) { calls.push_back({handle, value}); });
    uint8_t user[XMIDI_USER_ARRAY] = {};
    user[9] = 77;
    files.push_back(form_bytes({{}, {}, events({cc(0, 1, 115, 9), cc(0, 1, 10, 1), cc(0, 1, 119, 42)}, 10)}));
    int32_t h = xmidi_register(files.back().data(), files.back().size(), 0, uint64_t(uintptr_t(user)));
    xmidi_start(h);
    xmidi_map_channel(h, 2, 5);
    EXPECT_EQ(serve(1)[0], std::vector<std::string>({"B4 0A 4D"}));   // pan from the user array, on channel 5
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int>>{{h, 42}}));
    EXPECT_EQ(xmidi_control_value(h, 2, 119), 42);
    EXPECT_EQ(xmidi_control_value(h, 2, 10), 77);
    EXPECT_EQ(xmidi_control_value(h, 2, 20), -1);
    EXPECT_EQ(xmidi_true_channel(h, 2), 5);
}

// ---- the driver -------------------------------------------------------------------

TEST_F(Xmidi, RolandChecksumAndAddressCarry) {
    const uint8_t data[2] = {1, 2};
    send_sysex_msg(0x10, 0x00, 0x16, data, 2, 0);
    auto m = g_log.messages.back();
    EXPECT_EQ(hex(m), "F0 41 10 16 12 10 00 16 01 02 57 F7");
    g_log.clear();
    write_patch(127, 6, 1, 1);   // 05 00 00 + 8 x 127 + 6 = 1022 = 7 x 128 + 126
    auto d = dt1_messages();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].address(), "05 07 7E");
    EXPECT_TRUE(d[0].checksum_ok);
    EXPECT_EQ(g_log.waits, 2);
}

TEST_F(Xmidi, TheInitStream) {
    xmidi_init(log_hooks());
    EXPECT_EQ(g_log.commands, std::vector<uint8_t>({0xFF, 0x3F}));
    auto d = dt1_messages();
    ASSERT_GE(d.size(), 4u);
    struct {
        const char* address;
        std::vector<uint8_t> data;
    } expected[] = {{"7F 00 00", {1}},
                    {"10 00 0D", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                    {"10 00 04", {3, 4, 3, 4, 3, 4, 3, 4, 4}},
                    {"10 00 01", {0, 3, 2}}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(d[i].address(), expected[i].address);
        EXPECT_EQ(d[i].data, expected[i].data);
        EXPECT_TRUE(d[i].checksum_ok);
    }
    auto cv = channel_messages();
    // Volume, modulation, pan, expression and sustain reach channels 2..10;
    // the driver's own controllers (114, 110..112) do not. Then the centred
    // pitch bends and the default programs.
    ASSERT_EQ(cv.size(), 5u * 9 + 9 + 8);
    EXPECT_EQ(cv[0], "B1 07 7F");
    EXPECT_EQ(cv[9], "B1 01 00");
    EXPECT_EQ(cv[18], "B1 0A 40");
    EXPECT_EQ(cv[45], "E1 00 40");
    EXPECT_EQ(cv[46], "C1 44");
    EXPECT_EQ(cv.back(), "E9 00 40");   // channel 10 (rhythm) has no program
    EXPECT_EQ(g_log.waits, 12 + 4 * 3 + 10 + 10);
    // The MT-32's patches are pointed at their built-in timbres on the way.
    EXPECT_EQ(xmidi_state().logged[ROW_PAN][5], 64);
    EXPECT_EQ(xmidi_state().program[1], 68);
}

TEST_F(Xmidi, SysexQueuesFedByControllers) {
    for (auto [c, v] : std::vector<std::pair<int, int>>{{32, 0x10}, {33, 0x00}, {34, 0x16}, {35, 1}, {36, 2}})
        send_MIDI_message(0xB0, c, v);
    auto d = dt1_messages();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].address(), "10 00 16");
    EXPECT_EQ(d[0].data, std::vector<uint8_t>({1, 2}));
    EXPECT_EQ(xmidi_state().sysex[0].address[2], 0x17);
    EXPECT_TRUE(channel_messages().empty());

    // 33 bytes through +3 of the third queue: 32 go when the buffer fills.
    g_log.clear();
    for (auto [c, v] : std::vector<std::pair<int, int>>{{42, 0x04}, {43, 0x7F}, {44, 0x70}}) send_MIDI_message(0xB3, c, v);
    for (int i = 0; i < 33; i++) send_MIDI_message(0xB3, 45, i);
    d = dt1_messages();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].address(), "04 7F 70");
    EXPECT_EQ(d[0].data.size(), 32u);
    EXPECT_EQ(g_log.waits, 4);
    const xmidi_sysex_queue& q = xmidi_state().sysex[2];
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.buffer[0], 32);
    EXPECT_EQ(hex({q.address[0], q.address[1], q.address[2]}), "05 00 10");
}

TEST_F(Xmidi, ProgramChangesPointPatchesAtCachedTimbres) {
    std::vector<uint8_t> record(2 + XMIDI_TIMBRE_BYTES, 7);
    // Fill slots 0..9 so the timbre lands in slot 9.
    for (int p = 0; p < 10; p++) ASSERT_TRUE(xmidi_install_timbre(5, p, record.data()));
    EXPECT_EQ(xmidi_timbre_status(5, 9), 10);
    send_MIDI_message(0xB2, 114, 5);   // channel 3 takes bank 5
    send_MIDI_message(0xC2, 30, 0);
    g_log.clear();
    setup_patch(9, 5);
    auto d = dt1_messages();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].address(), "05 00 48");
    EXPECT_EQ(d[0].data, std::vector<uint8_t>({2, 9}));   // memory timbre 9
    // Bank 0 on the channel: the program points back at the built-in timbre.
    send_MIDI_message(0xB2, 114, 0);
    g_log.clear();
    send_MIDI_message(0xC2, 9, 0);
    d = dt1_messages();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].data, std::vector<uint8_t>({0, 9}));
    EXPECT_EQ(channel_messages(), std::vector<std::string>({"C2 09"}));
}

TEST_F(Xmidi, TimbreCacheReplacement) {
    std::vector<uint8_t> record(2 + XMIDI_TIMBRE_BYTES);
    for (size_t i = 0; i < record.size(); i++) record[i] = uint8_t(i & 0x7F);
    for (int p = 0; p < 64; p++) ASSERT_TRUE(xmidi_install_timbre(2, p, record.data()));
    // The last slot's partials show the address carry.
    auto d = dt1_messages();
    ASSERT_GE(d.size(), 5u);
    auto last = std::vector<dt1>(d.end() - 6, d.end() - 1);   // the patch set-up follows
    EXPECT_EQ(last[0].address(), "08 7E 00");
    EXPECT_EQ(last[0].data.size(), 14u);
    EXPECT_EQ(last[0].data[0], 2);   // the record's first two bytes are not sent
    EXPECT_EQ(last[3].address(), "08 7F 02");
    EXPECT_EQ(last[4].address(), "08 7F 3C");
    EXPECT_EQ(last[4].data.size(), 58u);

    // All but slot 3 protected: a new timbre replaces slot 3, however young.
    xmidi_protect_timbre(255, 255);
    xmidi_unprotect_timbre(2, 3);
    send_MIDI_message(0xB0, 114, 2);
    send_MIDI_message(0xC0, 3, 0);
    send_MIDI_message(0x90, 60, 1);   // slot 3 is now the newest
    ASSERT_TRUE(xmidi_install_timbre(3, 0, record.data()));
    EXPECT_EQ(xmidi_timbre_status(3, 0), 4);
    EXPECT_EQ(xmidi_timbre_status(2, 3), 0);
    // Every slot protected: nothing is installed and the caller is told.
    xmidi_protect_timbre(3, 0);
    g_log.clear();
    EXPECT_FALSE(xmidi_install_timbre(3, 1, record.data()));
    EXPECT_TRUE(g_log.messages.empty());
    // Unprotected: the oldest goes; of equal stamps the later slot.
    xmidi_unprotect_timbre(255, 255);
    ASSERT_TRUE(xmidi_install_timbre(3, 1, record.data()));
    EXPECT_EQ(xmidi_timbre_status(3, 1), 1);
    // Built-in banks need no slot; bank 0 points the patch at group A or B.
    EXPECT_EQ(xmidi_timbre_status(0, 70), 71);
    EXPECT_EQ(xmidi_timbre_status(127, 1), 127 * 256 + 2);
    g_log.clear();
    EXPECT_TRUE(xmidi_install_timbre(0, 70, nullptr));
    EXPECT_EQ(dt1_messages()[0].data, std::vector<uint8_t>({1, 6}));
    EXPECT_FALSE(xmidi_install_timbre(4, 200, record.data()));
}

TEST_F(Xmidi, TimbreRequestsFromTheTimbChunk) {
    int32_t h = add(form_bytes({{{1, 0}, {2, 127}, {3, 4}, {5, 6}}, {}, events({})}));
    EXPECT_EQ(xmidi_timbre_request(h), 4 * 256 + 3);
    std::vector<uint8_t> record(2 + XMIDI_TIMBRE_BYTES);
    xmidi_install_timbre(4, 3, record.data());
    EXPECT_EQ(xmidi_timbre_request(h), 6 * 256 + 5);
    xmidi_install_timbre(6, 5, record.data());
    EXPECT_EQ(xmidi_timbre_request(h), -1);
    // A count larger than the chunk reads only what the chunk holds.
    gg_bytes f = form_bytes({{{9, 9}}, {}, events({})});
    f[20] = 0xFF;   // TIMB count's low byte
    int32_t g = add(f);
    EXPECT_EQ(xmidi_timbre_request(g), 9 * 256 + 9);
}

TEST_F(Xmidi, LockChoice) {
    struct {
        const char* what;
        std::vector<int> notes;   // channels 1..8 (0-based)
        uint8_t protect_mask;     // bit per channel 1..8
        uint8_t locked_mask;
        int lent;
    } cases[] = {
        {"all free: the last", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 9},
        {"fewest notes", {3, 1, 2, 5, 4, 4, 2, 6}, 0, 0, 3},
        {"of equal notes the first one looked at", {2, 1, 2, 1, 2, 2, 2, 2}, 0, 0, 5},
        {"protected channels only when nothing else", {0, 0, 0, 0, 0, 0, 0, 0}, 0xFF, 0, 9},
        {"a protected channel is passed over", {0, 0, 0, 0, 0, 0, 0, 0}, 0x80, 0, 8},
        {"every channel locked", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0xFF, 0},
    };
    for (auto& c : cases) {
        xmidi_init(log_hooks());
        // The channel table set as the sequences and effects would leave it.
        xmidi_driver& d = const_cast<xmidi_driver&>(xmidi_state());
        for (int i = 0; i < 8; i++) {
            d.notes[i + 1] = uint8_t(c.notes[i]);
            if (c.protect_mask & (1 << i)) d.lock[i + 1] |= 0x40;
            if (c.locked_mask & (1 << i)) d.lock[i + 1] |= 0x80;
        }
        EXPECT_EQ(xmidi_lock_channel(), c.lent) << c.what;
        if (c.lent) {
            EXPECT_EQ(xmidi_state().notes[c.lent - 1], 0) << c.what;
        }
    }
}

TEST_F(Xmidi, ReleaseReplaysTheMusicState) {
    int ch = xmidi_lock_channel();
    ASSERT_EQ(ch, 9);
    int32_t h = play({cc(0, 8, 7, 33), cc(0, 8, 10, 99), gg_xmi_program(0, 8, 12)}, 5);
    serve(1);
    g_log.clear();
    xmidi_release_channel(ch);
    EXPECT_FALSE(xmidi_channel_locked(8));
    auto m = channel_messages();
    // The volume as the music left it: 33 at the sequence's 90 %.
    std::vector<std::string> expected = {"B8 40 00", "B8 7B 00", "B8 07 1D", "B8 01 00", "B8 0A 63", "B8 0B 7F",
                                         "B8 40 00", "C8 0C",    "E8 00 40"};
    EXPECT_EQ(m, expected);
    EXPECT_EQ(xmidi_status(h), 1);
    xmidi_release_channel(ch);   // not locked any more: nothing
    xmidi_release_channel(40);
}

TEST_F(Xmidi, DriverControllers) {
    std::vector<uint8_t> record(2 + XMIDI_TIMBRE_BYTES);
    xmidi_install_timbre(1, 4, record.data());
    send_MIDI_message(0xB3, 114, 1);
    send_MIDI_message(0xC3, 4, 0);
    struct {
        int controller, value;
        const char* address;   // the DT1 written, "" for none
        std::vector<uint8_t> data;
    } cases[] = {
        {58, 40, "03 01 50", {0}},   // rhythm key 40 plays memory timbre 0
        {59, 1, "05 00 26", {1}},    // reverb switch of program 4
        {60, 12, "05 00 24", {12}},  // bender range
        {61, 2, "10 00 01", {2}},
        {62, 5, "10 00 02", {5}},
        {63, 7, "10 00 03", {7}},
        {113, 0x40, "", {}},
        {110, 127, "", {}},
    };
    for (auto& c : cases) {
        g_log.clear();
        send_MIDI_message(0xB3, c.controller, c.value);
        auto d = dt1_messages();
        if (c.address[0]) {
            ASSERT_EQ(d.size(), 1u) << c.controller;
            EXPECT_EQ(d[0].address(), c.address) << c.controller;
            EXPECT_EQ(d[0].data, c.data) << c.controller;
        } else {
            EXPECT_TRUE(d.empty()) << c.controller;
        }
        for (auto& m : channel_messages()) EXPECT_EQ(m.rfind("B3", 0), std::string::npos) << c.controller;
    }
    EXPECT_TRUE(xmidi_state().cache[0].flags & 0x40);
    // Below key 24 the rhythm set-up writes nothing.
    g_log.clear();
    write_rhythm_setup(23, 1);
    EXPECT_TRUE(g_log.messages.empty());
    write_rhythm_setup(24, 1);
    EXPECT_EQ(dt1_messages()[0].address(), "03 01 10");
}

TEST_F(Xmidi, ShutdownStopsEverythingAndShowsText) {
    int32_t h = play({gg_xmi_note(0, 1, 60, 100, 50)}, 100);
    serve(1);
    g_log.clear();
    xmidi_shutdown("Bye");
    EXPECT_EQ(xmidi_state().registered, 0);
    EXPECT_EQ(xmidi_status(h), 0);
    EXPECT_EQ(channel_messages()[0], "81 3C 00");
    auto d = dt1_messages();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].address(), "20 00 00");
    EXPECT_EQ(std::string(d[2].data.begin(), d[2].data.end()), "Bye                 ");
    EXPECT_EQ(g_log.commands, std::vector<uint8_t>({0xFF}));
    g_log.clear();
    xmidi_shutdown(nullptr);   // not initialised any more
    EXPECT_TRUE(g_log.messages.empty());
}
