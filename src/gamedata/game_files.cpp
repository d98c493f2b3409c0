// game_files: the size limits of the game folder's files. See game_files.h.
#include "game_files.h"

#include <cstring>

namespace {

constexpr uint64_t KB = 1024, MB = 1024 * KB;

struct game_file_limit {
    const char* pattern;  // "?" one character, "*" any run; letter case ignored
    uint64_t max;
};

// First match wins. Each limit is many times the largest such file the
// game can have (what the game holds is in the comment).
const game_file_limit LIMITS[] = {
    {"PALS.DAT", 64 * KB},       // 8 palettes of 256 colours: 6144 bytes
    {"ALLPALS.DAT", 64 * KB},    // 32 palettes of 16 indices: 512 bytes
    {"ASSOC.ANM", 64 * KB},      // 32 names and 64 kinds: 384 bytes
    {"CR??PAGE.N??", 1 * MB},    // frame offsets are 16-bit: a page's frames start in its first 64 KB
    {"*.BYT", 1 * MB},           // one 320 x 200 screen: 64000 bytes
    {"*.DAT", 1 * MB},           // the tables (objects, skills, terrain, weapons, sounds): a few KB
    {"*.SYS", 1 * MB},           // bitmap fonts: a few KB
    {"QZ.MT", 1 * MB},           // timbre banks: a few KB
    {"QZ.AD", 1 * MB},
    {"CNV.ARK", 8 * MB},         // every conversation's code: a few hundred KB
    {"*.XMI", 8 * MB},           // songs: tens of KB
    {"*.GR", 16 * MB},           // picture archives: at most a few hundred KB
    {"*.TR", 16 * MB},           // 210 wall textures of 64 x 64: 860 KB
    {"LEV.ARK", 16 * MB},        // nine levels' blocks: a few hundred KB
    {"STRINGS.PAK", 16 * MB},    // every text of the game: a few hundred KB
    {"QZ.EXE", 32 * MB},         // the executable: under a megabyte
    {"*.VOC", 32 * MB},          // speech, 8-bit: a minute is under a megabyte
    {"*", 16 * MB},              // anything else of the game folder
};

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool matches(const char* pattern, const char* name) {
    for (; *pattern; pattern++, name++) {
        if (*pattern == '*') {
            for (const char* rest = name;; rest++) {
                if (matches(pattern + 1, rest)) return true;
                if (!*rest) return false;
            }
        }
        if (!*name || (*pattern != '?' && upper(*pattern) != upper(*name))) return false;
    }
    return !*name;
}

}  // namespace

uint64_t game_file_max(const char* path) {
    const char* name = path ? path : "";
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    for (const game_file_limit& l : LIMITS)
        if (matches(l.pattern, name)) return l.max;
    return 0;  // not reached: the last pattern matches every name
}

file_data game_file_read(const char* path, file_status* status) {
    return file_read_max(path, game_file_max(path), status);
}

FILE* game_file_open(const char* path, uint64_t* size) { return file_open_max(path, game_file_max(path), size); }
