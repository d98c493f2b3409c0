// frame: qzv_frame, the assembly of one frame in its fixed order: the
// interface picture, the frame record from the settings, the fog-and-smoke
// volume's description, the flame and water particles, the carried torch
// and the moving light, the host's level block (built again when its shape
// changed, then laid over the level record) with the light of burning
// things and the frame's cards (items, doors, models, effects, creatures),
// the upscaled textures the options rows asked for since the last frame,
// and last the renderer's frame, with the clipboard shot and the recorder
// fed from its read-back. The test harness (compare.h) joins at its steps.
//
// Inputs: the interface picture (the interface layer's size), the built
// level and the host's block, the camera. Nothing here fails on its own: a
// frame the renderer did not draw returns 0 and feeds nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cards_frame.h"
#include "compare.h"
#include "effects.h"
#include "hires.h"
#include "qzrec.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "settings.h"
#include "volume.h"

namespace {

constexpr double STEADY_STEP = 0.016;  // seconds a frame in steady runs
constexpr double LONGEST_STEP = 0.1;

bool g_stale_told;      // the stale interface frame was reported
bool g_have_frame_ms;   // a frame read the clock before
double g_frame_ms;      // the clock's reading at that frame

// The frame's time step in seconds: fixed in steady runs, else the time
// since the previous frame (0 the first time, at most 0.1).
float frame_step() {
    double now = core_clock_ms();
    double dt = g_have_frame_ms ? (now - g_frame_ms) / 1000.0 : 0;
    g_have_frame_ms = true;
    g_frame_ms = now;
    if (core_steady()) return float(STEADY_STEP);
    if (!(dt > 0)) return 0;  // the first frame, or a clock that went back
    return float(dt < LONGEST_STEP ? dt : LONGEST_STEP);
}

}  // namespace

extern "C" QZV_API int32_t qzv_frame(const uint32_t* ui) {
    if (!core_started()) return 0;

    // The interface picture, at the interface layer's size. The library's
    // own frame goes to the renderer only while it has that size: a frame
    // painted before a restart at another size would be read past its end.
    int32_t uw = 0, uh = 0, fw = 0, fh = 0;
    hud_frame_size(&uw, &uh);
    bool stale = ui && ui == hud_frame(&fw, &fh) && (fw != uw || fh != uh);
    if (stale && !g_stale_told)
        core_log("the interface frame is %dx%d, the interface layer %dx%d: not shown until it is painted again\n",
                 fw, fh, uw, uh);
    g_stale_told = stale;
    const uint32_t* shown = cmp_ui_picture(stale ? nullptr : ui, uw, uh);
    if (shown) render_set_ui((const uint8_t*)shown);

    frame_params fp;
    memset(&fp, 0, sizeof fp);
    fp.gamma = g_view_set.gamma;
    fp.normal_maps = g_view_set.normal_maps != 0;
    fp.port_normal_strength = g_view_set.port_normal_strength;
    fp.bounce = g_view_set.bounce;
    fp.sheen = g_view_set.sheen;
    fp.rt_ray_length = g_view_set.rt_ray_length;
    fp.rt_bounces = g_view_set.rt_bounces;
    fp.sprite_normal_strength = g_view_set.sprite_normal_strength;
    fp.sprite_ao_strength = g_view_set.sprite_ao_strength;
    fp.sprite_height = g_view_set.sprite_height;
    fp.texture_ao_strength = g_view_set.texture_ao_strength;
    fp.texture_shadow = g_view_set.texture_shadow;
    cmp_frame_switches(&fp);

    float step = frame_step();
    vol_shot_frame(step);

    // Fog and smoke: the volume's description (or off).
    vol_frame(step);

    // A steady comparison run starts both shots from the same particles.
    if (cmp_take_steady_restart()) {
        render_particles_clear();
        fx_emitters_reset();
        srand(1);
    }
    fx_test_frame();

    // Sparks, embers and smoke of the flames in the light list, mist over
    // water (not while the "off" shot of a run is prepared).
    if (g_fx_set.fx_particles && g_level_number != 0 && cmp_phase() != 2) fx_emit_particles(step);
    cmp_count();

    torch_update();
    moving_light_frame();

    // The host's level block: rebuilt when its shape changed, then laid
    // over the level record so objects and doors follow the game. A
    // comparison run keeps the world as its first frame found it.
    if (cmp_phase() == 0 && g_level_block && g_level_number != 0) {
        uint32_t shape = level_shape_hash(g_level_block);
        if (shape != g_level_shape) {
            core_log("level %d changed shape: built again\n", g_level_number);
            level_build(g_level_number);
        }
        if (g_level_number != 0) {
            level_from_block(&g_level, g_level_block);
            burning_frame();
            cards_frame();
        }
    }

    // Upscaled textures asked for by the options rows since the last frame.
    hires_apply_pending();

    crit_shot_before();

    bool clip = capture_clipboard_pending();
    uint8_t reset = g_camera_reset;
    g_camera_reset = 0;
    if (clip || qzrec_active()) render_want_screenshot();

    if (noscene_on()) render_set_tint(0, 0, 0, 1);
    bool ok = render_frame(&g_camera, &fp, reset) != 0;
    if (clip && ok) capture_clipboard_serve();
    if (!ok) return 0;
    qzrec_frame(render_readback);
    crit_shot_after();
    cmp_after_frame();
    return 1;
}
