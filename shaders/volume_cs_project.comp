#version 460
// VOLUME_CS_PROJECT: the pressure's gradient taken off the forced velocity,
// which makes it divergence-free, and any velocity still pointing into a
// solid neighbour dropped; the result is the new state (UA, DA).
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    if (solid_cell(g)) {
        imageStore(UA, s, vec4(0.0));
        imageStore(DA, s, vec4(0.0));
        return;
    }
    float pc = imageLoad(PA, s).x;
    float pn[6];
    bool sn[6];
    for (int k = 0; k < 6; k++) {
        ivec3 q = g + NB[k];
        sn[k] = solid_cell(q);
        pn[k] = sn[k] ? pc : in_window(q) ? imageLoad(PA, stor(q)).x : 0.0;
    }
    vec4 uc = imageLoad(UC, s);
    vec3 u = uc.xyz - vec3(pn[0] - pn[1], pn[2] - pn[3], pn[4] - pn[5]) * 0.5 / cell_h();
    for (int a = 0; a < 3; a++) {
        if ((u[a] > 0.0 && sn[2 * a]) || (u[a] < 0.0 && sn[2 * a + 1])) u[a] = 0.0;
    }
    imageStore(UA, s, vec4(u, uc.w));
    imageStore(DA, s, imageLoad(DC, s));
}
