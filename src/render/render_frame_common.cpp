// render_frame_common: the parts of a frame both back-ends compute the same
// way on the CPU: DLSS's sub-pixel jitter, the flame lights and the carried
// torch in the mapped light list, and the scene constants (the nearest
// plain lights for the glows, the history weight, the frame's settings,
// ripples, the HDR words).
#include <cmath>
#include <cstring>

#include "base.h"
#include "layout.h"
#include "lights.h"
#include "render_common.h"
#include "world.h"

constexpr float NEAREST_LIGHT_DIST2 = 900.0f;  // 30 tiles
constexpr float LIGHT_BEHIND_LIMIT = -0.2f;
constexpr float RIPPLE_LIFE_SECS = 2.0f;
constexpr int JITTER_MIN_PHASES = 16;

static float halton(uint32_t i, uint32_t base) {
    float f = 1.0f, r = 0.0f;
    while (i > 0) {
        f /= (float)base;
        r += f * (float)(i % base);
        i /= base;
    }
    return r;
}

// Picks a sub-pixel offset in -0.5..0.5 on each axis from the Halton (2, 3) sequence. The cycle is
// 8 x (output width / render width)^2 phases, rounded, and never fewer than 16. For example, 3840
// over 1920 gives 32 phases, and equal widths give 8, which is raised to 16.
void render_jitter(uint32_t frame, int out_w, int render_w, bool hold, float* jx, float* jy) {
    int phases = (int)(8.0 * (double)out_w * out_w / ((double)render_w * render_w) + 0.5);
    if (phases < JITTER_MIN_PHASES) phases = JITTER_MIN_PHASES;
    // u runs from 1 to phases and never takes 0. Holding pins u to 1, which gives the fixed offset
    // (0.5 - 0.5, 1/3 - 0.5) = (0, -1/6).
    uint32_t u = hold ? 1u : (frame % (uint32_t)phases) + 1u;
    *jx = halton(u, 2) - 0.5f;
    *jy = halton(u, 3) - 0.5f;
}

// Rewrites only the flame lights, in the slot that render_pack_lights gave them (light i in slot i
// + 1), and then the torch in slot 0. gl needs n + 1 entries. Plain and flood slots keep what
// packing wrote.
void render_lights_animate(GLight* gl, const light_rec* lights, int n, float t) {
    for (int i = 0; i < n; i++) {
        const light_rec& l = lights[i];
        if (l.kind != LIGHT_FLAME) continue;
        GLight* slot = &gl[i + 1];
        slot->pr[0] = l.x;
        slot->pr[1] = l.y;
        slot->pr[2] = l.z;
        const float rgb[3] = {l.r, l.g, l.b};
        render_flame_light(slot, i, rgb, l.intensity, l.flame_size, l.flame_temp, t);
    }
    render_torch_flame(&gl[0], t);
}

// The sixteen nearest plain lights in front of the eye for the glows.
static void nearest_lights(scene_consts* c, const render_view* cam, const light_rec* lights, int count) {
    // This forward vector has length 1, so its dot product with an offset is the signed distance
    // along the view. The test below therefore keeps lights up to 0.2 tiles behind the eye's
    // plane.
    float fwd[3] = {cosf(cam->pitch) * sinf(cam->yaw), sinf(cam->pitch), cosf(cam->pitch) * cosf(cam->yaw)};
    int idx[SCENE_NEAREST_LIGHTS];
    float dist[SCENE_NEAREST_LIGHTS];
    int n = 0;
    for (int i = 0; i < count; i++) {
        const light_rec& l = lights[i];
        if (l.kind != LIGHT_PLAIN) continue;
        float d[3] = {l.x - cam->x, l.y - cam->y, l.z - cam->z};
        float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Written as a negated <= so that a NaN distance is skipped too.
        if (!(d2 <= NEAREST_LIGHT_DIST2)) continue;
        if (fwd[0] * d[0] + fwd[1] * d[1] + fwd[2] * d[2] < LIGHT_BEHIND_LIMIT) continue;
        // This is an insertion into a list kept sorted nearest first. The walk stops at the first
        // kept light that is not farther away.
        int at = n;
        while (at > 0 && dist[at - 1] > d2) at--;  // equal distances keep the earlier light first
        // The list is full and this light is farther than all sixteen kept lights.
        if (at >= SCENE_NEAREST_LIGHTS) continue;
        // When the list is full, the farthest entry (index 15) is overwritten by the shift. For
        // example, with n = 16 and at = 3, entries 3..14 move to 4..15, and n stays 16.
        int last = n < SCENE_NEAREST_LIGHTS ? n : SCENE_NEAREST_LIGHTS - 1;
        for (int k = last; k > at; k--) {
            idx[k] = idx[k - 1];
            dist[k] = dist[k - 1];
        }
        idx[at] = i;
        dist[at] = d2;
        if (n < SCENE_NEAREST_LIGHTS) n++;
    }
    // Slots past n keep the zeros that render_constants_fill cleared before the call.
    for (int k = 0; k < n; k++) {
        const light_rec& l = lights[idx[k]];
        float* p = c->lpos[k];
        float* col = c->lcol[k];
        p[0] = l.x;
        p[1] = l.y;
        p[2] = l.z;
        p[3] = l.range;
        col[0] = l.r * l.intensity;
        col[1] = l.g * l.intensity;
        col[2] = l.b * l.intensity;
        col[3] = 0.0f;
    }
    c->linfo[0] = (float)n;
}

