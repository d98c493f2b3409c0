// torch: the carried torch, the renderer's light slot 0, set every frame:
// at the eye (or held a little above it, never in the ceiling or the
// floor), leaning against the carrier's motion, coloured like a 1700 K
// flame, on whenever a level is built. Steady and white at light level 0.
//
// Inputs: the camera, the light level, the level's floor and ceiling, the
// core's millisecond clock. A gap of a quarter second or more between two
// frames leaves the lean as it was; a speed of 8 tiles a second or more
// counts as a jump, and the flame leans back upright.
#include <cmath>
#include <cstdlib>

#include "qzview_internal.h"
#include "settings.h"

namespace {

constexpr float TORCH_KELVIN = 1700.0f;
constexpr float TORCH_RAISE = 0.1f;      // held a little above the eye
constexpr float TORCH_ABOVE_FLOOR = 0.15f;
constexpr float TORCH_MAX_SPEED = 8.0f;  // tiles a second; faster is a jump

// The carrier's previous eye (x, z) and clock reading, and its smoothed
// velocity in tiles a second.
struct {
    float eye_x, eye_z;
    double last_ms;
    float vx, vz;
} g_torch;

bool steady_frames() {
    const char* v = getenv("QZVIEW_STEADY");
    return v && v[0] && v[0] != '0';
}

}  // namespace

// The carried torch is the renderer's light slot 0: at the eye (or held a
// little above it), leaning against the carrier's motion, a 1700 K flame.
void torch_update() {
    const uint8_t steady = g_light_level == 0 || steady_frames();
    render_set_torch_steady(steady);

    float pos[3] = {g_camera.x, g_camera.y, g_camera.z};
    if (!steady && g_view_set.torch_in_hand) {
        float top = level_ceil_y() - 0.05f;
        pos[1] = g_camera.y + TORCH_RAISE < top ? g_camera.y + TORCH_RAISE : (top > g_camera.y ? top : g_camera.y);
    }
    if (g_level_number) {
        float f = level_floor_y(&g_level, g_camera.x, g_camera.z);
        if (pos[1] < f + TORCH_ABOVE_FLOOR)
            pos[1] = f + TORCH_ABOVE_FLOOR < g_camera.y ? f + TORCH_ABOVE_FLOOR : g_camera.y;
    }

    double now = core_clock_ms();
    double d = g_torch.last_ms > 0 ? (now - g_torch.last_ms) / 1000.0 : 0;
    g_torch.last_ms = now;
    if (d > 0 && d < 0.25) {
        float k = float(6 * d < 1 ? 6 * d : 1);
        float tx = float((g_camera.x - g_torch.eye_x) / d), tz = float((g_camera.z - g_torch.eye_z) / d);
        if (std::sqrt(tx * tx + tz * tz) >= TORCH_MAX_SPEED) tx = tz = 0;
        g_torch.vx += k * (tx - g_torch.vx);
        g_torch.vz += k * (tz - g_torch.vz);
        render_set_torch_motion(g_torch.vx, g_torch.vz);
    }
    g_torch.eye_x = g_camera.x;
    g_torch.eye_z = g_camera.z;

    float colour[3] = {1, 1, 1};
    if (!steady && !render_fullbright()) render_blackbody(TORCH_KELVIN, colour);
    render_set_torch_colour(colour);

    const float eye[3] = {g_camera.x, g_camera.y, g_camera.z};
    render_set_torch_original(g_level_number > 0, pos, eye, g_light_level, 1.0f, 2.2f * g_view_set.gamma);
}
