// The light of the fog-and-smoke cells (VOLUME_CS_LIGHT_GRID, and with RT
// defined VOLUME_CS_LIGHT_RT): every frame, each cell with fog or smoke in
// it relights when it never was lit or when its turn comes (one cell in
// `vtm`.w a frame, spread by a hash of the cell), from the lights of its
// tile's list with shadows (grid march, or ray queries that let glowing and
// translucent cards through) and the fog's own shade; the result is blended
// with the cell's earlier light. Then what the cell scatters toward the eye
// (RW) and the light's mean direction with the fog's share (GW).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#ifdef RT
// Visibility from o to t: level triangles block, cards of the glowing and
// translucent kinds let the light through, other cards block where their
// texel is opaque.
float light_visible(vec3 o, vec3 t) {
    vec3 v = t - o;
    float dist = length(v);
    vec3 d = v / max(dist, 0.0001);
    rayQueryEXT q;
    rayQueryInitializeEXT(q, scene_as, gl_RayFlagsTerminateOnFirstHitEXT, ALL_MASK, o, 0.0, d, max(dist - 0.06, 0.0));
    while (rayQueryProceedEXT(q)) {
        if (rayQueryGetIntersectionTypeEXT(q, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
        int prim = rayQueryGetIntersectionPrimitiveIndexEXT(q, false);
        vec2 b = rayQueryGetIntersectionBarycentricsEXT(q, false);
        int v0 = prim * 3;
        float kind = sverts.v[v0].col.w;
        if (kind > 3.25 && kind < 4.5) continue;
        vec2 uv = sverts.v[v0].uv * (1.0 - b.x - b.y) + sverts.v[v0 + 1].uv * b.x + sverts.v[v0 + 2].uv * b.y;
        if (atlas_lookup(sverts.v[v0].rect, uv).a >= 0.5) rayQueryConfirmIntersectionEXT(q);
    }
    return rayQueryGetIntersectionTypeEXT(q, true) != gl_RayQueryCommittedIntersectionNoneEXT ? 0.0 : 1.0;
}
#else
float light_visible(vec3 o, vec3 t) { return grid_march(o, t); }
#endif

// How much the fog and smoke between p and the light's sample point s keep
// its light from p.
float self_shadow(vec3 p, vec3 s) {
    vec3 dv = s - p;
    float len = min(length(dv), 3.0);
    vec3 dir = dv / max(length(dv), 0.0001);
    float tau = 0.0;
    vec3 d = VC.vdims.xyz;
    for (int j = 1; j <= 6; j++) {
        vec3 x = p + dir * (len / 6.0 * (float(j) - 0.5));
        vec3 c = x * cells_n() - VC.vorg.xyz;
        if (c.x < 0.5 || c.x > d.x - 0.5 || c.z < 0.5 || c.z > d.z - 0.5 || c.y < 0.0 || c.y > d.y) break;
        vec2 e = extinction(sample_at(DAs, x).xy);
        tau += e.x + e.y;
    }
    tau *= len / 6.0 * VC.lightp.w;
    float t = exp(-tau);
    return mix(t, (t + 0.5 * exp(-0.5 * tau) + 0.25 * exp(-0.25 * tau)) * 0.5714286, clamp(VC.lightq.w, 0.0, 1.0));
}

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    vec3 p = centre(g);
    // 1. Extinction of the cell's fog and smoke.
    vec2 e = extinction(imageLoad(DA, s).xy);
    float sigma = e.x + e.y;
    // 2. Clear air and rock scatter nothing.
    bool fresh = !carried(g);
    if (sigma < 0.0001 || solid_cell(g)) {
        imageStore(RW, s, vec4(0.0));
        imageStore(GW, s, vec4(0.0));
        if (fresh) imageStore(LA, s, vec4(0.0));
        return;
    }
    // 3. The cell's earlier light.
    vec4 L = fresh ? vec4(0.0) : imageLoad(LA, s);
    vec4 G = imageLoad(GW, s);
    // 4. Its turn to relight.
    uint hc = pcg((uint(g.x) * 73856093u) ^ (uint(g.y) * 19349663u) ^ (uint(g.z) * 83492791u));
    uint frame = uint(VC.vtm.z);
    uint every = uint(max(int(VC.vtm.w), 1));
    vec3 light = L.rgb;
    vec3 gdir = G.xyz;
    if (L.w < 0.5 || (hc + frame) % every == 0u) {
        // 5. The lights of the cell's tile.
        uint st = pcg(hc + frame * 26699u);
        int S = clamp(int(VC.lightp.y), 1, 4);
        vec3 total = vec3(0.0), dsum = vec3(0.0);
        float lsum = 0.0;
        light_iter it = light_list(p);
        for (int i = light_next(it); i >= 0; i = light_next(it)) {
            float m = i == 0 ? VC.lightq.x : VC.lightp.z;
            if (m <= 0.0) continue;
            vec3 n = normalize(lights.l[i].pr.xyz - p + 0.0001);
            bool flood = lights.l[i].info.z > 0.5 && i != 0;
            vec3 sum = vec3(0.0), last_dir = vec3(0.0);
            for (int k = 0; k < S; k++) {
                light_out lo = light_term(i, p, n, n, st);
                if (dot(lo.c, LUMA) < 0.00001) continue;
                float vis = 1.0;
                if (!lo.unshadowed && VC.lightp.x > 0.5) {
                    vec3 t = shadow_target(lo.s, lo.fat, st);
                    vis = length(t - p) < 0.1 ? 1.0 : light_visible(p, t);
                }
                if (vis > 0.0 && VC.lightp.w > 0.0 && !flood) vis *= self_shadow(p, lo.s);
                sum += lo.c * vis;
                last_dir = lo.dir;
            }
            vec3 a = sum * m / float(S);
            total += a;
            float la = dot(a, LUMA);
            dsum += la * last_dir;
            lsum += la;
        }
#ifdef RT
        // 6. The room's bounced light from the probes.
        if (VC.vextra.y > 0.0) {
            const vec3 DIAG = vec3(0.57735);
            total += (probe_irradiance(p, DIAG) + probe_irradiance(p, -DIAG)) * 0.5 * C.look.y * VC.vextra.y;
        }
#endif
        // 7. Blended with the earlier light.
        float b = L.w > 0.5 ? clamp(VC.lightq.z, 0.0, 1.0) : 0.0;
        light = mix(total, L.rgb, b);
        vec3 dir = lsum > 0.000001 ? dsum / lsum : vec3(0.0);
        gdir = L.w > 0.5 ? mix(dir, G.xyz, b) : dir;
        imageStore(LA, s, vec4(light, 1.0));
    }
    // 8. What the cell sends toward the eye, and the light's direction.
    vec3 rw = (VC.fogL.rgb * e.x * VC.fogL.w + VC.smkL.rgb * e.y * VC.smkL.w) * 0.25 * light;
    imageStore(RW, s, vec4(rw, sigma));
    imageStore(GW, s, vec4(gdir, e.x / max(sigma, 0.00001)));
}
