#version 460
// PARTICLES_CS_SPAWN: thread i below the spawn count copies spawn record i
// into the pool slot ring base + i (wrapping at the pool's end).
#extension GL_GOOGLE_include_directive : require
#include "particles_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 16, std430) readonly buffer spawns_block { P p[]; } spawns;
layout(set = 0, binding = 48, std430) buffer parts_block { P p[]; } parts;

void main() {
    uint i = gl_GlobalInvocationID.x;
    uint n = min(uint(max(PC.sim.y, 0.0)), SPAWN_CAP);
    if (i >= n) return;
    uint base = uint(max(PC.sim.z, 0.0));
    parts.p[(base + i) % pool_size()] = spawns.p[i];
}
