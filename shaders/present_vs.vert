#version 460
// PRESENT_VS: one full-screen triangle from the vertex index.
void main() {
    int i = gl_VertexIndex;
    float u = float((i << 1) & 2);
    float v = float(i & 2);
    gl_Position = vec4(u * 2.0 - 1.0, -(v * 2.0) + 1.0, 0.0, 1.0);
}
