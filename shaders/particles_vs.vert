#version 460
// PARTICLES_VS: six vertices a pool slot (no vertex input: the pool is
// read). A camera-facing quad around the particle, fading and growing with
// its age by kind; sparks glow (alpha 0: added), the others are lit by the
// torch at the eye and drawn premultiplied. A dead slot lands outside the
// clip volume.
#extension GL_GOOGLE_include_directive : require
#include "particles_common.glsl"

layout(set = 0, binding = 16, std430) readonly buffer pool_block { P p[]; } pool;

layout(location = 0) out vec4 o_col;
layout(location = 1) out vec2 o_corner;

const vec2 CORNERS[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
const vec3 SPARK_COOL = vec3(0.6, 0.15, 0.03);
const vec3 SMOKE_GLOW = vec3(0.6, 0.3, 0.12);

void main() {
    uint v = uint(gl_VertexIndex);
    uint slot = v / 6u;
    vec2 c = CORNERS[v % 6u];
    o_corner = c;
    P q;
    q.life = 0.0;
    if (slot < pool_size()) q = pool.p[slot];
    if (!(q.life > 0.0) || q.age >= q.life) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        o_col = vec4(0.0);
        return;
    }
    float t = clamp(q.age / q.life, 0.0, 1.0);
    float a = t < 0.7 ? 1.0 : (1.0 - t) * 3.333333;
    float s = q.kind > 2.5 ? q.size * (1.0 + 1.5 * t) : q.size;
    if (kind_puff(q.kind)) {
        a = clamp(5.0 * t, 0.0, 1.0) * clamp((1.0 - t) * 2.857143, 0.0, 1.0);
        s = q.size * (1.0 + 0.6 * t);
    } else if (kind_smoke(q.kind)) {
        a = clamp(16.66667 * t, 0.0, 1.0) * pow(1.0 - t, 1.5);
        s = q.size * (1.0 + 3.0 * t);
    }
    vec3 p = q.pos + (PC.right.xyz * c.x + PC.up.xyz * c.y) * s;
    gl_Position = vec4(p, 1.0) * PC.vp;
    float exposure = PC.eye.w;
    if (kind_spark(q.kind)) {
        vec3 col = mix(q.col, q.col * SPARK_COOL, clamp(1.3 * t, 0.0, 1.0));
        o_col = vec4(col * a * 3.0 * exposure, 0.0);
        return;
    }
    float near = clamp(1.0 - distance(q.pos, PC.torch.xyz) / max(PC.torch.w, 0.5), 0.0, 1.0);
    vec3 light = PC.torchc.xyz * (0.06 + near) + 0.04;
    if (kind_smoke(q.kind)) light += SMOKE_GLOW * pow(1.0 - t, 3.0);
    float o = a * (kind_smoke(q.kind) ? 0.4 : kind_puff(q.kind) ? 0.16 : kind_dust(q.kind) ? 0.45 : 0.9);
    o_col = vec4(q.col * light * exposure * o, o);
}
