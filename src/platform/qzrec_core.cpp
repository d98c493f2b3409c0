// qzrec_core: see qzrec_core.h. The recording state, its worker thread and
// the pixel, time and name rules of video recording and of the clipboard
// picture; nothing here calls the system directly.
#include "qzrec_core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base.h"

namespace {

constexpr int RGBA_BYTES = 4;
// Header fields of the clipboard bitmap: one plane, 32 bits a pixel, no compression.
constexpr int DIB_PLANES = 1;
constexpr int DIB_BITS = 32;
constexpr uint32_t DIB_UNCOMPRESSED = 0;
// qzrec_file_name tries the bare name first, then the suffixes -2 up to this count, and gives up
// after that.
constexpr int NAME_SUFFIX_MAX = 99;

// An auto-reset wake-up: signal() lets one wait() return early.
struct wake_event {
    std::mutex m;
    std::condition_variable cv;
    // A signal made while no one waits stays set, so the next wait() returns at once. wait()
    // clears it whether it woke on the signal or on the timeout.
    bool set = false;
    void signal() {
        {
            std::lock_guard<std::mutex> l(m);
            set = true;
        }
        cv.notify_one();
    }
    void wait(uint32_t ms) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return set; });
        set = false;
    }
};

// Shared by the host thread and the worker. busy[s] hands slot s over: the host fills buf[s] and
// time[s], then sets busy[s] with release. The worker reads the slot after an acquire load and
// clears busy[s] with release once written. Each slot therefore belongs to one side at a time.
struct recorder {
    std::atomic<int32_t> active{0};  // frames are taken
    std::atomic<int32_t> stop{0};    // the worker is to finish (written by the host)
    std::atomic<int32_t> busy[QZREC_SLOTS] = {};
    int32_t w = 0, h = 0;          // read-back size
    int32_t enc_w = 0, enc_h = 0;  // encoded size (even)
    // Counter ticks: start is when recording began, freq is ticks a second, and end is the tick at
    // which frames stop being taken.
    int64_t start = 0, freq = 1, end = 0;
    uint8_t* buf[QZREC_SLOTS] = {};
    size_t buf_bytes = 0;
    void (*buf_release)(void*) = nullptr;
    int64_t time[QZREC_SLOTS] = {};
    // wslot and rslot step through the slots in the same cyclic order, so the worker meets frames
    // in the order the host took them.
    int32_t wslot = 0;  // host only
    int32_t rslot = 0;  // worker only
    int64_t last = 0;   // worker only
    std::atomic<int32_t> written{0};  // by the worker
    std::atomic<int32_t> dropped{0};  // by the host
    char path[QZREC_PATH] = "";
    const qzrec_platform* plat = nullptr;
    std::thread* worker = nullptr;        // held until cleaned up
    std::atomic<bool> worker_live{false};  // the worker has not returned yet
    wake_event wake;
    std::mutex m;  // the encoder's start result and the worker's end
    std::condition_variable cv;
    bool open_done = false;
    uint32_t open_result = 0;
};

// Never destroyed: a worker may outlive a host that does not shut down.
recorder& rec() {
    static recorder* r = new recorder;
    return *r;
}

// Little-endian, low byte first, as the bitmap header fields are laid out.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Each slot is released through the platform's release when it gave an allocator, else through
// free. buf_bytes 0 makes the next take_slots allocate every slot afresh.
void free_slots(recorder& r) {
    for (uint8_t*& b : r.buf) {
        if (b) (r.buf_release ? r.buf_release : free)(b);
        b = nullptr;
    }
    r.buf_bytes = 0;
}

// Six slots of w x h RGBA; kept slots of that size are used again.
bool take_slots(recorder& r, const qzrec_platform* p, int w, int h) {
    // A new size frees every slot first, so slots of two sizes never mix; slots already held at
    // this size are kept. For 1920 x 1080 each slot takes 8,294,400 bytes.
    size_t bytes = size_t(w) * size_t(h) * RGBA_BYTES;
    if (r.buf_bytes != bytes) free_slots(r);
    r.buf_release = p->alloc ? p->release : nullptr;
    for (uint8_t*& b : r.buf) {
        if (b) continue;
        b = (uint8_t*)(p->alloc ? p->alloc(bytes) : malloc(bytes));
        // One failed allocation frees all slots, so a start never goes on with some slots missing.
        if (!b) {
            free_slots(r);
            return false;
        }
    }
    r.buf_bytes = bytes;
    return true;
}

