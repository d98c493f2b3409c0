// fnv: the 64-bit FNV-1a hash, one step a byte, for names and stamps kept
// in memory (the file store's keys, the files' stamps, the file layer's
// kept folder listings). No value of it is written to a file, so it may
// change with the program; it is not a checksum of bytes against damage.
#pragma once

#include <cstdint>

constexpr uint64_t FNV64_BASIS = 0xcbf29ce484222325ull;
constexpr uint64_t FNV64_PRIME = 0x100000001b3ull;

// One byte into the hash `h` (start from FNV64_BASIS).
constexpr uint64_t fnv64_byte(uint64_t h, uint8_t byte) { return (h ^ byte) * FNV64_PRIME; }
