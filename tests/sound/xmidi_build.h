// XMIDI files for the tests, the fuzz seeds and the benchmarks, built in a
// few lines: a FORM of type XMID, or a CAT of several, with TIMB, RBRN and
// EVNT chunks; the events come from the generator's XMI encoder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gamegen.h"

namespace sndtest {

// ---- XMIDI files --------------------------------------------------------------------

struct xmid_form {
    std::vector<std::pair<int, int>> timbres;      // (patch, bank); TIMB written when not empty
    std::vector<std::pair<int, uint32_t>> branches;  // (marker, offset into the events); RBRN when not empty
    gg_bytes events;                              // the EVNT chunk's bytes
};

inline gg_bytes chunk(const char* id, const gg_bytes& data) {
    gg_bytes b(id, id + 4);
    gg_put32be(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// "FORM" <len> "XMID" [TIMB] [RBRN] EVNT
inline gg_bytes form_bytes(const xmid_form& f) {
    gg_bytes body = {'X', 'M', 'I', 'D'};
    auto add = [&](const gg_bytes& c) { body.insert(body.end(), c.begin(), c.end()); };
    if (!f.timbres.empty()) {
        gg_bytes t;
        gg_put16(t, uint16_t(f.timbres.size()));
        for (auto& [patch, bank] : f.timbres) {
            t.push_back(uint8_t(patch));
            t.push_back(uint8_t(bank));
        }
        add(chunk("TIMB", t));
    }
    if (!f.branches.empty()) {
        gg_bytes r;
        gg_put16(r, uint16_t(f.branches.size()));
        for (auto& [marker, offset] : f.branches) {
            gg_put16(r, uint16_t(marker));
            gg_put32(r, offset);
        }
        add(chunk("RBRN", r));
    }
    add(chunk("EVNT", f.events));
    return chunk("FORM", body);
}

// "FORM" XDIR, then "CAT " XMID holding the forms.
inline gg_bytes cat_bytes(const std::vector<xmid_form>& forms) {
    gg_bytes info;
    gg_put16(info, uint16_t(forms.size()));
    gg_bytes xdir = {'X', 'D', 'I', 'R'};
    gg_bytes i = chunk("INFO", info);
    xdir.insert(xdir.end(), i.begin(), i.end());
    gg_bytes cat = {'X', 'M', 'I', 'D'};
    for (auto& f : forms) {
        gg_bytes b = form_bytes(f);
        cat.insert(cat.end(), b.begin(), b.end());
    }
    gg_bytes out = chunk("FORM", xdir);
    gg_bytes c = chunk("CAT ", cat);
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Events (times in ticks) and an end of track at `end` (or after the last).
inline gg_bytes events(std::vector<gg_xmi_event> list, int64_t end = -1) {
    uint32_t last = list.empty() ? 0 : list.back().time;
    list.push_back(gg_xmi_meta(end < 0 ? last : uint32_t(end), 0x2F, {}));
    return gg_xmi_events(list);
}

}  // namespace sndtest
