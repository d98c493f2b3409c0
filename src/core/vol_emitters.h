// vol_emitters: the moving sources of the fog-and-smoke volume's air, smoke
// and heat, appended to the frame's description after its settings: the
// player, creatures and missiles of the host's block, swinging doors, the
// flames of the light list and the hot puffs explosions leave, in that
// order, until VOL_MAX_EMITTERS records are in use (then the rest of that
// kind and all later kinds are skipped; puffs still age).
//
// Kept between frames (for the process): the eye's last position, per
// mobile object its last position, velocity and the time since it moved
// (cleared when the level number changes), the doors' previous open
// fractions (forgotten at every level build) and the ring of blast puffs.
//
// Bad input: a step that is not a finite number counts as 0 (speeds are
// then measured over 0.1 ms and the limits below drop them); a record with
// any field that is not finite (a NaN eye, light or door from the host) is
// not added; a blast at a position that is not finite makes no puff.
// Speeds above 12 tiles a second (player) or 14 (mobiles) count as 0.
// Host thread only.
#pragma once

#include <cstdint>

#include "vol_desc.h"

constexpr int VOL_PUFFS = 16;          // the ring of blast puffs
constexpr int VOL_DOORS = 128;         // doors whose open fraction is followed
constexpr int VOL_MOBILES = 256;       // mobile objects of the host's block

// One blast puff: x, y, z (tiles), life left (s), smoke, heat, push, radius.
enum vol_puff_field : int { PUFF_X, PUFF_Y, PUFF_Z, PUFF_LIFE, PUFF_SMOKE, PUFF_HEAT, PUFF_PUSH, PUFF_RADIUS };
extern float vol_puff[VOL_PUFFS][8];
extern uint32_t vol_puff_at;  // puffs ever made; the next goes to slot vol_puff_at % 16

// Appends the frame's emitters to d (from d.nemit on, which the caller has
// set, normally 0) for a frame of `step` seconds; d.reach gives the box.
void vol_emitters(vol_desc& d, float step);

// An explosion's hot puff at pos, while the volume is switched on (the
// effects' blast_puff hook).
void vol_blast_puff(const float pos[3]);

// The level build's part: the doors' previous open fractions are
// forgotten (a new level with the same door count gives no door a push).
void vol_emitters_level_reset();

// Tests: no eye kept, no mobile seen, no door fractions, no puffs.
void vol_emitters_reset_for_tests();
