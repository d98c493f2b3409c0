// cards_frame: the frame's cards: every vertex of a frame that is not part
// of the level mesh, gathered into one static array and handed to the
// renderer (render_set_sprites): item sprites, wall decals and torch flames,
// the doors (their open fractions moved here every frame), the 3D-model
// objects, the animated effects (which start their bursts when they come
// into the level), the CPU particles, the halos of two glowing items and
// the creatures with their motion.
//
// Inputs: the built level laid over from the host's block this frame, its
// door list, the host's block itself (the creatures' mobile records), the
// camera, the settings, the core's clock. Limits: the array holds 24576
// vertices and no writer is given more room than is left; chains are
// followed at most 1024 steps with 10-bit indices; nothing is allocated.
// Host thread only.
#pragma once

#include <cstdint>

#include "layout.h"
#include "obj_rec.h"

constexpr int CARDS_MAX = 24576;        // vertices of the frame's card array
constexpr int CARDS_ITEM_ROOM = 13824;  // the items never take more (2304 cards)

// This frame's cards (the first cards_frame() vertices).
extern Vtx g_cards[CARDS_MAX];
// Creatures close in front of the eye this frame, and the number of
// consecutive frames with at least one (read by the test shots).
extern int32_t g_crit_in_view;
extern int32_t g_crit_frames;

// The effects module's side of the cards: the bursts of effect objects,
// the floor decals and the CPU particle list belong to the sound-event
// effects, particles and decals module. Until that module is in, these
// stay null and the cards call nothing through them; it sets them (or the
// calls become direct) when it is built. Tests set them to count calls.
struct card_effect_hooks {
    // The burst of an animated-effect object when it comes into the level.
    void (*part_burst)(const obj_rec* o, const float pos[3]);
    // A floor decal at (x, z): kind 1 is a scorch mark; rgb null = the
    // kind's own colour; tag names the creature (0 none).
    void (*fx_decal)(float x, float z, int kind, float size, const float* rgb, int tag);
    // Moves the CPU particle list and writes one card per particle, at most
    // `room` vertices, with atlas cell `cell`; the vertices written.
    int (*cpu_particle_cards)(Vtx* out, int room, int cell);
    // The CPU particles held (for the effect log).
    int (*cpu_particles_held)();
};
extern card_effect_hooks g_card_effects;

// The atlas cell of particle cards: QZVIEW_PARTCELL (read once), else 463.
int cards_particle_cell();

// Makes this frame's cards from the level, the door list and the host's
// block, and hands them to render_set_sprites. The vertices written; 0 and
// no call when no level is built or no block is kept.
int cards_frame();

// Forgets the door clock and the effect and creature memories (tests; a
// new process starts that way).
void cards_reset();
