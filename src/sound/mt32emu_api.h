// mt32emu_api: the eight entry points of the MT-32 emulator library
// (mt32emu.dll, found beside the host program) that the sound engine calls,
// declared as the engine uses them. The library is loaded at run time; this
// header only names the calls and their argument types.
//
// A context is one emulated synthesiser. The library takes MIDI input on one
// thread while it renders on another, so the engine feeds bytes from the
// caller's thread while its mixer thread renders.
#pragma once

#include <cstdint>

extern "C" {

// One synthesiser (opaque).
typedef struct mt32emu_synth* mt32emu_context;

// A new context. `report_handler` is the library's report interface (one
// pointer-sized value), `instance_data` is handed back to it; the engine
// passes null for both.
typedef mt32emu_context (*mt32emu_create_context_fn)(void* report_handler, void* instance_data);
// Adds a ROM file; a result above 0 means it was taken (control or PCM ROM).
typedef int (*mt32emu_add_rom_file_fn)(mt32emu_context context, const char* filename);
// Opens the synthesiser with the ROMs added; 0 means opened.
typedef int (*mt32emu_open_synth_fn)(mt32emu_context context);
typedef void (*mt32emu_close_synth_fn)(mt32emu_context context);
typedef void (*mt32emu_free_context_fn)(mt32emu_context context);
// Feeds MIDI bytes (whole messages, system exclusive included); returns the
// number of bytes taken.
typedef uint32_t (*mt32emu_parse_stream_fn)(mt32emu_context context, const uint8_t* stream, uint32_t length);
// Renders `frames` interleaved stereo frames of 16-bit samples.
typedef void (*mt32emu_render_bit16s_fn)(mt32emu_context context, int16_t* stream, uint32_t frames);
// The rate the synthesiser renders at, in frames a second.
typedef uint32_t (*mt32emu_get_actual_stereo_output_samplerate_fn)(mt32emu_context context);

}  // extern "C"

// The loaded library and its entry points (null until loaded).
struct munt_api {
    void* library = nullptr;
    mt32emu_create_context_fn create_context = nullptr;
    mt32emu_add_rom_file_fn add_rom_file = nullptr;
    mt32emu_open_synth_fn open_synth = nullptr;
    mt32emu_close_synth_fn close_synth = nullptr;
    mt32emu_free_context_fn free_context = nullptr;
    mt32emu_parse_stream_fn parse_stream = nullptr;
    mt32emu_render_bit16s_fn render_bit16s = nullptr;
    mt32emu_get_actual_stereo_output_samplerate_fn get_actual_stereo_output_samplerate = nullptr;
};

// The entry points' names in the library, in the order of munt_api's fields.
inline constexpr const char* MUNT_ENTRY_POINTS[8] = {
    "mt32emu_create_context", "mt32emu_add_rom_file",   "mt32emu_open_synth",   "mt32emu_close_synth",
    "mt32emu_free_context",   "mt32emu_parse_stream",   "mt32emu_render_bit16s", "mt32emu_get_actual_stereo_output_samplerate"};
