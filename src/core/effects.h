// effects: the small visual effects of the dungeon, made by the viewer core:
// the sparks, embers and smoke of flames and the mist over water (emitted
// every frame), the bursts of the game's animated-effect objects when they
// come into the level, the blood stains and splashes of the host's sound
// events (qzv_fx_event), and floor decals. Particles normally live on the
// GPU (render_particles_spawn); with the setting fx_particles off the bursts
// go into a CPU list that the frame's cards move and draw. Decals go to the
// renderer's ring (render_decals_add). This module fills the cards' hooks
// (g_card_effects, cards_frame.h).
//
// Inputs: the built level and its light list, the host's block (the
// creatures whose blood a stain takes), the settings, the camera, the
// core's clock and random source (core_clock_ms, core_rand). Every random
// number is drawn into a named local in the order the effect names them,
// so a run reproduces from the same seed and clock.
// Limits: the CPU list holds FX_CPU_PARTICLES; a full list drops what comes
// after (one log line for each flood) and never grows. A host position that
// is not a finite number makes no effect. The emitters release at most
// FX_EMIT_MAX particles a frame, whatever the flame sizes of the light
// list; the GPU's queue and the decal ring are the renderer's, bounded
// there. Host thread only; no allocation.
#pragma once

#include <cstdint>

#include "layout.h"
#include "obj_rec.h"

constexpr int FX_CPU_PARTICLES = 2048;     // the CPU particle list
constexpr int FX_FLAME_SLOTS = 1024;       // flame emitters: one per light slot
constexpr int FX_MIST_WINDOW = 7;          // water mist: tiles -7..+7 around the eye
constexpr int FX_EMIT_MAX = 8192;          // emitter particles a frame (the renderer's spawn queue)
constexpr float FX_EMIT_STEP_MAX = 0.1f;   // the longest step the emitters take, seconds

// Particle kinds the shaders receive.
enum fx_particle_kind : int {
    FX_KIND_BOUNCING = 1,  // heavy sparks and embers, and flame particles
    FX_KIND_DROP = 2,      // small things that fall
    FX_KIND_PUFF = 3,      // large things that rise
    FX_KIND_MIST = 4,
    FX_KIND_SMOKE = 5,
};

// Sound numbers of qzv_fx_event that make an effect.
enum fx_sound : int { FX_SOUND_SPLASH = 0, FX_SOUND_HIT = 4 };

// Decal kinds (the renderer's colours).
enum fx_decal_kind : int { FX_DECAL_BLOOD = 0, FX_DECAL_SCORCH = 1 };

// The blood colours of creatures (linear RGB).
extern const float FX_BLOOD_RED[3], FX_BLOOD_GREEN[3], FX_BLOOD_DUST[3];

// The blood colour of a creature by its item id (& 0x7F): green, dust or red.
const float* blood_of(int item);
// The creature of the host's block nearest to (x, z) within 1.5 tiles: its
// item id, or -1 when none is that close or no block is kept.
int fx_nearest_creature(float x, float z);

// A floor decal at (x, z) when a level is built: kind FX_DECAL_*, rgb null
// = the kind's own colour; tag names the creature (logged only).
void fx_decal(float x, float z, int kind, float size, const float* rgb, int tag);
// Test aid: logs where the world point lands on the screen (0..1, x right,
// y down) when it lies more than 0.05 tiles in front of the eye.
void fx_decal_screen(float x, float y, float z);
// One particle: two on the GPU with fx_particles on, else one entry of the
// CPU list (nothing when it is full). c1 is the CPU particle's colour at
// death; heavy ones fall fast, bouncing ones bounce on the floor.
void part_add(const float pos[3], const float vel[3], float life, float size, const float c0[3], const float c1[3],
              int heavy, int bounce);
// The burst of an animated-effect object (items 448..459) when it comes
// into the level; other items make nothing.
void part_burst(const obj_rec* o, const float pos[3]);

// The frame's flame, campfire-smoke and water-mist particles over `step`
// seconds (the frame's time step, at most FX_EMIT_STEP_MAX), at most
// FX_EMIT_MAX of them. The frame calls it with fx_particles on and a level
// built.
void fx_emit_particles(float step);
// Zeroes the flame and mist emitters' accumulators (a steady run's restart).
void fx_emitters_reset();

// The CPU particle list: moved by the time since its last update (at most
// 0.05 s), then one card each into `out` while 6 vertices fit in `room`,
// cut from atlas item cell `cell` (clamped to 0..511). The vertices
// written.
int cpu_particle_cards(Vtx* out, int room, int cell);
int cpu_particles_held();
// Empties the CPU list and forgets its clock (tests; a new process starts so).
void cpu_particles_clear();

// The fog-and-smoke volume's side of the effects: covers is the volume's
// vol_covers, blast_puff the volume's vol_blast_puff. Null hooks mean the volume covers nothing: every smoke and mist
// particle is made. Tests set them. covers(x, z, smoke): 1 when the simulated air stands in for the
// particles at (x, z) (smoke 1 for smoke, 0 for fog). blast_puff(pos): an
// explosion's hot puff for the volume, while the volume is on.
struct fx_volume_hooks {
    uint8_t (*covers)(float x, float z, uint8_t smoke);
    void (*blast_puff)(const float pos[3]);
};
extern fx_volume_hooks g_fx_volume;
