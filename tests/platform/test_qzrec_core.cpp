// The recorder's core with a fake clock and a fake encoder: slot hand-over
// and drop counting, sample times, the encoder's thread, sizes, file names,
// seconds left, the file browser rule, and the pixel layouts of the encoder
// and of the clipboard picture.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base.h"
#include "qzrec_core.h"

namespace {

// A path written with "\" as the recorder builds it, with the platform's
// separators (Linux shows "/").
std::string native(std::string path) {
    path_native(path.data());
    return path;
}

constexpr int64_t FREQ = 1000;  // the fake clock counts milliseconds
constexpr int64_t FRAME_MS = 16;

// The fake system: a clock the test moves, an encoder that records what it
// gets (and can be held up), files by name.
struct fake_system {
    std::mutex m;
    std::condition_variable cv;
    int64_t now = 5000;
    bool gate_open = true;  // while false, write waits
    uint32_t open_result = 0;
    int enc_w = 0, enc_h = 0;
    int opens = 0, closes = 0;
    std::thread::id open_thread, write_thread, close_thread;
    std::vector<int64_t> times;
    std::vector<std::vector<uint8_t>> frames;  // encoded BGRX
    std::set<std::string> files;
    std::vector<std::string> dirs, shown, removed;
    int allocs = 0, fail_alloc_at = -1;
};
fake_system* F;

int64_t fk_counter() {
    std::lock_guard<std::mutex> l(F->m);
    return F->now;
}
void fk_time(qzrec_stamp* s) { *s = qzrec_stamp{2024, 3, 9, 7, 5, 1}; }
bool fk_make_dir(const char* d) {
    F->dirs.push_back(d);
    return true;
}
bool fk_exists(const char* p) {
    std::lock_guard<std::mutex> l(F->m);
    return F->files.count(p) > 0;
}
void* fk_alloc(size_t n) { return F->allocs++ == F->fail_alloc_at ? nullptr : malloc(n); }
uint32_t fk_open(const char* path, int w, int h) {
    std::lock_guard<std::mutex> l(F->m);
    F->opens++;
    F->open_thread = std::this_thread::get_id();
    F->enc_w = w, F->enc_h = h;
    if (F->open_result == 0) F->files.insert(path);
    return F->open_result;
}
int fk_write(const uint8_t* rgba, int fw, int fh, int64_t t, int64_t duration) {
    std::unique_lock<std::mutex> l(F->m);
    F->cv.wait(l, [] { return F->gate_open; });
    EXPECT_EQ(duration, QZREC_FRAME_TICKS);
    F->write_thread = std::this_thread::get_id();
    std::vector<uint8_t> out(size_t(F->enc_w) * size_t(F->enc_h) * 4);
    qzrec_frame_to_bgrx(rgba, fw, fh, out.data(), F->enc_w, F->enc_h);
    F->frames.push_back(out);
    F->times.push_back(t);
    return 1;
}
void fk_close() {
    std::lock_guard<std::mutex> l(F->m);
    F->closes++;
    F->close_thread = std::this_thread::get_id();
}
void fk_show(const char* p) { F->shown.push_back(p); }
void fk_remove(const char* p) { F->removed.push_back(p); }

const qzrec_platform FAKE = {fk_counter, FREQ,     fk_time,  fk_make_dir, fk_exists, fk_alloc, free,
                             fk_open,    fk_write, fk_close, fk_show,     fk_remove};

// Read-back: every pixel (R = frame number, G = pixel index, B = 7, A = 0).
int g_frame_no = 0;
int g_w = 0, g_h = 0;
uint8_t readback(uint8_t* dst) {
    ++g_frame_no;
    for (int i = 0; i < g_w * g_h; i++) {
        dst[i * 4] = uint8_t(g_frame_no);
        dst[i * 4 + 1] = uint8_t(i);
        dst[i * 4 + 2] = 7;
        dst[i * 4 + 3] = 0;
    }
    return 1;
}
uint8_t readback_fails(uint8_t*) { return 0; }

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        F = new fake_system;
        g_frame_no = 0;
        unsetenv("QZPORT_OFFSCREEN");
    }
    void TearDown() override {
        open_gate();
        qzrec_core_shutdown();
        delete F;
        F = nullptr;
        unsetenv("QZPORT_OFFSCREEN");
    }
    bool start(int w, int h, int seconds) {
        g_w = w, g_h = h;
        return qzrec_core_start(&FAKE, "videos", w, h, seconds) == 1;
    }
    static void tick(int64_t ms) {
        std::lock_guard<std::mutex> l(F->m);
        F->now += ms;
    }
    static void open_gate() {
        if (!F) return;
        {
            std::lock_guard<std::mutex> l(F->m);
            F->gate_open = true;
        }
        F->cv.notify_all();
    }
    static size_t written() {
        std::lock_guard<std::mutex> l(F->m);
        return F->times.size();
    }
    // Ends the recording by its clock and waits for the worker to finish.
    static void finish() {
        tick(int64_t(1) << 40);
        qzrec_core_frame(readback);
        EXPECT_EQ(qzrec_core_active(), 0);
        open_gate();
        qzrec_core_shutdown();
        EXPECT_FALSE(qzrec_core_worker_held());
    }
};

