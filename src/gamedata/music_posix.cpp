// music_posix: the MIDI-out player's four calls on Linux, where the player
// has no output to drive: they do nothing (music_start says no, music_volume
// only answers with the clamped volume). See music.h.
#include "music.h"

bool music_start(const char*, float) { return false; }

float music_volume(float volume) { return music_clamp_volume(volume); }

void music_next(void) {}

void music_stop(void) {}
