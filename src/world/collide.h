// collide: the game's own collision tests for a moving body against the
// tile map and the objects of a level, in the game's units: whether a body
// may stand at a place, which of its four corners are blocked, which way it
// should slide, and which objects it touches. It reads the host's level
// block (the game's layout, see level.h), ten terrain words and the game's
// item-kind table directly. Nothing in the library calls it: it is API for
// hosts and tools.
//
// Units: x and y (y = world z) in eighths of a tile, heights 0..127 with one
// floor step = 8; 128 is solid rock.
// State: the world set by coll_world, the points of the last terrain check
// and the results below are kept once per process; not reentrant.
// Bad input: every tile, object and kind lookup stays inside the block
// (LV_BLOCK_SIZE bytes) and the kind table (COLL_KINDS x COLL_KIND_BYTES):
// positions are clamped to the map, the corners of a body to the 3 x 3
// tiles around it, the object walk to the 5 x 5 tiles around it; object
// chains end after 64 objects; object indices outside 1..1023 mean none; a
// kind index outside 0..511 cannot be placed. Without a world (or with a
// null block or table) every place is rock and nothing is touched.
#pragma once

#include <cstdint>

constexpr int COLL_KINDS = 512;        // item ids (9 bits)
constexpr int COLL_KIND_BYTES = 11;    // bytes of one item kind
constexpr int COLL_TERRAIN_WORDS = 10;
constexpr int COLL_MAX_HITS = 9;
constexpr int COLL_CHAIN_MAX = 64;     // objects followed along one tile's chain
constexpr int COLL_SOLID = 128;        // the height of rock

// Result bits of a point (centre or corner); bits 0..1 are the terrain kind.
constexpr int COLL_KIND_MASK = 0x3;
constexpr int COLL_STANDABLE = 0x4;
constexpr int COLL_TERRAIN_BIT = 0x8;  // shifted left by the kind
constexpr int COLL_TOO_HIGH = 0x100;
constexpr int COLL_ROCK = 0x200;
constexpr int COLL_DROP = 0x800;
constexpr int COLL_SLOPE = 0x2000;     // centre only
constexpr int COLL_NO_DIRECTION = 9;   // of a slide or edge direction

// The world all later calls test against. The block and table stay the
// caller's and must live while they are used.
struct coll_world_def {
    const uint8_t* block;                       // the level block, LV_BLOCK_SIZE bytes
    uint16_t terrain[COLL_TERRAIN_WORDS];       // by the tile's floor field (10..15 as field - 10)
    const uint8_t* kinds;                       // COLL_KINDS x COLL_KIND_BYTES
};

// A moving body and what the tests found for it.
struct coll_body {
    int16_t x, y, z;         // eighths of a tile; height
    uint16_t heading;        // top 3 bits: eighths of a turn
    uint8_t radius;          // eighths
    int8_t climb;            // coll_can_place puts the kind's height here
    int16_t own;             // own object index, 0 = none (skipped by the object test)
    int16_t centre_result;
    int16_t all_results;     // the centre's and the corners' bits together
    uint8_t centre_height;
    uint8_t highest_height;
    uint8_t slide;           // direction code, 9 none
    uint8_t edge;            // direction code, 9 none
    uint8_t hits;
    uint8_t blocking_hits;
    uint8_t first_above;     // index of the first hit above the body
};

// One object a body touches.
struct coll_hit {
    uint8_t top, bottom;     // heights
    uint16_t link;           // object index << 6, with 9 (0x19 when the body's centre is inside its box)
    uint16_t tile;           // x + 64 y
};
static_assert(sizeof(coll_hit) == 6);

// Results left for the caller.
extern coll_hit coll_objects[COLL_MAX_HITS];
extern uint8_t coll_place_height;
extern uint8_t coll_place_terrain;

// Sets the world (a coll_world_def; kept by pointer, null = none).
void coll_world(void* world);
// The height of corner 0..3 or the centre (4) of the last terrain check at
// its fine position; `diagonal` (may be null) is set to 1 on diagonal tiles.
// Other points give COLL_SOLID.
int coll_get_hgt(int point, uint8_t* diagonal);
// The result bits of corner 0..3 or the centre (4) of the last terrain
// check (0 for other points).
int coll_point_result(int point);
// The last terrain check's centre tile height in 1/64 of a step at fine
// values fx, fy (0..255, clamped): step x 64 plus a slope's rise.
int coll_get_slope_hgt(int fx, int fy);
// Fills the body's centre and corner results, allowing `step` of climb or
// drop. Reads the tiles under the centre and the corners (at most the 3 x 3
// around the body's tile) and their terrain words.
void coll_terrain_check(coll_body* body, int step);
// Sets the slide direction from the last terrain check's blocked corners
// (turned by the body's heading when one corner alone is blocked) and
// returns the edge direction (toward corners without footing). Reads only
// the last terrain check.
int coll_compute_heading(coll_body* body);
// Collects up to COLL_MAX_HITS objects the body touches into coll_objects:
// reads the object chains of the tiles within two of the body's tile (64
// objects a chain; a longer or circular chain ends the walk) and the kinds
// of their objects.
void coll_object_check(coll_body* body, uint8_t point_only, uint8_t solid_only);
// Sorts the body's hits in coll_objects by top, those above the body by
// bottom; counts the blocking ones; returns the index of the first hit above.
int coll_process_objlist(coll_body* body);
// 1 when a body of item kind `kind` (object index `object`, 0 = none) may
// stand at (x, y, z); then coll_place_height and coll_place_terrain say on
// what. 0 otherwise. Reads what the terrain and object checks read and the
// kind's height and radius; a kind outside 0..511 is refused.
int coll_can_place(int kind, int object, int x, int y, int z, uint8_t exact, int step);
