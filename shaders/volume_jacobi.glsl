// One Jacobi pass of the pressure solve from PRESSURE_IN to PRESSURE_OUT
// (the including program defines both): a solid neighbour gives the cell's
// own pressure (no flow through walls), outside the window 0 (open air).
#include "volume_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
    ivec3 g;
    if (!cell_of(gl_GlobalInvocationID.x, g)) return;
    ivec3 s = stor(g);
    if (solid_cell(g)) {
        imageStore(PRESSURE_OUT, s, vec4(0.0));
        return;
    }
    vec4 c = imageLoad(PRESSURE_IN, s);
    float sum = 0.0;
    for (int k = 0; k < 6; k++) {
        ivec3 q = g + NB[k];
        sum += solid_cell(q) ? c.x : in_window(q) ? imageLoad(PRESSURE_IN, stor(q)).x : 0.0;
    }
    imageStore(PRESSURE_OUT, s, vec4((sum - c.y) * 0.1666667, c.y, 0.0, 0.0));
}
