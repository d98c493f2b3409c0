// qzrec_core: the part of video recording and of the clipboard picture that
// does not depend on the system, built on every platform so that it can be
// tested natively; the Windows body of the recorder interface (qzrec_win)
// supplies the encoder, the clock, the file calls and the file browser
// through a `qzrec_platform` table, and tests supply fakes.
//
// It owns the recording state: a ring of six frame slots filled on the
// host's thread and emptied by one worker thread per recording, the drop
// count, the sample times (100 ns units, always rising), the file name, the
// seconds left and the rule that shows the finished file in the browser.
// The worker opens the encoder, writes every frame, and closes the encoder,
// all on its own thread, so what the encoder needs per thread (COM on
// Windows) is taken and given back on one thread; the host's thread is left
// as it was.
//
// Hand-over: the host's thread writes a slot only while its busy flag is 0
// and sets it (release) after filling it; the worker reads a slot only while
// the flag is 1 and clears it after use. No lock guards the slots; a
// mutex-and-condition pair only wakes the worker early from its 100 ms wait.
//
// Limits: frame sides 1..8192 and 1..2^31-1 seconds; odd sides are encoded
// at the next even size (the encoder refuses odd ones), the extra column or
// row repeating the edge. Slot memory (6 x w x h x 4 bytes) is kept between
// recordings of one size and freed by qzrec_core_shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzrec.h"

constexpr int QZREC_SLOTS = 6;
constexpr int QZREC_FPS = 60;
constexpr int64_t QZREC_TICKS_PER_SECOND = 10000000;  // sample times: 100 ns units
constexpr int64_t QZREC_FRAME_TICKS = 166667;         // one frame at 60 a second
constexpr int QZREC_SIDE_MAX = 8192;
constexpr uint64_t QZREC_SHOT_MAX_PIXELS = 1ull << 28;  // clipboard pictures: 16384 x 16384
constexpr int QZREC_PATH = 3 * 260;  // UTF-8: a path of 259 characters, up to three bytes each
constexpr int QZREC_DIB_HEADER = 40;
constexpr uint32_t QZREC_WAIT_MS = 100;         // the worker's longest sleep
constexpr uint32_t QZREC_SHUTDOWN_WAIT_MS = 10000;

// The local time a file name carries.
struct qzrec_stamp {
    int year, month, day, hour, minute, second;
};

// What the system provides. Every entry is called on the host's thread
// except open, write and close (the worker's).
struct qzrec_platform {
    int64_t (*counter)(void);  // a rising tick count
    int64_t freq;              // its ticks a second
    void (*local_time)(qzrec_stamp* out);
    bool (*make_dir)(const char* dir);      // one level; an existing folder is fine
    bool (*file_exists)(const char* path);  // a file of that name is there
    void* (*alloc)(size_t bytes);           // slot memory; null = malloc
    void (*release)(void* block);           // frees what alloc gave; null = free
    // Starts the encoder for a file of w x h frames (even sides), 60 a second.
    // Returns 0 when it runs, else the system's result code (logged) or
    // QZREC_OPEN_QUIET (a failure without a message). On failure the
    // encoder has undone its own start.
    uint32_t (*open)(const char* path, int w, int h);
    // Encodes one frame of fw x fh RGBA pixels at time t for `duration`
    // (100 ns units); turns it into w x h BGRX with qzrec_frame_to_bgrx.
    // Returns 1 when the frame was written.
    int (*write)(const uint8_t* rgba, int fw, int fh, int64_t t, int64_t duration);
    void (*close)(void);  // finishes the file and stops the encoder
    // Shows a finished file in the system's file browser.
    void (*show)(const char* path);
    // Removes a file that an encoder which would not start left behind.
    void (*remove)(const char* path);
};
constexpr uint32_t QZREC_OPEN_QUIET = 0xFFFFFFFFu;

// ---- the recording (same meanings as the qzrec_ functions) --------------------------

uint8_t qzrec_core_start(const qzrec_platform* platform, const char* dir, int w, int h, int seconds);
void qzrec_core_frame(qzrec_readback_fn readback);
int qzrec_core_seconds_left(void);
uint8_t qzrec_core_active(void);
const char* qzrec_core_path(void);
void qzrec_core_shutdown(void);
// Test hooks: the worker is held (not yet cleaned up), and the counts of the
// current or last recording.
bool qzrec_core_worker_held(void);
int qzrec_core_written(void);
int qzrec_core_dropped(void);

// ---- the pieces ----------------------------------------------------------------------

// RGBA8 to B, G, R, 255 (the encoder's and the clipboard's pixel order).
void qzrec_rgba_to_bgrx(const uint8_t* rgba, uint8_t* bgrx, size_t pixels);
// A frame of fw x fh RGBA pixels as w x h BGRX (w >= fw, h >= fh): top-down
// rows; columns and rows past the frame repeat its last column and row.
void qzrec_frame_to_bgrx(const uint8_t* rgba, int fw, int fh, uint8_t* bgrx, int w, int h);
// The encoder's size for a frame side: the side itself when even, else the
// next even number.
int qzrec_even(int side);
// Bytes of the clipboard picture of a w x h frame (header and pixels), 0
// when the size is not positive or larger than QZREC_SHOT_MAX_PIXELS.
size_t qzrec_dib_bytes(int w, int h);
// Writes the clipboard picture: a 40-byte bitmap header (width w, height h,
// rows bottom-up, 32 bits a pixel, uncompressed) and the frame's rows last
// first, each pixel B, G, R, 255. `dib` holds qzrec_dib_bytes(w, h) bytes.
void qzrec_dib_fill(uint8_t* dib, const uint8_t* rgba, int w, int h);
// A counter reading as a sample time: (counter - start) x 10^7 / freq,
// without overflow for any recording length.
int64_t qzrec_sample_time(int64_t counter, int64_t start, int64_t freq);
// The time a sample is written at: t, or last + 1 when samples were written
// already and t is not above last (times always rise).
int64_t qzrec_rising_time(int64_t t, int64_t last, int written);
// Whole seconds from now to end, rounded up; never below 0.
int qzrec_seconds_until(int64_t end, int64_t now, int64_t freq);
// True when a finished recording is shown in the file browser: the value
// of QZPORT_OFFSCREEN is unset (null), empty or begins with "0".
bool qzrec_browser_wanted(const char* offscreen);
// The file of a recording started at `when` in `dir`:
// "DIR\qz-YYYYMMDD-hhmmss.mp4", or with "-2", "-3"... before ".mp4" when a
// file of that name exists (up to "-99"). False when the name does not fit
// `size` or every name is taken.
bool qzrec_file_name(char* out, size_t size, const char* dir, const qzrec_stamp& when,
                     bool (*file_exists)(const char* path));
