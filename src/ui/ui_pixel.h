// ui_pixel: the arithmetic of each way interface drawing lays something on
// a frame pixel, written once. The direct routines (the overlay's
// composition, the text layer's, smooth text, the message scroll's text
// layer) and the kept panel pictures (ui_plan) both use these, so a picture
// laid again from a plan is the picture drawn straight, bit for bit.
//
// Frame pixels are RGBA8 in a 32-bit word, R in the low byte. Internal to
// interface drawing and the viewer core's panels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// v / 255 for 0 <= v <= 255 * 255, without a division.
inline uint32_t px_div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

// An overlay colour o (alpha a in the top byte) over frame pixel d: alpha 0
// leaves d; alpha 255, or (keep) a transparent d, takes o as it is; else
// the colours mix as (o a + d (255 - a)) / 255, opaque.
inline uint32_t px_over(uint32_t o, uint32_t d, bool keep) {
    const uint32_t a = o >> 24;
    if (a == 0) return d;
    if (a == 255 || (keep && (d >> 24) == 0)) return o;
    const uint32_t na = 255 - a;
    // Red and blue side by side in 16-bit lanes: each lane's sum is at most
    // 255 * 255, so no lane carries into the next.
    const uint32_t rb = (d & 0x00FF00FFu) * na + (o & 0x00FF00FFu) * a;
    const uint32_t g = ((d >> 8) & 0xFFu) * na + ((o >> 8) & 0xFFu) * a;
    const uint32_t rb255 = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return rb255 | (px_div255(g) << 8) | 0xFF000000u;
}

// An overlay colour p faded by fade (256 or more: as it is): its alpha
// fade a / 256, the colour 0 when that is 0.
inline uint32_t px_overlay_faded(uint32_t p, unsigned fade) {
    if (fade >= 256) return p;
    const uint32_t a = fade * (p >> 24) / 256;
    return a ? (p & 0x00FFFFFFu) | (a << 24) : 0;
}

// n / o for 0 < o <= 255 and n <= 2 * 255 * 255 without a division:
// (n * (2^32 / o + 1)) >> 32 is exact there.
inline constexpr std::array<uint64_t, 256> PX_RECIP = [] {
    std::array<uint64_t, 256> r{};
    for (uint64_t o = 1; o < 256; o++) r[o] = (uint64_t(1) << 32) / o + 1;
    return r;
}();

// A text-layer pixel t (premultiplied, alpha above 0, already faded) over
// frame pixel d: with m = (255 - a) frame_a / 255 the alpha becomes a + m
// and each channel (src 255 + dst m) / (a + m), capped at 255.
inline uint32_t px_text(uint32_t t, uint32_t d) {
    const unsigned a = t >> 24;
    const unsigned m = (255 - a) * (d >> 24) / 255;
    const unsigned o = a + m;
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        const unsigned src = (t >> (8 * c)) & 0xFF, dst = (d >> (8 * c)) & 0xFF;
        const unsigned v = unsigned((uint64_t(src * 255 + dst * m) * PX_RECIP[o]) >> 32);
        out |= (v > 255 ? 255u : v) << (8 * c);
    }
    return out | (uint32_t(o > 255 ? 255 : o) << 24);
}

// A premultiplied pixel p (the text layer's, the message scroll's layer's)
// faded by A (256 or more: as stored): each byte A c / 256. Alpha 0 means
// it leaves the frame alone.
inline uint32_t px_premul_faded(uint32_t p, unsigned A) {
    if (A > 255) return p;
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) out |= (A * ((p >> (8 * c)) & 0xFF) / 256) << (8 * c);
    return out;
}

// A smooth glyph's coverage t (1..255) in colour rgb (0xRRGGBB) over frame
// pixel d: each channel (c t + dst (255 - t)) / 255, the alpha the larger
// of t and d's.
inline uint32_t px_glyph(unsigned t, uint32_t rgb, uint32_t d) {
    const uint32_t nt = 255 - t;
    // Red and blue side by side in 16-bit lanes, as in px_over.
    const uint32_t c_rb = ((rgb >> 16) & 0xFF) | ((rgb & 0xFF) << 16);
    const uint32_t rb = c_rb * t + (d & 0x00FF00FFu) * nt;
    const uint32_t g = ((rgb >> 8) & 0xFF) * t + ((d >> 8) & 0xFF) * nt;
    const uint32_t rb255 = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    const unsigned da = d >> 24;
    return rb255 | (px_div255(g) << 8) | (uint32_t(t > da ? t : da) << 24);
}

// A faded layer pixel l (alpha r above 0) over frame pixel d: each channel
// l + (255 - r) dst / 255, capped at 255; the alpha the larger of d's and r.
// Red and blue side by side in 16-bit lanes (each sum at most 510).
inline uint32_t px_layer(uint32_t l, uint32_t d) {
    const uint32_t r = l >> 24, nr = 255 - r;
    uint32_t rb = (d & 0x00FF00FFu) * nr;
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    rb += l & 0x00FF00FFu;
    rb = (rb | (((rb >> 8) & 0x00010001u) * 0xFF)) & 0x00FF00FFu;  // a lane past 255 becomes 255
    uint32_t g = ((l >> 8) & 0xFF) + px_div255(((d >> 8) & 0xFF) * nr);
    g = g > 255 ? 255 : g;
    const uint32_t da = d >> 24;
    return rb | (g << 8) | ((da > r ? da : r) << 24);
}

// px_over for n frame pixels f under n overlay colours o, and under one
// colour o, in the processor's widest lanes.
void px_over_span(uint32_t* f, const uint32_t* o, size_t n, bool keep);
void px_over_fill(uint32_t* f, uint32_t o, size_t n, bool keep);
// For tests: the two routines above in lanes of one kind (false, and
// nothing changed, when the processor has none such); PX_LANES_BEST goes
// back to the widest.
enum px_lanes { PX_LANES_BEST, PX_LANES_AVX512, PX_LANES_AVX2, PX_LANES_PLAIN };
bool px_lanes_use(px_lanes kind);
