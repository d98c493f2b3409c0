// Shared routines of the scene, probe and volume-light programs: resources
// of the scene set, random numbers, atlas and relief lookups, the tile grid
// (solid test, floor height, representative point), the light list, the
// light term, the shadow target and the grid shadow march. Every texture
// read is one integer texel.
#ifndef QZ_SCENE_COMMON_GLSL
#define QZ_SCENE_COMMON_GLSL

#include "common.glsl"

layout(set = 0, binding = 16) uniform texture2D atlas;
layout(set = 0, binding = 17) uniform texture2D natlas;
layout(set = 0, binding = 18) uniform utexture2D grid;
layout(set = 0, binding = 25) uniform texture2D snatlas;
layout(set = 0, binding = 27) uniform texture2D saoatlas;
layout(set = 0, binding = 28) uniform texture2D hatlas;

struct GLight {
    vec4 pr;       // position, radius
    vec4 col;      // colour x intensity, strength
    vec4 info;     // puffs, puff weight sum, flood light, (slot 0: number of level lights)
    vec4 puff[4];  // position, weight
    vec4 pcol[4];  // colour, temperature
};
layout(set = 0, binding = 22, std430) readonly buffer lights_block { GLight l[]; } lights;
layout(set = 0, binding = 23, std430) readonly buffer tile_lights_block { int e[]; } tile_lights;

const int GRID_SIZE = 64;
const int TILE_SLOTS = 8;
const float CEILING = 4.0;
const float STEP = 0.25;

// Vertex kinds (col w); every bound is exclusive.
bool kind_water(float k) { return k > 1.15 && k < 1.25; }
bool kind_lava(float k) { return k > 1.25 && k < 1.35; }
bool kind_card(float k) { return k > 2.5 && k < 4.5; }
bool kind_translucent(float k) { return k > 3.25 && k < 3.35; }
bool kind_glow(float k) { return k > 3.5 && k < 4.5; }
bool kind_door(float k) { return k > 4.5 && k < 5.5; }

const vec4 SHADES[8] = vec4[8](vec4(56, 5, -3, 3), vec4(46, 4, -3, 3), vec4(39, 2, -2, 4), vec4(30, 1, 0, 4),
                               vec4(28, 0, 0, 5), vec4(21, 0, 0, 6), vec4(18, 0, 0, 7), vec4(18, 0, 0, 7));
const float LIGHTDAT[16] = float[16](1.0, 0.934, 0.885, 0.826, 0.764, 0.71, 0.65, 0.591, 0.535, 0.478, 0.422,
                                     0.365, 0.315, 0.261, 0.206, 0.14);

// ---- random numbers ----------------------------------------------------------

uint pcg(uint v) {
    uint s = v * 747796405u + 2891336453u;
    uint w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (w >> 22u) ^ w;
}
float rnd_u(uint v) { return float(v & 0xFFFFFFu) * 5.960464e-08; }
float rnd_angle(uint v) { return float(v & 0xFFFFFFu) * 3.74507e-07; }
float draw(inout uint st) {
    st = pcg(st);
    return rnd_u(st);
}

// ---- atlases -------------------------------------------------------------------

vec2 cell_wrap(vec4 rect, vec2 uv) { return uv - rect.zw * floor(uv / rect.zw); }

vec4 atlas_lookup(vec4 rect, vec2 uv) {
    if (rect.z <= 0.0) return vec4(1.0);
    vec2 w = cell_wrap(rect, uv);
    if (C.texres.z > 0.0 && rect.y < 960.0) {
        float s = C.texres.x;
        vec4 h = texelFetch(hatlas, ivec2(rect.xy * s + min(w * s, rect.zw * s - 0.001)), 0);
        if (h.a < 0.5) return vec4(texelFetch(atlas, ivec2(int(h.a * 255.0 + 0.5), 1023), 0).rgb, 1.0);
        return h;
    }
    return texelFetch(atlas, ivec2(rect.xy + min(w, rect.zw - 0.001)), 0);
}

vec4 relief_lookup(vec4 rect, vec2 uv) {
    vec2 w = cell_wrap(rect, uv);
    if (C.texres.y > 0.0 && rect.y < 960.0) {
        float s = C.texres.x;
        ivec2 p = ivec2(rect.xy * s + min(w * s, rect.zw * s - 0.001));
        p.x += int(1024.0 * s);
        return texelFetch(hatlas, p, 0);
    }
    return texelFetch(natlas, ivec2(rect.xy * 4.0 + min(w * 4.0, rect.zw * 4.0 - 0.001)), 0);
}

ivec2 sprite_texel(vec4 rect, vec2 uv) { return ivec2(rect.xy + min(cell_wrap(rect, uv), rect.zw - 0.001)); }

