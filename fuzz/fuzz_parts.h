// Splits one fuzz input into several files: the bytes before the first
// marker are the untagged part (tag 0); each "@QZ@" followed by a tag
// character starts the part of that tag. Targets that read several files
// at once take each from its tag (make_seeds writes seeds in this form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct fuzz_part {
    char tag;
    std::string bytes;
};

constexpr char FUZZ_MARK[] = "@QZ@";
constexpr size_t FUZZ_MARK_LEN = 4;

inline std::vector<fuzz_part> fuzz_split(const uint8_t* data, size_t size) {
    std::vector<fuzz_part> parts(1, fuzz_part{0, {}});
    const char* p = (const char*)data;
    size_t at = 0;
    while (at < size) {
        if (size - at > FUZZ_MARK_LEN && memcmp(p + at, FUZZ_MARK, FUZZ_MARK_LEN) == 0) {
            parts.push_back(fuzz_part{p[at + FUZZ_MARK_LEN], {}});
            at += FUZZ_MARK_LEN + 1;
            continue;
        }
        parts.back().bytes += p[at++];
    }
    return parts;
}

// The last part of a tag, or null.
inline const std::string* fuzz_part_of(const std::vector<fuzz_part>& parts, char tag) {
    const std::string* found = nullptr;
    for (const fuzz_part& part : parts)
        if (part.tag == tag) found = &part.bytes;
    return found;
}

// Joins parts into one input (for seeds).
inline std::string fuzz_join(const std::vector<fuzz_part>& parts) {
    std::string out;
    for (const fuzz_part& part : parts) {
        if (part.tag) out += std::string(FUZZ_MARK) + part.tag;
        out += part.bytes;
    }
    return out;
}
