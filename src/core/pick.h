// pick: what lies under a point of the 3D view (qzv_pick, declared in
// qzview.h): a ray from the eye through the point against the level's items
// and creatures (camera-facing cards) and its doors (their real geometry),
// kept only where the level's walls and floors do not hide them; and the
// creature helpers the frame's cards share with it (a creature's mobile
// record in the host's block, where it stands, the view it shows the eye,
// its animation frame).
//
// Inputs: the camera and lens, the interface size, the built level, its
// door list and the host's block. Bad input: object chains are followed
// through indices 1..1023 and at most 1024 steps; at most 64 hits are
// collected; a point, camera or lens that is not finite hits nothing;
// animation tables are read only inside their bounds. Host thread only:
// the door scratch list is static.
#pragma once

#include <cstdint>

#include "layout.h"

// A hit code (qzv_pick_hit): bit 31 door; bits 22..30 the distance in
// eighths of a tile (at most 511); bits 16..21 tile z; bits 10..15 tile x;
// bits 0..9 the object (a door's object).
constexpr uint32_t PICK_DOOR = 0x80000000u;
constexpr int PICK_MAX_HITS = 64;
constexpr int PICK_DOOR_VERTS = 1024;  // room for one door's geometry
constexpr float PICK_DOOR_REACH = 6.0f;  // doors farther in x or z are not tested

// The distance along the unit ray `dir` from the camera's eye to an upright
// card standing at `anchor` and facing the eye, reaching left..right
// sideways and bottom..top up (tiles, from the anchor); -1 for a miss, also
// when a solid tile, the level's edge or a floor lies between the eye and
// the card.
float pick_card(const float dir[3], const float anchor[3], float left, float right, float bottom, float top);

// The camera's axes (forward, right, up; roll applied) and the lens
// tangents of the view: the host's lens when it gave one, else the field of
// view and the interface's aspect.
struct view_basis {
    float fwd[3], right[3], up[3];
    float tx, ty;
};
void view_axes(view_basis* b);

// A mobile object's record in the host's level block (index 0..255).
struct mobile_rec {
    int32_t item;            // first word's low 9 bits
    int32_t w0;              // the whole first word
    int32_t height, heading, fine_y, fine_x;  // from the second word
    int32_t state;           // animation state: byte 21 & 63
    int32_t step;            // animation step: the word at byte 11 >> 12
    int32_t tile_x, tile_z;  // from the word at byte 22
};
// False for an index outside 0..255 or a null block.
bool mobile_from_block(const void* block, int index, mobile_rec* out);
// True when the record is a creature's: its first word's id bits 6..8 are 1
// (ids 64..127).
inline bool mobile_is_creature(const mobile_rec& r) { return (r.w0 & 0x1C0) == 0x40; }
// The camera's yaw in 32nds of a turn (only its value modulo 32 matters; a
// yaw that is not finite or too large counts as 0).
int32_t creature_yaw32(float yaw);
// Which of its eight views a creature heading `heading` (0..7) shows an eye
// whose yaw is yaw32.
int creature_view(int heading, int32_t yaw32);
// Where a creature of the host's block stands: its record's tile and fine
// position at its height, lifted to the built level's floor as any object.
void creature_pos(const mobile_rec& r, float out[3]);

// The global animation frame of creature kind `kind` (0..63) of the built
// level in animation state `state` at step `step` seen from view `view`; -1
// when it has none.
// QZVIEW_CRIT_FORCE ("%x,%d": a state in hexadecimal and a step, read once
// per process) forces the state and step of every call when its state is 0
// or more.
int creature_frame(int kind, int state, int step, int view);
