// Feeds arbitrary bytes to the inflater behind the PNG reader: the first
// two bytes give the output's room (0..65535), the rest is a raw deflate
// stream. Input and output are heap blocks of exactly their size, so the
// sanitizers see any byte read or written outside them. Where zlib
// inflates the stream within that room, the inflater must make the same
// bytes (it takes more streams than zlib, never fewer: it accepts codes
// with gaps and does not compare a stored block's complement).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cap = size_t(data[0]) | size_t(data[1]) << 8;
    std::vector<uint8_t> in(data + 2, data + size), ours(cap), theirs(cap + 1);
    const int64_t n = inflate_raw(in.data(), in.size(), ours.data(), cap);
    if (n < -1 || n > int64_t(cap)) __builtin_trap();

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    z.next_out = theirs.data();
    z.avail_out = uInt(cap + 1);  // one byte more, to tell "exactly full" from "too small"
    const int rc = inflate(&z, Z_FINISH);
    const uint64_t made = z.total_out;
    inflateEnd(&z);
    if (rc == Z_STREAM_END && made <= cap) {
        if (n != int64_t(made)) __builtin_trap();
        if (made && memcmp(ours.data(), theirs.data(), made) != 0) __builtin_trap();
    }
    return 0;
}
