// A recording stand-in of the renderer's back-end: it implements the
// back-end half of render.h without a graphics card, keeps what it was
// handed and lists the calls in order, so the viewer core's tests can check
// what reaches the renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layout.h"
#include "lights.h"
#include "render.h"

struct render_recorder {
    std::vector<std::string> calls;  // function names, in call order
    bool list_calls = true;          // off: `calls` stays as it is (listing allocates)
    bool init_result = true;         // what render_init answers
    bool frame_result = true;        // what render_frame answers
    bool started = false;
    int out_w = 0, out_h = 0;
    int uploads = 0;                 // levels handed over
    bool upload_result = true;       // what render_upload answers for a level
    bool level_shown = false;        // a level is held (frames would draw it)
    int lights = 0;
    int sprites = 0;
    int frames = 0;
    uint8_t last_reset = 0;
    frame_params last_fp{};         // the last frame's record
    bool readback_result = true;    // what render_readback answers
    uint8_t readback_value = 0x40;  // every byte of a read-back picture
    uint8_t dlss_on = 0;
    uint8_t fx[3] = {0, 0, 0};
    // What the stand-in's card offers (all missing by default) and the state
    // its DLSS, ray-tracing and DLSS 5 setters keep. Without DLSS the DLSS
    // setters keep it off, as the back-ends do.
    uint8_t dlss_available = 0;
    int dlss_quality = 3;
    bool quality_accepted = true;  // what render_set_dlss_quality answers
    uint8_t raytracing_available = 0;
    uint8_t raytracing_on = 1;  // switched on (in use only while available)
    uint8_t rt_high = 0;
    uint8_t dlss5_available = 0;
    uint8_t dlss5_on = 0;
    int dlss5_style = -1;
    float dlss5_params[2] = {-1, -1};  // intensity and structure last set
    uint8_t hdr_available = 0;         // the display is in HDR mode
    bool volume_available = false;   // what render_volume_available answers
    int volumes = 0;                 // render_volume calls with a description
    std::vector<uint8_t> volume;     // the last description (empty after render_volume(NULL))
    std::vector<uint8_t> ui;  // last interface picture
    bool keep_sprites = false;   // copy the cards render_set_sprites gets into `cards`
    std::vector<Vtx> cards;      // the last frame's cards (when kept)
    render_config config{};   // the last start-up record
    // The effects and lights handed over: every particle spawned and decal
    // added since the last clear (of these vectors), the last light list
    // and the last light moved.
    struct decal_call {
        float x, y, z;
        int kind;
        float size, angle;
        bool has_rgb;
        float rgb[3];
    };
    std::vector<particle_rec> particles;
    std::vector<decal_call> decals;
    std::vector<light_rec> light_list;
    int light_pos_index = -1;
    float light_pos[3] = {0, 0, 0};
    // render_set_hires: what it answers for a texture (the white one always
    // comes), the last call's values (0 for the white one), the textures
    // handed over, and a look at a texture while the call lends it.
    bool hires_result = true;
    int hires_size = 0, hires_scale = 0, hires_maps = 0, hires_colour = 0;
    int hires_textures = 0;
    std::function<void(const uint8_t* rgba)> on_hires;

    void clear_calls() { calls.clear(); }
    // Calls whose names are in `names`, in order (to test an order among a few).
    std::vector<std::string> only(const std::vector<std::string>& names) const;
    int count(const std::string& name) const;
};

extern render_recorder g_rec;
