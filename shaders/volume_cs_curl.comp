#version 460
// VOLUME_CS_CURL: the vorticity of the state's velocity (central
// differences; a neighbour that is solid or not carried counts as the
// cell's own velocity) and its magnitude, into WV.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

vec3 vel(ivec3 g, vec3 u0) { return carried(g) && !solid_cell(g) ? imageLoad(UA, stor(g)).xyz : u0; }

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    if (!carried(g) || solid_cell(g)) {
        imageStore(WV, s, vec4(0.0));
        return;
    }
    vec3 u0 = imageLoad(UA, s).xyz;
    vec3 dX = vel(g + NB[0], u0) - vel(g + NB[1], u0);
    vec3 dY = vel(g + NB[2], u0) - vel(g + NB[3], u0);
    vec3 dZ = vel(g + NB[4], u0) - vel(g + NB[5], u0);
    vec3 w = vec3(dY.z - dZ.y, dZ.x - dX.z, dX.y - dY.x) * 0.5 / cell_h();
    imageStore(WV, s, vec4(w, length(w)));
}
