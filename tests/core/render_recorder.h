// A recording stand-in of the renderer's back-end: it implements the
// back-end half of render.h without a graphics card, keeps what it was
// handed and lists the calls in order, so the viewer core's tests can check
// what reaches the renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

struct render_recorder {
    std::vector<std::string> calls;  // function names, in call order
    bool init_result = true;         // what render_init answers
    bool frame_result = true;        // what render_frame answers
    bool started = false;
    int out_w = 0, out_h = 0;
    int uploads = 0;
    int lights = 0;
    int sprites = 0;
    int frames = 0;
    uint8_t last_reset = 0;
    uint8_t dlss_on = 0;
    uint8_t fx[3] = {0, 0, 0};
    bool volume_available = false;   // what render_volume_available answers
    int volumes = 0;                 // render_volume calls with a description
    std::vector<uint8_t> volume;     // the last description (empty after render_volume(NULL))
    std::vector<uint8_t> ui;  // last interface picture
    render_config config{};   // the last start-up record

    void clear_calls() { calls.clear(); }
    // Calls whose names are in `names`, in order (to test an order among a few).
    std::vector<std::string> only(const std::vector<std::string>& names) const;
    int count(const std::string& name) const;
};

extern render_recorder g_rec;
