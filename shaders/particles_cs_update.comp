#version 460
// PARTICLES_CS_UPDATE: one thread a pool slot. A live particle ages by the
// step and dies at the end of its life (or at once when the pool is
// cleared); otherwise gravity, drag and its velocity move it. Smoke stays
// under the ceiling; sparks and drops meet the floor: a fast spark bounces,
// a slow one settles, a drop is gone.
#extension GL_GOOGLE_include_directive : require
#include "particles_common.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 48, std430) buffer parts_block { P p[]; } parts;

const float CEILING = 4.0;
const float BOUNCE_SPEED = 0.3;  // a spark falling faster bounces
const float BOUNCE_UP = -0.35;
const float BOUNCE_ALONG = 0.6;
const float SETTLE_ALONG = 0.8;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pool_size()) return;
    P q = parts.p[i];
    if (q.life <= 0.0) return;
    float dt = PC.sim.x;
    q.age += dt;
    if (q.age >= q.life || PC.sim.w > 0.5) {
        parts.p[i].life = 0.0;
        return;
    }
    q.vel.y -= q.grav * dt;
    q.vel *= exp(-q.drag * dt);
    q.pos += q.vel * dt;
    if (kind_smoke(q.kind)) {
        float top = CEILING - q.size;
        if (q.pos.y > top) {
            q.pos.y = top;
            q.vel.y = 0.0;
        }
    } else if (q.kind < 2.5 && q.pos.y <= q.floor_y + q.size) {
        if (kind_spark(q.kind)) {
            q.pos.y = q.floor_y;
            if (q.vel.y < -BOUNCE_SPEED) {
                q.vel.y *= BOUNCE_UP;
                q.vel.xz *= BOUNCE_ALONG;
            } else {
                q.vel.y = 0.0;
                q.vel.xz *= SETTLE_ALONG;
            }
        } else {
            q.life = 0.0;
        }
    }
    parts.p[i] = q;
}
