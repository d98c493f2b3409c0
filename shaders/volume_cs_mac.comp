#version 460
// VOLUME_CS_MAC: the step's forces on the advected state (UB, DB) into UC
// and DC: the MacCormack correction (clamped to the upstream texels), fog
// and smoke spreading, fog droplets settling, cooling, vorticity
// confinement, the floors (lava heats, water chills and breathes mist), the
// emitters, buoyancy, the draught, drag and decay, then the limits: at most
// 1.8 cells a step, temperatures -30..900, densities 0..6.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

const uint TERRAIN_WATER = 1u;
const uint TERRAIN_LAVA = 2u;

float hash3(vec3 c) {
    vec3 k = fract(c * vec3(0.1031, 0.103, 0.0973));
    k += dot(k, k.yxz + 33.33);
    return fract((k.x + k.y) * k.z);
}

float value_noise(vec3 x) {
    vec3 i = floor(x);
    vec3 f = x - i;
    vec3 w = f * f * (3.0 - 2.0 * f);
    float n000 = hash3(i), n100 = hash3(i + vec3(1, 0, 0)), n010 = hash3(i + vec3(0, 1, 0)),
          n110 = hash3(i + vec3(1, 1, 0)), n001 = hash3(i + vec3(0, 0, 1)), n101 = hash3(i + vec3(1, 0, 1)),
          n011 = hash3(i + vec3(0, 1, 1)), n111 = hash3(i + vec3(1, 1, 1));
    return mix(mix(mix(n000, n100, w.x), mix(n010, n110, w.x), w.y), mix(mix(n001, n101, w.x), mix(n011, n111, w.x), w.y),
               w.z);
}

// The eight texels of `img` from cell `base` (storage-wrapped): per-channel
// minimum and maximum.
void bounds(bool dens, ivec3 base, out vec4 lo, out vec4 hi) {
    lo = vec4(1e30);
    hi = vec4(-1e30);
    for (int k = 0; k < 8; k++) {
        ivec3 c = stor(base + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1));
        vec4 v = dens ? imageLoad(DA, c) : imageLoad(UA, c);
        lo = min(lo, v);
        hi = max(hi, v);
    }
}

