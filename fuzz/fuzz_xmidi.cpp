// Fuzzes the XMIDI reader and the sequencer with the MT-32 driver: the input
// (after two control bytes) is registered as a file, sequence n of it is
// started and served many times while branches, controller values, fades,
// stops and resumes come in between, with a second sequence of the same
// file playing beside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xmidi.h"

namespace {

uint64_t g_bytes_out;
void count_out(uint64_t, int, uint8_t) { g_bytes_out++; }
void no_wait(uint64_t) {}

constexpr int SERVES = 1500;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    xmidi_hooks hooks;
    hooks.out = count_out;
    hooks.wait = no_wait;
    xmidi_init(hooks);
    const int n = data[0] & 3;
    const uint8_t ops = data[1];
    // An exact-size copy, so that any read past the file is caught.
    std::vector<uint8_t> file(data + 2, data + size);
    static uint8_t user[XMIDI_USER_ARRAY];
    const int32_t h = xmidi_register(file.data(), file.size(), n, uint64_t(uintptr_t(user)));
    if (h < 0) return 0;
    const int32_t other = xmidi_register(file.data(), file.size(), n, 0);
    std::vector<uint8_t> record(2 + XMIDI_TIMBRE_BYTES, 0x11);
    for (int i = 0; i < 80; i++) {
        const int t = xmidi_timbre_request(h);
        if (t < 0 || !xmidi_install_timbre(t >> 8, t & 0xFF, record.data())) break;
    }
    xmidi_start(h);
    xmidi_start(other);
    xmidi_set_rel_tempo(h, (ops & 7) * 40, ops & 8 ? 500 : 0);
    xmidi_set_rel_volume(h, (ops >> 4) * 10, ops & 8 ? 0 : 700);
    if (ops & 0x40) xmidi_lock_channel();
    for (int i = 0; i < SERVES; i++) {
        xmidi_serve();
        if (i % 97 == 0) xmidi_branch_index(h, i & 0xFF);
        if (i % 131 == 0) xmidi_set_control_value(h, 1 + (i & 15), data[i % size] & 127, data[(i + 1) % size]);
        if (i % 211 == 0) {
            xmidi_stop(h);
            xmidi_resume(h);
        }
        if (i == SERVES / 2 && (ops & 0x80)) xmidi_release(other);
        (void)xmidi_beat_count(h);
        (void)xmidi_bar_count(h);
    }
    for (int c = 1; c <= 16; c++) (void)xmidi_control_value(h, c, 7);
    xmidi_shutdown("fuzz");
    return 0;
}
