// doors: the geometry of a level's doors, drawn every frame beside the level
// mesh: either a frame, reveals, soffit and leaf built here from the door
// picture and the tile's wall texture (world_door_quads), or the game's own
// door-frame and leaf models run through the model interpreter
// (world_door_model_quads). The viewer core keeps the door list (door_rec)
// and moves each door's open fraction; picking reads the same geometry.
//
// Every builder writes `Vtx` records into the caller's array and returns how
// many it wrote; nothing is allocated.
// Bad input: a door whose tile lies outside the map writes nothing; the open
// fraction is clamped to 0..1 (NaN counts as 0); door picture numbers are
// checked against the 16 door cells; the wall texture the door faces take
// (walls[wall mod 48]) is clamped into the wall textures of the atlas.
#pragma once

#include <cstdint>

#include "layout.h"

struct level_rec;
struct level_gpu;
struct obj_rec;

// One door of the level, as the viewer core lists it at a level build.
struct door_rec {
    int32_t x, z;      // tile 0..63
    int32_t heading;   // the door object's heading & 6: 0 or 4 spans along world x, 2 or 6 along world z
    int32_t item;      // 320..335; item & 7 is the door kind
    int32_t object;    // index of the door object in the level's objects
    float open;        // open fraction 0..1
};

// Door kinds (item & 7): 0..5 hinged doors showing the level's door picture
// of that kind, 6 the portcullis (door picture 12), 7 a door without a
// picture (wall-textured).
constexpr int DOOR_KIND_PORTCULLIS = 6;
constexpr int DOOR_KIND_PLAIN = 7;
constexpr int DOOR_PORTCULLIS_PICTURE = 12;
constexpr int DOOR_ITEM_MOVING = 463;            // a door object while it moves (owner byte: kind and target)

constexpr int DOOR_QUADS_MAX = 84;               // the most world_door_quads writes
constexpr int DOOR_FLAT_MAX = 24;                // the most world_door_quads_flat writes
constexpr float DOOR_OPEN_ANGLE = 1.9634954f;    // a fully open hinged leaf: 112.5 degrees
constexpr float DOOR_FRAME_HALF = 0.0625f;       // half the frame's thickness
constexpr float DOOR_LEAF_THICK = 0.04f;
constexpr float DOOR_GRILLE_THICK = 0.02f;       // the portcullis
constexpr float DOOR_GRILLE_RISE = 0.95f;        // of the opening's height, fully open

// The frame, reveals, soffit and leaf of one door; 0 when room < 84.
int world_door_quads(const level_rec* lv, const level_gpu* m, const door_rec* d, Vtx* out, int room);
// The door's frame and leaf models (models 1, and 12, 14 or 15); 0 while
// the game's models are not loaded. The leaf gets the room the frame left.
int world_door_model_quads(const level_rec* lv, const level_gpu* m, const door_rec* d, const obj_rec* door_object,
                           Vtx* out, int room);
// The opening in the door plane without thickness: three wall quads and one
// leaf quad; 18 or 24, 0 when room < 24. Nothing calls it.
int world_door_quads_flat(const level_rec* lv, const level_gpu* m, const door_rec* d, Vtx* out, int room);
// The tile's floor step; bottom = step x 0.25, top = bottom + 1 (at most
// 4.0). A tile outside the map gives 0 (0 and 1). Nothing calls it.
int world_door_span(const level_rec* lv, const int tile[2], float* bottom, float* top);
