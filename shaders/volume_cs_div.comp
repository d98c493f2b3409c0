#version 460
// VOLUME_CS_DIV: the divergence of the forced velocity (UC) into PA's y,
// with the last pressure of a carried cell as the solve's first guess. A
// solid neighbour reflects the flow along its axis; outside the window the
// cell's own velocity stands in.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

vec3 nb_vel(ivec3 q, int axis, vec3 u0) {
    if (solid_cell(q)) {
        vec3 r = u0;
        r[axis] = -u0[axis];
        return r;
    }
    if (!in_window(q)) return u0;
    return imageLoad(UC, stor(q)).xyz;
}

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    if (solid_cell(g)) {
        imageStore(PA, s, vec4(0.0));
        return;
    }
    vec3 u0 = imageLoad(UC, s).xyz;
    float div = (nb_vel(g + NB[0], 0, u0).x - nb_vel(g + NB[1], 0, u0).x) +
                (nb_vel(g + NB[2], 1, u0).y - nb_vel(g + NB[3], 1, u0).y) +
                (nb_vel(g + NB[4], 2, u0).z - nb_vel(g + NB[5], 2, u0).z);
    div *= 0.5 * cell_h();
    float p0 = carried(g) ? imageLoad(PA, s).x : 0.0;
    imageStore(PA, s, vec4(p0, div, 0.0, 0.0));
}
