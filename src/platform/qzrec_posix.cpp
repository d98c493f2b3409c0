// qzrec_posix: the recorder interface of the Linux build. There is no video
// recording here: those functions report that nothing is recorded. The
// clipboard screenshot works: the read-back frame is encoded as a PNG in
// memory (no scratch file) and offered to the desktop's clipboard through
// the host's SDL3 with the one type "image/png".
//
// Memory: the offered PNG is a heap block kept until the next successful
// shot replaces it (the clipboard may ask for it at any later time). The
// pixel buffer lives for one call. A frame size that is not positive or
// too large is refused without a message, like a failed read-back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png.h"
#include "qzrec.h"
#include "render.h"
#include "sdl3_min.h"

static const char* const PNG_MIME = "image/png";
constexpr uint64_t SHOT_MAX_PIXELS = 1ull << 28;  // 16384 x 16384
constexpr int RGBA_BYTES = 4;
constexpr int PNG_COLOUR_RGBA = 6;

static uint8_t* clip_png = nullptr;
static uint64_t clip_n = 0;

uint8_t qzrec_start(const char*, int, int, int) {
    fputs("qzview: video recording is not in the Linux build yet\n", stderr);
    return 0;
}
void qzrec_frame(qzrec_readback_fn) {}
int qzrec_seconds_left(void) { return 0; }
uint8_t qzrec_active(void) { return 0; }
const char* qzrec_path(void) { return ""; }
void qzrec_shutdown(void) {}

const void* clip_data(void*, const char* mime_type, size_t* size) {
    if (mime_type && strcmp(mime_type, PNG_MIME) == 0 && clip_png && clip_n > 0) {
        if (size) *size = (size_t)clip_n;
        return clip_png;
    }
    if (size) *size = 0;
    return nullptr;
}

// Makes `png` the kept picture and offers it; on failure the previous
// picture stays kept and `png` is freed.
static bool offer(uint8_t* png, uint64_t n) {
    const sdl3_api* s = sdl3();
    if (!s->SetClipboardData) {
        free(png);
        return false;
    }
    uint8_t* old_png = clip_png;
    uint64_t old_n = clip_n;
    clip_png = png, clip_n = n;  // the callback may run inside the call
    const char* types[1] = {PNG_MIME};
    if (!s->SetClipboardData(clip_data, nullptr, nullptr, types, 1)) {
        clip_png = old_png, clip_n = old_n;
        free(png);
        return false;
    }
    free(old_png);
    return true;
}

uint8_t qzrec_clipboard(void*, int width, int height, qzrec_readback_fn readback) {
    if (!readback || width <= 0 || height <= 0) return 0;
    uint64_t pixels = (uint64_t)width * (uint64_t)height;
    if (pixels > SHOT_MAX_PIXELS) return 0;
    uint8_t* rgba = (uint8_t*)malloc(pixels * RGBA_BYTES);
    if (!rgba) return 0;
    if (!readback(rgba)) {
        free(rgba);
        return 0;
    }
    for (uint64_t i = 0; i < pixels; ++i) rgba[i * RGBA_BYTES + 3] = 255;

    uint8_t* png = nullptr;
    uint64_t n = 0;
    bool ok = png_encode_mem(rgba, width, height, RGBA_BYTES, PNG_COLOUR_RGBA, nullptr, &png, &n) && n > 0;
    if (ok)
        ok = offer(png, n);
    else
        free(png);
    fprintf(stderr, "qzview: screenshot %s the clipboard\n", ok ? "on" : "could not be put on");
    free(rgba);
    return ok ? 1 : 0;
}
