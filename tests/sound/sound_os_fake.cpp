// The stand-in platform seam of the native sound tests. See sound_os_fake.h.
#include "sound_os_fake.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "mt32emu_standin.h"

// Reset to defaults by every fake_os call; tests set its switches after that and read its records.
fake_os_control g_fake_os;

namespace {

// The sound lock, recursive so its holder may lock again; lock_make and lock_free only record.
std::recursive_mutex g_lock;
std::mutex g_state;                 // guards what follows
std::condition_variable g_changed;  // the event, buffers written, the thread's end
bool g_signalled = false;
int g_buffer_state[SOUND_BUFFERS];  // 0 prepared, 1 queued, 2 done
// Buffers written and not yet finished, oldest first; fake_os_play and output_reset drain it.
std::deque<int> g_queue;
std::thread g_thread;
bool g_thread_ended = false;
// Only its address is used, as a non-null library handle.
int g_marker;

void note(const char* what) {
    std::lock_guard<std::mutex> hold(g_state);
    g_fake_os.calls.push_back(what);
}

int open_contexts() {
    int n = 0;
    for (int i = 0; i < mt32standin_contexts(); i++) n += mt32standin_state(i) == STANDIN_OPEN;
    return n;
}

bool load_synth(munt_api* api, char* where, size_t size) {
    note("load");
    // `where` gets the text even when the library is reported missing.
    snprintf(where, size, "(stand-in in the test program)");
    if (g_fake_os.library_missing) return false;
    api->library = &g_marker;
    api->create_context = mt32emu_create_context;
    api->add_rom_file = mt32emu_add_rom_file;
    api->open_synth = mt32emu_open_synth;
    api->close_synth = mt32emu_close_synth;
    api->free_context = mt32emu_free_context;
    api->parse_stream = mt32emu_parse_stream;
    api->render_bit16s = mt32emu_render_bit16s;
    api->get_actual_stereo_output_samplerate = mt32emu_get_actual_stereo_output_samplerate;
    return true;
}

void lock_make() { note("lock_make"); }
void lock() { g_lock.lock(); }
void unlock() { g_lock.unlock(); }
void lock_free() { note("lock_free"); }

bool event_make() {
    note("event_make");
    return true;
}
void event_signal() {
    std::lock_guard<std::mutex> hold(g_state);
    g_signalled = true;
    g_changed.notify_all();
}
// Returns when signalled or after `ms`, and clears the flag either way, so a signal is consumed by
// the next wait.
void event_wait(uint32_t ms) {
    std::unique_lock<std::mutex> hold(g_state);
    g_changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return g_signalled; });
    g_signalled = false;
}
void event_close() { note("event_close"); }

bool output_open(uint32_t) {
    note("output_open");
    return !g_fake_os.output_fails;
}
bool output_prepare(int i, uint8_t*, uint32_t length) {
    std::lock_guard<std::mutex> hold(g_state);
    g_buffer_state[i] = 0;
    // Any length other than SOUND_BUFFER_BYTES fails the prepare.
    return length == SOUND_BUFFER_BYTES;
}
bool output_write(int i) {
    std::lock_guard<std::mutex> hold(g_state);
    g_buffer_state[i] = 1;
    // A written buffer stays queued, not done, until the test plays it or the engine resets the
    // output.
    g_queue.push_back(i);
    g_fake_os.written++;
    g_changed.notify_all();
    return true;
}
bool output_done(int i) {
    std::lock_guard<std::mutex> hold(g_state);
    return g_buffer_state[i] == 2;
}
void output_reset() {
    std::lock_guard<std::mutex> hold(g_state);
    g_fake_os.calls.push_back("output_reset");
    // Reset marks every queued buffer done at once.
    for (int i : g_queue) g_buffer_state[i] = 2;
    g_queue.clear();
}
void output_unprepare(int) {}
void output_close() { note("output_close"); }

bool thread_start(void (*body)()) {
    note("thread_start");
    // Cleared before the start, so a join waits for this thread's end and not an earlier one.
    g_thread_ended = false;
    g_thread = std::thread([body] {
        body();
        std::lock_guard<std::mutex> hold(g_state);
        g_thread_ended = true;
        g_changed.notify_all();
    });
    return true;
}
bool thread_join(uint32_t ms) {
    {
        std::unique_lock<std::mutex> hold(g_state);
        g_fake_os.calls.push_back("join");
        hold.unlock();
        const int open = open_contexts();
        hold.lock();
        g_fake_os.open_at_join = open;
        // A refusal returns false at once, before any wait, and uses up one refusal.
        if (g_fake_os.join_refusals > 0) {
            g_fake_os.join_refusals--;
            return false;
        }
        // On timeout the thread is left running and unjoined.
        if (!g_changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return g_thread_ended; })) return false;
    }
    g_thread.join();
    return true;
}
void thread_close() { note("thread_close"); }

const sound_os FAKE = {load_synth,       lock_make,    lock,         unlock,       lock_free,      event_make,
                       event_signal,     event_wait,   event_close,  output_open,  output_prepare, output_write,
                       output_done,      output_reset, output_unprepare, output_close, thread_start, thread_join,
                       thread_close};

}  // namespace

const sound_os* fake_os() {
    g_fake_os = fake_os_control{};
    return &FAKE;
}

void fake_os_play(int n) {
    std::lock_guard<std::mutex> hold(g_state);
    // At most n buffers finish, fewer when the queue runs out; the event is signalled even when
    // none did.
    for (int k = 0; k < n && !g_queue.empty(); k++) {
        g_buffer_state[g_queue.front()] = 2;
        g_queue.pop_front();
    }
    g_signalled = true;
    g_changed.notify_all();
}

bool fake_os_wait_written(int n) {
    std::unique_lock<std::mutex> hold(g_state);
    // `written` counts every write since the last fake_os call, so n is a total, not a count of
    // new writes.
    return g_changed.wait_for(hold, std::chrono::seconds(5), [n] { return g_fake_os.written >= n; });
}