// ---- tile grid -------------------------------------------------------------------

bool in_grid(ivec2 t) { return t.x >= 0 && t.y >= 0 && t.x < GRID_SIZE && t.y < GRID_SIZE; }
uvec4 tile_at(ivec2 t) { return texelFetch(grid, t, 0); }

float slope_of(uint type, vec2 f) {
    return type == 6u ? f.y : type == 7u ? 1.0 - f.y : type == 8u ? f.x : type == 9u ? 1.0 - f.x : 0.0;
}
float floor_height(uvec4 g, vec2 f) { return (float(g.y) + slope_of(g.x, f)) * STEP; }

bool open_half(uint type, vec2 f) {
    if (type == 2u) return f.y <= f.x;
    if (type == 3u) return f.x + f.y <= 1.0;
    if (type == 4u) return f.x + f.y >= 1.0;
    if (type == 5u) return f.y >= f.x;
    return true;
}

vec2 tile_point(uint type) {
    if (type == 2u) return vec2(0.67, 0.33);
    if (type == 3u) return vec2(0.33, 0.33);
    if (type == 4u) return vec2(0.67, 0.67);
    if (type == 5u) return vec2(0.33, 0.67);
    return vec2(0.5);
}

bool solid_at(vec3 p) {
    vec2 fl = floor(p.xz);
    if (fl.x < 0.0 || fl.y < 0.0 || fl.x > 63.0 || fl.y > 63.0) return true;
    uvec4 g = tile_at(ivec2(fl));
    if (g.x == 0u) return true;
    vec2 f = p.xz - fl;
    if (!open_half(g.x, f)) return true;
    return p.y < floor_height(g, f) - 0.002 || p.y > CEILING;
}

// ---- light list ------------------------------------------------------------------
// Slot 0 (the carried torch, when its strength is above 0), then up to eight
// entries of the point's tile. An entry is a light slot (light i + 1); one
// outside 1..the level's light count (kept in slot 0's info.w) ends the list.

struct light_iter {
    int tile;  // first entry of the tile, -1 outside the grid
    int k;     // -1: the torch is next; 0..7 the tile's entries
    int count;
};

light_iter light_list(vec3 q) {
    light_iter it;
    ivec2 t = ivec2(floor(q.xz));
    it.tile = in_grid(t) ? (t.y * GRID_SIZE + t.x) * TILE_SLOTS : -1;
    it.k = -1;
    it.count = int(lights.l[0].info.w);
    return it;
}

// The next light slot, or -1 at the end of the list.
int light_next(inout light_iter it) {
    if (it.k < 0) {
        it.k = 0;
        if (lights.l[0].col.w > 0.0) return 0;
    }
    if (it.tile < 0 || it.k >= TILE_SLOTS) return -1;
    int e = tile_lights.e[it.tile + it.k];
    if (e < 1 || e > it.count) {
        it.k = TILE_SLOTS;
        return -1;
    }
    it.k++;
    return e;
}

// ---- light term ------------------------------------------------------------------

struct light_out {
    vec3 c;            // contribution
    vec3 dir;          // light direction
    vec3 s;            // sample point
    bool unshadowed;   // flood light or full-bright torch
    bool fat;          // the sample is a flame puff (smaller shadow target)
};

float band(float x) {
    if (x < 2.0) return 1.0 - 0.25 * x;
    if (x < 3.0) return 0.5 - 0.2 * (x - 2.0);
    return clamp(0.3 * (4.0 - x), 0.0, 1.0);
}

float bump_of(vec3 nf, vec3 ns, vec3 x) {
    float d = dot(nf, x);
    return d > 0.15 ? clamp(clamp(dot(ns, x), 0.0, 1.0) / d, 0.0, 1.6) : 1.0;
}

