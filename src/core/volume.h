// volume: the fog-and-smoke settings (76 rows: their table, current values,
// five presets and the qzv_vol_ exports of include/qzview.h) and the frame's
// volume description handed to render_volume. The description's emitters
// (the moving sources of air, smoke and heat) are vol_emitters'.
//
// Saving: a changed row is saved under its key in the settings file, but
// the file is written at most once every VOL_SAVE_GAP_MS (a slider dragged
// through qzv_vol_set_frac would otherwise rewrite it at every step); rows
// changed in between wait and go out together in one write, at the next
// fog-row call or frame after the gap, at qzv_init and qzv_shutdown, or when
// the process ends. A preset is one write. Before the start-up has found the
// data folder (and without QZVIEW_SETTINGS) there is no settings file: a
// change is kept in memory only and nothing is written anywhere.
//
// Bad input: rows are checked (0..75, compared unsigned), texts may be
// null, buffers are written within their size, and numbers that are not
// finite (NaN, infinity from the host, the file or the environment) change
// nothing. Host thread only.
#pragma once

#include <cstdint>

#include "vol_desc.h"

constexpr int VOL_ROWS = 76;
constexpr int VOL_PRESETS = 5;
constexpr double VOL_SAVE_GAP_MS = 250.0;  // at most four writes a second

// Row kinds.
enum vol_kind : int32_t { VOL_HEAD = 0, VOL_SWITCH = 1, VOL_NUMBER = 2, VOL_CHOICE = 3 };

// Rows the core reads by number.
enum vol_row_index : int {
    VOL_ROW_ON = 1,
    VOL_ROW_FOG = 3,
    VOL_ROW_SMOKE = 23,
    VOL_ROW_SMOKE_EMIT = 25,
    VOL_ROW_SMOKE_CAMPFIRES = 26,
    VOL_ROW_SMOKE_TORCHES = 27,
    VOL_ROW_SMOKE_BLASTS = 28,
    VOL_ROW_CAMPFIRE_HEAT = 29,
    VOL_ROW_TORCH_HEAT = 30,
    VOL_ROW_PUSH_YOU = 51,
    VOL_ROW_PUSH_STRENGTH = 52,
    VOL_ROW_PUSH_WAKE = 53,
    VOL_ROW_PUSH_CREATURES = 54,
    VOL_ROW_PUSH_DOORS = 55,
    VOL_ROW_PUSH_MISSILES = 56,
    VOL_ROW_PUSH_BLAST = 57,
    VOL_ROW_CELLS = 68,
    VOL_ROW_BOX = 69,
    VOL_ROW_FAR = 75,
};

// Settings reader hook: 0 unless key begins with "vol_"; for the row of
// that key stores x snapped and clamped (not saved) and returns 1 (a value
// that is not finite is refused but the key is still taken); 0 when no row
// has the key.
int vol_setting(const char* key, float x);

// Snaps and clamps x for row i; when the result differs from the current
// value it is stored and (for a row with a key) saved. Rows out of range
// and values that are not finite change nothing.
void vol_set(int i, float x);

// The current value of row i (0 for rows out of range).
float vol_value(int i);

// Whether the simulated air stands in for the particle emitters at (x, z):
// smoke 1 asks for smoke, 0 for fog.
uint8_t vol_covers(float x, float z, uint8_t smoke);

// The frame's place: fills the description from the values (reading
// QZVIEW_VOL_SET on the first frame and QZVIEW_VOL every frame) and hands
// it to render_volume, or render_volume(NULL) when the volume is off or no
// level is built; then writes saves that waited past the gap. `step` is
// the frame's time step in seconds, which the emitters measure speeds by.
void vol_frame(float step = 0);

// The description the last vol_frame filled (on = 0 when it was off).
const vol_desc& vol_last_desc();

// Writes the rows that wait to be saved: always when `now` is true, else
// only once VOL_SAVE_GAP_MS passed since the last write. Start-up and
// shutdown call it with true.
void vol_save_pending(bool now);

// Tests: how many times the rows were written to the settings file.
int vol_saves_written();

// Tests: every row back at its default, nothing waiting to be saved, the
// last write forgotten and QZVIEW_VOL_SET to be read again.
void vol_reset_for_tests();
