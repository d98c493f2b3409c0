// render_fx: the CPU half of the GPU particles and floor decals that both
// back-ends share (see render_fx.h). Portable C++.
#include "render_fx.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "layout.h"
#include "render_common.h"

// These rows are indexed by decal kind. fx_decals_add uses row 0 for any kind outside the table.
const float FX_DECAL_COL[FX_DECAL_KINDS][3] = {
    {0.40f, 0.04f, 0.03f},  // 0 blood
    {0.22f, 0.19f, 0.16f},  // 1 scorch
    {0.75f, 0.88f, 1.0f},   // 2 ice
    {0.45f, 0.75f, 0.12f},  // 3 slime
};

constexpr uint32_t DECAL_SHADE_HASH = 2654435761u;  // the golden-ratio multiplier
constexpr uint32_t DECAL_SHADES = 1000;
constexpr double DECAL_FADE_RATE = 4.0;  // fully in after a quarter second
constexpr float DECAL_GROW_FROM = 0.6f;
constexpr float DECAL_ALPHA = 0.85f;
constexpr float MS_PER_S = 1000.0f;

// ---- the effect clock ------------------------------------------------------------------

double fx_step_parse(const char* ms) {
    // Only a text with no number at all is rejected. Trailing text is ignored, so "16.6ms" gives
    // 0.0166 s.
    if (!ms || !*ms) return 0.0;
    char* end = nullptr;
    double v = strtod(ms, &end);
    // NaN and infinity fail isfinite, and a zero or negative step also gives 0, which means the
    // renderer's clock.
    if (end == ms || !std::isfinite(v) || !(v > 0.0)) return 0.0;
    return v / MS_PER_S;
}

double fx_step_from_env(void) {
    // The environment is read on the first call only. Later changes to QZVIEW_PART_DT are not
    // seen.
    static int read = 0;
    static double step = 0.0;
    if (!read) {
        read = 1;
        step = fx_step_parse(getenv("QZVIEW_PART_DT"));
    }
    return step;
}

void fx_clock_start(fx_clock* c, double step) {
    // A NaN, infinite or non-positive step becomes 0, so fx_clock_now follows the renderer's
    // clock.
    c->step = step > 0.0 && std::isfinite(step) ? step : 0.0;
    c->sim = 0.0;
}

void fx_clock_tick(fx_clock* c) {
    if (c->step > 0.0) c->sim += c->step;
}

double fx_clock_now(const fx_clock* c) { return c->step > 0.0 ? c->sim : render_ripple_clock(); }

double fx_decal_now(void) { return render_now_secs(); }

// ---- particles ---------------------------------------------------------------------------

void fx_particles_reset(fx_particles* s) {
    // Zeroing leaves every death time at 0, so the live count is 0. It also leaves has_last unset,
    // so the first step is 0.
    memset(s, 0, sizeof *s);
    s->clear = 1;
}

static bool particle_finite(const particle_rec& p) {
    // Every float-sized word of the record is checked, starting at pos.
    const float* f = &p.pos[0];
    for (size_t i = 0; i < sizeof p / sizeof(float); i++)
        if (!std::isfinite(f[i])) return false;
    return true;
}

int fx_particles_queue(fx_particles* s, particle_rec* queue, const particle_rec* p, int n, double now) {
    if (!s || !queue || !p || n < 1) return 0;
    int taken = 0, bad = 0, i = 0;
    // Bad records are skipped without using a queue place. The loop stops once FX_SPAWN_MAX
    // records wait.
    for (; i < n && s->queued < FX_SPAWN_MAX; i++) {
        if (!particle_finite(p[i])) {
            bad++;
            continue;
        }
        // This is the pool slot the spawn pass will fill with this record. For example, base 65530
        // with 10 queued gives slot 4. The queue itself is indexed from 0.
        const int slot = (s->base + s->queued) % FX_POOL;
        queue[s->queued] = p[i];
        s->death[slot] = now + (double)p[i].life;
        s->queued++;
        taken++;
    }
    if (bad && !s->bad_logged) {
        s->bad_logged = 1;
        logf_("render: particles: %d spawns with a number that is not finite dropped\n", bad);
    }
    // i < n only when the queue filled up. The remaining n - i records, checked or not, are lost,
    // and dropped keeps the current flood open until the next simulation.
    if (i < n) {
        s->dropped = 1;
        if (!s->flooding) {
            s->flooding = 1;
            logf_("render: particles: the spawn queue is full (%d), %d spawns dropped, and the rest of this flood\n",
                  FX_SPAWN_MAX, n - i);
        }
    }
    return taken;
}

