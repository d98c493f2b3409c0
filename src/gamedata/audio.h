// audio: converters of the game's sound files into standard formats:
// extended MIDI (.XMI) into a one-track standard MIDI file, and Creative
// Voice Files (.VOC) into 8-bit mono PCM WAV files.
//
// Both work on a whole input in memory and write into a buffer the caller
// provides (the unpacking gives 4 x the input's length + 4096 bytes). They
// log nothing: a false result means the file is passed over.
//
// Bad input: every count, length and offset taken from the input is checked
// against the input before use; an XMI event that would run past its chunk
// ends the conversion there (what was read so far is kept), and each output
// event is checked whole against the room left. xmi_to_mid takes scratch
// memory from the arena between a mark and a reset.
#pragma once

#include <cstdint>

#include "base.h"

// Ticks a quarter note of the MIDI files written, and their one tempo.
constexpr int MIDI_DIVISION = 60;
constexpr uint32_t MIDI_TEMPO_US = 500000;
// Size of the WAV header written before the samples.
constexpr int WAV_HEADER_BYTES = 44;
// Sample rate of a VOC file that has no sound block.
constexpr int VOC_DEFAULT_RATE = 11025;

// One converted MIDI event (in the arena during a conversion).
struct midi_event {
    uint32_t time;        // absolute, in ticks
    uint8_t msg[3];       // status and data bytes
    uint8_t msg_len;
    const uint8_t* extra; // bytes copied unchanged from the input (sysex, meta)
    uint32_t extra_len;
    uint32_t seq;         // place in the order of conversion
};

// A MIDI variable-length number at *pos (at most four bytes), not reading
// at or past `end`; *pos moves past it. False when it is cut off or longer.
bool midi_read_varlen(const uint8_t* d, uint64_t* pos, uint64_t end, uint32_t* value);
// Converts an XMI song; true and the output length on success.
bool xmi_to_mid(file_data input, uint8_t* out, uint64_t capacity, uint64_t* out_length);
// qsort order of converted events: earlier time first, then lower sequence.
int ev_cmp(const void* a, const void* b);
// Converts a VOC file; true and the output length on success.
bool voc_to_wav(file_data input, uint8_t* out, uint64_t capacity, uint64_t* out_length);
// Writes the WAV_HEADER_BYTES-byte header of a PCM WAV file (RIFF, "fmt "
// of 16 bytes, "data") for `data_bytes` bytes of samples.
void wav_header(uint8_t* out, int channels, uint32_t rate, int bits, uint32_t data_bytes);
