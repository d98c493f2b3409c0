// vol_emitters: the fog-and-smoke volume's emitters (see vol_emitters.h).
#include "vol_emitters.h"

#include <cmath>
#include <cstring>

#include "pick.h"
#include "qzview_internal.h"
#include "volume.h"

float vol_puff[VOL_PUFFS][8];
uint32_t vol_puff_at;

namespace {

constexpr float PI = 3.14159265f;
constexpr float PLAYER_FASTEST = 12.0f;    // tiles a second; faster is a teleport
constexpr float MOBILE_FASTEST2 = 196.0f;  // squared tiles a second
constexpr float MOBILE_STILL = 0.3f;       // seconds without moving before the velocity drops
constexpr float MOBILE_GAP = 1.0f;         // seconds; a longer gap between moves gives no velocity
constexpr float SLOWEST = 0.05f;           // tiles (or open fractions) a second that still push
constexpr float FLAME_MIN_SIZE = 0.011f;
constexpr float CAMPFIRE_SIZE = 0.4f;

struct mobile_state {
    uint8_t seen;
    float x, z;    // last position
    float vx, vz;  // velocity
    float since;   // seconds since the position last changed
};

struct {
    bool have_eye;
    float eye[3];
    mobile_state mob[VOL_MOBILES];
    int32_t level;
    float door_open[VOL_DOORS];
    int32_t door_count = -1;
} g;

bool on(int row) { return vol_value(row) != 0.0f; }

bool finite_emit(const Emit& e) {
    const float* f = &e.pr[0];
    for (int i = 0; i < 16; i++)
        if (!std::isfinite(f[i])) return false;
    return true;
}

// The next free record, or null when all are in use. A record that turned
// out not finite is given back by the caller's commit not advancing.
struct appender {
    vol_desc& d;
    Emit* next() {
        if (d.nemit < 0) d.nemit = 0;
        if (d.nemit >= VOL_MAX_EMITTERS) return nullptr;
        Emit* e = &d.emit[d.nemit];
        *e = Emit{};
        return e;
    }
    void commit(const Emit* e) {
        if (finite_emit(*e)) d.nemit++;
    }
};

void set4(float* d, float a, float b, float c, float e) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

}  // namespace

