// Shared declarations and routines of the fog-and-smoke programs: the
// volume set (set 1: the constants VC, the emitters, the sampler, the
// sampled and storage views of the twelve volume images, the depth image),
// cell addressing in the grid that scrolls with the eye, and the solid test
// of a cell. The scene set (set 0) comes from scene_common.glsl.
//
// A cell has a global index g (cells from the world's origin); its storage
// texel is g modulo the grid in x and z (non-negative), so the images never
// move when the eye does. Carried: the cell lay inside the previous step's
// window of a valid simulation.
#ifndef QZ_VOLUME_COMMON_GLSL
#define QZ_VOLUME_COMMON_GLSL

#include "scene_common.glsl"

layout(set = 1, binding = 0, std140) uniform VC_block {
    vec4 vorg;    // grid origin x (cells), 0, origin z, cells per tile
    vec4 vdims;   // gx, gy, gz, 1 / cells per tile
    vec4 vprev;   // origin of the previous step, w 1 when the state is valid
    vec4 vtm;     // time step (0: not stepping), effect time, frame, light refresh
    vec4 vcam;    // eye, 1 / projection x scale
    vec4 vcamr;   // view right, 1 / projection y scale
    vec4 vcamu;   // view up, exposure
    vec4 vcamf;   // view forward, view steps
    vec4 vmisc;   // emitters, projection x and y offsets with jitter, 0
    vec4 air;     // drag, curl kept, draught x, draught z
    vec4 fogA;    // chill, dry, spread, decay
    vec4 fogB;    // layer height, given off, over water, over lava
    vec4 smkA;    // own weight, heat lift, spread, decay
    vec4 smkB;    // air cooling
    vec4 fogL;    // fog colour, brightness
    vec4 fogM;    // fog blocking, -, edge softness, -
    vec4 smkL;    // smoke colour, brightness
    vec4 smkM;    // smoke blocking, glow toward lights, edge softness, -
    vec4 lightp;  // shadows, rays a cell, placed lights, self-shadowing
    vec4 lightq;  // carried light, -, light smoothing, multiple scattering
    vec4 fogC;    // droplet settling, lava heat
    vec4 fogP;    // HG g, Draine g, Draine alpha, Draine weight
    vec4 vextra;  // sharp wisps, room light, room temperature (K)
} VC;

struct Emit {
    vec4 pr;  // x, base y, z, radius
    vec4 vh;  // velocity, height
    vec4 q;   // fog rate, smoke rate, temperature, outward push
    vec4 k;   // wake
};
layout(set = 1, binding = 1, std430) readonly buffer emits_block { Emit e[]; } emits;
layout(set = 1, binding = 2) uniform sampler vsamp;
layout(set = 1, binding = 3) uniform texture3D UAs;
layout(set = 1, binding = 4) uniform texture3D DAs;
layout(set = 1, binding = 5) uniform texture3D UBs;
layout(set = 1, binding = 6) uniform texture3D DBs;
layout(set = 1, binding = 7) uniform texture3D Rs;
layout(set = 1, binding = 8) uniform texture3D Gs;
layout(set = 1, binding = 9) uniform texture2D zbuf;
layout(set = 1, binding = 10, rgba16f) uniform image3D UA;
layout(set = 1, binding = 11, rgba16f) uniform image3D DA;
layout(set = 1, binding = 12, rgba16f) uniform image3D UB;
layout(set = 1, binding = 13, rgba16f) uniform image3D DB;
layout(set = 1, binding = 14, rgba16f) uniform image3D UC;
layout(set = 1, binding = 15, rgba16f) uniform image3D DC;
layout(set = 1, binding = 16, rgba32f) uniform image3D PA;
layout(set = 1, binding = 17, rgba32f) uniform image3D PB;
layout(set = 1, binding = 18, rgba16f) uniform image3D LA;
layout(set = 1, binding = 19, rgba16f) uniform image3D RW;
layout(set = 1, binding = 20, rgba16f) uniform image3D GW;
layout(set = 1, binding = 21, rgba16f) uniform image3D WV;

ivec3 vdims_i() { return ivec3(VC.vdims.xyz); }
float cell_h() { return VC.vdims.w; }
float cells_n() { return VC.vorg.w; }
bool state_valid() { return VC.vprev.w > 0.5; }

// Thread i's global cell, or false past the grid's end.
bool cell_of(uint i, out ivec3 g) {
    ivec3 d = vdims_i();
    if (i >= uint(d.x * d.y * d.z)) return false;
    int n = int(i);
    ivec3 local = ivec3(n % d.x, (n / d.x) % d.y, n / (d.x * d.y));
    g = ivec3(VC.vorg.xyz) + local;
    return true;
}

// The storage texel of a global cell.
ivec3 stor(ivec3 g) {
    ivec3 d = vdims_i();
    return ivec3(((g.x % d.x) + d.x) % d.x, clamp(g.y, 0, d.y - 1), ((g.z % d.z) + d.z) % d.z);
}

vec3 centre(ivec3 g) { return (vec3(g) + 0.5) * cell_h(); }

bool inside(ivec3 r, ivec3 d) { return all(greaterThanEqual(r, ivec3(0))) && all(lessThan(r, d)); }
bool carried(ivec3 g) { return state_valid() && inside(g - ivec3(VC.vprev.xyz), vdims_i()); }
bool in_window(ivec3 g) { return inside(g - ivec3(VC.vorg.xyz), vdims_i()); }
bool solid_cell(ivec3 g) { return solid_at(centre(g)); }

// A sampled view at a position in tiles (repeat in x and z, clamp in y).
vec3 tex_coord(vec3 q) { return q * cells_n() / VC.vdims.xyz; }
vec4 sample_at(texture3D t, vec3 q) { return textureLod(sampler3D(t, vsamp), tex_coord(q), 0.0); }

const ivec3 NB[6] = ivec3[6](ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0), ivec3(0, -1, 0), ivec3(0, 0, 1),
                             ivec3(0, 0, -1));

// Extinction of fog and smoke densities: (fog's, smoke's).
vec2 extinction(vec2 dens) {
    float f = max(dens.x, 0.0), s = max(dens.y, 0.0);
    float sf = f * smoothstep(0.0, max(0.5 * VC.fogM.z, 0.0001), f) * VC.fogM.x;
    float ss = s * smoothstep(0.0, max(0.5 * VC.smkM.z, 0.0001), s) * VC.smkM.x;
    return vec2(sf, ss);
}

#endif
