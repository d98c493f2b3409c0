// scene_consts: the two records of the shader programs that both back-ends
// fill: the scene constants `scene_consts` (each frame; the programs'
// uniform block C_block at binding 0 / register b0, 1168 bytes, laid out as
// shaders/common.glsl declares it) and the light record `GLight` of the
// lights buffer. Matrices are four rows of four floats for column vectors;
// the programs multiply a row vector by them, which is the same product.
#pragma once

#include <cstddef>

constexpr int SCENE_NEAREST_LIGHTS = 16;  // the plain lights listed for the glows
constexpr int RENDER_RIPPLES = 16;        // water ripple slots, all listed when live

struct scene_consts {
    float vp[16];                         // view-projection with this frame's jitter
    float vp_nojit[16];                   // the same without jitter
    float vp_prev[16];                    // the previous frame's vp_nojit
    float eye[4];                         // eye x, y, z; w = frame number
    float look[4];                        // 0.06, bounce, history weight, sheen
    float size[4];                        // render w, render h, exposure, 0
    float post[4];                        // 1 / exposure, saturation, 1 / (2.2 gamma), interface scale
    float lpos[SCENE_NEAREST_LIGHTS][4];  // nearest plain lights: x, y, z, range
    float lcol[SCENE_NEAREST_LIGHTS][4];  // their colour x intensity, 0
    float linfo[4];                       // lights listed, relief strength, 0.035, debug view
    float outp[4];                        // output w, output h, 1 / tan(fov / 2), render w / output w
    float tint[4];                        // r, g, b, on
    float rtlim[4];                       // ray length, ray budget, sprite normal strength, shade k (-1 full bright)
    float torchc[4];                      // torch colour, 1
    float sprite[4];                      // sprite occlusion, sprite height, texture occlusion, texture shadow
    float fxw[4];                         // ripples on, ripples listed, effect time, 0
    float ripple[RENDER_RIPPLES][4];      // x, z, age (seconds), size
    float texres[4];                      // high-resolution scale, maps, with colour, 0
    float hdrout[4];                      // HDR on, paper / 80, peak / paper, stepped light fade
};
static_assert(sizeof(scene_consts) == 1168, "scene constants are 1168 bytes");
static_assert(offsetof(scene_consts, eye) == 192 && offsetof(scene_consts, lpos) == 256 &&
                  offsetof(scene_consts, linfo) == 768 && offsetof(scene_consts, fxw) == 864 &&
                  offsetof(scene_consts, ripple) == 880 && offsetof(scene_consts, texres) == 1136 &&
                  offsetof(scene_consts, hdrout) == 1152,
              "scene constants layout is read by the programs");
static_assert(offsetof(scene_consts, vp) == 0 && offsetof(scene_consts, vp_nojit) == 64 &&
                  offsetof(scene_consts, vp_prev) == 128 && offsetof(scene_consts, look) == 208 &&
                  offsetof(scene_consts, size) == 224 && offsetof(scene_consts, post) == 240 &&
                  offsetof(scene_consts, lcol) == 512 && offsetof(scene_consts, outp) == 784 &&
                  offsetof(scene_consts, tint) == 800 && offsetof(scene_consts, rtlim) == 816 &&
                  offsetof(scene_consts, torchc) == 832 && offsetof(scene_consts, sprite) == 848,
              "every field of the scene constants sits where the programs read it");

// The light record of the shaders (176 bytes; the lights buffer holds the
// torch in slot 0 and light i in slot i + 1). render_flame writes col.xyz,
// info.xy, puff and pcol.
struct GLight {
    float pr[4];       // position x, y, z (tiles), radius
    float col[4];      // colour times intensity, strength
    float info[4];     // puff count, sum of puff weights, 1 = flood light, unused
    float puff[4][4];  // x, y, z (tiles), weight
    float pcol[4][4];  // linear r, g, b, temperature (K)
};
static_assert(sizeof(GLight) == 176, "light record is 176 bytes");
static_assert(offsetof(GLight, pr) == 0 && offsetof(GLight, col) == 16 && offsetof(GLight, info) == 32 &&
                  offsetof(GLight, puff) == 48 && offsetof(GLight, pcol) == 112,
              "light record layout is read by the shaders");
