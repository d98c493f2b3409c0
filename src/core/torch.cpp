// torch: the two lights the viewer core drives itself every frame. The
// carried torch, the renderer's light slot 0: at the eye (or held a little
// above it, never in the ceiling or the floor), leaning against the
// carrier's motion, coloured like a 1700 K flame, on whenever a level is
// built; steady and white at light level 0. The moving light: a plain test
// light for level 1 that runs back and forth along a corridor, and stands
// still while a comparison run is on.
//
// Inputs: the camera, the light level, the level's floor and ceiling, the
// level record's tiles, the core's millisecond clock. A gap of a quarter
// second or more between two frames leaves the lean as it was; a speed of 8
// tiles a second or more counts as a jump, and the flame leans back
// upright. The corridor search reads only tiles inside the map.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compare.h"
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

}  // namespace

// The carried torch is the renderer's light slot 0: at the eye (or held a
// little above it), leaning against the carrier's motion, a 1700 K flame.
void torch_update() {
    const uint8_t steady = g_light_level == 0 || core_steady();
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

// ---- the moving light ------------------------------------------------------------------

moving_light_state g_moving = {false, -1, {0, 0}, {0, 0}, {}, 0};

namespace {

constexpr int MOVING_LEVEL = 1;
constexpr int CORRIDOR_X = 31, CORRIDOR_Z = 5;  // the crossing the search starts from
constexpr float MOVING_SPEED = 1.5f;            // tiles a second
constexpr float MOVING_LIFT = 0.6f;             // over the floor

bool solid(int x, int z) { return g_level.tiles[x + MAP_SIZE * z].type == TILE_SOLID; }

// The first solid tile walking from `from` by `step` along z (column 31)
// or x (row 5) up to `last`: the open end next to it, else `last`.
int open_end(bool along_z, int from, int step, int last) {
    for (int v = from; step > 0 ? v <= last : v >= last; v += step)
        if (along_z ? solid(CORRIDOR_X, v) : solid(v, CORRIDOR_Z)) return v - step;
    return last;
}

float corridor_length() { return std::hypot(g_moving.b[0] - g_moving.a[0], g_moving.b[1] - g_moving.a[1]); }

void place_moving_light() {
    int az = open_end(true, 4, -1, 1), bz = open_end(true, 6, 1, 62);
    int ax = open_end(false, 30, -1, 1), bx = open_end(false, 32, 1, 62);
    int ex0 = CORRIDOR_X, ez0 = az, ex1 = CORRIDOR_X, ez1 = bz;
    if (bx - ax > bz - az) {
        ex0 = ax;
        ez0 = CORRIDOR_Z;
        ex1 = bx;
        ez1 = CORRIDOR_Z;
    }
    if (ex0 == ex1 && ez0 == ez1) return;
    g_moving.a[0] = float(ex0) + 0.5f;
    g_moving.a[1] = float(ez0) + 0.5f;
    g_moving.b[0] = float(ex1) + 0.5f;
    g_moving.b[1] = float(ez1) + 0.5f;
    light_rec& l = g_moving.light;
    memset(&l, 0, sizeof l);
    l.x = (g_moving.a[0] + g_moving.b[0]) / 2;
    l.z = (g_moving.a[1] + g_moving.b[1]) / 2;
    l.y = level_floor_y(&g_level, l.x, l.z) + MOVING_LIFT;
    l.r = 1.0f;
    l.g = 0.85f;
    l.b = 0.6f;
    l.intensity = 1.0f;
    l.range = 4.0f;
    l.kind = LIGHT_PLAIN;
    g_moving.index = 0;
    lights_rebuild();
    core_log("the moving light: along %.1f,%.1f to %.1f,%.1f (%.1f tiles)\n", g_moving.a[0], g_moving.a[1],
             g_moving.b[0], g_moving.b[1], corridor_length());
}

}  // namespace

void moving_light_level_reset() {
    g_moving.index = -1;
    g_moving.tried = false;
}

void moving_light_frame() {
    if (g_view_set.moving_light && g_level_number == MOVING_LEVEL && !g_moving.tried &&
        g_light_count < MAX_LIGHTS) {
        g_moving.tried = true;
        place_moving_light();
    }
    if (g_moving.index < 0) return;
    float len = corridor_length();
    // A comparison run's two shots differ only by the feature compared: the
    // light stands where it was while a run is on.
    if (cmp_phase() == 0) g_moving.t = float(std::fmod(core_clock_ms(), 1000000.0) / 1000.0) * MOVING_SPEED;
    float f = len > 0 ? std::fmod(g_moving.t, 2 * len) : 0;
    float s = f < len ? f : 2 * len - f;
    float k = len > 0 ? s / len : 0;
    float pos[3] = {g_moving.a[0] + (g_moving.b[0] - g_moving.a[0]) * k, 0,
                    g_moving.a[1] + (g_moving.b[1] - g_moving.a[1]) * k};
    pos[1] = level_floor_y(&g_level, pos[0], pos[2]) + MOVING_LIFT;
    render_set_light_pos(g_moving.index, pos);
}