light_out light_term_unbounded(int i, vec3 p, vec3 nf, vec3 ns, inout uint st) {
    light_out o;
    o.c = vec3(0.0);
    o.unshadowed = false;
    o.fat = false;
    vec4 pr = lights.l[i].pr, col = lights.l[i].col, info = lights.l[i].info;
    vec3 d = pr.xyz - p;
    float dist = length(d);
    vec3 l = d / max(dist, 0.0001);
    bool puff = false;
    int k = 3;
    float wsum = 1.0;
    if (info.x >= 0.5 && info.y > 0.000001) {
        float pick = draw(st) * info.y;
        float run = 0.0;
        for (int j = 0; j < 3; j++) {
            run += lights.l[i].puff[j].w;
            if (run > pick) {
                k = j;
                break;
            }
        }
        puff = true;
        wsum = info.y;
    }
    o.fat = info.x > 0.5;
    o.s = puff ? lights.l[i].puff[k].xyz : pr.xyz;
    vec3 sd = o.s - p;
    float sl = max(length(sd), 0.0001);
    vec3 lp = sd / sl;
    o.dir = l;
    bool stepped = C.hdrout.w > 0.5;

    if (i == 0 && col.w > 1.5) {  // the carried torch
        int level = int(col.w - 2.0) & 7;
        float e = fract(col.w - 2.0) * 10.0;
        vec4 sh = SHADES[level];
        if (C.rtlim.w < 0.0) {
            o.unshadowed = true;
            o.c = vec3(bump_of(nf, ns, l));
            return o;
        }
        float dh = length(p.xz - col.xz);
        float w = (vec4(p, 1.0) * C.vp_nojit).w;
        float kk = C.rtlim.w > 0.0 ? C.rtlim.w : 1.0;
        vec3 dc = p - col.xyz;
        float dd = sqrt(max(dot(dc, dc) - w * w, 0.0) + w * w * kk * kk);
        if (level == 0) {
            dh *= 1.25;
            dd *= 1.25;
        }
        float range = sh.w;
        float v;
        if (stepped) {
            v = band(3.0 * dh / range);
        } else if (dh >= 0.9 * range) {
            v = 0.0;
        } else {
            float x = min(max(0.0, 8.0 * dd * sh.x / 64.0 + sh.z) + sh.y, 15.0);
            int j = min(int(x), 14);
            v = mix(LIGHTDAT[j], LIGHTDAT[j + 1], clamp(x - float(j), 0.0, 1.0)) *
                (1.0 - smoothstep(0.9 * range - 0.75, 0.9 * range, dh));
        }
        v = v > 0.0 ? pow(v, e) : 0.0;
        if (puff) {
            o.dir = lp;
            o.c = lights.l[i].pcol[k].rgb * v * bump_of(nf, ns, lp) *
                  clamp((dist * dist + 0.6) / (sl * sl + 0.6), 0.75, 1.3) * wsum;
        } else {
            o.c = C.torchc.rgb * v * bump_of(nf, ns, l) * pr.w;
        }
        return o;
    }

    float r = max(pr.w * 1.111111, 0.001);
    if (info.z > 0.5 && i != 0) {  // flood light
        o.unshadowed = true;
        o.dir = ns;
        o.s = p + ns * 0.02;
        o.c = col.rgb * (1.0 - smoothstep(0.5 * r, 1.333333 * r, dist));
        return o;
    }
    if (stepped ? dist >= 1.333333 * r : dist > pr.w) return o;
    float q = dist / pr.w;
    float fall = clamp(1.0 - q * q * q * q, 0.0, 1.0);
    float bias = i == 0 ? 0.6 : 0.15;
    float scale = i == 0 ? 1.391304 : 1.0;
    vec3 c = col.rgb;
    vec3 dir = l;
    float dl = dist;
    if (puff) {
        if (dot(nf, lp) <= 0.0) return o;
        c = lights.l[i].pcol[k].rgb;
        dir = lp;
        dl = sl;
    }
    o.dir = dir;
    if (stepped)
        o.c = c * wsum * clamp(dot(ns, dir), 0.0, 1.0) * band(3.0 * dl / r) * 1.16;
    else
        o.c = c * wsum * clamp(dot(ns, dir), 0.0, 1.0) * fall * fall * scale / (dl * dl + bias);
    return o;
}

// Light i's share at p, kept finite whatever values the light was given,
// so that no sum of shares (the pixel's lights, a probe's rays) overflows.
light_out light_term(int i, vec3 p, vec3 nf, vec3 ns, inout uint st) {
    light_out o = light_term_unbounded(i, p, nf, ns, st);
    o.c = clamp(o.c, vec3(0.0), vec3(LIGHT_TERM_MAX));
    return o;
}

// ---- shadows -------------------------------------------------------------------------

vec3 shadow_target(vec3 s, bool fat, inout uint st) {
    float r1 = draw(st), r2 = draw(st), r3 = draw(st), r4 = draw(st);
    return s + normalize(vec3(r1, r2, r3) * 2.0 - 0.9999) * C.look.x * (fat ? 0.3 : 1.0) * r4;
}

float grid_march(vec3 o, vec3 t) {
    vec3 v = t - o;
    float len = length(v);
    int n = min(160, int(len * 16.66667) + 1);
    for (int s = 1; s < n; s++) {
        float f = float(s) / float(n);
        if (f * len > len - 0.06) break;
        if (solid_at(o + v * f)) return 0.0;
    }
    return 1.0;
}

#endif
