#version 460
// SCENE_VS: level faces and cards. Cards (kinds 2.5..4.5) turn to face the
// eye about the vertical axis: the corner offset in nrm is laid along the
// turned right vector and up.
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec3 i_pos;
layout(location = 1) in vec3 i_prev;
layout(location = 2) in vec2 i_uv;
layout(location = 3) in vec4 i_rect;
layout(location = 4) in vec3 i_nrm;
layout(location = 5) in vec4 i_col;

layout(location = 0) out vec2 o_uv;
layout(location = 1) flat out vec4 o_rect;
layout(location = 2) out vec3 o_nrm;
layout(location = 3) out vec4 o_clip;
layout(location = 4) out vec4 o_prev_clip;
layout(location = 5) out vec3 o_world;
layout(location = 6) out vec4 o_col;

void main() {
    vec3 p = i_pos, pp = i_prev, n = i_nrm;
    if (i_col.w > 2.5 && i_col.w < 4.5) {
        vec3 d = C.eye.xyz - p;
        d.y = 0.0;
        d += vec3(0.0001, 0.0, 0.0);
        vec3 f = normalize(d);
        vec3 off = vec3(-f.z, 0.0, f.x) * i_nrm.x + vec3(0.0, i_nrm.y, 0.0);
        p += off;
        pp += off;
        n = f;
    }
    o_uv = i_uv;
    o_rect = i_rect;
    o_nrm = n;
    o_clip = vec4(p, 1.0) * C.vp_nojit;
    o_prev_clip = vec4(pp, 1.0) * C.vp_prev;
    o_world = p;
    o_col = i_col;
    gl_Position = vec4(p, 1.0) * C.vp;
}