void fx_particles_clear(fx_particles* s) {
    // Zeroing the death times makes the live count 0 at once. base is not reset.
    s->clear = 1;
    s->queued = 0;
    s->bad_logged = 0;
    for (double& d : s->death) d = 0.0;
}

int fx_particles_live(const fx_particles* s, double now) {
    int n = 0;
    // Scans all 65536 slots on each call.
    for (double d : s->death) n += d > now;
    return n;
}

void fx_particles_begin(fx_particles* s, double now, particle_consts* pc) {
    // The first simulation steps by 0.
    double dt = s->has_last ? now - s->last : 0.0;
    s->last = now;
    s->has_last = 1;
    if (!(dt > 0.0)) dt = 0.0;  // the clock never runs back; NaN cannot come from it
    // A stall is cut short: 0.2 s since the last simulation is simulated as 0.05 s.
    if (dt > FX_MAX_STEP) dt = FX_MAX_STEP;
    pc->sim[0] = (float)dt;
    pc->sim[1] = (float)s->queued;
    pc->sim[2] = (float)s->base;
    pc->sim[3] = s->clear ? 1.0f : 0.0f;
    pc->misc[0] = (float)FX_POOL;
    pc->misc[1] = pc->misc[2] = pc->misc[3] = 0.0f;
}

void fx_particles_end(fx_particles* s) {
    // FX_POOL is 65536, so the result fits uint16_t. For example, 65000 + 1000 wraps to 464.
    s->base = (uint16_t)((s->base + s->queued) % FX_POOL);
    s->queued = 0;
    s->clear = 0;
    s->simulated = 1;
    if (!s->dropped) s->flooding = 0;  // a simulation without drops ends the flood
    s->dropped = 0;
}

void fx_camera_axes(float yaw, float pitch, float right[3], float up[3]) {
    // Both axes have length 1 and are perpendicular to the forward vector (cos p sin y, sin p, cos
    // p cos y).
    const float cy = cosf(yaw), sy = sinf(yaw), cp = cosf(pitch), sp = sinf(pitch);
    right[0] = cy, right[1] = 0.0f, right[2] = -sy;
    up[0] = -sp * sy, up[1] = cp, up[2] = -sp * cy;
}

void fx_particle_consts_frame(particle_consts* pc, const float vp[16], const float eye[3], float exposure,
                              const float right[3], const float up[3], const float torch[4],
                              const float torch_rgb[3]) {
    memcpy(pc->vp, vp, sizeof pc->vp);
    for (int i = 0; i < 3; i++) {
        pc->eye[i] = eye[i];
        pc->right[i] = right[i];
        pc->up[i] = up[i];
        pc->torchc[i] = torch_rgb[i];
    }
    pc->eye[3] = exposure;
    pc->right[3] = pc->up[3] = pc->torchc[3] = 0.0f;
    memcpy(pc->torch, torch, sizeof pc->torch);
}

// ---- decals -------------------------------------------------------------------------------

bool fx_decals_add(fx_decals* d, float x, float y, float z, int kind, float size, float angle, const float rgb[3],
                   double now) {
    // An explicit rgb wins. Otherwise the kind's colour is used, and an out-of-range kind takes
    // row 0.
    const float* col = rgb ? rgb : FX_DECAL_COL[kind >= 0 && kind < FX_DECAL_KINDS ? kind : 0];
    const float nums[8] = {x, y, z, size, angle, col[0], col[1], col[2]};
    // A rejected decal leaves the ring, count and next untouched.
    for (float v : nums)
        if (!std::isfinite(v)) {
            if (!d->bad_logged) {
                d->bad_logged = 1;
                logf_("render: decals: a decal with a number that is not finite dropped\n");
            }
            return false;
        }
    const int slot = d->next;
    const int after = (slot + 1) % FX_DECALS;
    fx_decal& e = d->ring[slot];
    e.x = x, e.y = y, e.z = z;
    e.size = size;
    e.angle = angle;
    e.r = col[0], e.g = col[1], e.b = col[2];
    // The shade is a hash of the following slot, in steps of 0.001. For example, after = 1 gives
    // 2654435761 % 1000 = 761, so 0.761. The decal in slot 511 gets 0.
    e.shade = (float)(((uint32_t)after * DECAL_SHADE_HASH) % DECAL_SHADES) / (float)DECAL_SHADES;
    e.birth = now;
    d->next = after;
    // Once 512 decals exist, the count stays there and each add overwrites the oldest entry.
    if (d->count < FX_DECALS) d->count++;
    return true;
}