static void set4(float* d, float a, float b, float c, float e) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

// The whole record is zeroed first, so unused lights, ripple slots and spare w lanes reach the
// programs as 0. nearest_lights must run after that reset. It writes linfo[0], and linfo[1..3] are
// filled afterwards.
void render_constants_fill(scene_consts* out, const render_const_inputs& in) {
    const frame_params* fp = in.fp;
    const render_view* cam = in.cam;
    scene_consts& c = *out;
    c = scene_consts{};
    memcpy(c.vp, in.vp, sizeof c.vp);
    memcpy(c.vp_nojit, in.vp_nojit, sizeof c.vp_nojit);
    memcpy(c.vp_prev, in.vp_prev, sizeof c.vp_prev);
    set4(c.eye, cam->x, cam->y, cam->z, (float)in.frame_no);
    hdr_fill_out(c.hdrout);
    nearest_lights(&c, cam, in.lights, in.light_count);
    const bool maps = fp->normal_maps != 0;
    // A dropped history sets the history weight to 0, so no earlier frame is blended in.
    set4(c.look, 0.06f, fp->bounce, in.dropped ? 0.0f : 0.93f, fp->sheen);
    set4(c.size, (float)in.rw, (float)in.rh, in.exposure, 0.0f);
    set4(c.post, 1.0f / in.exposure, 1.0f, render_gamma_exponent(fp->gamma), (float)in.ui_scale);
    // The relief strength applies for any non-zero normal_maps. The sprite normal strength in
    // rtlim applies only when it is exactly 1.
    c.linfo[1] = maps ? fp->port_normal_strength : 0.0f;
    c.linfo[2] = 0.035f;
    c.linfo[3] = (float)g_debug;
    // The last lane is the render scale: for example, a 1920 render on a 3840 output gives 0.5.
    set4(c.outp, (float)in.ow, (float)in.oh, 1.0f / tanf(cam->fov * 0.5f), (float)in.rw / (float)in.ow);
    memcpy(c.tint, g_tint, sizeof c.tint);
    // A ray length or bounce count that is not positive falls back to the renderer's default. Full
    // bright overrides the shade k with -1.
    set4(c.rtlim, fp->rt_ray_length > 0.0f ? fp->rt_ray_length : RENDER_DEFAULT_RAY_LENGTH,
         (float)(fp->rt_bounces > 0 ? fp->rt_bounces : RENDER_DEFAULT_BOUNCES),
         fp->normal_maps == 1 ? fp->sprite_normal_strength : 0.0f, g_fullbright ? -1.0f : g_shade_k);
    set4(c.torchc, g_torch_rgb[0], g_torch_rgb[1], g_torch_rgb[2], 1.0f);
    set4(c.sprite, maps ? fp->sprite_ao_strength : 0.0f, maps ? fp->sprite_height : 0.0f, fp->texture_ao_strength,
         fp->texture_shadow);
    set4(c.texres, in.texres[0], in.texres[1], in.texres[2], 0.0f);
    int ripples = 0;
    // Ripples use the held moment while the clock is held. Live slots are packed to the front, and
    // their count goes to fxw.y.
    if (g_fx[2] && g_ripples_shown) {
        double now = g_hold ? g_hold_now : render_now_secs();
        for (int i = 0; i < RENDER_RIPPLES; i++) {
            const ripple_slot& r = g_ripple[i];
            // A birth that is not above 0 (including NaN) marks an empty slot.
            if (!(r.birth > 0.0)) continue;
            double age = now - r.birth;
            // This keeps only ripples aged 0..2 s, so a birth later than now is skipped.
            if (age < 0.0 || age > RIPPLE_LIFE_SECS) continue;
            set4(c.ripple[ripples++], r.x, r.z, (float)age, r.size);
        }
    }
    set4(c.fxw, g_fx[2] ? 1.0f : 0.0f, (float)ripples, in.t, 0.0f);
}

