// qzrec_win: the recorder interface of the Windows builds. Video goes to an
// H.264 MP4 file through Media Foundation's sink writer, on the worker
// thread of qzrec_core (which owns the slots, times, names and counts); the
// clipboard screenshot is a bottom-up 32-bit device-independent bitmap.
//
// Media Foundation is opened from the system folder at the first recording,
// not imported: Windows editions without it still load the library and
// only recording is refused, with a log line.
//
// COM and Media Foundation are started and stopped on the worker thread
// only, in equal numbers: the host's thread keeps whatever COM apartment it
// had. When the encoder cannot start (no H.264 encoder on the system), the
// start returns 0, the worker has ended and the empty file is removed.
//
// Paths are UTF-8 text: the folder, the file tests and the removal go
// through the file layer, and the encoder and the file browser get the
// path's wide form (files_win.h). The file browser is started by its full
// path in the Windows folder, never looked for in the current or the
// host's folder. A clipboard shot without a window uses a hidden message
// window of its own as the clipboard's owner (without an owner the system
// refuses the data); it lives as long as the process. Windows builds only.
#ifdef _WIN32

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "base.h"
#include "files_win.h"
#include "qzrec.h"
#include "qzrec_core.h"

namespace {

// The Media Foundation calls the encoder makes, from the system's DLLs.
struct media_api {
    decltype(&MFStartup) startup = nullptr;
    decltype(&MFShutdown) shutdown = nullptr;
    decltype(&MFCreateAttributes) create_attributes = nullptr;
    decltype(&MFCreateMediaType) create_media_type = nullptr;
    decltype(&MFCreateMemoryBuffer) create_memory_buffer = nullptr;
    decltype(&MFCreateSample) create_sample = nullptr;
    decltype(&MFCreateSinkWriterFromURL) create_sink_writer = nullptr;
};

template <class F>
bool resolve(HMODULE dll, const char* name, F& out) {
    out = dll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
    return out != nullptr;
}

// The calls, resolved once (on the worker thread; later calls see the
// first result). Null when the system has no Media Foundation.
const media_api* media() {
    static const media_api* api = [] {
        static media_api a;
        HMODULE plat = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        HMODULE rw = LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        bool ok = resolve(plat, "MFStartup", a.startup);
        ok = resolve(plat, "MFShutdown", a.shutdown) && ok;
        ok = resolve(plat, "MFCreateAttributes", a.create_attributes) && ok;
        ok = resolve(plat, "MFCreateMediaType", a.create_media_type) && ok;
        ok = resolve(plat, "MFCreateMemoryBuffer", a.create_memory_buffer) && ok;
        ok = resolve(plat, "MFCreateSample", a.create_sample) && ok;
        ok = resolve(rw, "MFCreateSinkWriterFromURL", a.create_sink_writer) && ok;
        if (!ok) {
            fprintf(stderr, "qzview: video: Media Foundation is not on this system; no recording\n");
            return static_cast<const media_api*>(nullptr);
        }
        return static_cast<const media_api*>(&a);
    }();
    return api;
}

constexpr UINT32 VIDEO_BITRATE = 24000000;
constexpr int RGBA_BYTES = 4;

// The encoder: the worker thread's alone.
IMFSinkWriter* g_writer = nullptr;
DWORD g_stream = 0;
int g_w = 0, g_h = 0;
bool g_com = false;  // this thread's COM start succeeded (and is undone)

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

int64_t counter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

void local_time(qzrec_stamp* s) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *s = qzrec_stamp{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

bool name_taken(const char* path) { return path_kind_of(path) != path_kind::none; }
void remove_file(const char* path) { file_remove(path); }

void stop_media(bool mf_started) {
    if (mf_started) media()->shutdown();
    if (g_com) CoUninitialize();
    g_com = false;
}

// The output (H.264) and input (RGB32, top-down rows) types of the stream.
HRESULT set_types(int w, int h) {
    IMFMediaType* out = nullptr;
    IMFMediaType* in = nullptr;
    HRESULT hr = media()->create_media_type(&out);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_AVG_BITRATE, VIDEO_BITRATE);
    if (SUCCEEDED(hr)) hr = out->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(out, MF_MT_FRAME_SIZE, UINT32(w), UINT32(h));
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(out, MF_MT_FRAME_RATE, QZREC_FPS, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(out, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = g_writer->AddStream(out, &g_stream);
    if (SUCCEEDED(hr)) hr = media()->create_media_type(&in);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = in->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(w * RGBA_BYTES));
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(in, MF_MT_FRAME_SIZE, UINT32(w), UINT32(h));
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(in, MF_MT_FRAME_RATE, QZREC_FPS, 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(in, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = g_writer->SetInputMediaType(g_stream, in, nullptr);
    if (SUCCEEDED(hr)) hr = g_writer->BeginWriting();
    release(in);
    release(out);
    return hr;
}

uint32_t encoder_open(const char* path, int w, int h) {
    if (!media()) return QZREC_OPEN_QUIET;
    g_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (FAILED(media()->startup(MF_VERSION, MFSTARTUP_LITE))) {
        stop_media(false);
        return QZREC_OPEN_QUIET;
    }
    wchar_t wpath[QZREC_PATH];
    IMFAttributes* attrs = nullptr;
    HRESULT hr = win_wide(path, wpath, QZREC_PATH) ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) hr = media()->create_attributes(&attrs, 1);
    if (SUCCEEDED(hr)) hr = attrs->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
    if (SUCCEEDED(hr)) hr = media()->create_sink_writer(wpath, nullptr, attrs, &g_writer);
    release(attrs);
    if (FAILED(hr) || !g_writer) {
        g_writer = nullptr;
        stop_media(true);
        return QZREC_OPEN_QUIET;
    }
    hr = set_types(w, h);
    if (FAILED(hr)) {
        release(g_writer);
        stop_media(true);
        return uint32_t(hr);
    }
    g_w = w, g_h = h;
    return 0;
}

int encoder_write(const uint8_t* rgba, int fw, int fh, int64_t t, int64_t duration) {
    const DWORD bytes = DWORD(g_w) * DWORD(g_h) * RGBA_BYTES;
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* sample = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(media()->create_memory_buffer(bytes, &buffer))) return 0;
    bool ok = SUCCEEDED(buffer->Lock(&dst, nullptr, nullptr));
    if (ok) {
        qzrec_frame_to_bgrx(rgba, fw, fh, dst, g_w, g_h);
        buffer->Unlock();
        ok = SUCCEEDED(buffer->SetCurrentLength(bytes)) && SUCCEEDED(media()->create_sample(&sample)) &&
             SUCCEEDED(sample->AddBuffer(buffer)) && SUCCEEDED(sample->SetSampleTime(t)) &&
             SUCCEEDED(sample->SetSampleDuration(duration)) && SUCCEEDED(g_writer->WriteSample(g_stream, sample));
    }
    release(sample);
    release(buffer);
    return ok ? 1 : 0;
}

void encoder_close() {
    if (g_writer) g_writer->Finalize();
    release(g_writer);
    stop_media(true);
}

// "explorer.exe /select,"PATH"", started from the Windows folder.
void show_in_browser(const char* path) {
    wchar_t app[MAX_PATH];
    UINT n = GetWindowsDirectoryW(app, MAX_PATH);
    const wchar_t* const name = L"\\explorer.exe";
    if (n == 0 || n + wcslen(name) >= MAX_PATH) return;
    wcscat(app, name);
    char line[QZREC_PATH + 32];
    wchar_t cmd[QZREC_PATH + 32];
    if (!fmt_path(line, sizeof line, "explorer.exe /select,\"%s\"", path) || !win_wide(line, cmd, QZREC_PATH + 32))
        return;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(app, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

const qzrec_platform* windows_platform() {
    static qzrec_platform p = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        qzrec_platform t{};
        t.counter = counter;
        t.freq = f.QuadPart;
        t.local_time = local_time;
        t.make_dir = dir_make;
        t.file_exists = name_taken;
        t.open = encoder_open;
        t.write = encoder_write;
        t.close = encoder_close;
        t.show = show_in_browser;
        t.remove = remove_file;
        return t;
    }();
    return &p;
}

// The hidden window that owns the clipboard's data when the host gave none.
HWND clipboard_owner() {
    static HWND own = nullptr;
    if (!own || !IsWindow(own))
        own = CreateWindowExA(0, "STATIC", "qzview clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    return own;
}

}  // namespace

uint8_t qzrec_start(const char* dir, int w, int h, int seconds) {
    return qzrec_core_start(windows_platform(), dir, w, h, seconds);
}
void qzrec_frame(qzrec_readback_fn readback) { qzrec_core_frame(readback); }
int qzrec_seconds_left(void) { return qzrec_core_seconds_left(); }
uint8_t qzrec_active(void) { return qzrec_core_active(); }
const char* qzrec_path(void) { return qzrec_core_path(); }
void qzrec_shutdown(void) { qzrec_core_shutdown(); }

uint8_t qzrec_clipboard(void* window, int w, int h, qzrec_readback_fn readback) {
    const size_t dib_bytes = qzrec_dib_bytes(w, h);
    if (!readback || !dib_bytes) return 0;
    uint8_t* rgba = (uint8_t*)malloc(size_t(w) * size_t(h) * RGBA_BYTES);
    if (!rgba) return 0;
    if (!readback(rgba)) {
        free(rgba);
        return 0;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib_bytes);
    if (block) {
        void* dib = GlobalLock(block);
        if (dib) {
            qzrec_dib_fill((uint8_t*)dib, rgba, w, h);
            GlobalUnlock(block);
        } else {
            GlobalFree(block);
            block = nullptr;
        }
    }
    free(rgba);
    HWND owner = window ? (HWND)window : clipboard_owner();
    bool ok = false;
    if (block && owner && OpenClipboard(owner)) {
        EmptyClipboard();
        ok = SetClipboardData(CF_DIB, block) != nullptr;
        CloseClipboard();
    }
    if (!ok && block) GlobalFree(block);
    fprintf(stderr, "qzview: screenshot %s the clipboard\n", ok ? "on" : "could not be put on");
    return ok ? 1 : 0;
}

#endif  // _WIN32