// Six slots: with the encoder held up, six frames wait and the seventh finds
// its slot busy; it is dropped and counted, and the rest are written in
// order with their capture times.
TEST_F(Recorder, SlowEncoderDropsTheSeventhFrame) {
    F->gate_open = false;
    ASSERT_TRUE(start(4, 2, 5));
    for (int i = 0; i < 7; i++) {
        qzrec_core_frame(readback);
        tick(FRAME_MS);
    }
    EXPECT_EQ(qzrec_core_dropped(), 1);
    open_gate();
    ASSERT_TRUE(eventually([] { return written() == 6; }));
    qzrec_core_frame(readback);  // the ring has room again
    ASSERT_TRUE(eventually([] { return written() == 7; }));
    testing::internal::CaptureStderr();
    finish();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(native("qzview: video videos\\qz-20240309-070501.mp4: 7 frames written, 1 dropped\n")), std::string::npos)
        << err;
    const int64_t step = FRAME_MS * QZREC_TICKS_PER_SECOND / FREQ;
    EXPECT_EQ(F->times, (std::vector<int64_t>{0, step, 2 * step, 3 * step, 4 * step, 5 * step, 7 * step}));
    std::vector<int> numbers;
    for (auto& f : F->frames) numbers.push_back(f[2]);  // R of the first pixel
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7})) << "a dropped frame is not read back";
}

TEST_F(Recorder, FramesInOneTickGetRisingTimes) {
    ASSERT_TRUE(start(2, 2, 5));
    for (int i = 0; i < 3; i++) qzrec_core_frame(readback);
    tick(FRAME_MS);
    qzrec_core_frame(readback);
    finish();
    EXPECT_EQ(F->times, (std::vector<int64_t>{0, 1, 2, FRAME_MS * QZREC_TICKS_PER_SECOND / FREQ}));
}

// Frames still queued when the recording ends are written before the file
// is finished; the encoder is opened, fed and closed on one thread, not the
// host's.
TEST_F(Recorder, QueuedFramesAreWrittenAfterTheStopOnTheEncodersThread) {
    F->gate_open = false;
    ASSERT_TRUE(start(2, 2, 5));
    for (int i = 0; i < 3; i++) {
        qzrec_core_frame(readback);
        tick(FRAME_MS);
    }
    tick(10 * FREQ);
    qzrec_core_frame(readback);  // past the end: stops
    EXPECT_EQ(qzrec_core_active(), 0);
    EXPECT_EQ(qzrec_core_seconds_left(), 0);
    open_gate();
    testing::internal::CaptureStderr();
    qzrec_core_shutdown();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(written(), 3u);
    EXPECT_EQ(F->closes, 1);
    EXPECT_NE(F->open_thread, std::this_thread::get_id());
    EXPECT_EQ(F->write_thread, F->open_thread);
    EXPECT_EQ(F->close_thread, F->open_thread);
}