// Writes every frame the host has handed over, in slot order.
void drain(recorder& r) {
    // Stops at the first slot not yet handed over. The host fills slots in this same order, so no
    // later frame is waiting behind it.
    while (r.busy[r.rslot].load(std::memory_order_acquire)) {
        int s = r.rslot;
        int written = r.written.load(std::memory_order_relaxed);
        // The frame's counter stamp becomes recording time, raised to one past the last written
        // time when it would not rise; last 500 and t 500 give 501. A frame that write refuses is
        // not counted and leaves last as it was.
        int64_t t = qzrec_rising_time(qzrec_sample_time(r.time[s], r.start, r.freq), r.last, written);
        if (r.plat->write(r.buf[s], r.w, r.h, t, QZREC_FRAME_TICKS)) {
            r.written.store(written + 1, std::memory_order_relaxed);
            r.last = t;
        }
        // Freed even when the write failed, so the host can fill the slot again.
        r.busy[s].store(0, std::memory_order_release);
        r.rslot = (s + 1) % QZREC_SLOTS;
    }
}

void worker_main() {
    recorder& r = rec();
    const qzrec_platform* p = r.plat;
    // Runs on the worker; 0 means the encoder started. A nonzero result skips the loop below, and
    // the host joins the worker.
    uint32_t opened = p->open(r.path, r.enc_w, r.enc_h);
    {
        std::lock_guard<std::mutex> l(r.m);
        r.open_result = opened;
        r.open_done = true;
    }
    r.cv.notify_all();
    if (opened == 0) {
        while (!r.stop.load(std::memory_order_acquire)) {
            // Returns at the host's next signal or after QZREC_WAIT_MS, so a frame is never left
            // waiting longer than that.
            r.wake.wait(QZREC_WAIT_MS);
            drain(r);
        }
        drain(r);  // what was queued when the stop came is written too
        p->close();
        int written = r.written.load();
        fprintf(stderr, "qzview: video %s: %d frames written, %d dropped\n", r.path, written, r.dropped.load());
        if (written && qzrec_browser_wanted(getenv("QZPORT_OFFSCREEN"))) p->show(r.path);
    }
    {
        // Cleared under r.m, so a waiter testing worker_live under the same lock cannot miss the
        // notify.
        std::lock_guard<std::mutex> l(r.m);
        r.worker_live.store(false);
    }
    r.cv.notify_all();
}

// Forgets a worker that has returned.
void reap(recorder& r) {
    // Joins only a worker that has cleared worker_live, so the join never blocks on a running
    // recording.
    if (!r.worker || r.worker_live.load()) return;
    r.worker->join();
    delete r.worker;
    r.worker = nullptr;
}

}  // namespace

// ---- the recording ------------------------------------------------------------------

uint8_t qzrec_core_start(const qzrec_platform* p, const char* dir, int w, int h, int seconds) {
    recorder& r = rec();
    // One recording at a time. Refused while frames are taken, while a worker is held, or while a
    // detached worker still runs.
    if (r.active.load() || r.worker || r.worker_live.load()) return 0;
    if (!p || !dir) return 0;
    if (w < 1 || h < 1 || w > QZREC_SIDE_MAX || h > QZREC_SIDE_MAX || seconds < 1) {
        fprintf(stderr, "qzview: video: no recording of %d x %d pixels for %d seconds\n", w, h, seconds);
        return 0;
    }
    r.plat = p;
    qzrec_stamp when{};
    p->local_time(&when);
    p->make_dir(dir);
    if (!qzrec_file_name(r.path, sizeof r.path, dir, when, p->file_exists)) {
        fprintf(stderr, "qzview: video: no file name to record to in %s\n", dir);
        r.path[0] = 0;
        return 0;
    }
    if (!take_slots(r, p, w, h)) {
        fprintf(stderr, "qzview: video: no memory for the frame slots (%d x %d), recording stopped\n", w, h);
        return 0;
    }
    r.w = w, r.h = h;
    // Odd sides are rounded up for the encoder: 1279 x 720 is opened as 1280 x 720.
    r.enc_w = qzrec_even(w), r.enc_h = qzrec_even(h);
    r.wslot = r.rslot = 0;
    r.last = 0;
    r.written = 0;
    r.dropped = 0;
    r.stop = 0;
    for (auto& b : r.busy) b.store(0);
    r.open_done = false;
    r.open_result = 0;
    // Set before the thread exists, so a shutdown or reap in between sees the worker as live.
    r.worker_live = true;
    try {
        r.worker = new std::thread(worker_main);
    } catch (...) {
        r.worker = nullptr;
        r.worker_live = false;
        fprintf(stderr, "qzview: video: the recording thread would not start\n");
        return 0;
    }
    uint32_t opened;
    {
        std::unique_lock<std::mutex> l(r.m);
        r.cv.wait(l, [&r] { return r.open_done; });
        opened = r.open_result;
    }
    // On a failed open the worker has already returned, so this join does not wait. The file path
    // is removed when the platform gives a way to.
    if (opened != 0) {
        r.worker->join();
        delete r.worker;
        r.worker = nullptr;
        if (opened != QZREC_OPEN_QUIET) fprintf(stderr, "qzview: video: the encoder would not start (0x%08lX)\n", (unsigned long)opened);
        if (p->remove) p->remove(r.path);
        return 0;
    }
    // A nonpositive freq is taken as 1, so the divisions below and in qzrec_seconds_until never
    // divide by zero.
    r.freq = p->freq > 0 ? p->freq : 1;
    r.start = p->counter();
    // When start plus seconds of ticks would pass INT64_MAX, end is held at INT64_MAX instead of
    // wrapping.
    r.end = seconds > (INT64_MAX - r.start) / r.freq ? INT64_MAX : r.start + r.freq * seconds;
    // Set last, after start and end are ready, since qzrec_core_frame reads them once it sees
    // active.
    r.active.store(1);
    fprintf(stderr, "qzview: recording %d seconds to %s\n", seconds, r.path);
    return 1;
}

