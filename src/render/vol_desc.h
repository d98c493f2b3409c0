// vol_desc: the fog-and-smoke description that the viewer core fills each
// frame and hands to render_volume (render.h), and its emitter record. The
// Vulkan back-end copies the 6400 bytes whole and lays the fourteen float4
// rows into its volume constants and the emitters into its emitter buffer;
// the Direct3D 12 back-end ignores it.
//
// Layout: little-endian 32-bit values, no padding. The float4 rows start at
// offsets that are not multiples of 16 (28, 44, ...), so a reader copies
// them row by row (memcpy), never through a 16-byte-aligned vector type.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VOL_MAX_EMITTERS = 96;

// One source of air, smoke or heat: the shader's emitter record (64 bytes).
struct Emit {
    float pr[4];  // x, base y, z (tiles), radius
    float vh[4];  // velocity x, y, z (tiles a second), height above the base
    float q[4];   // fog given off, smoke given off, heat (kelvin above the room), outward push
    float k[4];   // pull toward the emitter's velocity (wake), 0, 0, 0
};
static_assert(sizeof(Emit) == 64 && offsetof(Emit, pr) == 0 && offsetof(Emit, vh) == 16 && offsetof(Emit, q) == 32 &&
                  offsetof(Emit, k) == 48,
              "the emitter record is the shader's");

// The frame's description (6400 bytes). The fourteen rows from `air` to
// `vextra` go to the renderer's constants as they are.
struct vol_desc {
    int32_t on;             // 1 = simulate and draw
    int32_t cells;          // air cells per tile
    int32_t reach;          // width of the simulated box in tiles
    int32_t pressure;       // pressure passes per step
    int32_t view_steps;     // samples along each line of sight
    int32_t light_refresh;  // 1, 2 or 4: one cell in this many is relit each picture
    float rate;             // simulation steps a second; 0 = one per picture
    float air[4];           // air drag, curl kept, draught x, draught z
    float fogA[4];          // chill, dry, spread, decay of fog
    float fogB[4];          // layer height, fog given off, haze over water, steam over lava
    float smkA[4];          // smoke's own weight, heat lift, spread, decay
    float smkB[4];          // air cooling, 0, 0, 0
    float fogL[4];          // fog colour (linear), fog brightness
    float fogM[4];          // fog light blocking, 0, fog edge softness, 0
    float smkL[4];          // smoke colour (linear), smoke brightness
    float smkM[4];          // smoke light blocking, glow toward lights, smoke edge softness, 0
    float lightp[4];        // shadows, rays a cell, light shafts strength, self-shadowing
    float lightq[4];        // carried light in it, placed lights on, light smoothing, multiple scattering
    float fogC[4];          // droplet settling (tiles a second), lava heat, 0, 0
    float fogP[4];          // droplet phase function: HG g, Draine g, Draine alpha, Draine weight
    float vextra[4];        // sharp wisps, room light in it, room temperature (kelvin), 0
    int32_t nemit;          // emitters in use, 0..96
    Emit emit[VOL_MAX_EMITTERS];
};

constexpr int VOL_DESC_ROWS = 14;  // the float4 rows air .. vextra, in this order
static_assert(sizeof(vol_desc) == 6400, "the description is 6400 bytes");
static_assert(offsetof(vol_desc, on) == 0 && offsetof(vol_desc, cells) == 4 && offsetof(vol_desc, reach) == 8 &&
                  offsetof(vol_desc, pressure) == 12 && offsetof(vol_desc, view_steps) == 16 &&
                  offsetof(vol_desc, light_refresh) == 20 && offsetof(vol_desc, rate) == 24,
              "vol_desc head");
static_assert(offsetof(vol_desc, air) == 28 && offsetof(vol_desc, fogA) == 44 && offsetof(vol_desc, fogB) == 60 &&
                  offsetof(vol_desc, smkA) == 76 && offsetof(vol_desc, smkB) == 92 && offsetof(vol_desc, fogL) == 108 &&
                  offsetof(vol_desc, fogM) == 124 && offsetof(vol_desc, smkL) == 140 &&
                  offsetof(vol_desc, smkM) == 156 && offsetof(vol_desc, lightp) == 172 &&
                  offsetof(vol_desc, lightq) == 188 && offsetof(vol_desc, fogC) == 204 &&
                  offsetof(vol_desc, fogP) == 220 && offsetof(vol_desc, vextra) == 236,
              "vol_desc rows");
static_assert(offsetof(vol_desc, vextra) + 16 == offsetof(vol_desc, nemit) &&
                  offsetof(vol_desc, air) + VOL_DESC_ROWS * 16 == offsetof(vol_desc, nemit),
              "the fourteen rows lie back to back");
static_assert(offsetof(vol_desc, nemit) == 252 && offsetof(vol_desc, emit) == 256, "vol_desc emitters");
