// The recording stand-in of the renderer's back-end (see render_recorder.h).
#include "render_recorder.h"

#include <algorithm>
#include <cstring>

#include "render.h"
#include "vol_desc.h"

render_recorder g_rec;

// Keeps call order and repeats. For example, calls {a, b, a, c} filtered by {a, c} give {a, a, c}.
std::vector<std::string> render_recorder::only(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (std::find(names.begin(), names.end(), c) != names.end()) out.push_back(c);
    return out;
}

int render_recorder::count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }

// Appends the enclosing function's name while list_calls is on. Functions that never use it
// (render_status, render_sizes and the availability queries) never show up in `calls`.
#define REC()                                        \
    do {                                             \
        if (g_rec.list_calls) g_rec.calls.push_back(__func__); \
    } while (0)

void render_fx_attach(const fx_passes*) { REC(); }
// `started` follows init_result, not the config. A null cfg keeps the previous config record and
// sets the output size to 0 x 0.
uint8_t render_init(const render_config* cfg) {
    REC();
    g_rec.started = g_rec.init_result;
    if (cfg) g_rec.config = *cfg;
    g_rec.out_w = cfg ? cfg->width : 0;
    g_rec.out_h = cfg ? cfg->height : 0;
    return g_rec.started;
}
void render_shutdown(void) {
    REC();
    g_rec.started = false;
    g_rec.level_shown = false;
}
const char* render_status(void) { return "recorder, Vulkan"; }
// `uploads` counts every non-null level, even a refused one. A level is shown only when the
// renderer is started and upload_result is set, so uploading before init, or a null level, answers
// 0.
uint8_t render_upload(const level_gpu* level) {
    REC();
    if (level) g_rec.uploads++;
    g_rec.level_shown = level && g_rec.started && g_rec.upload_result;
    return g_rec.level_shown;
}
// Copies n lights only when the pointer is non-null and n is positive. `lights` keeps n as given.
void render_set_lights(const light_rec* l, int n, const int32_t*) {
    REC();
    g_rec.lights = n;
    g_rec.light_list.assign(l, l + (l && n > 0 ? n : 0));
}
void render_set_light_pos(int i, const float* p) {
    REC();
    g_rec.light_pos_index = i;
    if (p) memcpy(g_rec.light_pos, p, sizeof g_rec.light_pos);
}
void render_update_atlas(const uint8_t*, int) { REC(); }
// The white texture (null pixels, or size or scale not positive) is always accepted and zeroes the
// recorded values. A real texture is refused while hires_result is false, and then the previous
// values stay.
uint8_t render_set_hires(const uint8_t* pixels, int size, int scale, int maps, int with_colour) {
    REC();
    const bool white = !pixels || size <= 0 || scale <= 0;
    if (!white && !g_rec.hires_result) return 0;
    g_rec.hires_size = white ? 0 : size;
    g_rec.hires_scale = white ? 0 : scale;
    g_rec.hires_maps = white ? 0 : maps;
    g_rec.hires_colour = white ? 0 : with_colour;
    if (!white) {
        g_rec.hires_textures++;
        if (g_rec.on_hires) g_rec.on_hires(pixels);
    }
    return 1;
}
// Answers 0 x 0 until started. The scale is always 1.
void render_ui_size(int* w, int* h, int* scale) {
    REC();
    if (w) *w = g_rec.started ? g_rec.out_w : 0;
    if (h) *h = g_rec.started ? g_rec.out_h : 0;
    if (scale) *scale = 1;
}
// Copies out_w * out_h * 4 bytes, so the picture must match the current output size.
void render_set_ui(const uint8_t* rgba) {
    REC();
    if (rgba) g_rec.ui.assign(rgba, rgba + size_t(g_rec.out_w) * size_t(g_rec.out_h) * 4);
}
void render_set_sprites(const Vtx* v, int n) {
    REC();
    g_rec.sprites = n;
    if (g_rec.keep_sprites) g_rec.cards.assign(v, v + (v && n > 0 ? n : 0));
}
void render_set_torch_original(uint8_t, const float*, const float*, int, float, float) { REC(); }
// Keeps the raw bytes of the description. A null description empties `volume` without counting as
// a call with a description.
void render_volume(const vol_desc* d) {
    REC();
    if (!d) {
        g_rec.volume.clear();
        return;
    }
    g_rec.volumes++;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(d);
    g_rec.volume.assign(b, b + sizeof(vol_desc));
}
// last_fp is kept even when the frame is refused. `frames` and last_reset change only when the
// renderer is started and frame_result is set.
uint8_t render_frame(const render_view*, const frame_params* fp, uint8_t reset) {
    REC();
    if (fp) g_rec.last_fp = *fp;
    if (!g_rec.started || !g_rec.frame_result) return 0;
    g_rec.frames++;
    g_rec.last_reset = reset;
    return 1;
}
void render_particles_spawn(const particle_rec* p, int n) {
    REC();
    if (p && n > 0) g_rec.particles.insert(g_rec.particles.end(), p, p + n);
}
void render_particles_clear(void) { REC(); }
int render_particles_live(void) { return 0; }
// has_rgb tells a missing colour apart from black, since rgb stays {0, 0, 0} without one.
void render_decals_add(float x, float y, float z, int kind, float size, float angle, const float* rgb) {
    REC();
    render_recorder::decal_call d{x, y, z, kind, size, angle, rgb != nullptr, {0, 0, 0}};
    if (rgb) memcpy(d.rgb, rgb, sizeof d.rgb);
    g_rec.decals.push_back(d);
}
void render_decals_clear(void) { REC(); }
// Reads g_rec.decals, so it counts every decal added since a test last emptied that vector.
int render_decals_count(void) { return int(g_rec.decals.size()); }
uint8_t render_volume_available(void) { return g_rec.volume_available ? 1 : 0; }
void render_sizes(int* rw, int* rh, int* ow, int* oh) {
    if (rw) *rw = g_rec.out_w;
    if (rh) *rh = g_rec.out_h;
    if (ow) *ow = g_rec.out_w;
    if (oh) *oh = g_rec.out_h;
}
uint8_t render_dlss_available(void) { return g_rec.dlss_available; }
uint8_t render_dlss_on(void) { return g_rec.dlss_on; }
int render_dlss_quality(void) { return g_rec.dlss_quality; }
const char* render_dlss_text(void) { return g_rec.dlss_available ? "DLSS on the stand-in" : "DLSS unavailable"; }
// DLSS stays off without the card's support: asking for 1 while dlss_available is 0 answers 0.
uint8_t render_set_dlss(uint8_t on) {
    REC();
    g_rec.dlss_on = on && g_rec.dlss_available;
    return g_rec.dlss_on;
}
// A refused quality leaves the previous one in place.
uint8_t render_set_dlss_quality(int q) {
    REC();
    if (!g_rec.quality_accepted) return 0;
    g_rec.dlss_quality = q;
    return 1;
}
uint8_t render_raytracing_available(void) { return g_rec.raytracing_available; }
uint8_t render_raytracing(void) { return g_rec.raytracing_available && g_rec.raytracing_on; }
void render_set_raytracing(uint8_t on) {
    REC();
    g_rec.raytracing_on = on;
}
void render_set_rt_high(uint8_t on) {
    REC();
    g_rec.rt_high = on;
}
uint8_t render_rt_high_wanted(void) { return g_rec.rt_high; }
// Active only when high ray tracing is wanted, ray tracing is both available and on, and DLSS is
// on.
uint8_t render_rt_high_active(void) { return g_rec.rt_high && render_raytracing() && g_rec.dlss_on; }
uint8_t render_dlss5_available(void) { return g_rec.dlss5_available; }
uint8_t render_dlss5_on(void) { return g_rec.dlss5_on; }
uint8_t render_set_dlss5(uint8_t on) {
    REC();
    g_rec.dlss5_on = on && g_rec.dlss5_available;
    return g_rec.dlss5_on;
}
void render_set_dlss5_style(int style) {
    REC();
    g_rec.dlss5_style = style;
}
void render_set_dlss5_params(float intensity, float structure) {
    REC();
    g_rec.dlss5_params[0] = intensity;
    g_rec.dlss5_params[1] = structure;
}
uint8_t render_hdr_available(void) { return g_rec.hdr_available; }
// Fills out_w * out_h * 4 bytes with readback_value. It answers 0 when the renderer is not
// started, dst is null or readback_result is false.
uint8_t render_readback(uint8_t* dst) {
    REC();
    if (!g_rec.started || !dst || !g_rec.readback_result) return 0;
    memset(dst, g_rec.readback_value, size_t(g_rec.out_w) * size_t(g_rec.out_h) * 4);
    return 1;
}