void vol_emitters(vol_desc& d, float step) {
    const float dt = std::isfinite(step) && step > 0.0001f ? step : 0.0001f;
    const float half = float(d.reach) * 0.5f;
    const float ex = g_camera.x, ey = g_camera.y, ez = g_camera.z;
    auto in_box = [&](float x, float z) { return fabsf(x - ex) <= half && fabsf(z - ez) <= half; };
    const float strength = vol_value(VOL_ROW_PUSH_STRENGTH);
    const float wake = vol_value(VOL_ROW_PUSH_WAKE) * (strength < 1.0f ? strength : 1.0f);
    appender out{d};

    // The player: its speed from the eye kept last frame (a jump faster
    // than PLAYER_FASTEST is a teleport and pushes nothing).
    {
        float vx = 0, vz = 0, speed = 0;
        if (g.have_eye) {
            vx = (ex - g.eye[0]) / dt;
            vz = (ez - g.eye[2]) / dt;
            speed = sqrtf(vx * vx + vz * vz);
            if (!(speed <= PLAYER_FASTEST)) vx = vz = speed = 0;
        }
        g.have_eye = std::isfinite(ex) && std::isfinite(ey) && std::isfinite(ez);
        g.eye[0] = ex;
        g.eye[1] = ey;
        g.eye[2] = ez;
        if (on(VOL_ROW_PUSH_YOU))
            if (Emit* e = out.next()) {
                const float f = level_floor_y(&g_level, ex, ez);
                set4(e->pr, ex, f, ez, 0.32f);
                set4(e->vh, vx, 0, vz, ey - f > 0.3f ? ey - f : 0.3f);
                e->q[3] = 0.6f * strength * speed;
                e->k[0] = wake;
                out.commit(e);
            }
    }

    // Creatures and missiles of the host's block. Their tracking goes on
    // when the records run out, so a velocity is never measured over frames
    // that were not watched.
    const bool creatures = on(VOL_ROW_PUSH_CREATURES), missiles = on(VOL_ROW_PUSH_MISSILES);
    if (g_level_block && (creatures || missiles)) {
        if (g.level != g_level_number) {
            for (mobile_state& m : g.mob) m = mobile_state{};
            g.level = g_level_number;
        }
        for (int i = 2; i < VOL_MOBILES; i++) {
            mobile_state& m = g.mob[i];
            mobile_rec r;
            if (!mobile_from_block(g_level_block, i, &r) || r.item == 0) {
                m.seen = 0;
                continue;
            }
            const bool creature = mobile_is_creature(r);
            if (!(creature ? creatures : missiles)) {
                m.seen = 0;
                continue;
            }
            const float x = float(r.tile_x) + (float(r.fine_x) + 0.5f) / 8.0f;
            const float z = float(r.tile_z) + (float(r.fine_y) + 0.5f) / 8.0f;
            if (!m.seen) {
                m = mobile_state{1, x, z, 0, 0, dt};
            } else {
                m.since += dt;
            }
            if (x != m.x || z != m.z) {
                const float t = m.since > dt ? m.since : dt;
                m.vx = (x - m.x) / t;
                m.vz = (z - m.z) / t;
                if (t > MOBILE_GAP || m.vx * m.vx + m.vz * m.vz > MOBILE_FASTEST2) m.vx = m.vz = 0;
                m.x = x;
                m.z = z;
                m.since = 0;
            } else if (m.since > MOBILE_STILL) {
                m.vx = m.vz = 0;
            }
            const float speed = sqrtf(m.vx * m.vx + m.vz * m.vz);
            if (speed < SLOWEST || !in_box(x, z)) continue;
            if (Emit* e = out.next()) {
                const float f = level_floor_y(&g_level, x, z);
                set4(e->pr, x, creature ? f : f + 0.6f, z, creature ? 0.30f : 0.16f);
                set4(e->vh, m.vx, 0, m.vz, creature ? 0.9f : 0.0f);
                e->q[3] = speed * strength * 0.6f;
                e->k[0] = wake;
                out.commit(e);
            }
        }
    }

    // Doors that swing: the change of the open fraction since the previous
    // frame. The fractions are followed when the records run out too.
    if (on(VOL_ROW_PUSH_DOORS)) {
        const int n = g_door_count < 0 ? 0 : g_door_count < VOL_DOORS ? g_door_count : VOL_DOORS;
        if (n != g.door_count) {
            for (int i = 0; i < n; i++) g.door_open[i] = g_doors[i].open;
            g.door_count = n;
        }
        for (int i = 0; i < n; i++) {
            const door_rec& door = g_doors[i];
            const float rate = (door.open - g.door_open[i]) / dt;
            g.door_open[i] = door.open;
            const float cx = float(door.x) + 0.5f, cz = float(door.z) + 0.5f;
            if (!(fabsf(rate) >= SLOWEST) || !in_box(cx, cz)) continue;
            if (Emit* e = out.next()) {
                const float a = float(door.heading) * PI / 4.0f, r = rate * 0.5f * strength;
                set4(e->pr, cx, level_floor_y(&g_level, cx, cz), cz, 0.5f);
                set4(e->vh, cosf(a) * r, 0, -sinf(a) * r, 0.9f);
                e->k[0] = 0.8f;
                out.commit(e);
            }
        }
    }

    // The heat and smoke of flames in the light list.
    if (on(VOL_ROW_SMOKE)) {
        const bool torches = on(VOL_ROW_SMOKE_TORCHES), campfires = on(VOL_ROW_SMOKE_CAMPFIRES);
        const float emit = vol_value(VOL_ROW_SMOKE_EMIT);
        const int n = g_light_count < 0 ? 0 : g_light_count < MAX_LIGHTS ? g_light_count : MAX_LIGHTS;
        for (int i = 0; i < n; i++) {
            const light_rec& l = g_lights[i];
            const float s = l.flame_size;
            if (l.kind != LIGHT_FLAME || !(l.flame_temp > 0) || !(s >= FLAME_MIN_SIZE)) continue;
            const bool large = s >= CAMPFIRE_SIZE;
            if (!(large ? campfires : torches) || !in_box(l.x, l.z)) continue;
            Emit* e = out.next();
            if (!e) break;
            if (large) {
                set4(e->pr, l.x, l.y + 0.30f, l.z, 0.28f);
                e->q[1] = 5.0f * emit;
                e->q[2] = vol_value(VOL_ROW_CAMPFIRE_HEAT);
            } else {
                set4(e->pr, l.x, l.y + 0.12f, l.z, 0.10f);
                e->q[1] = 0.8f * emit;
                e->q[2] = vol_value(VOL_ROW_TORCH_HEAT);
            }
            out.commit(e);
        }
    }

    // Blast puffs: every live puff ages, whether or not a record is left
    // for it.
    const float smoke = on(VOL_ROW_SMOKE) ? vol_value(VOL_ROW_SMOKE_EMIT) : 0.0f;
    for (float* p : vol_puff) {
        if (!(p[PUFF_LIFE] > 0)) continue;
        p[PUFF_LIFE] -= dt;
        if (Emit* e = out.next()) {
            set4(e->pr, p[PUFF_X], p[PUFF_Y], p[PUFF_Z], p[PUFF_RADIUS]);
            e->q[1] = p[PUFF_SMOKE] * smoke;
            e->q[2] = p[PUFF_HEAT];
            e->q[3] = p[PUFF_PUSH];
            out.commit(e);
        }
    }
}

void vol_blast_puff(const float pos[3]) {
    if (!pos || !std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2])) return;
    if (!on(VOL_ROW_ON)) return;
    float* p = vol_puff[vol_puff_at % VOL_PUFFS];
    vol_puff_at++;
    p[PUFF_X] = pos[0];
    p[PUFF_Y] = pos[1];
    p[PUFF_Z] = pos[2];
    p[PUFF_LIFE] = 0.3f;
    p[PUFF_SMOKE] = on(VOL_ROW_SMOKE_BLASTS) ? 6.0f : 0.0f;
    p[PUFF_HEAT] = 500.0f;
    p[PUFF_PUSH] = 4.0f * vol_value(VOL_ROW_PUSH_BLAST);
    p[PUFF_RADIUS] = 0.45f;
}

void vol_emitters_level_reset() { g.door_count = -1; }

void vol_emitters_reset_for_tests() {
    g.have_eye = false;
    memset(g.eye, 0, sizeof g.eye);
    for (mobile_state& m : g.mob) m = mobile_state{};
    g.level = 0;
    g.door_count = -1;
    memset(vol_puff, 0, sizeof vol_puff);
    vol_puff_at = 0;
}
