// settings: preset reading. See settings.h.
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"

namespace {

// Strips the six C whitespace characters from both ends; text that is empty or all blank gives ""
// rather than a substring.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// How a preset value is stored: integer as int32_t, number and per_mille as double, flag as a 0/1
// byte, sign as -1 or 1 in an int32_t.
enum class Reading { integer, number, flag, sign, per_mille };

// One table row per preset key: its exact text, how its value is read, and where its field sits
// inside Settings, so one loop serves every key.
struct PresetKey {
    const char* key;
    Reading reading;
    size_t offset;
};

// offsetof ties each key to its field; the reading given must match the field's type, because
// apply_line writes through the pointer type the reading chooses.
#define QZ_KEY(text, field, reading) {text, Reading::reading, offsetof(Settings, field)}
// Keys are compared whole, trailing spaces included, so a preset line must carry each key exactly
// as written here before its tab.
const PresetKey PRESET_KEYS[] = {
    QZ_KEY("EnhanceHeight ", EnhanceHeight, integer),
    QZ_KEY("EnhanceSoft ", EnhanceSoft, number),
    QZ_KEY("BumpHeight ", BumpHeight, integer),
    QZ_KEY("BumpDistance", BumpDistance, integer),
    QZ_KEY("BumpSoft ", BumpSoft, number),
    QZ_KEY("BumpCut ", BumpCut, flag),
    QZ_KEY("Tile ", Tile, flag),
    QZ_KEY("InvertX ", InvertX, sign),
    QZ_KEY("InvertY ", InvertY, sign),
    QZ_KEY("ParallaxType", ParallaxType, integer),
    QZ_KEY("BinaryThreshold ", BinaryThreshold, integer),
    QZ_KEY("BinaryFocus ", BinaryFocus, integer),
    QZ_KEY("ParallaxSoft ", ParallaxSoft, integer),
    QZ_KEY("BinaryMinHeight ", BinaryMinHeight, integer),
    QZ_KEY("BinaryErodeDilate ", BinaryErodeDilate, integer),
    QZ_KEY("HeightMapBrightness ", HeightMapBrightness, integer),
    QZ_KEY("HeightMapContrast ", HeightMapContrast, per_mille),
    QZ_KEY("InvertParallax ", InvertParallax, flag),
    QZ_KEY("SpecularBlur ", SpecularBlur, integer),
    QZ_KEY("SpecularBright ", SpecularBright, integer),
    QZ_KEY("SpecularContrast ", SpecularContrast, per_mille),
    QZ_KEY("SpecularThresh ", SpecularThresh, integer),
    QZ_KEY("SpecularInvert ", SpecularInvert, flag),
    QZ_KEY("OcclusionBlur ", OcclusionBlur, integer),
    QZ_KEY("OcclusionBright ", OcclusionBright, integer),
    QZ_KEY("OcclusionInvert ", OcclusionInvert, flag),
    QZ_KEY("OcclusionThresh ", OcclusionThresh, integer),
    QZ_KEY("OcclusionContrast ", OcclusionContrast, per_mille),
    QZ_KEY("OcclusionDistance ", OcclusionDistance, integer),
    QZ_KEY("OcclusionDistanceMode ", OcclusionDistanceMode, flag),
    QZ_KEY("Normal Use Alpha ", NormalUseAlpha, flag),
    QZ_KEY("Specular Use Alpha ", SpecularUseAlpha, flag),
    QZ_KEY("Occlussion Use Alpha ", OcclusionUseAlpha, flag),
    QZ_KEY("Parallax Use Alpha ", ParallaxUseAlpha, flag),
};
#undef QZ_KEY

// A per_mille value is an integer in thousandths: "1500" stores 1.5, "abc" stores 0.
constexpr double PER_MILLE = 1000.0;
// A preset is some 34 short lines; a larger file is not one.
constexpr uint64_t PRESET_MAX_BYTES = 1 << 20;

// The key is the text before the first tab and the value the text between the first and second
// tabs; anything after a second tab is ignored, so "Tile \t1\textra" sets Tile to 1. A key
// matching no row leaves the settings unchanged.
void apply_line(const std::string& line, Settings& settings) {
    size_t tab = line.find('\t');
    std::string key = line.substr(0, tab);
    std::string value;
    if (tab != std::string::npos) {
        size_t end = line.find('\t', tab + 1);
        value = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    }
    for (const PresetKey& k : PRESET_KEYS) {
        if (key != k.key) continue;
        // The field's address is the record's first byte plus the row's offset.
        char* field = reinterpret_cast<char*>(&settings) + k.offset;
        switch (k.reading) {
        case Reading::integer: *reinterpret_cast<int32_t*>(field) = preset_to_int(value); break;
        case Reading::number: *reinterpret_cast<double*>(field) = qt_to_double(value); break;
        case Reading::flag: *reinterpret_cast<uint8_t*>(field) = preset_to_int(value) != 0; break;
        // Any nonzero value gives -1; zero or an unreadable value gives 1, the field's default.
        case Reading::sign: *reinterpret_cast<int32_t*>(field) = preset_to_int(value) != 0 ? -1 : 1; break;
        case Reading::per_mille:
            *reinterpret_cast<double*>(field) = preset_to_int(value) / PER_MILLE;
            break;
        }
        return;
    }
}

}  // namespace

// errno is cleared first so an ERANGE from strtoll is told apart from success; "2147483648" parses
// as a long long but exceeds INT32_MAX and gives 0.
int32_t preset_to_int(const std::string& text) {
    std::string t = trimmed(text);
    if (t.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(t.c_str(), &end, 10);
    if (errno != 0 || end != t.c_str() + t.size()) return 0;
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    // strtoll accepts leading blanks; trimming removed them already, so a
    // blank inside (such as "- 5") leaves text behind and reads as 0.
    return int32_t(v);
}

// "1,5" gives 0, since the comma fails the character filter; a value too large to be finite gives
// 0.
double qt_to_double(const std::string& text) {
    std::string t = trimmed(text);
    if (t.empty()) return 0;
    // Only plain decimal forms: no hex, no inf/nan words, "." as the point
    // whatever the locale says.
    for (char c : t)
        if (!(c >= '0' && c <= '9') && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return 0;
    double v = 0;
    int used = 0;
    // %n counts the characters sscanf consumed; "1.5.2" stops after "1.5" with 3 used of 5, so it
    // gives 0.
    if (sscanf(t.c_str(), "%lf%n", &v, &used) != 1 || size_t(used) != t.size()) return 0;
    return std::isfinite(v) ? v : 0;
}

// Splits on '\n' and applies the pieces in order, so a repeated key keeps its last value; the
// piece after a final newline is applied too and matches nothing.
void apply_preset_text(const std::string& text, Settings& settings) {
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        apply_line(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start), settings);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

bool apply_preset_file(const std::string& path, Settings& settings) {
    // Through the library's file layer: only a regular file of a preset's
    // plausible size is opened (a folder or a device is refused with a
    // "files: " line), and a read that fails part way is no preset either.
    uint64_t size = 0;
    FILE* f = file_open_max(path.c_str(), PRESET_MAX_BYTES, &size);
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at end of file and on error; ferror tells them apart, and settings are
    // only changed after a whole read.
    const bool read_whole = !ferror(f);
    fclose(f);
    if (!read_whole) return false;
    apply_preset_text(text, settings);
    return true;
}
