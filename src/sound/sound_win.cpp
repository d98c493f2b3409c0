// sound_win: the Win32 side of the sound engine's seam: the emulator
// library loaded from the host program's folder (found and loaded by its
// wide path; the folder a caller names is UTF-8), the sound lock (a critical
// section), the auto-reset event the wave output signals, the wave output
// (winmm, wave mapper) and the mixer thread. See sound_os.h. Every call
// comes from the engine, which keeps the order: one start, one stop.
#include <windows.h>
#include <mmsystem.h>

#include <cwchar>

#include "base.h"
#include "files_win.h"
#include "sound_os.h"

namespace {

// Lock, event, thread and wave-output handles exist once per process, so the seam serves one
// engine start at a time; the engine keeps the order of one start and one stop.
CRITICAL_SECTION g_lock;
HANDLE g_event = nullptr;
HANDLE g_thread = nullptr;
HWAVEOUT g_wave = nullptr;
WAVEHDR g_headers[SOUND_BUFFERS];
void (*g_body)() = nullptr;
char g_library_folder[3 * MAX_PATH];  // UTF-8: up to three bytes for each character

// Converts GetProcAddress's result through a plain function pointer into the entry point's own
// pointer type. A name the library lacks leaves null, which load_synth checks for every entry
// point.
template <typename T>
void resolve(HMODULE m, const char* name, T* fn) {
    *fn = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// The library path is the folder set by sound_library_folder (UTF-8, widened) or the host
// program's folder, plus "\mt32emu.dll". `where` gets that path before the load is tried, so a
// failed load can still be reported with its path.
bool load_synth(munt_api* api, char* where, size_t where_size) {
    const wchar_t* const name = L"\\mt32emu.dll";
    wchar_t path[MAX_PATH];
    if (g_library_folder[0]) {
        if (!win_wide(g_library_folder, path, MAX_PATH)) return false;
    } else {
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A result equal to MAX_PATH means the path was cut short, so it is refused rather than
        // used.
        if (n == 0 || n >= MAX_PATH) return false;
        // Cutting at the last backslash drops the program's file name and leaves its folder.
        if (wchar_t* slash = wcsrchr(path, L'\\')) *slash = 0;
    }
    // The length check comes first because wcscat does not check the room left in `path`.
    if (wcslen(path) + wcslen(name) >= MAX_PATH) return false;
    wcscat(path, name);
    if (!win_utf8(path, where, where_size)) return false;
    HMODULE m = LoadLibraryW(path);
    if (!m) return false;
    munt_api a;
    a.library = m;
    resolve(m, MUNT_ENTRY_POINTS[0], &a.create_context);
    resolve(m, MUNT_ENTRY_POINTS[1], &a.add_rom_file);
    resolve(m, MUNT_ENTRY_POINTS[2], &a.open_synth);
    resolve(m, MUNT_ENTRY_POINTS[3], &a.close_synth);
    resolve(m, MUNT_ENTRY_POINTS[4], &a.free_context);
    resolve(m, MUNT_ENTRY_POINTS[5], &a.parse_stream);
    resolve(m, MUNT_ENTRY_POINTS[6], &a.render_bit16s);
    resolve(m, MUNT_ENTRY_POINTS[7], &a.get_actual_stereo_output_samplerate);
    // A single missing entry point frees the library again, so the caller never holds a partly
    // filled munt_api.
    if (!a.create_context || !a.add_rom_file || !a.open_synth || !a.close_synth || !a.free_context ||
        !a.parse_stream || !a.render_bit16s || !a.get_actual_stereo_output_samplerate) {
        FreeLibrary(m);
        return false;
    }
    *api = a;
    return true;
}

void lock_make() { InitializeCriticalSection(&g_lock); }
void lock() { EnterCriticalSection(&g_lock); }
void unlock() { LeaveCriticalSection(&g_lock); }
void lock_free() { DeleteCriticalSection(&g_lock); }

bool event_make() {
    // The event is auto-reset and starts unsignalled, so each buffer the wave output returns wakes
    // one wait and no more.
    g_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return g_event != nullptr;
}
void event_signal() {
    if (g_event) SetEvent(g_event);
}
void event_wait(uint32_t milliseconds) {
    if (g_event) WaitForSingleObject(g_event, milliseconds);
}
void event_close() {
    if (g_event) CloseHandle(g_event);
    g_event = nullptr;
}

// The event must exist before the output opens: CALLBACK_EVENT makes winmm signal g_event each
// time a buffer comes back. Each frame is 2 channels of 2 bytes, so at 32000 Hz the output takes
// 128000 bytes a second.
bool output_open(uint32_t rate) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = rate * 4;
    g_wave = nullptr;
    if (waveOutOpen(&g_wave, WAVE_MAPPER, &f, DWORD_PTR(g_event), 0, CALLBACK_EVENT) == MMSYSERR_NOERROR) return true;
    g_wave = nullptr;
    return false;
}
bool output_prepare(int i, uint8_t* bytes, uint32_t length) {
    WAVEHDR& h = g_headers[i];
    // The header is cleared so that no done or prepared flag is left over from an earlier start.
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(bytes);
    h.dwBufferLength = length;
    return waveOutPrepareHeader(g_wave, &h, sizeof h) == MMSYSERR_NOERROR;
}
bool output_write(int i) { return waveOutWrite(g_wave, &g_headers[i], sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }
// The wave output sets the done flag from its own thread.
bool output_done(int i) { return (*static_cast<volatile DWORD*>(&g_headers[i].dwFlags) & WHDR_DONE) != 0; }
void output_reset() { waveOutReset(g_wave); }
void output_unprepare(int i) {
    // Only headers that were prepared are unprepared, so a start that failed part way can still
    // call this for every buffer.
    if (g_headers[i].dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(g_wave, &g_headers[i], sizeof(WAVEHDR));
}
void output_close() {
    if (g_wave) waveOutClose(g_wave);
    g_wave = nullptr;
}

DWORD WINAPI thread_main(LPVOID) {
    g_body();
    return 0;
}
bool thread_start(void (*body)()) {
    g_body = body;
    g_thread = CreateThread(nullptr, 0, thread_main, nullptr, 0, nullptr);
    return g_thread != nullptr;
}
// When no thread was made, the join counts as ended at once.
bool thread_join(uint32_t milliseconds) { return !g_thread || WaitForSingleObject(g_thread, milliseconds) == WAIT_OBJECT_0; }
void thread_close() {
    if (g_thread) CloseHandle(g_thread);
    g_thread = nullptr;
}

// The order of the entries must match the order of the fields in sound_os.
const sound_os WIN32_OS = {
    load_synth,   lock_make,    lock,         unlock,          lock_free,    event_make,   event_signal,
    event_wait,   event_close,  output_open,  output_prepare,  output_write, output_done,  output_reset,
    output_unprepare, output_close, thread_start, thread_join, thread_close,
};

}  // namespace

const sound_os* sound_os_platform() { return &WIN32_OS; }

// Null or "" makes load_synth use the host program's own folder again.
void sound_library_folder(const char* folder) { qzb_str_copy(g_library_folder, sizeof g_library_folder, folder ? folder : ""); }