bool within(vec3 r, float m) {
    vec3 d = VC.vdims.xyz;
    return r.x >= m && r.x <= d.x - m && r.z >= m && r.z <= d.z - m && r.y >= 0.0 && r.y <= d.y;
}

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    // 1. Solid cells hold nothing.
    if (solid_cell(g)) {
        imageStore(UC, s, vec4(0.0));
        imageStore(DC, s, vec4(0.0));
        return;
    }
    // 2. The advected state, and the state before advection when carried.
    vec3 p = centre(g);
    float h = cell_h(), n = cells_n(), dt = VC.vtm.x;
    bool car = carried(g);
    vec4 ub = imageLoad(UB, s), db = imageLoad(DB, s);
    vec4 ua = car ? imageLoad(UA, s) : vec4(0.0);
    vec4 da = car ? imageLoad(DA, s) : vec4(0.0);

    // 3. MacCormack correction, clamped to the upstream texels.
    vec4 u = ub, d = db;
    if (VC.vextra.x > 0.5 && car) {
        vec3 pb = p - ua.xyz * dt, pf = p + ua.xyz * dt;
        if (within(pb * n - VC.vprev.xyz, 2.49) && within(pf * n - VC.vorg.xyz, 2.49)) {
            ivec3 base = ivec3(floor(pb * n - 0.5));
            vec4 lo, hi, lo2, hi2;
            bounds(false, base, lo, hi);
            bounds(true, base, lo2, hi2);
            u = clamp(ub + 0.5 * (ua - sample_at(UBs, pf)), lo, hi);
            d = clamp(db + 0.5 * (da - sample_at(DBs, pf)), lo2, hi2);
        }
    }
    d = max(d, vec4(0.0));

    // 4. Spreading into clear air, and fog droplets settling.
    int solid_nb = 0;
    if (car) {
        vec4 c = max(da, vec4(0.0));
        vec4 nsum = vec4(0.0);
        for (int k = 0; k < 6; k++) {
            ivec3 q = g + NB[k];
            bool sq = solid_cell(q);
            solid_nb += sq ? 1 : 0;
            nsum += (sq || !carried(q)) ? c : max(imageLoad(DA, stor(q)), vec4(0.0));
        }
        vec2 rate = min(vec2(VC.fogA.z, VC.smkA.z) * dt / (h * h), vec2(0.15));
        d.xy += rate * (nsum.xy - 6.0 * c.xy);
        ivec3 above = g + ivec3(0, 1, 0);
        float up = (solid_cell(above) || !carried(above)) ? 0.0 : max(imageLoad(DA, stor(above)).x, 0.0);
        d.x += min(VC.fogC.x * dt / h, 0.5) * (up - c.x);
    }

    // 5. Warm air cools toward the room, faster beside rock.
    float T = u.w * exp(-VC.smkB.x * (1.0 + 0.6 * float(solid_nb)) * dt);

    // 6. Vorticity confinement.
    if (VC.air.y > 0.0 && car) {
        vec3 w = imageLoad(WV, s).xyz;
        float m[6];
        for (int k = 0; k < 6; k++) {
            ivec3 q = g + NB[k];
            m[k] = in_window(q) ? imageLoad(WV, stor(q)).w : 0.0;
        }
        vec3 eta = vec3(m[0] - m[1], m[2] - m[3], m[4] - m[5]);
        float le = length(eta);
        if (le > 0.00001) u.xyz += cross(eta / le, w) * VC.air.y * h * dt;
    }

    // 7. Floors: lava heats, water chills, both breathe mist.
    vec2 fl = floor(p.xz);
    if (in_grid(ivec2(fl))) {
        uvec4 tile = tile_at(ivec2(fl));
        bool lava = tile.z == TERRAIN_LAVA, water = tile.z == TERRAIN_WATER;
        if (lava || water) {
            float a = p.y - floor_height(tile, p.xz - fl);
            float H = VC.fogB.x * (lava ? 0.6 : 1.0);
            if (a >= 0.0 && a < H) {
                float f = 1.0 - a / H;
                if (lava)
                    T = car ? mix(T, max(T, VC.fogC.y * f), clamp(2.0 * dt, 0.0, 1.0)) : VC.fogC.y * f;
                else
                    T = car ? mix(T, min(T, -VC.fogA.x * f), clamp(0.8 * dt, 0.0, 1.0)) : -VC.fogA.x * f;
                float flag = lava ? VC.fogB.w : VC.fogB.z;
                if (VC.fogB.y > 0.0 && flag > 0.5) {
                    float nz = value_noise(vec3(0.9 * p.x, 0.9 * p.z, 0.05 * VC.vtm.y));
                    float target = VC.fogB.y * f * (0.35 + 0.9 * nz) * (lava ? 0.7 : 1.0);
                    if (!car)
                        d.x = target;
                    else if (d.x < target)
                        d.x += (target - d.x) * clamp(dt * (lava ? 1.5 : 0.6), 0.0, 1.0);
                }
            }
        }
    }

    // 8. Emitters: a push outward, the wake, smoke, fog and heat.
    int ne = int(VC.vmisc.x);
    for (int e = 0; e < ne; e++) {
        Emit em = emits.e[e];
        vec3 v = p - vec3(em.pr.x, clamp(p.y, em.pr.y, em.pr.y + em.vh.w), em.pr.z);
        float dist = length(v);
        float r = max(em.pr.w, 1.2 * h);
        if (dist >= 2.0 * r) continue;
        float w1 = clamp(1.0 - dist / r, 0.0, 1.0), w2 = clamp(1.0 - dist / (2.0 * r), 0.0, 1.0);
        u.xyz += v / max(dist, 0.001) * em.q.w * w2 * clamp(8.0 * dt, 0.0, 1.0);
        if (em.k.x > 0.0) u.xyz = mix(u.xyz, em.vh.xyz, clamp(12.0 * em.k.x * w2 * dt, 0.0, 1.0));
        d.x += em.q.x * w1 * dt;
        d.y += em.q.y * w1 * dt;
        T = mix(T, max(T, em.q.z), clamp(10.0 * w1 * dt, 0.0, 1.0));
    }

    // 9. Buoyancy: warm air rises, and smoke by its own weight.
    u.y += (4.0875 * T / max(VC.vextra.z, 200.0) * VC.smkA.y + VC.smkA.x * d.y) * dt;
    // 10. The draught.
    if (dot(VC.air.zw, VC.air.zw) > 0.000001) u.xz += (VC.air.zw - u.xz) * clamp(0.4 * dt, 0.0, 1.0);
    // 11. Drag and decay (fog dries off in warm air).
    u.xyz *= exp(-VC.air.x * dt);
    d.x *= exp(-(VC.fogA.w + VC.fogA.y * max(T, 0.0)) * dt);
    d.y *= exp(-VC.smkA.w * dt);
    // 12. At most 1.8 cells a step.
    float lim = 1.8 * h / max(dt, 0.0001);
    float sp = length(u.xyz);
    if (sp > lim) u.xyz *= lim / sp;
    // 13. The limits (a value that is not finite, which nothing above should
    // make, is dropped rather than spread through the grid).
    if (any(isnan(u)) || any(isinf(u))) u = vec4(0.0);
    if (any(isnan(d.xy)) || any(isinf(d.xy))) d = vec4(0.0);
    T = isnan(T) ? 0.0 : T;
    imageStore(UC, s, vec4(u.xyz, clamp(T, -30.0, 900.0)));
    imageStore(DC, s, vec4(clamp(d.x, 0.0, 6.0), clamp(d.y, 0.0, 6.0), 0.0, 0.0));
}
