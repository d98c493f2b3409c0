// A stand-in of what interface drawing takes from the viewer core
// (src/ui/ui_hooks.h), for programs that link the interface without the
// core: files of the game's folder come from memory, keyed by the
// interface's game folder (ui_game_dir), and the interface starts at the
// data folder and size a test names.
#pragma once

#include <cstdint>
#include <string>

namespace uihooks {

// What qzv_ui_ready starts; a width of 0 (the default) never gets ready.
void set_ui(const std::string& data_dir, int w, int h);
// A file of a game folder ("DATA\BLNKMAP.BYT"), as qzv_game_file reads it.
void put_game_file(const std::string& folder, const std::string& name, const std::string& bytes);
// The screen qzv_screen returns (null: none).
void set_screen(const uint32_t* screen);
// How many times qzv_game_file was called.
int game_file_reads();
// Forgets the files, the screen and the interface's size; the setting
// qzv_conv_font_original goes back to 0.
void reset();

}  // namespace uihooks