// Writes three floats per vertex into out. A camera-facing card (col.w strictly above KIND_ORB +
// 0.5 and below KIND_GLOW + 0.5) moves sideways by nrm.x, along the horizontal perpendicular to
// the eye direction, and up by nrm.y. Every other vertex is copied unchanged.
void render_card_positions(const Vtx* v, int n, float ex, float ez, float* out) {
    for (int i = 0; i < n; i++) {
        const Vtx& s = v[i];
        float* p = out + (size_t)i * 3;
        if (s.col[3] > KIND_ORB + 0.5f && s.col[3] < KIND_GLOW + 0.5f) {  // a camera-facing card
            float dx = ex - s.pos[0] + 0.0001f, dz = ez - s.pos[2];
            float d = sqrtf(dx * dx + dz * dz);
            // The 0.0001 added to dx and this floor keep the division finite when the eye stands
            // on the card.
            if (d < 0.000001f) d = 0.000001f;
            float ox = s.nrm[0], oy = s.nrm[1];
            p[0] = s.pos[0] - ox * dz / d;
            p[1] = s.pos[1] + oy;
            p[2] = s.pos[2] + ox * dx / d;
        } else {
            p[0] = s.pos[0];
            p[1] = s.pos[1];
            p[2] = s.pos[2];
        }
    }
}

void render_pack_torch_original(GLight& g, uint8_t on, const float pos[3], const float anchor[3], int light_level,
                                float radius, float extra) {
    g.pr[0] = pos[0];
    g.pr[1] = pos[1];
    g.pr[2] = pos[2];
    g.pr[3] = radius;
    g.col[0] = anchor[0];
    g.col[1] = anchor[1];
    g.col[2] = anchor[2];
    // Only the low three bits of the light level count. For example, level 5 with extra 3 gives 2
    // + 5 + 0.3 = 7.3. Off gives 0. Note that col.xyz here holds the anchor, not a colour.
    g.col[3] = on ? 2.0f + (float)(light_level & 7) + extra / 10.0f : 0.0f;
}

// The count is clamped to 0..MAX_LIGHTS, and a null list gives 0. gl needs count + 1 entries. Each
// light gets a radius of 0.9 of its range, strength 1 and a puff count of 0. render_lights_animate
// later overwrites the flame entries. The clamped count is returned.
int render_pack_lights(GLight* gl, const light_rec* lights, int n) {
    if (!lights || n < 0) n = 0;
    if (n > MAX_LIGHTS) n = MAX_LIGHTS;
    gl[0].info[3] = (float)n;  // the programs end a tile's list at an entry beyond the count
    for (int i = 0; i < n; i++) {
        const light_rec& l = lights[i];
        GLight& g = gl[i + 1];
        g.pr[0] = l.x;
        g.pr[1] = l.y;
        g.pr[2] = l.z;
        g.pr[3] = l.range * 0.9f;
        g.col[0] = l.r * l.intensity;
        g.col[1] = l.g * l.intensity;
        g.col[2] = l.b * l.intensity;
        g.col[3] = 1.0f;
        g.info[0] = 0.0f;
        g.info[2] = l.kind == LIGHT_FLOOD ? 1.0f : 0.0f;
    }
    return n;
}

// Every index must name an existing vertex. The first index past the end is logged and makes this
// return false. An empty index list passes.
bool render_level_indices_ok(const level_gpu* level) {
    const uint32_t n = (uint32_t)level->nverts;
    for (int32_t i = 0; i < level->nindices; i++)
        if (level->indices[i] >= n) {
            logf_("render: level: index %u at %d is past the %u vertices\n", level->indices[i], i, n);
            return false;
        }
    return true;
}
