#version 460
// PRESENT_PS: exposure, saturation, shoulder, display gamma and tint of the
// presented picture, the glows of the nearest plain lights, the interface
// picture over it all, and the scRGB scale when presenting in HDR. Every
// read is one integer texel.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(set = 0, binding = 16) uniform texture2D src;
layout(set = 0, binding = 17) uniform texture2D depth;
layout(set = 0, binding = 18) uniform texture2D ui;

layout(location = 0) out vec4 o_colour;

const float SHOULDER_START = 0.6;
const float GAMMA_BASE = 0.4545454;
const float GLOW_SIZE = 0.05;
const float NEAR_W = 0.05;

vec3 clamp_out(vec3 v, bool hdr) {
    return hdr ? max(v, vec3(0.0)) : clamp(v, vec3(0.0), vec3(1.0));
}

float depth_at(vec2 p) {
    vec2 q = clamp(p, vec2(0.0), C.outp.xy - 1.0) * C.outp.w;
    return texelFetch(depth, ivec2(q), 0).r;
}

void main() {
    ivec2 px = ivec2(gl_FragCoord.xy);
    bool hdr = C.hdrout.x > 0.5;

    vec3 v = max(texelFetch(src, px, 0).rgb * C.post.x, vec3(0.0));
    float luma = dot(v, LUMA);
    v = max(mix(vec3(luma), v, C.post.y), vec3(0.0));

    float w = hdr ? pow(C.hdrout.z, GAMMA_BASE / C.post.z) : 1.0;
    luma = dot(v, LUMA);
    if (luma > SHOULDER_START) {
        float span = w - SHOULDER_START;
        float target = SHOULDER_START + span * (1.0 - exp((SHOULDER_START - luma) / span));
        v *= target / luma;
    }

    v = clamp_out(pow(max(v, vec3(0.0)), vec3(C.post.z)), hdr);
    if (C.tint.w > 0.0) v *= C.tint.rgb;

    int n = min(int(C.linfo.x), 16);
    for (int i = 0; i < n; i++) {
        vec4 p = vec4(C.lpos[i].xyz, 1.0) * C.vp_nojit;
        if (p.w < NEAR_W) continue;
        vec2 s = vec2((p.x / p.w * 0.5 + 0.5) * C.outp.x, (0.5 - p.y / p.w * 0.5) * C.outp.y);
        float k = GLOW_SIZE / p.w * C.outp.z * C.outp.y;
        float r = k * 0.5;
        float d = distance(gl_FragCoord.xy, s);
        if (d > 5.0 * k + 6.0) continue;
        float light_depth = 1.0001 - 0.020002 / max(p.w - NEAR_W, 0.03);
        float vis_s = light_depth <= depth_at(s) + 0.000001 ? 1.0 : 0.0;
        float vis_px = light_depth <= depth_at(gl_FragCoord.xy) + 0.000001 ? 1.0 : 0.0;
        vec3 c = C.lcol[i].rgb;
        vec3 lc = c / max(max(max(c.r, c.g), c.b), 0.0001);
        float core = clamp(r + 0.75 - d, 0.0, 1.0) * vis_px;
        float halo = exp(-max(d - r, 0.0) / (0.6 * k + 1.5)) * 0.5 * vis_s;
        v = mix(v, mix(lc, vec3(1.0), 0.7), core) + lc * halo * (1.0 - core);
        v = clamp_out(v, hdr);
    }

    vec4 u = texelFetch(ui, ivec2(gl_FragCoord.xy / max(C.post.w, 1.0)), 0);
    v = mix(v, u.rgb, u.a);

    if (hdr) v = pow(max(v, vec3(0.0)), vec3(2.2)) * C.hdrout.y;
    o_colour = vec4(v, 1.0);
}
