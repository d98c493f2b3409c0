// compare: the frame's test harness, driven by the environment: the
// two-shot comparison run (QZVIEW_COMPARE, QZVIEW_COMPARE_FX) that renders
// the same view with one feature on and then off, writes both pictures and
// logs how much they differ; the effect test (QZVIEW_FX_TEST); the fog-and-smoke test shot (QZVIEW_VOL_SHOT,
// QZVIEW_VOL_SHOT_AT); the creature test shot (QZVIEW_SHOT_CRIT); and the
// black scene (QZVIEW_NOSCENE). The frame calls it at its fixed steps.
//
// Inputs: the environment (read on first use and kept: one run per
// process), the frame's read-back, the interface picture, the settings.
// Limits: picture names longer than COMPARE_NAME_MAX are refused with a log
// line (a cut name would make the two shots collide); pictures are encoded
// in a heap block of their own (no arena needed, so a shot before any level
// works) and written straight to disk; "wrote" is logged only for a file
// that was written. A failed allocation or read-back skips the picture and
// the run still advances; a shot frame that failed to render is taken on
// the next frame that renders, so a run never sticks. Host thread only.
#pragma once

#include <cstdint>

#include "render.h"

constexpr int COMPARE_NAME_MAX = 259;  // characters of a picture's file name
constexpr int COMPARE_DIFF_LIMIT = 12; // |dR| + |dG| + |dB| above this: the pixel differs

// 0 no run, 1 the "on" shot, 2 the "off" shot, 3 over (until the process ends).
int32_t cmp_phase();
// Frames since the run started.
int32_t cmp_frames();
// Starts the comparison run when QZVIEW_COMPARE is set and no run started
// in this process yet (a second start is logged and ignored). True when it
// started.
bool cmp_start();

// The frame's steps. Interface picture: what the renderer shows during a
// run (the copy of the host's picture taken at its first frame), else `ui`.
const uint32_t* cmp_ui_picture(const uint32_t* ui, int32_t uw, int32_t uh);
// True once after a steady run began: the frame restarts the particles.
bool cmp_take_steady_restart();
// The run's switches on the frame record and the renderer's effects, and
// the effect clock.
void cmp_frame_switches(frame_params* fp);
// Counts the run's frame and asks for the shot's read-back.
void cmp_count();
// After a frame that rendered: writes the shot when its frame has come.
void cmp_after_frame();

// The fog-and-smoke test shot, with the frame's time step.
void vol_shot_frame(float step);
// The creature test shot: before the frame (asks for the read-back or
// starts a run), and after a frame that rendered (writes it).
void crit_shot_before();
void crit_shot_after();
// QZVIEW_FX_TEST (read once): a splash or a decal in front of the eye once
// the camera has stood still for 40 frames, once per still period.
void fx_test_frame();
// QZVIEW_NOSCENE (read once): the 3D scene is tinted black.
bool noscene_on();

// Writes RGBA pixels as a PNG straight to disk (folders made); logs
// "wrote" when it did, a reason when not. True when written.
bool test_picture_write(const char* path, const uint8_t* rgba, int w, int h);
// Compares two RGBA pictures of n pixels: the pixels that differ by more
// than COMPARE_DIFF_LIMIT and the sum of all channel differences.
void cmp_diff(const uint8_t* a, const uint8_t* b, int64_t n, int64_t* count, int64_t* sum);

// Tests: forget every run and flag (a new process starts so).
void compare_reset_for_tests();
