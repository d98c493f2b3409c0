// unpack_seam: the one call through which the game-data mode unpacks the
// game's files into its scratch folder. Built against the library's
// unpacking when the build has it; otherwise it reports that this build
// cannot unpack and fails.
#pragma once

// Unpacks the game's files under `game` into the data tree `root` (on disk).
// Returns the number of files made, or -1 on failure.
int unpack_game_files(const char* root, const char* game);
