// game_files: how large each file of the game folder may be, and the one
// reader that holds them to it. The game's files are small (its largest,
// the wall textures and the executable, under a megabyte), so a file many
// times larger than its kind can be is not the game's: it is refused
// unread, with a "files: " log line naming it and the limit, instead of
// being read whole into the arena (a sparse file of a gigabyte costs no
// disk but would cost the host a gigabyte of memory).
//
// The limits are one table (game_files.cpp), by file name, with wide room
// over what the game's own files can be. Every reader of the game folder
// goes through game_file_read: the unpacking, the conversation archive,
// the models' executable, the interface's fonts and the test host's level
// archive; those that read only the start of a file (the palette's
// cycling colours, the interface's blank map) through game_file_open.
#pragma once

#include <cstdint>

#include "base.h"

// The most bytes the game file at `path` may have, by its name (the last
// component of the path, letter case ignored).
uint64_t game_file_max(const char* path);

// Reads a file of the game folder like file_read, refusing it unread when
// it is larger than game_file_max allows. What the read found goes to
// `status` when given (file_read_max).
file_data game_file_read(const char* path, file_status* status = nullptr);
// Opens a file of the game folder to read a part of it, checked as
// game_file_read checks (file_open_max); null when it is not to be read.
FILE* game_file_open(const char* path, uint64_t* size);
