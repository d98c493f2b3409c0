// Shared declarations of the particle programs: the particle constants PC
// (binding 0, register b0; filled by both back-ends as render_fx.h's
// particle_consts), the 64-byte particle record P (render.h's
// particle_rec) and the kinds.
#ifndef QZ_PARTICLES_COMMON_GLSL
#define QZ_PARTICLES_COMMON_GLSL

layout(set = 0, binding = 0, std140) uniform PC_block {
    mat4 vp;      // this frame's jittered view-projection
    vec4 eye;     // eye xyz, w exposure
    vec4 right;   // camera right
    vec4 up;      // camera up
    vec4 sim;     // time step, spawns, ring base, 1 = clear the pool
    vec4 torch;   // light position, reach
    vec4 torchc;  // torch colour
    vec4 misc;    // pool size
} PC;

struct P {
    vec3 pos;
    float life;
    vec3 vel;
    float age;
    vec3 col;
    float size;
    float floor_y;
    float kind;
    float drag;
    float grav;
};

const uint POOL_CAP = 65536u;  // the pool buffer's slots
const uint SPAWN_CAP = 8192u;  // the spawn buffer's records

// The pool size the constants name, kept to the buffer.
uint pool_size() { return clamp(uint(max(PC.misc.x, 0.0)), 1u, POOL_CAP); }

// Kinds by value: sparks glow; drops die on the floor; dust; puffs; smoke
// stays under the ceiling. Bounds are exclusive.
bool kind_spark(float k) { return k < 1.5; }
bool kind_drop(float k) { return k > 1.5 && k < 2.5; }
bool kind_dust(float k) { return k > 2.5 && k < 3.5; }
bool kind_puff(float k) { return k > 3.5 && k < 4.5; }
bool kind_smoke(float k) { return k > 4.5; }

#endif