TEST_F(Recorder, FailedReadBackTakesNoSlot) {
    ASSERT_TRUE(start(2, 2, 5));
    qzrec_core_frame(readback_fails);
    qzrec_core_frame(readback);
    finish();
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(qzrec_core_dropped(), 0);
}

// Whole seconds, rounded up, from the clock; 0 once the time is over (even
// before a frame has noticed) and when nothing records.
TEST_F(Recorder, SecondsLeftRoundUpAndNeverGoNegative) {
    EXPECT_EQ(qzrec_core_seconds_left(), 0);
    ASSERT_TRUE(start(2, 2, 3));
    struct row {
        int64_t after_ms;
        int left;
    };
    const row rows[] = {{0, 3}, {1, 3}, {999, 3}, {1000, 2}, {2001, 1}, {2999, 1}, {3000, 0}, {10000, 0}, {1000000, 0}};
    int64_t at = 0;
    for (row r : rows) {
        tick(r.after_ms - at);
        at = r.after_ms;
        EXPECT_EQ(qzrec_core_seconds_left(), r.left) << r.after_ms << " ms in";
    }
    EXPECT_EQ(qzrec_core_active(), 1) << "no frame has come since the end";
    testing::internal::CaptureStderr();
    finish();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qzrec_core_seconds_left(), 0);
    EXPECT_EQ(qzrec_seconds_until(100, 50, 0), 0) << "no clock";
    EXPECT_EQ(qzrec_seconds_until(INT64_MAX, 0, 1), INT32_MAX);
}

// A recording that has ended keeps its worker until the next frame cleans
// it up; until then no new recording starts.
TEST_F(Recorder, StartRefusedUntilTheFinishedWorkerIsCleanedUp) {
    ASSERT_TRUE(start(2, 2, 1));
    qzrec_core_frame(readback);
    tick(2 * FREQ);
    testing::internal::CaptureStderr();
    qzrec_core_frame(readback);
    ASSERT_TRUE(eventually([] {
        std::lock_guard<std::mutex> l(F->m);
        return F->closes == 1;
    }));
    EXPECT_TRUE(qzrec_core_worker_held());
    EXPECT_FALSE(start(2, 2, 1)) << "worker not cleaned up yet";
    ASSERT_TRUE(eventually([] {
        qzrec_core_frame(readback);
        return !qzrec_core_worker_held();
    }));
    EXPECT_TRUE(start(2, 2, 1));
    EXPECT_FALSE(start(2, 2, 1)) << "one is running";
    testing::internal::GetCapturedStderr();
}

// The encoder takes even sizes only: an odd side is encoded one larger,
// the frame's last column and row repeated.
TEST_F(Recorder, OddSizesAreEncodedAtTheNextEvenSize) {
    struct row {
        int w, h, enc_w, enc_h;
    };
    for (row r : {row{3, 3, 4, 4}, row{4, 5, 4, 6}, row{1, 1, 2, 2}, row{8, 2, 8, 2}}) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        F->frames.clear();
        F->times.clear();
        F->files.clear();
        ASSERT_TRUE(start(r.w, r.h, 5));
        EXPECT_EQ(F->enc_w, r.enc_w);
        EXPECT_EQ(F->enc_h, r.enc_h);
        qzrec_core_frame(readback);
        testing::internal::CaptureStderr();
        finish();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(F->frames.size(), 1u);
        const std::vector<uint8_t>& f = F->frames[0];
        for (int y = 0; y < r.enc_h; y++)
            for (int x = 0; x < r.enc_w; x++) {
                int sx = x < r.w ? x : r.w - 1, sy = y < r.h ? y : r.h - 1;
                EXPECT_EQ(f[size_t(y * r.enc_w + x) * 4 + 1], uint8_t(sy * r.w + sx)) << x << "," << y;
            }
    }
}

