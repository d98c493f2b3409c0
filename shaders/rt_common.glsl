// Routines of the ray-traced programs: the acceleration structure, the
// level and sprite vertices (76-byte records read with scalar layout), the
// probe buffer, probe irradiance, light reach, hit shading and the shadow
// ray that lets sprites block, tint or pass the light.
#ifndef QZ_RT_COMMON_GLSL
#define QZ_RT_COMMON_GLSL

#extension GL_EXT_ray_query : require
#extension GL_EXT_scalar_block_layout : require

#include "scene_common.glsl"

struct Vtx {
    vec3 pos;
    vec3 prev;
    vec2 uv;
    vec4 rect;
    vec3 nrm;
    vec4 col;
};

layout(set = 0, binding = 19) uniform accelerationStructureEXT scene_as;
layout(set = 0, binding = 21, scalar) readonly buffer verts_block { Vtx v[]; } verts;
layout(set = 0, binding = 24, std430) readonly buffer tri_index_block { uint i[]; } tri_index;
layout(set = 0, binding = 26, scalar) readonly buffer sverts_block { Vtx v[]; } sverts;
#ifdef PROBE_PROGRAM
layout(set = 0, binding = 20, std430) readonly buffer prev_probes_block { vec4 p[]; } prev_probes;
#define PROBE_READ prev_probes
#else
layout(set = 0, binding = 20, std430) readonly buffer probes_block { vec4 p[]; } probes;
#define PROBE_READ probes
#endif

const uint LEVEL_MASK = 1u;
const uint ALL_MASK = 0xFFu;
const int PROBE_LAYERS = 6;
const float PROBE_BASE = 0.35;
const float PROBE_STEP = 0.7;
const float PROBE_TOP = 3.95;

// Anything of the level between o and o + d x tmax (opaque, level alone).
bool level_blocked(vec3 o, vec3 d, float tmin, float tmax) {
    if (tmax <= tmin) return false;
    rayQueryEXT q;
    rayQueryInitializeEXT(q, scene_as, gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, LEVEL_MASK, o, tmin,
                          d, tmax);
    while (rayQueryProceedEXT(q)) {
    }
    return rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionNoneEXT;
}

// ---- probes ----------------------------------------------------------------------

// The probe's position, or w = 0 when the probe is not valid.
vec4 probe_place(ivec2 t, int layer) {
    if (!in_grid(t)) return vec4(0.0);
    uvec4 g = tile_at(t);
    if (g.x == 0u) return vec4(0.0);
    vec2 rp = tile_point(g.x);
    float y = floor_height(g, rp) + PROBE_BASE + PROBE_STEP * float(layer);
    if (y >= PROBE_TOP) return vec4(0.0);
    return vec4(float(t.x) + rp.x, y, float(t.y) + rp.y, 1.0);
}

vec3 probe_face_sum(int base, vec3 n) {
    vec3 n2 = n * n;
    return PROBE_READ.p[base + (n.x > 0.0 ? 0 : 1)].rgb * n2.x + PROBE_READ.p[base + (n.y > 0.0 ? 2 : 3)].rgb * n2.y +
           PROBE_READ.p[base + (n.z > 0.0 ? 4 : 5)].rgb * n2.z;
}

vec3 probe_irradiance(vec3 q, vec3 n) {
    vec2 qq = q.xz - 0.5;
    vec2 i0 = floor(qq);
    vec2 f = qq - i0;
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    for (int b = 0; b < 2; b++)
        for (int a = 0; a < 2; a++) {
            ivec2 t = ivec2(i0) + ivec2(a, b);
            if (!in_grid(t)) continue;
            uvec4 g = tile_at(t);
            if (g.x == 0u) continue;
            float wxz = (a == 1 ? f.x : 1.0 - f.x) * (b == 1 ? f.y : 1.0 - f.y);
            float l = (q.y - (floor_height(g, tile_point(g.x)) + PROBE_BASE)) * 1.428571;
            float l0 = clamp(floor(l), 0.0, 5.0);
            float fl = clamp(l - l0, 0.0, 1.0);
            for (int s = 0; s < 2; s++) {
                int layer = s == 0 ? int(l0) : min(int(l0) + 1, 5);
                float lw = s == 0 ? 1.0 - fl : fl;
                vec4 pp = probe_place(t, layer);
                if (pp.w == 0.0) continue;
                float w = max(wxz, 0.001) * lw *
                          clamp(dot(n, normalize(pp.xyz - q + n * 0.001)) * 0.5 + 0.6, 0.0, 1.0);
                if (w > 0.0) {
                    int base = ((t.y * GRID_SIZE + t.x) * PROBE_LAYERS + layer) * 6;
                    sum += w * probe_face_sum(base, n);
                    wsum += w;
                }
            }
        }
    return wsum > 0.00001 ? sum / wsum : vec3(0.0);
}

// ---- light reach -------------------------------------------------------------------

