// qzrec: the recorder interface the viewer core calls alike on every
// system: video recording of the rendered view and the clipboard
// screenshot. Windows records MP4 (qzrec_win, on a worker thread of its
// own fed through six frame slots: qzrec_core) and uses the system
// clipboard; the Linux build records nothing and puts screenshots on the
// clipboard through SDL3.
//
// `readback` is the renderer's render_readback: it fills width x height
// RGBA8 pixels and returns 1 when it could. Every function is called on the
// host's thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t (*qzrec_readback_fn)(uint8_t* dst);

// Starts a recording of w x h frames for `seconds` into the folder `dir`;
// 1 when it started; 0 while one runs or its worker is not cleaned up yet,
// or when the encoder does not start (Linux: never, and says so on
// standard error).
uint8_t qzrec_start(const char* dir, int w, int h, int seconds);
// Once per rendered frame: takes the frame through readback while recording.
void qzrec_frame(qzrec_readback_fn readback);
// Whole seconds left of a running recording, else 0.
int qzrec_seconds_left(void);
uint8_t qzrec_active(void);
// The file of the current or last recording ("" before the first).
const char* qzrec_path(void);
// Stops a running recording and waits for it.
void qzrec_shutdown(void);
// Puts the last read-back frame (width x height) on the clipboard; 1 on
// success. Linux: as a PNG, kept until the next successful shot. Windows:
// as a bottom-up 32-bit bitmap owned by `window`, or by a hidden window of
// the recorder's own when `window` is null.
uint8_t qzrec_clipboard(void* window, int width, int height, qzrec_readback_fn readback);

// Linux: the clipboard's data callback: the kept PNG for "image/png", nothing (and
// size 0) for any other type.
const void* clip_data(void* user, const char* mime_type, size_t* size);
