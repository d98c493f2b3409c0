// The stand-in MT-32 emulator of the sound tests: the eight entry points the
// engine calls (mt32emu_api.h), thread-safe, rendering at 32000 Hz something
// deterministic from the notes that sound, and recording every MIDI message
// it is given with the frame position it arrived at. Linked into the native
// tests; built as mt32emu.dll for the Windows tests, with the inspection
// calls below exported too.
//
// ROM files: a file whose text holds "control" is a control ROM, one whose
// text holds "pcm" a PCM ROM; anything else is refused. A control ROM whose
// text holds "rate N" makes the synth render at N Hz.
#pragma once

#include <cstdint>

#include "mt32emu_api.h"

#if defined(_WIN32) && defined(MT32STANDIN_DLL)
#define MT32STANDIN_API __declspec(dllexport)
#else
#define MT32STANDIN_API
#endif

extern "C" {

MT32STANDIN_API mt32emu_context mt32emu_create_context(void* report_handler, void* instance_data);
MT32STANDIN_API int mt32emu_add_rom_file(mt32emu_context context, const char* filename);
MT32STANDIN_API int mt32emu_open_synth(mt32emu_context context);
MT32STANDIN_API void mt32emu_close_synth(mt32emu_context context);
MT32STANDIN_API void mt32emu_free_context(mt32emu_context context);
MT32STANDIN_API uint32_t mt32emu_parse_stream(mt32emu_context context, const uint8_t* stream, uint32_t length);
#ifndef MT32STANDIN_PARTIAL
MT32STANDIN_API void mt32emu_render_bit16s(mt32emu_context context, int16_t* stream, uint32_t frames);
#endif
MT32STANDIN_API uint32_t mt32emu_get_actual_stereo_output_samplerate(mt32emu_context context);

// Inspection. Contexts are numbered in the order they were made.
enum { STANDIN_FREED = 0, STANDIN_MADE = 1, STANDIN_OPEN = 2, STANDIN_CLOSED = 3 };
MT32STANDIN_API int mt32standin_contexts();
MT32STANDIN_API int mt32standin_state(int context);
MT32STANDIN_API uint64_t mt32standin_frames(int context);
MT32STANDIN_API int mt32standin_messages(int context);
// Message k of a context into `out` (at most `capacity` bytes): its length,
// or -1; *frame gets the frame position it arrived at.
MT32STANDIN_API int mt32standin_message(int context, int k, uint8_t* out, int capacity, uint64_t* frame);
// Whether messages are recorded (1, the default) or only acted on (0).
MT32STANDIN_API void mt32standin_record(int on);
// Calls made on a context that was freed, closed or never opened.
MT32STANDIN_API int mt32standin_misuse();
}
