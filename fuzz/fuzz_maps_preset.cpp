// Fuzzes the preset reader and then runs the relief processor on a small
// picture with whatever settings came out: no preset may crash the maps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "processor.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Settings s;
    apply_preset_text(std::string(reinterpret_cast<const char*>(data), size), s);
    Picture p;
    p.width = 7;
    p.height = 5;
    p.pixels.resize(size_t(p.width) * p.height * 4);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i % 4 == 3 ? (i * 37) % 256 : i * 13);
    // Premultiplied: no colour above its alpha.
    for (size_t i = 0; i < p.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (p.pixels[i + c] > p.pixels[i + 3]) p.pixels[i + c] = p.pixels[i + 3];
    Processor proc;
    proc.settings = s;
    proc.make_normal = proc.make_parallax = proc.make_specular = proc.make_occlusion = 1;
    proc.load(p);
    return 0;
}
