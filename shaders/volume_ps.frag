#version 460
// VOLUME_PS: the fog and smoke over the scene: a ray from the eye through
// the pixel marched through the simulated box up to the scene's depth, each
// step adding what the air there scatters toward the eye (with the smoke's
// and the droplets' phase functions toward the light's mean direction) and
// dimming what lies behind. Output premultiplied: (colour x exposure,
// opacity), blended with one and one minus source alpha.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(location = 0) in vec2 c;
layout(location = 0) out vec4 o_colour;

float hg(float g, float mu) {
    float d = max(1.0 + g * g - 2.0 * g * mu, 0.0001);
    return (1.0 - g * g) / (d * sqrt(d));
}

void main() {
    // 1. The scene's depth at the pixel as a distance along the view.
    float z = texelFetch(zbuf, ivec2(gl_FragCoord.xy), 0).r;
    float D = z >= 1.0 ? 200.0 : 0.020002 / max(1.0001 - z, 0.000001);
    // 2. The ray.
    vec3 dir = VC.vcamf.xyz + VC.vcamr.xyz * (c.x - VC.vmisc.y) * VC.vcam.w +
               VC.vcamu.xyz * (c.y - VC.vmisc.z) * VC.vcamr.w;
    float Lr = length(dir);
    vec3 dn = dir / Lr;
    vec3 origin = VC.vcam.xyz;
    // 3. The box.
    float h = cell_h();
    vec3 b0 = VC.vorg.xyz * h, b1 = (VC.vorg.xyz + VC.vdims.xyz) * h;
    vec3 dd = vec3(abs(dn.x) <= 0.000001 ? 0.000001 : dn.x, abs(dn.y) <= 0.000001 ? 0.000001 : dn.y,
                   abs(dn.z) <= 0.000001 ? 0.000001 : dn.z);
    vec3 ta = (b0 - origin) / dd, tb = (b1 - origin) / dd;
    vec3 tn = min(ta, tb), tf = max(ta, tb);
    float t0 = max(max(max(tn.x, tn.y), tn.z), 0.0);
    float t1 = min(min(min(tf.x, tf.y), tf.z), D * Lr);
    if (t1 <= t0) {
        o_colour = vec4(0.0);
        return;
    }
    // 4. Steps.
    float len = t1 - t0;
    int Sv = clamp(int(VC.vcamf.w), 4, 160);
    int n = min(Sv, int(len / max(len / float(Sv), 0.33 * h)) + 1);
    float stp = len / float(n);
    uint frame = uint(VC.vtm.z);
    ivec2 px = ivec2(gl_FragCoord.xy);
    float t = t0 + stp * rnd_u(pcg(pcg(uint(px.x) * 1973u + uint(px.y) * 9277u + frame * 26699u)));
    // 5. The march.
    vec3 centre_box = (b0 + b1) * 0.5;
    float half_w = (b1.x - b0.x) * 0.5;
    float Tm = 1.0;
    vec3 colour = vec3(0.0);
    for (int k = 0; k < n; k++, t += stp) {
        vec3 x = origin + dn * t;
        vec4 R = sample_at(Rs, x);
        if (R.w < 0.0001) continue;
        float ef = clamp(min(half_w - abs(x.x - centre_box.x), half_w - abs(x.z - centre_box.z)) * 0.6666667, 0.0, 1.0);
        vec4 G = sample_at(Gs, x);
        float a = clamp(length(G.xyz), 0.0, 1.0);
        float ph = 1.0;
        if (a > 0.02) {
            float mu = dot(G.xyz / max(length(G.xyz), 0.0001), dn);
            float smoke_ph = hg(VC.smkM.y, mu);
            float fog_ph = (1.0 - VC.fogP.w) * hg(VC.fogP.x, mu) +
                           VC.fogP.w * hg(VC.fogP.y, mu) * (1.0 + VC.fogP.z * mu * mu) /
                               (1.0 + VC.fogP.z * (1.0 + 2.0 * VC.fogP.y * VC.fogP.y) / 3.0);
            ph = mix(1.0, min(mix(smoke_ph, fog_ph, clamp(G.w, 0.0, 1.0)), 5.0), a);
        }
        float Ts = exp(-R.w * ef * stp);
        colour += R.rgb / max(R.w, 0.00001) * Tm * (1.0 - Ts) * ph;
        Tm *= Ts;
        if (Tm < 0.01) break;
    }
    // 6. Premultiplied, at the scene's exposure.
    o_colour = vec4(colour * VC.vcamu.w, 1.0 - Tm);
}
