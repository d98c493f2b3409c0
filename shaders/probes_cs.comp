#version 460
// PROBES_CS: one thread a light probe (six per open tile, one above the
// other). 32 rays on a Fibonacci sphere, turned by one random rotation a
// frame, shade what they hit; the ambient cube's six faces blend with the
// previous frame's (the other buffer of the pair) by the history weight.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define PROBE_PROGRAM 1
#include "rt_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 48, std430) writeonly buffer out_probes_block { vec4 p[]; } out_probes;

const int PROBE_COUNT = GRID_SIZE * GRID_SIZE * PROBE_LAYERS;
const int PROBE_RAYS = 32;

void main() {
    int i = int(gl_GlobalInvocationID.x);
    if (i >= PROBE_COUNT) return;
    int layer = i % PROBE_LAYERS;
    int tile = i / PROBE_LAYERS;
    ivec2 t = ivec2(tile % GRID_SIZE, tile / GRID_SIZE);
    int base = i * 6;
    vec4 pp = probe_place(t, layer);
    if (pp.w == 0.0) {
        for (int f = 0; f < 6; f++) out_probes.p[base + f] = vec4(0.0);
        return;
    }
    vec3 P = pp.xyz;

    uint frame = uint(C.eye.w);
    uint s1 = pcg(pcg(frame * 7919u + 17u));
    float u0 = rnd_u(s1);
    uint s2 = pcg(s1);
    float a1 = rnd_angle(s2);
    uint s3 = pcg(s2);
    float a2 = rnd_angle(s3);
    vec4 q = vec4(sqrt(1.0 - u0) * sin(a1), sqrt(1.0 - u0) * cos(a1), sqrt(u0) * sin(a2), sqrt(u0) * cos(a2));
    uint st = s3;

    vec3 sum[6] = vec3[6](vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0));
    for (int k = 0; k < PROBE_RAYS; k++) {
        float y = 1.0 - (2.0 * float(k) + 1.0) / float(PROBE_RAYS);
        float r = sqrt(clamp(1.0 - y * y, 0.0, 1.0));
        float ang = 2.399963 * float(k);
        vec3 d = vec3(r * cos(ang), y, r * sin(ang));
        d = d + 2.0 * cross(q.xyz, cross(q.xyz, d) + q.w * d);
        vec3 rad = level_ray(P, d, 0.005, C.rtlim.x, st);
        sum[0] += rad * max(d.x, 0.0);
        sum[1] += rad * max(-d.x, 0.0);
        sum[2] += rad * max(d.y, 0.0);
        sum[3] += rad * max(-d.y, 0.0);
        sum[4] += rad * max(d.z, 0.0);
        sum[5] += rad * max(-d.z, 0.0);
    }
    for (int f = 0; f < 6; f++)
        out_probes.p[base + f] = vec4(mix(sum[f] * 0.125, prev_probes.p[base + f].rgb, C.look.z), 1.0);
}