float light_reach(vec3 q) {
    float r = 0.0;
    bool stepped = C.hdrout.w > 0.5;
    light_iter it = light_list(q);
    for (int i = light_next(it); i >= 0; i = light_next(it)) {
        vec4 pr = lights.l[i].pr, col = lights.l[i].col;
        if (i == 0 && col.w > 1.5) {
            if (C.rtlim.w < 0.0) {
                r = 1.0;
                continue;
            }
            float range = SHADES[int(col.w - 2.0) & 7].w;
            float dh = length(q.xz - col.xz);
            if (stepped)
                r = max(r, clamp(band(3.0 * dh / range) * 3.333333, 0.0, 1.0));
            else
                r = max(r, 1.0 - smoothstep(0.9 * range - 0.75, 0.9 * range, dh));
            continue;
        }
        float dist = length(pr.xyz - q);
        float d = dist / max(pr.w, 0.001);
        if ((stepped ? d * 0.9 >= 1.333333 : d >= 1.0) || r >= 1.0) continue;
        float f = stepped ? clamp(band(2.7 * d) * 3.333333, 0.0, 1.0) : 1.0 - smoothstep(0.6, 1.0, d);
        if (f > r && (dist < 0.08 || !level_blocked(q, (pr.xyz - q) / dist, 0.0, dist - 0.06))) r = f;
    }
    return r;
}

// ---- hit shading ---------------------------------------------------------------------

// Radiance leaving level triangle `tri` at h towards -d.
vec3 hit_shading(vec3 h, int tri, vec2 b, vec3 d, inout uint st) {
    uint i0 = tri_index.i[tri * 3], i1 = tri_index.i[tri * 3 + 1], i2 = tri_index.i[tri * 3 + 2];
    vec3 n = normalize(verts.v[i0].nrm);
    if (dot(n, d) >= 0.0) return vec3(0.0);
    vec2 uv = verts.v[i0].uv * (1.0 - b.x - b.y) + verts.v[i1].uv * b.x + verts.v[i2].uv * b.y;
    vec3 colour = atlas_lookup(verts.v[i0].rect, uv).rgb * verts.v[i0].col.rgb;
    vec3 hp = h + n * 0.01;
    vec3 direct = vec3(0.0);
    light_iter it = light_list(hp);
    for (int i = light_next(it); i >= 0; i = light_next(it)) {
        light_out lo = light_term(i, hp, n, n, st);
        if (dot(lo.c, LUMA) <= 0.00001) continue;
        vec3 sd = lo.s - hp;
        float dist = length(sd);
        if (dist < 0.08 || !level_blocked(hp, sd / dist, 0.0, dist - 0.06)) direct += lo.c;
    }
    if (C.rtlim.y > 1.5) direct += probe_irradiance(h + n * 0.05, n) * C.look.y * light_reach(hp);
    return pow(max(colour, vec3(0.0)), vec3(2.2)) * direct;
}

// The level's first hit along a ray (opaque, level alone): radiance or 0.
vec3 level_ray(vec3 o, vec3 d, float tmin, float tmax, inout uint st) {
    rayQueryEXT q;
    rayQueryInitializeEXT(q, scene_as, gl_RayFlagsOpaqueEXT, LEVEL_MASK, o, tmin, d, tmax);
    while (rayQueryProceedEXT(q)) {
    }
    if (rayQueryGetIntersectionTypeEXT(q, true) == gl_RayQueryCommittedIntersectionNoneEXT) return vec3(0.0);
    float t = rayQueryGetIntersectionTEXT(q, true);
    int tri = rayQueryGetIntersectionPrimitiveIndexEXT(q, true);
    vec2 b = rayQueryGetIntersectionBarycentricsEXT(q, true);
    return hit_shading(o + d * t, tri, b, d, st);
}

// ---- shadow ray with sprites ---------------------------------------------------------

// Visibility from o towards t: 0 when blocked, else the tint of the
// translucent cards on the way (white when none).
vec3 rt_visibility(vec3 o, vec3 t) {
    vec3 v = t - o;
    float dist = length(v);
    if (dist < 0.08) return vec3(1.0);
    vec3 d = v / dist;
    vec3 tint = vec3(1.0);
    rayQueryEXT q;
    rayQueryInitializeEXT(q, scene_as, gl_RayFlagsTerminateOnFirstHitEXT, ALL_MASK, o, 0.03, d, dist - 0.06);
    while (rayQueryProceedEXT(q)) {
        if (rayQueryGetIntersectionTypeEXT(q, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
        int prim = rayQueryGetIntersectionPrimitiveIndexEXT(q, false);
        vec2 b = rayQueryGetIntersectionBarycentricsEXT(q, false);
        int v0 = prim * 3;
        float kind = sverts.v[v0].col.w;
        if (kind_glow(kind)) continue;
        vec2 uv = sverts.v[v0].uv * (1.0 - b.x - b.y) + sverts.v[v0 + 1].uv * b.x + sverts.v[v0 + 2].uv * b.y;
        vec4 texel = atlas_lookup(sverts.v[v0].rect, uv);
        if (texel.a < 0.5) continue;
        if (kind_translucent(kind)) {
            vec3 c = pow(max(texel.rgb, vec3(0.0)), vec3(2.2));
            tint *= mix(c / max(max(max(c.r, c.g), c.b), 0.001), vec3(1.0), 0.15) * 0.8;
            if (max(max(tint.r, tint.g), tint.b) < 0.02) rayQueryConfirmIntersectionEXT(q);
            continue;
        }
        rayQueryConfirmIntersectionEXT(q);
    }
    if (rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionNoneEXT) return vec3(0.0);
    return tint;
}

#endif