void qzrec_core_frame(qzrec_readback_fn readback) {
    recorder& r = rec();
    // With nothing recording, each frame call joins a worker that has ended.
    if (!r.active.load()) {
        reap(r);
        return;
    }
    int64_t now = r.plat->counter();
    // Time is up: the worker is told to stop and drains what is queued. Later calls reap it.
    if (now >= r.end) {
        r.active.store(0);
        r.stop.store(1, std::memory_order_release);
        r.wake.signal();
        return;
    }
    int s = r.wslot;
    // The worker has not freed this slot yet, so the frame is counted as dropped rather than
    // waited for.
    if (r.busy[s].load(std::memory_order_acquire)) {
        r.dropped.fetch_add(1, std::memory_order_relaxed);  // the worker is behind
        return;
    }
    // A failed readback leaves the slot free and counts nothing.
    if (!readback || !readback(r.buf[s])) return;
    r.time[s] = now;
    // Released only after the pixels and time are in place, so the worker's acquire sees both.
    r.busy[s].store(1, std::memory_order_release);
    r.wslot = (s + 1) % QZREC_SLOTS;
    r.wake.signal();
}

int qzrec_core_seconds_left(void) {
    recorder& r = rec();
    if (!r.active.load()) return 0;
    return qzrec_seconds_until(r.end, r.plat->counter(), r.freq);
}

uint8_t qzrec_core_active(void) { return rec().active.load() ? 1 : 0; }
const char* qzrec_core_path(void) { return rec().path; }

void qzrec_core_shutdown(void) {
    recorder& r = rec();
    if (r.active.load()) {
        r.active.store(0);
        r.stop.store(1, std::memory_order_release);
        r.wake.signal();
    }
    if (r.worker) {
        bool ended;
        {
            std::unique_lock<std::mutex> l(r.m);
            // Bounded wait, so a worker stuck in the encoder cannot hang the host.
            ended = r.cv.wait_for(l, std::chrono::milliseconds(QZREC_SHUTDOWN_WAIT_MS),
                                  [&r] { return !r.worker_live.load(); });
        }
        if (ended) {
            r.worker->join();
        } else {
            // It still holds the slots: they stay, and no recording starts
            // until it has returned.
            fprintf(stderr, "qzview: video: the recording did not finish in %u ms\n", QZREC_SHUTDOWN_WAIT_MS);
            r.worker->detach();
        }
        delete r.worker;
        r.worker = nullptr;
    }
    // Slots are freed only once the worker has returned; a detached worker keeps writing from
    // them.
    if (!r.worker_live.load()) free_slots(r);
}

bool qzrec_core_worker_held(void) { return rec().worker != nullptr; }
int qzrec_core_written(void) { return rec().written.load(); }
int qzrec_core_dropped(void) { return rec().dropped.load(); }

// ---- the pieces ----------------------------------------------------------------------

void qzrec_rgba_to_bgrx(const uint8_t* rgba, uint8_t* bgrx, size_t pixels) {
    size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: swap the bytes 0 and 2 of each, set byte 3.
    const __m128i red_blue = _mm_set1_epi32(0x00FF00FF);
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_loadu_si128((const __m128i*)(rgba + i * RGBA_BYTES));
        __m128i rb = _mm_and_si128(v, red_blue);
        __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        __m128i out = _mm_or_si128(_mm_or_si128(swapped, _mm_and_si128(v, green)), opaque);
        _mm_storeu_si128((__m128i*)(bgrx + i * RGBA_BYTES), out);
    }
#endif
    // The pixels left over after the four-at-a-time loop, or all of them without SSE2.
    for (; i < pixels; i++) {
        const uint8_t* s = rgba + i * RGBA_BYTES;
        uint8_t* d = bgrx + i * RGBA_BYTES;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
    }
}

