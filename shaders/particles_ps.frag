#version 460
// PARTICLES_PS: a round dot, soft towards its rim (premultiplied colour,
// alpha 0 for the added sparks).
layout(location = 0) in vec4 i_col;
layout(location = 1) in vec2 i_corner;

layout(location = 0) out vec4 o_colour;

void main() {
    float r2 = dot(i_corner, i_corner);
    if (r2 >= 1.0) discard;
    float f = 1.0 - r2;
    o_colour = i_col * (f * f);
}
