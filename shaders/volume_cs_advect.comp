#version 460
// VOLUME_CS_ADVECT: semi-Lagrangian advection of the state (UA velocity and
// temperature, DA densities) into UB and DB: each cell takes what lay one
// time step upstream in the previous step's window, nothing where that
// point is near or past the previous window's edge.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    if (solid_cell(g)) {
        imageStore(UB, s, vec4(0.0));
        imageStore(DB, s, vec4(0.0));
        return;
    }
    vec3 p = centre(g);
    float dt = VC.vtm.x;
    vec4 u = carried(g) ? imageLoad(UA, s) : vec4(0.0);
    vec3 q = p - u.xyz * dt;
    vec3 r = q * cells_n() - VC.vprev.xyz;
    vec3 d = VC.vdims.xyz;
    bool ok = state_valid() && r.x >= 1.49 && r.x <= d.x - 1.49 && r.z >= 1.49 && r.z <= d.z - 1.49 && r.y >= 0.0 &&
              r.y <= d.y;
    imageStore(UB, s, ok ? sample_at(UAs, q) : vec4(0.0));
    imageStore(DB, s, ok ? sample_at(DAs, q) : vec4(0.0));
}
