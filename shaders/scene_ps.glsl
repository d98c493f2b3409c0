// The scene pixel program's body, shared by SCENE_PS (shadows through the
// tile grid), SCENE_PS_RT (ray-traced shadows, probe bounce, water
// reflection; RT defined) and SCENE_PS_RTH (one bounce ray a pixel and the
// guide targets of ray reconstruction; RTH defined too). Discarded texels are
// demoted so derivatives stay defined on every back-end.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_demote_to_helper_invocation : require

#ifdef RT
#include "rt_common.glsl"
#else
#include "scene_common.glsl"
#endif

layout(location = 0) in vec2 i_uv;
layout(location = 1) flat in vec4 i_rect;
layout(location = 2) in vec3 i_nrm;
layout(location = 3) in vec4 i_clip;
layout(location = 4) in vec4 i_prev_clip;
layout(location = 5) in vec3 i_world;
layout(location = 6) in vec4 i_col;

layout(location = 0) out vec4 o_colour;
layout(location = 1) out vec2 o_motion;
#ifdef RTH
layout(location = 2) out vec4 o_diffuse;
layout(location = 3) out vec4 o_specular;
layout(location = 4) out vec4 o_normal;
#endif

const vec3 LAVA_GLOW = vec3(1.0, 0.42, 0.1);
const vec3 WATER_ABSORB = vec3(1.2, 0.55, 0.38);
const vec3 WATER_SCATTER = vec3(0.34, 0.22, 0.1);

vec3 safe_normalize(vec3 v) {
    float l = length(v);
    return l > 1e-20 ? v / l : vec3(0.0);
}

// Root mean square of four floor lookups around uv.
vec3 water_floor(vec4 rect, vec2 uv, float r) {
    vec3 a = atlas_lookup(rect, uv + vec2(-r, -0.4 * r)).rgb;
    vec3 b = atlas_lookup(rect, uv + vec2(0.4 * r, -r)).rgb;
    vec3 c = atlas_lookup(rect, uv + vec2(r, 0.4 * r)).rgb;
    vec3 d = atlas_lookup(rect, uv + vec2(-0.4 * r, r)).rgb;
    return sqrt((a * a + b * b + c * c + d * d) * 0.25);
}

