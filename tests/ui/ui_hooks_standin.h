// A stand-in of the viewer core's routines that interface drawing calls
// (ui_core_hooks in src/ui/ui.h), for programs that link the interface
// without the core: files of the game's folder come from memory, keyed by the
// interface's game folder (ui_game_dir), and the interface starts at the
// data folder and size a test names.
#pragma once

#include <cstdint>
#include <string>

namespace uihooks {

// What the ready routine starts; a width of 0 (the default) never gets ready.
void set_ui(const std::string& data_dir, int w, int h);
// A file of a game folder ("DATA\BLNKMAP.BYT"), as the game-file routine reads it.
void put_game_file(const std::string& folder, const std::string& name, const std::string& bytes);
// The screen the screen routine returns (null: none).
void set_screen(const uint32_t* screen);
// How many times the game-file routine was called.
int game_file_reads();
// The conversation-font setting the stand-in answers (1 = the game's font).
extern int conv_font_original;
// The character-sheet setting the stand-in answers (1 = the full sheet).
extern int sheet_full;
// Hands the stand-in's routines to the interface (ui_set_core_hooks).
void install();
// Forgets the files, the screen and the interface's size, puts the
// conversation font (0) and the sheet (1) back and installs the routines again.
void reset();

}  // namespace uihooks
