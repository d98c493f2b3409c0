// sound: the sound engine's interface. The game's songs and sound effects
// played the way the game plays them on a Roland MT-32, on two emulated
// synthesisers (one for the music, one for the effects): the XMIDI
// sequencer and MT-32 driver feed them through an emulated MPU-401, the
// song choice and the effects decide what plays, and a mixer thread renders
// both at 32000 Hz, mixes them with separate music and effect volumes and
// streams the result to the wave output in six buffers of 2048 bytes. It
// can also render a few seconds offline into a WAV file.
//
// The engine is part of the Windows builds; nothing in the system starts it
// at present. Files: the emulator library "mt32emu.dll" beside the host
// program, a ROM set in the folder "roms" beside the data folder, and the
// data folder's sound\qz.mt (timbres), sound\sounds.dat (effects) and
// music\qzNN.xmi (songs), all read from disk, never from the in-memory
// store.
//
// Threads: every call comes from the host's thread; the mixer thread runs
// while sound plays live. The sequencer, driver, effects and song choice
// lie under the sound lock, which every song and effect call takes; the
// volume setters and the status queries need no lock.
// Failure: sound_start and sound_render_wav return false with a "sound: "
// log line (no emulator library or entry point, no complete ROM set, a
// synth that does not open or does not render at 32000 Hz, no wave output).
// Missing qz.mt or sounds.dat do not fail a start: songs then cannot
// install their timbres and there are no effects.
#pragma once

#include <cstdint>

// Starts live sound for a data folder (at most 599 characters); true when
// it runs (also when it ran already).
bool sound_start(const char* root, float music_volume, float effect_volume);
// Renders `seconds` offline into a WAV file at `path`: song 1 when `effect`
// is negative, else that effect about one second in. True when the file was
// written whole and its peak is above 0. Refused while sound plays live.
bool sound_render_wav(const char* root, const char* path, double seconds, float music_volume, float effect_volume,
                      int effect);
// Stops live sound; the mixer thread has ended before anything it uses is
// freed. Does nothing unless sound plays live.
void sound_stop();
// 1 while sound plays live, else 0.
int sound_active();
// The device name of the ROM set in use while sound plays live, else "".
const char* sound_device();
// Store the volume limited to 0..1 (NaN counts as 0) and return it.
float sound_music_volume(float v);
float sound_effect_volume(float v);

// Song calls: nothing unless sound plays live.
void sound_music(bool on);
void sound_next_song();
void sound_song_random();
void sound_song_play(int n);
void sound_song_set_next(int n);
void sound_song_restart();
void sound_songs_update(uint32_t time, bool fight);
int sound_song_engaged(uint32_t time);
int sound_song_blow(uint32_t time, int side, int hits, int total);
void sound_song_fight_mode(bool on);
// Effect calls: nothing (255) unless the music synth exists.
int sound_effect(int n, int pan, int velocity_change);
int sound_effect_at(int n, int x, int y, int velocity_change, int listener_x, int listener_y, int heading);
void sound_effect_stop(int voice);
// Nothing unless sound plays live.
void sound_effect_stop_all();
// Take and give back the sound lock while sound plays live, for callers
// that make several calls as one.
void sound_lock();
void sound_unlock();
