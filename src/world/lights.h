// lights: the light record the renderer takes, the hand-placed level lights
// of the data folder's lights.txt, and the per-tile lists of the eight
// lights that matter most to each open tile.
//
// State: lights_tiles keeps its four step maps and search queue in static
// tables (not reentrant; the host's thread only).
// Bad input: lights.txt lines that do not match in full, or hold numbers
// that are not finite, are skipped. lights_tiles skips lights whose position
// is not finite and bounds every ray march, so any light list is safe.
#pragma once

#include <cstdint>

#include "layout.h"

struct level_rec;

enum : int32_t {
    LIGHT_PLAIN = 0,
    LIGHT_FLAME = 1,   // wall torch or burning thing
    LIGHT_GLOW = 2,    // glowing thing
    LIGHT_FLOOD = 3,   // reaches open tiles within 12 steps, whatever the walls
};

struct light_rec {
    float x, y, z;        // world units
    float r, g, b;        // 0..1
    float intensity;      // brightness one tile away
    float range;          // reach in tiles (file lights at least 0.5)
    int32_t kind;         // LIGHT_*
    float fx, fz;         // a wall torch's facing, else 0
    float flame_size;     // kind 1: 0 = default
    float flame_temp;     // kind 1: kelvin, 0 = use r, g, b
};
static_assert(sizeof(light_rec) == 13 * 4, "light_rec is 13 words");

constexpr int MAX_LIGHTS = 1024;
constexpr int TILE_LIGHTS = 8;        // lights listed per tile
constexpr int FLOOD_LIGHTS = 4;       // flood lights that get a step map
constexpr int FLOOD_STEPS = 12;       // a flood light's reach in tile steps

// The level's lights from "%s\lights.txt" (written with its explaining
// comments when missing) into the start of `out`, at most `max`. The count,
// or -1 when the missing file could not be written.
int lights_load(const char* data_dir, const level_rec* lv, light_rec* out, int max);
// Fills all of `tiles` (x + 64 z): each open tile's strongest lights first,
// -1 for an empty place; solid tiles get eight -1.
void lights_tiles(const level_rec* lv, const light_rec* lights, int n, int tiles[MAP_TILES][TILE_LIGHTS]);
