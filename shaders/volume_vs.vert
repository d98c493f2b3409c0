#version 460
// VOLUME_VS: one full-screen triangle; its corner c is both the position and
// the texture coordinate the composite reads.
layout(location = 0) out vec2 c_out;

void main() {
    int i = gl_VertexIndex;
    vec2 c = vec2(float((i << 1) & 2), float(i & 2)) * 2.0 - 1.0;
    c_out = c;
    gl_Position = vec4(c, 0.0, 1.0);
}
