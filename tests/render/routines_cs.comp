#version 460
// The scene programs' shared routines evaluated over a table of cases, for
// comparison with the test's own reference: random numbers, floor height
// and the solid test, the light list, the grid shadow march.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "../../shaders/scene_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

const uint OP_RANDOM = 0u, OP_SOLID = 1u, OP_LIST = 2u, OP_MARCH = 3u;
const int RESULT_WORDS = 12;

struct test_case {
    vec4 a;
    vec4 b;
    uvec4 op;  // x: what to evaluate, y: a random state
};
layout(set = 0, binding = 40, std430) readonly buffer cases_block { test_case c[]; } cases;
layout(set = 0, binding = 41, std430) writeonly buffer results_block { uint w[]; } results;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(cases.c.length())) return;
    test_case c = cases.c[i];
    uint o = i * uint(RESULT_WORDS);
    for (int k = 0; k < RESULT_WORDS; k++) results.w[o + uint(k)] = 0xFFFFFFFFu;
    if (c.op.x == OP_RANDOM) {
        results.w[o] = pcg(c.op.y);
        results.w[o + 1u] = floatBitsToUint(rnd_u(c.op.y));
        results.w[o + 2u] = floatBitsToUint(rnd_angle(c.op.y));
    } else if (c.op.x == OP_SOLID) {
        results.w[o] = solid_at(c.a.xyz) ? 1u : 0u;
        vec2 fl = floor(c.a.xz);
        ivec2 t = ivec2(fl);
        results.w[o + 1u] = in_grid(t) ? floatBitsToUint(floor_height(tile_at(t), c.a.xz - fl)) : 0u;
    } else if (c.op.x == OP_LIST) {
        light_iter it = light_list(c.a.xyz);
        int k = 0;
        for (int s = light_next(it); s >= 0 && k < RESULT_WORDS - 1; s = light_next(it)) results.w[o + uint(k++)] = uint(s);
    } else if (c.op.x == OP_MARCH) {
        results.w[o] = grid_march(c.a.xyz, c.b.xyz) > 0.5 ? 1u : 0u;
    }
}
