// Fuzzes the settings reader: the input is a settings.txt on disk, read into
// the viewer core's holders after their defaults.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/qzfuzz-settings-" + std::to_string(getpid()) + ".txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    settings_defaults();
    read_settings(path.c_str());
    unlink(path.c_str());
    return 0;
}
