#version 460
// DECAL_PS: a splat with a ragged edge and a few drops around it, shaped
// by value noise seeded with the decal's shade; the multiplying blend lays
// (mix(1, colour, alpha)) over the floor. Texels below alpha 0.01 leave the
// scene alone.
layout(location = 0) in vec2 i_uv;
layout(location = 1) in vec4 i_col;
layout(location = 2) flat in float i_shade;

layout(location = 0) out vec4 o_colour;

float hash(vec2 q) { return fract(sin(dot(q, vec2(127.1, 311.7))) * 43758.5453); }

float noise(vec2 x) {
    vec2 i = floor(x), f = fract(x);
    vec2 w = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), w.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), w.x),
               w.y);
}

void main() {
    vec2 p = i_uv * 2.0 - 1.0;
    float r = length(p);
    float edge = 0.62 + 0.28 * noise(3.1 * p + 17.3 * i_shade) + 0.12 * noise(7.3 * p - 5.1 * i_shade);
    // 1 inside the edge, 0 outside, over the last 0.12 (a falling smoothstep).
    float body = 1.0 - smoothstep(edge - 0.12, edge, r);
    float drops = step(0.86, noise(4.5 * p + 9.7 * i_shade)) * step(r, 0.98);
    float alpha = clamp(max(body, drops), 0.0, 1.0) * i_col.a;
    if (alpha < 0.01) discard;
    o_colour = vec4(mix(vec3(1.0), i_col.rgb, alpha), 1.0);
}
