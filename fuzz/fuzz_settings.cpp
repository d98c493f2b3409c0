// Fuzzes the settings reader and the save's rewrite: the input is a
// settings.txt on disk (named by QZVIEW_SETTINGS), read into the viewer
// core's holders after their defaults, then given a new fov line by a save
// and read again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/qzfuzz-settings-" + std::to_string(getpid()) + ".txt";
    static const bool named = setenv("QZVIEW_SETTINGS", path.c_str(), 1) == 0;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || !named) {
        if (f) fclose(f);
        return 0;
    }
    fwrite(data, 1, size, f);
    fclose(f);
    settings_defaults();
    read_settings(path.c_str());
    settings_save("fov", "90");
    read_settings(path.c_str());
    unlink(path.c_str());
    return 0;
}
