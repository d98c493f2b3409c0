// Shared declarations of the renderer's programs: the scene constants C
// (binding 0, register b0), laid out exactly as the back-ends fill them
// (1168 bytes; matrices are read as row vector x matrix).
#ifndef QZ_COMMON_GLSL
#define QZ_COMMON_GLSL

layout(set = 0, binding = 0, std140) uniform C_block {
    mat4 vp;         // view-projection with this frame's jitter
    mat4 vp_nojit;   // the same without jitter
    mat4 vp_prev;    // the previous frame's vp_nojit
    vec4 eye;        // eye xyz, w = frame number
    vec4 look;       // 0.06, bounce, history weight, sheen
    vec4 size;       // render w, render h, exposure, 0
    vec4 post;       // 1/exposure, saturation, 1/(2.2 gamma), interface scale
    vec4 lpos[16];   // nearest plain lights: xyz, range
    vec4 lcol[16];   // their colour x intensity
    vec4 linfo;      // lights listed, relief strength, 0.035, debug view
    vec4 outp;       // output w, output h, 1/tan(fov/2), render w / output w
    vec4 tint;       // r, g, b, on
    vec4 rtlim;      // ray length, ray budget, sprite normal strength, shade k (-1 full bright)
    vec4 torchc;     // torch colour, 1
    vec4 sprite;     // sprite occlusion, sprite height, texture occlusion, texture shadow
    vec4 fxw;        // ripples on, ripple count, effect time, 0
    vec4 ripple[16]; // x, z, age, size
    vec4 texres;     // hires scale, maps, with colour, 0
    vec4 hdrout;     // HDR on, paper/80, peak/paper, stepped light fade
} C;

const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
// The largest share one light gives a point, and the largest value the
// scene's half-float targets are given (their own largest is 65504).
const float LIGHT_TERM_MAX = 16384.0;
const float SCENE_MAX = 60000.0;

#endif