TEST_F(Recorder, RecordingsInTheSameSecondGetTheirOwnFiles) {
    std::vector<std::string> names;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(start(2, 2, 5));
        names.push_back(qzrec_core_path());
        finish();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names, (std::vector<std::string>{native("videos\\qz-20240309-070501.mp4"), native("videos\\qz-20240309-070501-2.mp4"),
                                               native("videos\\qz-20240309-070501-3.mp4")}));
    EXPECT_NE(err.find(native("qzview: recording 5 seconds to videos\\qz-20240309-070501-2.mp4\n")), std::string::npos) << err;
    EXPECT_EQ(F->dirs.front(), "videos");
    EXPECT_TRUE(F->shown.empty()) << "nothing was written";
}

TEST(RecorderNames, FileNameLimits) {
    char out[64];
    qzrec_stamp t{2024, 12, 31, 23, 59, 58};
    ASSERT_TRUE(qzrec_file_name(out, sizeof out, "C:\\v", t, nullptr));
    EXPECT_EQ(out, native("C:\\v\\qz-20241231-235958.mp4"));
    EXPECT_FALSE(qzrec_file_name(out, 20, "C:\\v", t, nullptr)) << "does not fit";
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(qzrec_file_name(out, sizeof out, "C:\\v", t, [](const char*) { return true; })) << "every name taken";
}

// The encoder that will not start: nothing runs afterwards, the file it may
// have left is removed, and the result code is logged unless the failure
// is a quiet one.
TEST_F(Recorder, EncoderThatWillNotStartLeavesNothing) {
    struct row {
        uint32_t result;
        const char* log;
    };
    for (row r : {row{0x80004005u, "qzview: video: the encoder would not start (0x80004005)\n"}, row{QZREC_OPEN_QUIET, ""}}) {
        F->open_result = r.result;
        F->removed.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(start(4, 4, 5));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.log);
        EXPECT_FALSE(qzrec_core_worker_held());
        EXPECT_EQ(qzrec_core_active(), 0);
        EXPECT_EQ(F->removed, std::vector<std::string>{native("videos\\qz-20240309-070501.mp4")});
    }
    EXPECT_EQ(F->closes, 0);
    F->open_result = 0;
    EXPECT_TRUE(start(4, 4, 5)) << "a later start works";
}

TEST_F(Recorder, FailedSlotAllocationStopsTheRecording) {
    F->fail_alloc_at = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(start(64, 64, 5));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("qzview: video: no memory for the frame slots (64 x 64), recording stopped\n"), std::string::npos)
        << err;
    EXPECT_EQ(F->opens, 0);
    EXPECT_FALSE(qzrec_core_worker_held());
    qzrec_core_frame(readback);  // nothing to fill
    EXPECT_EQ(g_frame_no, 0);
}