void fx_decals_clear(fx_decals* d) {
    // The entries stay in the ring; a count of 0 hides them.
    d->count = 0;
    d->next = 0;
    d->bad_logged = 0;
}

int fx_decals_vertices(const fx_decals* d, double now, fx_decal_vertex* out) {
    // These two triangles, (0,0) (1,0) (1,1) and (0,0) (1,1) (0,1), cover the unit square.
    static const float CU[FX_QUAD_VERTS] = {0, 1, 1, 0, 1, 0};
    static const float CV[FX_QUAD_VERTS] = {0, 0, 1, 0, 1, 1};
    int n = 0;
    for (int j = 0; j < d->count; j++) {
        const fx_decal& e = d->ring[j];
        // For example, at 0.1 s old, a = 0.4, the half-width is (0.4 x 0.4 + 0.6) x size = 0.76 x
        // size, and alpha is 0.34. A birth later than now clamps to 0 and draws invisibly.
        double a = (now - e.birth) * DECAL_FADE_RATE;
        a = a < 0.0 ? 0.0 : a > 1.0 ? 1.0 : a;
        const float fade = (float)a;
        const float s = ((1.0f - DECAL_GROW_FROM) * fade + DECAL_GROW_FROM) * e.size;
        const float co = cosf(e.angle), sn = sinf(e.angle);
        for (int k = 0; k < FX_QUAD_VERTS; k++) {
            const float u = CU[k], v = CV[k];
            // The corners span -s..s, so size is the half-width. They are rotated by angle in the
            // xz plane.
            const float du = s * (2.0f * u - 1.0f), dv = s * (2.0f * v - 1.0f);
            fx_decal_vertex& o = out[n++];
            o.pos[0] = e.x + co * du - sn * dv;
            o.pos[1] = e.y + FX_DECAL_LIFT;
            o.pos[2] = e.z + co * dv + sn * du;
            o.uv[0] = u;
            o.uv[1] = v;
            o.col[0] = e.r, o.col[1] = e.g, o.col[2] = e.b;
            o.col[3] = DECAL_ALPHA * fade;
            o.shade = e.shade;
        }
    }
    return n;
}

// ---- the viewer core's CPU particle cards -----------------------------------------------

int fx_particle_cell_parse(const char* text) {
    // Trailing text after the digits is ignored.
    if (!text || !*text) return FX_PARTICLE_CELL_DEFAULT;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text) {
        logf_("render: QZVIEW_PARTCELL \"%.32s\" is not a number: cell %d\n", text, FX_PARTICLE_CELL_DEFAULT);
        return FX_PARTICLE_CELL_DEFAULT;
    }
    // An overflow sets ERANGE with v at the long limit of the same sign, so a huge negative clamps
    // to 0 and anything too large clamps to ITEM_SLOTS - 1.
    if (errno == ERANGE || v < 0 || v >= ITEM_SLOTS) {
        long c = v < 0 ? 0 : ITEM_SLOTS - 1;
        logf_("render: QZVIEW_PARTCELL %.32s lies outside the atlas's item cells 0..%d: cell %ld\n", text,
              ITEM_SLOTS - 1, c);
        return (int)c;
    }
    return (int)v;
}

void render_particle_cell_rect(float rect[4]) {
    static int cell = -1;
    // The environment is parsed on the first call, even one with a null rect.
    if (cell < 0) cell = fx_particle_cell_parse(getenv("QZVIEW_PARTCELL"));
    if (!rect) return;
    // Cells run left to right in rows of ATLAS_W / SPRITE_CELL, and the rows start at ITEM_Y.
    rect[0] = (float)((cell % (ATLAS_W / SPRITE_CELL)) * SPRITE_CELL);
    rect[1] = (float)(ITEM_Y + SPRITE_CELL * (cell / (ATLAS_W / SPRITE_CELL)));
    rect[2] = rect[3] = (float)SPRITE_CELL;
}
