// Writes the tiny seed files of the fuzz targets (fuzz/seeds/<target>/):
//   make_seeds FOLDER
// Run by hand when a format changes; the seeds are checked in.
#include <cstdio>
#include <filesystem>
#include <string>

#include "gamegen.h"
#include "gamegen_world.h"

static void put(const std::string& dir, const std::string& name, const gg_bytes& b) {
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// The model interpreter's input: the offsets of models 2..31 (60 bytes),
// then the code area from the code base; program i is model 2 + i, the
// rest point at the first.
static gg_bytes model_seed(const std::vector<gg_bytes>& programs) {
    constexpr size_t SKIP = 10;   // a program starts 10 bytes after its offset
    gg_bytes offsets, code;
    std::vector<uint16_t> at;
    for (const gg_bytes& p : programs) {
        at.push_back(uint16_t(code.size()));
        code.resize(code.size() + SKIP);
        code.insert(code.end(), p.begin(), p.end());
    }
    for (int m = 2; m < 32; m++) gg_put16(offsets, at[size_t(m - 2) < at.size() ? size_t(m - 2) : 0]);
    offsets.insert(offsets.end(), code.begin(), code.end());
    return offsets;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string root = argv[1];
    gg_rng rng(1);
    put(root + "/fuzz_gr", "pictures", gg_gr_encode_pictures({gg_pattern_picture(rng, 8, 9, 7, 3), gg_pattern_picture(rng, 10, 5, 4, 1),
                                                              gg_pattern_picture(rng, 4, 6, 3, 0)}));
    gg_crit_page page;
    page.slots = {0, 1};
    page.segments = {{0, 1, 2, 0, 1, 2, 0, 1}};
    page.palettes.resize(2);
    for (bool five : {false, true}) {
        gg_frame fr;
        fr.width = 8;
        fr.height = 6;
        fr.five_bit = five;
        fr.values = gg_pattern_picture(rng, 8, 8, 6, 0).pixels;
        page.frames.push_back(fr);
    }
    put(root + "/fuzz_crit", "page", gg_crit_encode(page));
    put(root + "/fuzz_strings", "strings", gg_strings_encode({{1, {"Hello.", "", "two\nlines"}}, {4, {"a_sword"}}}));
    put(root + "/fuzz_xmi", "song", gg_xmi_encode({gg_xmi_tempo(0, 400000), gg_xmi_program(0, 1, 3), gg_xmi_note(10, 1, 60, 100, 30),
                                                   gg_xmi_sysex(20, {0x41, 0x10, 0xF7}), gg_xmi_note(200, 2, 62, 90, 300)},
                                                  {{3, 0}}));
    gg_voc_block a, b;
    a.rate_byte = 156;
    a.samples.assign(24, 0x80);
    b.rate_byte = 131;
    b.samples.assign(8, 0x70);
    gg_voc_block other;
    other.type = 8;
    other.raw = {1, 2, 3, 4};
    put(root + "/fuzz_voc", "voice", gg_voc_encode({a, other, b}));
    std::vector<gg_conversation> convs(3);
    convs[1].present = true;
    convs[1].header = {0x0828, 0, 0, 0, 0, 0x0E01, 4, 0};
    convs[1].imports = {{"var_a", 1, 0, 0x010F, 0x0129}, {"fn_b", 2, 0, 0x0111, 0}};
    convs[1].code = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    convs[2].present = true;
    convs[2].code = {0x26};
    put(root + "/fuzz_conv", "conversations", gg_cnv_encode(convs));
    put(root + "/fuzz_models", "programs", model_seed({gg_model_program(1, 40), gg_model_program(3, 50), gg_model_program(8, 60),
                                                       gg_model_program(12, 70), gg_model_program(14, 80),
                                                       gg_model_program(16, 90), gg_model_program(2, 100)}));
    put(root + "/fuzz_models", "hostile", model_seed({gg_model_bad_vertex(), gg_model_jump_to_itself(), gg_model_call_chain(30),
                                                      gg_model_call_tree()}));
    return 0;
}
