// level: the level record every part of world building reads (texture
// numbers, 64 x 64 tiles, 1024 objects), its text file (levels\levelN.txt as
// the unpacking writes it, or a saved-state copy), the host's live level
// block laid over it, and the small level queries (floor and ceiling height,
// rock, a texture's atlas cell).
//
// Bad input: the text file is read line by line within each line's bounds;
// coordinates and indices out of range are skipped, tile values out of range
// fail the load with one "level: " line. Tile types above 9 from the host's
// block are stored as solid (logged once per level), so no later table is
// indexed with them.
#pragma once

#include <cstdint>

#include "layout.h"
#include "obj_rec.h"

constexpr int LEVEL_WALLS = 48;
constexpr int LEVEL_FLOORS = 10;        // the tenth is the ceiling's
constexpr int LEVEL_CEILING_SLOT = 9;
constexpr int LEVEL_DOORS = 6;
constexpr int LEVEL_OBJECTS = 1024;
constexpr int LEVEL_MOBILES = 256;      // objects 0..255 carry a full record

// Tile types.
enum : uint8_t {
    TILE_SOLID = 0,
    TILE_OPEN = 1,
    TILE_DIAG_SE = 2,  // diagonals: open toward south-east, south-west, north-east, north-west
    TILE_DIAG_SW = 3,
    TILE_DIAG_NE = 4,
    TILE_DIAG_NW = 5,
    TILE_SLOPE_N = 6,  // slopes rising toward north, south, east, west
    TILE_SLOPE_S = 7,
    TILE_SLOPE_E = 8,
    TILE_SLOPE_W = 9,
    TILE_TYPE_MAX = 9,
};

struct tile_rec {
    uint8_t type;       // TILE_*
    uint8_t height;     // floor step 0..15
    uint8_t floor;      // floor field: floors[floor mod 10]
    uint8_t wall;       // wall field: walls[wall mod 48]
    uint8_t door;       // 0/1
    uint8_t nomagic;    // 0/1
    uint8_t unknown8;   // bits 8..9 of the game's first tile word
    uint16_t first_object;  // 0 = none
};

struct level_rec {
    int32_t level;                    // 1..9
    uint16_t walls[LEVEL_WALLS];
    uint16_t floors[LEVEL_FLOORS];
    uint8_t doors[LEVEL_DOORS];
    tile_rec tiles[MAP_TILES];        // x + 64 z
    obj_rec objects[LEVEL_OBJECTS];   // 0 means none in every chain
};

// The host's level block (little-endian): tiles, 256 mobile objects of 27
// bytes, 768 static objects of 8. The same layout opens each map block of
// the game's LEV.ARK, which the unpacking turns into the level files.
constexpr int LV_BLOCK_TILE_BYTES = 4;
constexpr int LV_BLOCK_OBJECTS = MAP_TILES * LV_BLOCK_TILE_BYTES;  // 16384
constexpr int LV_BLOCK_MOBILE_BYTES = 27;
constexpr int LV_BLOCK_STATIC_BYTES = 8;
constexpr int LV_BLOCK_STATICS = LV_BLOCK_OBJECTS + LEVEL_MOBILES * LV_BLOCK_MOBILE_BYTES;  // 23296
constexpr int LV_BLOCK_SIZE = LV_BLOCK_STATICS + (LEVEL_OBJECTS - LEVEL_MOBILES) * LV_BLOCK_STATIC_BYTES;  // 29440
static_assert(LV_BLOCK_SIZE == 29440);

// Clears the record but `level`, sets `level` and reads the level file:
// "%s\level%d.txt" of the saved-state folder when set and present, else
// "%s\levels\level%d.txt" under data_dir. 1 read, 0 failed (logged).
uint8_t level_load(level_rec* out, const char* data_dir, int level);
// Overwrites every tile and object from the host's block (LV_BLOCK_SIZE
// bytes are read). Texture numbers and `level` stay.
void level_from_block(level_rec* lv, const void* block);
// The same conversion for one object (index 0..1023; others give zeros).
void level_obj_from_block(const void* block, int index, obj_rec* out);
// Writes "%s\level%d.txt" in `dir`; the file write's result.
uint8_t level_save(const level_rec* lv, const char* dir);
// The saved-state folder level_load looks in first (copied, at most 599
// characters; null = none).
void level_set_dir(const char* dir);
const char* level_dir();

// Queries at a world point (x east, z north).
float level_floor_y(const level_rec* lv, float x, float z);
uint8_t level_solid_at(const level_rec* lv, float x, float z);
float level_ceil_y();
// The atlas cell (x, y, w, h) of texture number 0..209 (walls) or 210..261
// (floors).
void level_texture_rect(int texture, float rect[4]);

// True for a tile the mesh, lights and queries treat as open ground.
inline bool tile_is_open(const tile_rec& t) { return t.type != TILE_SOLID && t.type <= TILE_TYPE_MAX; }
inline bool tile_is_diagonal(uint8_t type) { return type >= TILE_DIAG_SE && type <= TILE_DIAG_NW; }
inline bool tile_is_slope(uint8_t type) { return type >= TILE_SLOPE_N && type <= TILE_SLOPE_W; }