TEST_F(Recorder, SizesAndLengthsOutsideTheLimitsAreRefused) {
    struct row {
        int w, h, seconds;
    };
    testing::internal::CaptureStderr();
    for (row r : {row{0, 2, 1}, row{2, -1, 1}, row{QZREC_SIDE_MAX + 1, 2, 1}, row{2, 2, 0}, row{2, 2, -5}}) {
        EXPECT_FALSE(start(r.w, r.h, r.seconds)) << r.w << "x" << r.h << " " << r.seconds;
        EXPECT_FALSE(qzrec_core_worker_held());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(F->opens, 0);
}

// QZPORT_OFFSCREEN: unset, empty or beginning with "0" shows a finished
// recording in the file browser; anything else does not.
TEST(RecorderBrowser, OffscreenRule) {
    struct row {
        const char* value;
        bool shown;
    };
    const row rows[] = {{nullptr, true}, {"", true},   {"0", true},  {"0abc", true},
                        {"1", false},    {"yes", false}, {" 0", false}, {"false", false}};
    for (row r : rows) EXPECT_EQ(qzrec_browser_wanted(r.value), r.shown) << (r.value ? r.value : "(unset)");
}

TEST_F(Recorder, FinishedRecordingShownUnlessOffscreen) {
    struct row {
        const char* value;
        bool shown;
    };
    for (row r : {row{nullptr, true}, row{"1", false}, row{"0", true}}) {
        if (r.value)
            setenv("QZPORT_OFFSCREEN", r.value, 1);
        else
            unsetenv("QZPORT_OFFSCREEN");
        F->shown.clear();
        F->files.clear();
        ASSERT_TRUE(start(2, 2, 5));
        qzrec_core_frame(readback);
        testing::internal::CaptureStderr();
        finish();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(F->shown.size(), r.shown ? 1u : 0u) << (r.value ? r.value : "(unset)");
    }
}

// ---- pixels ---------------------------------------------------------------------------

TEST(RecorderPixels, TwoByTwoClipboardPictureByteForByte) {
    const uint8_t rgba[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(qzrec_dib_bytes(2, 2), 56u);
    std::vector<uint8_t> dib(56, 0xEE);
    qzrec_dib_fill(dib.data(), rgba, 2, 2);
    const std::vector<uint8_t> expected = {
        40, 0, 0, 0,  2, 0, 0, 0,  2, 0, 0, 0,  1, 0, 32, 0,  0, 0, 0, 0,  // size, width, height, planes, bits, BI_RGB
        0,  0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0,  0,  0, 0, 0, 0,  // image size, resolution, colours: 0
        11, 10, 9, 255, 15, 14, 13, 255,                                   // the frame's bottom row first
        3,  2,  1, 255, 7,  6,  5,  255};
    EXPECT_EQ(dib, expected);
}

TEST(RecorderPixels, ClipboardPictureSizeLimits) {
    EXPECT_EQ(qzrec_dib_bytes(0, 5), 0u);
    EXPECT_EQ(qzrec_dib_bytes(5, -1), 0u);
    EXPECT_EQ(qzrec_dib_bytes(16384, 16384), 40u + (size_t(1) << 30));
    EXPECT_EQ(qzrec_dib_bytes(16385, 16384), 0u);
    EXPECT_EQ(qzrec_dib_bytes(INT32_MAX, INT32_MAX), 0u);
}

// Every length, so that the four-pixel steps and the rest meet.
TEST(RecorderPixels, RgbaToBgrxAtEveryLength) {
    for (size_t n = 0; n <= 9; n++) {
        std::vector<uint8_t> in(n * 4), out(n * 4 + 4, 0xAB);
        for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 13 + 1);
        qzrec_rgba_to_bgrx(in.data(), out.data(), n);
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(out[i * 4], in[i * 4 + 2]);
            EXPECT_EQ(out[i * 4 + 1], in[i * 4 + 1]);
            EXPECT_EQ(out[i * 4 + 2], in[i * 4]);
            EXPECT_EQ(out[i * 4 + 3], 255);
        }
        for (size_t i = n * 4; i < out.size(); i++) EXPECT_EQ(out[i], 0xAB) << "past the end, n = " << n;
    }
}

TEST(RecorderTimes, SampleTimesWithoutOverflow) {
    EXPECT_EQ(qzrec_sample_time(100, 100, 1000), 0);
    EXPECT_EQ(qzrec_sample_time(116, 100, 1000), 160000);
    EXPECT_EQ(qzrec_sample_time(50, 100, 1000), 0) << "before the start";
    // Ten hours at a 3 GHz counter: the product alone would overflow.
    const int64_t ghz3 = 3000000000;
    EXPECT_EQ(qzrec_sample_time(ghz3 * 36000 + ghz3 / 2, 0, ghz3), 36000 * QZREC_TICKS_PER_SECOND + 5000000);
    EXPECT_EQ(qzrec_rising_time(5, 0, 0), 5);
    EXPECT_EQ(qzrec_rising_time(0, 0, 0), 0) << "the first sample keeps time 0";
    EXPECT_EQ(qzrec_rising_time(7, 7, 1), 8);
    EXPECT_EQ(qzrec_rising_time(3, 7, 2), 8);
    EXPECT_EQ(qzrec_rising_time(9, 7, 2), 9);
}

}  // namespace
