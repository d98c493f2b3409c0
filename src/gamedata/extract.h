// extract: turns the game's own files (DATA, CRIT, SOUND and QZ.EXE under the
// game folder) into the data tree under the data folder: PNG pictures and
// textures, CR LF text files, MIDI music and WAV speech. Only what is missing
// is made, so users may edit or replace any made file and delete one to have
// it made again.
//
// Every input is read whole with file_read and every output written with
// file_write / png_write, so the tree may live on disk, in the in-memory
// store, or partly in both. Scratch memory lies between arena marks.
//
// Bad input: counts, offsets and sizes from the game's files are checked
// before use; names taken from the game folder never leave the data folder.
// What a few bytes can make is bounded: the pictures of one archive or one
// creature page by the bytes of its file, one unpacking's files by a total,
// STRINGS.PAK's decoding by its own limits; what is cut is logged. A data or
// game folder whose path leaves no room for the names under it fails the
// unpacking.
#pragma once

#include <cstdint>

// Runs every step; returns the number of files made, or -1 when a required
// input is missing or broken (with a log line saying which).
int extract_missing(const char* root, const char* game);
// The textures and the nine level files; the count made, 0 when all exist,
// -1 on failure.
int extract_core(const char* root, const char* game);
// The relative names of extract_core's files (slots of 48 characters), at
// most n; returns how many were written (at most 271).
int extract_list(char (*names)[48], int n);

// The data-tree folder ("sprites\objects", ...) of a picture archive of
// the game's DATA folder ("OBJECTS.GR"), or null for another name.
const char* extract_archive_folder(const char* archive);

// The main palette: the first of PALS.DAT's palettes, widened to 8 bits.
// False unless `pals` is exactly 6144 bytes.
bool extract_main_palette(const uint8_t* pals, uint64_t len, uint8_t out[768]);
