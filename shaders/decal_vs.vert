#version 460
// DECAL_VS: a floor decal's vertex (built on the CPU each frame) into clip
// space.
layout(set = 0, binding = 0, std140) uniform DC_block {
    mat4 vp;    // this frame's jittered view-projection
    vec4 misc;  // time in seconds
} DC;

layout(location = 0) in vec3 i_pos;
layout(location = 1) in vec2 i_uv;
layout(location = 2) in vec4 i_col;
layout(location = 3) in float i_shade;

layout(location = 0) out vec2 o_uv;
layout(location = 1) out vec4 o_col;
layout(location = 2) flat out float o_shade;

void main() {
    o_uv = i_uv;
    o_col = i_col;
    o_shade = i_shade;
    gl_Position = vec4(i_pos, 1.0) * DC.vp;
}
