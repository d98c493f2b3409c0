// option_rows: the options rows and hot keys (qzv_option, qzv_toggle,
// declared in include/qzview.h). What is internal is declared here.
#pragma once

#include <cstdint>

// The smooth faces the interface-font row steps through: st_face_count, or
// 0 when the only face listed gives no glyphs (no font was found). Tests
// may replace it.
extern int (*option_face_count)(void);
int option_smooth_faces(void);

// When the host is offered a row: a row whose condition fails answers 0.
enum class option_when : uint8_t {
    ALWAYS,
    DLSS5,                 // DLSS 5 available
    DLSS_ON,               // DLSS available and switched on
    RAYTRACING,            // ray tracing available
    ACOUSTICS,             // fx_acoustics not 0
    ACOUSTICS_HIGH,        // fx_acoustics = 2
    AUDIO,                 // fx_audio on
    AUDIO_ACOUSTICS_HIGH,  // fx_audio on and fx_acoustics = 2
};

// The settings key ("" for a row that saves nothing) and the condition of
// row `row` in the options table; false for a row without a setting.
bool option_row_rule(int row, const char** key, option_when* when);
