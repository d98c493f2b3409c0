// lights: the light record the renderer takes, the hand-placed level lights
// of the data folder's lights.txt, and the per-tile lists of the eight
// lights that matter most to each open tile.
//
// State: lights_tiles keeps its four step maps and search queue in static
// tables (not reentrant; the host's thread only).
// Bad input: lights.txt lines that do not match in full, or hold numbers
// that are not finite, are skipped; colour, intensity and range are clamped
// to the ranges below (light_clamp), so no light can make the renderer's
// sums overflow. lights_tiles skips lights whose position is not finite and
// bounds every ray march, so any light list is safe.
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
// The ranges of a light's values that every reader of lights clamps to:
// colour 0..1, intensity 0..LIGHT_INTENSITY_MAX (some thirty times the
// brightest light of the game), range LIGHT_RANGE_MIN..the map's width.
constexpr float LIGHT_INTENSITY_MAX = 100.0f;
constexpr float LIGHT_RANGE_MIN = 0.5f;
constexpr float LIGHT_RANGE_MAX = 64.0f;
constexpr int TILE_LIGHTS = 8;        // lights listed per tile
constexpr int FLOOD_LIGHTS = 4;       // flood lights that get a step map
constexpr int FLOOD_STEPS = 12;       // a flood light's reach in tile steps

// The level's lights from "%s\lights.txt" (written with its explaining
// comments when missing) into the start of `out`, at most `max`. The count,
// or -1 when the missing file could not be written.
int lights_load(const char* data_dir, const level_rec* lv, light_rec* out, int max);
// Clamps colour, intensity and range of a light read from a file into the
// ranges above (a NaN to the lower end).
void light_clamp(light_rec* l);
// Fills all of `tiles` (x + 64 z): each open tile's strongest lights first,
// -1 for an empty place; solid tiles get eight -1.
void lights_tiles(const level_rec* lv, const light_rec* lights, int n, int tiles[MAP_TILES][TILE_LIGHTS]);
