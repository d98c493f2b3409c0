// A recording stand-in of the renderer's back-end: it implements the
// back-end half of render.h without a graphics card, keeps what it was
// handed and lists the calls in order, so the viewer core's tests can check
// what reaches the renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"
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
    uint8_t dlss_on = 0;
    uint8_t fx[3] = {0, 0, 0};
    std::vector<uint8_t> ui;  // last interface picture
    bool keep_sprites = false;   // copy the cards render_set_sprites gets into `cards`
    std::vector<Vtx> cards;      // the last frame's cards (when kept)
    render_config config{};   // the last start-up record

    void clear_calls() { calls.clear(); }
    // Calls whose names are in `names`, in order (to test an order among a few).
    std::vector<std::string> only(const std::vector<std::string>& names) const;
    int count(const std::string& name) const;
};

extern render_recorder g_rec;
