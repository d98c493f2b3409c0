// qzview_hud: the interface frame that every interface picture of the
// viewer core is drawn into, the HUD over the 3D view, the host's own
// picture composed into the frame, and the routines interface drawing
// uses. The exports are declared in include/qzview.h; these are internal.
//
// Interface drawing reaches the core only through the table that
// hud_attach_interface hands it (ui_set_core_hooks: start-up, the game
// screen, the game's files and two settings): it includes nothing of the
// core.
#pragma once

#include <cstdint>

// Hands interface drawing the table of the core's routines (among them the
// three below). The start-up calls it; calling it again changes nothing.
void hud_attach_interface(void);

// The last game screen given to qzv_hud (320 x 200), or null.
const uint32_t* qzv_screen(void);
// Reads at most len bytes of "%s\%s" (the game folder and name); the count,
// 0 when no game folder is known or the file does not open, is no regular
// file or is larger than its kind can be (game_file_open).
int qzv_game_file(const char* name, uint8_t* buf, int len);
// Starts the interface when it is not started, or starts it again when the
// output size or the data folder changed; 1 when ready.
int qzv_ui_ready(void);

// The interface layer's size as the renderer reports it (render_ui_size)
// while it runs, else 0 x 0: the one size of every interface picture. The
// frame qzv_hud and qzv_compose return has it, qzv_ui_size reports it and
// qzv_frame checks the library's frame against it. Null pointers are skipped.
void hud_frame_size(int32_t* w, int32_t* h);

// The interface frame (null before the first qzv_hud or qzv_compose), its
// size, and the bookkeeping other interface pictures share.
uint32_t* hud_frame(int32_t* w, int32_t* h);
// Makes sure the frame exists at the interface layer's size; null when it
// cannot be allocated or the renderer has not started.
uint32_t* hud_frame_ensure(int32_t* w, int32_t* h);
// The inventory was drawn in this HUD frame (no cursor for two frames).
void hud_note_inventory(void);
// The host draws the library's message scroll (set by the scroll export).
void hud_set_log_ours(int on);
// Whether the readout was drawn into the current frame.
int hud_readout_on(void);
// Draws the readout and the hint into a frame (or the plan it names).
struct ui_target;
void hud_readout_draw(const ui_target& frame);
// Adds what the readout's picture depends on (its texts; the interface's
// common inputs are the caller's).
struct ui_key;
void hud_readout_key(ui_key& key);
// The five vitals the host last gave qzv_hud_vitals (0 before), for the
// character sheet.
constexpr int HUD_VITALS = 5;
const int32_t* hud_vitals(void);
// Frees the frame and puts the HUD values back to their start (for tests).
void hud_reset(void);
