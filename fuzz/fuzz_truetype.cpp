// Fuzzes the font-file checks in front of stb_truetype: the bytes become a
// font file in a fonts folder, its face is chosen, and glyph sets and a
// conversation glyph are built from it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "smoothtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = "/tmp/qzfuzz-truetype-" + std::to_string(getpid());
    static bool made = [] { return std::system(("mkdir -p " + dir).c_str()) == 0; }();
    if (!made) return 0;
    const std::string path = dir + "/face.ttf";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    st_shutdown();
    int before = st_face_count();
    st_load_font_dir(dir.c_str());
    if (st_face_count() > before) {
        st_set_face(st_face_count() - 1);
        st_width(0, 12, "AB\x80\xE9?");
        st_width(1, 33, "AB");
        uint32_t buf[64 * 32] = {};
        st_draw(buf, 64, 32, -3, -2, 0, 12, "ABAB", 0xFFFFFF);
    }
    return 0;
}
