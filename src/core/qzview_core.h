// qzview_core: the viewer core's state that the interface and the HUD read:
// the game folder, the data folder, the output size and whether the
// renderer runs. The start-up code owns and fills it; until that code is in
// place the setters below are the only writers (the tests use them too).
//
// Every text is copied into a fixed buffer; a null text counts as empty and
// a text that does not fit is cut at the buffer's end.
#pragma once

#include <cstdint>

// Longest folder path the core keeps (Linux).
constexpr int CORE_PATH_MAX = 4096;

// The game's folder as the host gave it ("" before qzv_game_dir).
const char* core_game_dir();
// The data folder ("" until the start-up has worked it out).
const char* core_data_dir();
// The output size of the last start ("0 x 0" before the first).
int32_t core_out_w();
int32_t core_out_h();
// True while the renderer runs.
bool core_started();
// The interface layer's size: the output size while the renderer runs,
// else 0 x 0. Null pointers are skipped.
void core_ui_size(int32_t* w, int32_t* h);

void core_set_game_dir(const char* dir);
void core_set_data_dir(const char* dir);
void core_set_output(int32_t w, int32_t h);
void core_set_started(bool on);
