// Fixtures of the sound tests: the XMIDI builder (xmidi_build.h), a recorder
// of the driver's MPU bytes that splits them into messages, and a decoder of
// Roland DT1 messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "xmidi.h"
#include "xmidi_build.h"

namespace sndtest {

// ---- the MPU bytes ------------------------------------------------------------------

// Everything the driver wrote, split into messages on the data port (a
// status byte starts one) and the command-port bytes.
struct mpu_log {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> commands;
    int waits = 0;
    void clear() {
        messages.clear();
        commands.clear();
        waits = 0;
    }
};
inline mpu_log g_log;

inline void log_out(uint64_t, int port, uint8_t b) {
    if (port == MPU_COMMAND) {
        g_log.commands.push_back(b);
        return;
    }
    if (b >= 0x80 && b != 0xF7) g_log.messages.push_back({});
    if (g_log.messages.empty()) g_log.messages.push_back({});
    g_log.messages.back().push_back(b);
}
inline void log_wait(uint64_t) { g_log.waits++; }

inline xmidi_hooks log_hooks() {
    xmidi_hooks h;
    h.out = log_out;
    h.wait = log_wait;
    return h;
}

inline std::string hex(const std::vector<uint8_t>& m) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < m.size(); i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", m[i]);
        s += b;
    }
    return s;
}

// The channel messages (not system exclusive) as hex text, in order.
inline std::vector<std::string> channel_messages() {
    std::vector<std::string> out;
    for (auto& m : g_log.messages)
        if (!m.empty() && m[0] < 0xF0) out.push_back(hex(m));
    return out;
}

// ---- DT1 messages -------------------------------------------------------------------

struct dt1 {
    int a1 = -1, a2 = -1, a3 = -1;
    std::vector<uint8_t> data;
    bool checksum_ok = false;
    std::string address() const {
        char b[16];
        snprintf(b, sizeof b, "%02X %02X %02X", a1, a2, a3);
        return b;
    }
};

// The DT1 messages for the MT-32 among the logged messages.
inline std::vector<dt1> dt1_messages() {
    std::vector<dt1> out;
    for (auto& m : g_log.messages) {
        if (m.size() < 10 || m[0] != 0xF0 || m[1] != 0x41 || m[2] != 0x10 || m[3] != 0x16 || m[4] != 0x12 ||
            m.back() != 0xF7)
            continue;
        dt1 d;
        d.a1 = m[5];
        d.a2 = m[6];
        d.a3 = m[7];
        d.data.assign(m.begin() + 8, m.end() - 2);
        unsigned sum = 0;
        for (size_t i = 5; i < m.size() - 1; i++) sum += m[i];
        d.checksum_ok = (sum & 0x7F) == 0;
        out.push_back(d);
    }
    return out;
}

}  // namespace sndtest
