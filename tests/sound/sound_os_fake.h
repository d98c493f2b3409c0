// A stand-in for the sound engine's platform seam, for the native tests and
// benchmarks: the stand-in emulator linked into the process as the
// "library", a recursive mutex as the sound lock (a critical section may be
// taken again by its holder), a condition variable as the event, a real
// thread, and a wave output that returns buffers only when the test plays
// them. It records the order of the engine's calls.
#pragma once

#include <string>
#include <vector>

#include "sound_os.h"

struct fake_os_control {
    bool library_missing = false;
    bool output_fails = false;
    // Joins that report the thread still running before it is waited for.
    int join_refusals = 0;
    // What happened, in order: "load", "lock_make", "event_make",
    // "output_open", "thread_start", "join", "output_reset", "output_close",
    // "event_close", "thread_close", "lock_free".
    std::vector<std::string> calls;
    int written = 0;
    // Stand-in contexts still open when the engine last asked to join.
    int open_at_join = -1;
};

extern fake_os_control g_fake_os;

// The seam; resets g_fake_os's records.
const sound_os* fake_os();
// The wave output finishes `n` buffers, oldest first, and signals the event.
void fake_os_play(int n);
// Waits until the engine has written `n` buffers in all (at most 5 s).
bool fake_os_wait_written(int n);