void main() {
    vec3 P = i_world;
    vec3 V = normalize(C.eye.xyz - P);
    vec3 Nf = normalize(i_nrm);
    float kind = i_col.w;
    bool card = kind_card(kind), door = kind_door(kind), water = kind_water(kind), lava = kind_lava(kind);
    if (door && dot(Nf, V) < 0.0) Nf = -Nf;
    vec3 dPx = dFdx(P), dPy = dFdy(P);
    vec2 duvx = dFdx(i_uv), duvy = dFdy(i_uv);
    vec3 A = cross(dPy, Nf), B = cross(Nf, dPx);
    float det = dot(dPx, A);
    if (abs(det) < 1e-20) det = det < 0.0 ? -1e-20 : 1e-20;
    vec3 T = (A * duvx.x + B * duvy.x) / det;
    vec3 Bt = (A * duvx.y + B * duvy.y) / det;
    vec3 Tn = safe_normalize(T), Bn = safe_normalize(Bt);

    vec4 rect = i_rect;
    vec2 uv = i_uv;
    bool textured = rect.z > 0.0;
    // 1. Albedo; cut-out texels of cards and doors are dropped.
    vec4 albedo = atlas_lookup(rect, uv) * vec4(i_col.rgb, 1.0);
    if ((card || door) && albedo.a < 0.5) {
        demote;
        return;
    }
    bool sprite_like = textured && (card || (door && rect.y >= 896.0));
    bool surface = textured && !card && (!door || rect.y < 896.0) && !water;

    // 2. Emission.
    float tf = C.eye.w;
    vec3 emission = vec3(0.0);
    if (lava)
        emission = pow(albedo.rgb, vec3(2.2)) * 2.0 *
                   (0.8 + 0.2 * sin(0.02833334 * tf + 2.9 * P.x + 2.3 * P.z) + 0.1 * sin(0.05166667 * tf - 5.0 * P.z));
    else if (kind_glow(kind))
        emission = pow(albedo.rgb, vec3(2.2)) * 1.3;

    // 3. Shading normal.
    vec3 Ns = Nf;
    bool relief = false;
    if (surface && C.linfo.y > 0.0) {
        vec4 r = relief_lookup(rect, uv);
        vec3 n = vec3(r.xy * 2.0 - 1.0, 0.0);
        n.z = sqrt(clamp(1.0 - n.x * n.x - n.y * n.y, 0.0, 1.0));
        n.xy *= C.linfo.y;
        Ns = normalize(Tn * n.x - Bn * n.y + Nf * n.z);
        relief = true;
    } else if (sprite_like && C.linfo.y > 0.0) {
        if (C.sprite.y > 0.0) {
            vec3 vt = vec3(dot(V, Tn), dot(V, Bn), dot(V, Nf));
            float h = texelFetch(snatlas, sprite_texel(rect, uv), 0).a;
            uv -= vt.xy / max(abs(vt.z), 0.3) * (1.0 - h) * C.sprite.y;
        }
        vec3 n = texelFetch(snatlas, sprite_texel(rect, uv), 0).rgb * 2.0 - 1.0;
        n.xy *= C.rtlim.z > 0.0 ? C.rtlim.z : C.linfo.y;
        Ns = normalize(Tn * n.x - Bn * n.y + Nf * n.z);
        relief = true;
    }

    // 4. Water: depth from the shore, refraction, ripples, scattering.
    float sheen = C.look.w;
    float shore = 0.0;
    if (water) {
        sheen = 0.0;
        float m = 1.0;
        ivec2 pt = ivec2(floor(P.xz));
        for (int dz = -1; dz <= 1; dz++)
            for (int dx = -1; dx <= 1; dx++) {
                ivec2 t = pt + ivec2(dx, dz);
                if (in_grid(t) && tile_at(t).z == 1u) continue;
                vec2 centre = vec2(t) + 0.5;
                m = min(m, length(max(abs(P.xz - centre) - 0.5, vec2(0.0))));
            }
        float s = smoothstep(0.0, 0.7, m);
        float d = 0.06 + 0.94 * s;
        shore = d;
        vec3 rf = refract(-V, Nf, 0.75);
        float c = dot(rf, Nf);
        float L = 0.5 * d / max(-c, 0.3);
        vec3 move = (rf - Nf * c) * L;
        float t2 = max(dot(T, T), 1e-20), b2 = max(dot(Bt, Bt), 1e-20);
        vec2 moved = uv + vec2(dot(move, T) / t2, dot(move, Bt) / b2);
        float cosv = 1.0 - clamp(dot(Nf, V), 0.0, 1.0);
        float cos5 = cosv * cosv * cosv * cosv * cosv;
        float F = 0.02 + 0.98 * cos5;
        vec3 Tr = exp(-WATER_ABSORB * L) * 0.9 * (0.98 - 0.98 * cos5);
        float scatter = 1.0 - exp(-0.32 * L);
        float r = 0.12 + 0.3 * s;
        vec3 fl = water_floor(rect, moved, r) * i_col.rgb;
        albedo.rgb = fl * Tr;
        if (C.fxw.x > 0.5) {
            float t = C.fxw.z;
            vec2 w = vec2(0.0);
            const vec4 WAVES[4] = vec4[4](vec4(0.8, 0.6, 7.0, 1.1), vec4(-0.5, 0.86, 11.0, 1.7),
                                          vec4(0.2, -0.98, 17.0, 2.3), vec4(-0.95, -0.3, 23.0, 2.9));
            const float AMPS[4] = float[4](0.9, 0.45, 0.3, 0.225);
            for (int k = 0; k < 4; k++)
                w += WAVES[k].xy * cos(dot(WAVES[k].xy, P.xz) * WAVES[k].z + t * WAVES[k].w) * AMPS[k];
            float crest = 0.0;
            int nr = min(int(C.fxw.y), 16);
            for (int k = 0; k < nr; k++) {
                vec4 rp = C.ripple[k];
                vec2 e = P.xz - rp.xy;
                float rr = length(e) + 0.0001;
                float kk = rr - 0.7 * rp.z;
                float amp = exp(-1.4 * rp.z) * exp(-51.02041 * kk * kk) * rp.w;
                w += e / rr * amp * cos(45.0 * kk) * 5.0;
                crest += amp * max(sin(45.0 * kk), 0.0);
            }
            Ns = normalize(Nf + vec3(-w.x, 0.0, -w.y) * 0.2);
            vec3 fl2 = water_floor(rect, moved + Ns.xz * 14.0 * d, r);
            albedo.rgb = fl2 * i_col.rgb * Tr * (1.0 + 0.175 * dot(w, normalize(C.eye.xz - P.xz + 0.0001))) *
                         (1.0 + 1.5 * clamp(crest, 0.0, 1.0));
            sheen = 0.08 + 0.5 * clamp(2.0 * crest + 0.3 * length(w), 0.0, 1.0);
        }
        albedo.rgb = mix(albedo.rgb, WATER_SCATTER * i_col.rgb * (1.0 - F), scatter);
    }

    vec2 motion = (i_prev_clip.xy / i_prev_clip.w - i_clip.xy / i_clip.w) * vec2(0.5, -0.5) * C.size.xy;

    // 5. Debug views.
    int debug = int(C.linfo.w);
    if (debug == 1 || debug == 2) {
        vec3 v = debug == 1 ? pow(Ns * 0.5 + 0.5, vec3(2.2)) * C.size.z
                            : (water ? vec3(1.0) * C.size.z * 4.0 : vec3(0.0));
        o_colour = vec4(v, 1.0);
        o_motion = motion;
#ifdef RTH
        o_diffuse = vec4(pow(max(albedo.rgb, vec3(0.0)), vec3(2.2)), 1.0);
        o_specular = vec4(vec3(0.0), 1.0);
        o_normal = vec4(Nf, 1.0);
#endif
        return;
    }

    // 6. Lights.
    uvec2 px = uvec2(gl_FragCoord.xy);
    uint st = pcg(px.x * 1973u + px.y * 9277u + uint(C.eye.w) * 26699u);
    vec3 O = P + Nf * 0.01;
    vec3 diffuse = vec3(0.0), specular = vec3(0.0);
    light_iter it = light_list(O);
    for (int i = light_next(it); i >= 0; i = light_next(it)) {
        light_out lo = light_term(i, P, Nf, Ns, st);
        if (dot(lo.c, LUMA) < 0.00001) continue;
        vec3 vis = vec3(1.0);
        if (!lo.unshadowed) {
            vec3 tgt = shadow_target(lo.s, lo.fat, st);
#ifdef RT
            vis = rt_visibility(O, tgt);
#else
            vis = vec3(grid_march(O, tgt));
#endif
            if (C.sprite.w > 0.0 && surface) {
                vec3 lt = vec3(dot(lo.dir, Tn), dot(lo.dir, Bn), dot(lo.dir, Nf));
                float kx = C.sprite.w * rect.z / 64.0;
                float lxy = length(lt.xy);
                if (lt.z > 0.0 && lxy >= 0.001 && kx > 0.0) {
                    vec2 g = lt.xy / lxy;
                    float slope = (lt.z / lxy) / kx;
                    if (0.75 * slope < 1.0) {
                        float h0 = relief_lookup(rect, uv).w;
                        float f = 1.0;
                        for (int k = 1; k <= 8; k++) {
                            float hk = relief_lookup(rect, uv + g * 0.75 * float(k)).w;
                            f = min(f, 1.0 - clamp((hk - h0 - 0.75 * float(k) * slope) * 6.0, 0.0, 1.0));
                        }
                        vis *= f;
                    }
                }
            }
        }
        diffuse += lo.c * vis;
        if (sheen > 0.0 && (relief || water))
            specular += lo.c / max(clamp(dot(Ns, lo.dir), 0.0, 1.0), 0.2) *
                        pow(clamp(dot(Ns, normalize(lo.dir + V)), 0.0, 1.0), water ? 28.0 : 24.0) * sheen * vis;
    }

#ifdef RT
    // Bounced light.
#ifdef RTH
    {
        float u0 = draw(st);
        st = pcg(st);
        float a = rnd_angle(st);
        vec3 t0 = normalize(cross(Ns, abs(Ns.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
        vec3 dir = normalize(t0 * sqrt(u0) * cos(a) + cross(Ns, t0) * sqrt(u0) * sin(a) + Ns * sqrt(1.0 - u0));
        if (dot(dir, Nf) < 0.01) dir = normalize(dir - Nf * (2.0 * dot(dir, Nf) - 0.02));
        diffuse += level_ray(P + Nf * 0.02, dir, 0.005, C.rtlim.x, st) * C.look.y * light_reach(O);
    }
#else
    diffuse += probe_irradiance(P + Nf * 0.05, Ns) * C.look.y * light_reach(O);
#endif
#endif

    // 7. Lava glow.
    {
        ivec2 pt = ivec2(floor(P.xz));
        for (int dz = -2; dz <= 2; dz++)
            for (int dx = -2; dx <= 2; dx++) {
                ivec2 t = pt + ivec2(dx, dz);
                if (!in_grid(t)) continue;
                uvec4 g = tile_at(t);
                if (g.z != 2u) continue;
                float hs = float(g.y) + (g.x >= 6u && g.x <= 9u ? 0.5 : 0.0);
                vec3 e = vec3(float(t.x) + 0.5, hs * STEP + 0.05, float(t.y) + 0.5) - P;
                float q = max(dot(e, e), 0.2);
                diffuse += LAVA_GLOW * clamp(dot(Ns, e) / sqrt(q) * 0.7 + 0.3, 0.0, 1.0) / q * 0.24;
            }
        if (lava) emission *= 0.7 + 0.3 * clamp(Ns.y, 0.0, 1.0);
    }

#ifdef RT
    // Water under ray tracing: caustics and a reflection ray.
    if (water) {
        float t = C.fxw.z;
        if (C.fxw.x > 0.5) {
            float h = 0.5 * shore;
            vec2 cc = (P.xz + Ns.xz * h) * 3.1 + vec2(0.35 * t, 0.27 * t);
            float k = 1.0 - abs(sin(cc.x + sin(1.3 * cc.y + 0.8 * t))) * abs(sin(1.1 * cc.y + sin(0.9 * cc.x - 0.6 * t)));
            diffuse *= mix(1.0, 0.8 + 1.1 * pow(k, 6.0), clamp(4.0 * h, 0.0, 1.0));
        }
    }
#endif

    // 8. Occlusion of the diffuse light.
    if (sprite_like && C.sprite.x > 0.0)
        diffuse *= mix(1.0, texelFetch(saoatlas, sprite_texel(rect, uv), 0).r, C.sprite.x);
    else if (surface && C.sprite.z > 0.0)
        diffuse *= mix(1.0, relief_lookup(rect, uv).z, C.sprite.z);

    // 9. Colour and motion.
    vec3 lin = pow(max(albedo.rgb, vec3(0.0)), vec3(2.2));
    vec3 colour = lin * diffuse + specular + emission;
#ifdef RT
    if (water) {
        vec3 o = vec3(draw(st), draw(st), draw(st));
        vec3 r = normalize(reflect(-V, Ns) + (o * 2.0 - 1.0) * 0.07);
        if (r.y < 0.02) r = normalize(r - vec3(0.0, r.y - 0.02, 0.0));
        float cosv = 1.0 - clamp(dot(Ns, V), 0.0, 1.0);
        colour += level_ray(P + Nf * 0.02, r, 0.005, C.rtlim.x, st) * (0.02 + 0.98 * cosv * cosv * cosv * cosv * cosv);
    }
#endif
    o_colour = vec4(min(colour * C.size.z, vec3(SCENE_MAX)), 1.0);
    o_motion = motion;
#ifdef RTH
    o_diffuse = vec4(lin, 1.0);
    o_specular = (lava || kind_glow(kind)) ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(vec3(C.look.w * 0.5), 1.0);
    o_normal = vec4(Ns, 1.0);
#endif
}
