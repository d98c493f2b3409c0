// music_win: the MIDI-out player's four calls on Windows: the MIDI mapper
// through winmm, a player thread running music_play, the high-resolution
// counter as its clock. See music.h.
//
// Stopping: the thread sleeps at most MUSIC_SLICE_MS at a time and checks
// the stop flag between sleeps and events, so music_stop's wait of at most
// 2 s ends it; only then is the output silenced and closed. Should the
// thread not end in time, the output stays open and the thread is kept, and
// music_start refuses to start a second one while it is.
#include <windows.h>
#include <mmsystem.h>

#include "base.h"
#include "music.h"

namespace {

constexpr DWORD STOP_WAIT_MS = 2000;

music_state g_music;

HMIDIOUT output() { return (HMIDIOUT)g_music.out; }

double now_ms(void*) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

void sleep_ms(void*, int ms) { Sleep(DWORD(ms)); }

void send(void*, uint32_t msg) { midiOutShortMsg(output(), DWORD(msg)); }

const music_io WIN_IO = {nullptr, now_ms, sleep_ms, send};

DWORD WINAPI player(void*) {
    music_play(&g_music, &WIN_IO);
    return 0;
}

void forget_songs() {
    for (music_song& s : g_music.songs) music_song_free(&s);
    g_music.count = 0;
}

}  // namespace

bool music_start(const char* root, float volume) {
    if (g_music.thread) music_stop();
    if (g_music.thread) {
        logf_("music: the previous player has not stopped; not started again\n");
        return false;
    }
    forget_songs();
    g_music.stop = false;
    g_music.skip = false;
    g_music.volume = music_clamp_volume(volume);
    qzb_str_copy(g_music.root, sizeof g_music.root, root ? root : "");
    g_music.count = root ? music_playlist(root, g_music.names) : 0;
    if (g_music.count == 0) return false;

    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR || !out) {
        logf_("music: no MIDI output\n");
        g_music.count = 0;
        return false;
    }
    for (int i = 0; i < g_music.count; i++) g_music.songs[i] = music_song_load(g_music.root, g_music.names[i]);
    g_music.out = out;
    HANDLE thread = CreateThread(nullptr, 0, player, nullptr, 0, nullptr);
    if (!thread) {
        midiOutClose(out);
        g_music.out = nullptr;
        forget_songs();
        return false;
    }
    g_music.thread = thread;
    return true;
}

float music_volume(float volume) {
    g_music.volume = music_clamp_volume(volume);
    return g_music.volume;
}

void music_next(void) { g_music.skip = true; }

void music_stop(void) {
    if (!g_music.thread) return;
    g_music.stop = true;
    if (WaitForSingleObject((HANDLE)g_music.thread, STOP_WAIT_MS) != WAIT_OBJECT_0) {
        logf_("music: the player did not stop within 2 s\n");
        return;
    }
    CloseHandle((HANDLE)g_music.thread);
    g_music.thread = nullptr;
    all_off(&WIN_IO);
    midiOutReset(output());
    midiOutClose(output());
    g_music.out = nullptr;
    forget_songs();
}
