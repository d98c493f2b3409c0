// ui_hooks: what interface drawing takes from the viewer core, declared here
// so that nothing in this folder includes a header of the core. The core
// defines them (its HUD module and its settings); a program that links the
// interface without the core (tests, benchmarks, fuzz targets) brings a
// stand-in of its own. Host thread only.
#pragma once

#include <cstdint>

// The last game screen the host gave to the HUD (320 x 200 values
// 0x00RRGGBB), or null.
const uint32_t* qzv_screen(void);
// Reads at most len bytes of a file of the game's folder ("%s\%s", the
// folder and name) into buf; the count, 0 when it does not open or no game
// folder is known.
int qzv_game_file(const char* name, uint8_t* buf, int len);
// Starts the interface (ui_start) when it is not started or the output size
// or data folder changed; 1 when it is ready.
int qzv_ui_ready(void);
// The conversation-font setting: 1 = the game's bitmap font, 0 = smooth.
extern int32_t qzv_conv_font_original;