void qzrec_frame_to_bgrx(const uint8_t* rgba, int fw, int fh, uint8_t* bgrx, int w, int h) {
    if (fw < 1 || fh < 1 || w < 1 || h < 1) return;
    // Fills w x h from the fw x fh frame, cropping where it is larger and repeating its last
    // column and row where it is smaller. A 1279-wide frame into 1280 copies column 1278 into
    // column 1279.
    int cols = fw < w ? fw : w;
    for (int y = 0; y < h; y++) {
        int sy = y < fh ? y : fh - 1;
        uint8_t* dst = bgrx + size_t(y) * size_t(w) * RGBA_BYTES;
        qzrec_rgba_to_bgrx(rgba + size_t(sy) * size_t(fw) * RGBA_BYTES, dst, size_t(cols));
        for (int x = cols; x < w; x++) memcpy(dst + size_t(x) * RGBA_BYTES, dst + size_t(cols - 1) * RGBA_BYTES, RGBA_BYTES);
    }
}

int qzrec_even(int side) { return side % 2 ? side + 1 : side; }

size_t qzrec_dib_bytes(int w, int h) {
    // 0 for an empty picture or one over QZREC_SHOT_MAX_PIXELS. The product is taken in 64 bits,
    // so it cannot wrap before the check.
    if (w < 1 || h < 1 || uint64_t(w) * uint64_t(h) > QZREC_SHOT_MAX_PIXELS) return 0;
    return QZREC_DIB_HEADER + size_t(w) * size_t(h) * RGBA_BYTES;
}

void qzrec_dib_fill(uint8_t* dib, const uint8_t* rgba, int w, int h) {
    // Header fields not written below, such as the image size, stay 0.
    memset(dib, 0, QZREC_DIB_HEADER);
    put32(dib, QZREC_DIB_HEADER);
    put32(dib + 4, uint32_t(w));
    put32(dib + 8, uint32_t(h));  // positive: the rows go bottom-up
    put16(dib + 12, DIB_PLANES);
    put16(dib + 14, DIB_BITS);
    put32(dib + 16, DIB_UNCOMPRESSED);
    const size_t row = size_t(w) * RGBA_BYTES;
    // Output row y comes from input row h-1-y, so the bottom row is stored first.
    for (int y = 0; y < h; y++)
        qzrec_rgba_to_bgrx(rgba + size_t(h - 1 - y) * row, dib + QZREC_DIB_HEADER + size_t(y) * row, size_t(w));
}

int64_t qzrec_sample_time(int64_t counter, int64_t start, int64_t freq) {
    if (freq <= 0 || counter <= start) return 0;
    int64_t d = counter - start;
    // Whole seconds and the remainder are scaled apart so d times the tick rate never overflows.
    // freq 1000 and d 1500 give one second plus 500/1000 of a second.
    return d / freq * QZREC_TICKS_PER_SECOND + d % freq * QZREC_TICKS_PER_SECOND / freq;
}

// The first frame keeps its own time. Later ones are forced strictly past the last written time.
int64_t qzrec_rising_time(int64_t t, int64_t last, int written) { return written > 0 && t <= last ? last + 1 : t; }

int qzrec_seconds_until(int64_t end, int64_t now, int64_t freq) {
    if (freq <= 0 || now >= end) return 0;
    // Rounds up: with freq 1000, 2000 ticks left give 2 seconds and 2001 give 3. Clamped to
    // INT32_MAX.
    int64_t s = (end - now - 1) / freq + 1;
    return s > INT32_MAX ? INT32_MAX : int(s);
}

// Unset, empty or starting with '0' counts as wanting the browser.
bool qzrec_browser_wanted(const char* offscreen) { return !offscreen || !offscreen[0] || offscreen[0] == '0'; }

bool qzrec_file_name(char* out, size_t size, const char* dir, const qzrec_stamp& t, bool (*file_exists)(const char*)) {
    // The first free name is taken; with no file_exists, the bare name. A name that does not fit
    // ends the search, and on failure out is left empty.
    for (int n = 1; n <= NAME_SUFFIX_MAX; n++) {
        bool fits = n == 1 ? fmt_path(out, size, "%s\\qz-%04d%02d%02d-%02d%02d%02d.mp4", dir, t.year, t.month, t.day,
                                      t.hour, t.minute, t.second)
                           : fmt_path(out, size, "%s\\qz-%04d%02d%02d-%02d%02d%02d-%d.mp4", dir, t.year, t.month,
                                      t.day, t.hour, t.minute, t.second, n);
        if (!fits) break;
        if (!file_exists || !file_exists(out)) return true;
    }
    if (size) out[0] = 0;
    return false;
}
