// Writes the tiny seed files of the fuzz targets (fuzz/seeds/<target>/):
//   make_seeds FOLDER
// Run by hand when a format changes; the seeds are checked in.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_parts.h"
#include "gamegen.h"
#include "gamegen_hostile.h"

static std::string text(const gg_bytes& b) { return std::string(b.begin(), b.end()); }

static void put(const std::string& dir, const std::string& name, const std::string& b) {
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

static void put(const std::string& dir, const std::string& name, const gg_bytes& b) {
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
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

    // The cases an outside review found, scaled to seed size: a directory
    // naming one block of long strings again and again, archives and pages
    // whose entries share one 255 x 255 picture, a level's overlay running
    // to the end of its file, conversation slots sharing one conversation.
    put(root + "/fuzz_strings", "one-block-named-again", gg_hostile_strings(256, 4096, 8191));
    gg_game minimal = gg_make_game(gg_options{1, false});
    gg_bytes pals = minimal.pals;
    for (size_t i = 0; i < pals.size(); i += 5) pals[i] = 0xFF;  // values past 6 bits
    const std::string x = root + "/fuzz_extract";
    put(x, "unchanged", std::string());
    put(x, "strings", fuzz_join({{0, ""}, {'s', text(gg_hostile_strings(4, 9000, 64))}}));
    put(x, "shared-pictures", fuzz_join({{0, ""}, {'g', text(gg_hostile_gr(2000))}, {'n', text(gg_hostile_gr(300))}}));
    put(x, "shared-frames", fuzz_join({{0, ""},
                                       {'A', text(gg_hostile_assoc_one_animation(4))},
                                       {'0', text(gg_hostile_crit_page(255, 0))},
                                       {'1', text(gg_hostile_crit_page(3, 2000))}}));
    put(x, "long-overlay", fuzz_join({{0, ""}, {'L', text(gg_hostile_overlay(gg_lev_encode(minimal.levels, true), 1, 65536))}}));
    put(x, "shared-conversations", fuzz_join({{0, ""}, {'c', text(gg_hostile_cnv(2000, 2000))}}));
    put(x, "palette-and-sounds", fuzz_join({{0, ""},
                                            {'P', text(pals)},
                                            {'x', text(gg_xmi_encode({gg_xmi_note(10, 1, 60, 100, 30)}, {{3, 0}}))},
                                            {'v', text(gg_voc_encode({a, other, b}))},
                                            {'b', std::string(64000, '\x07')}}));

    const std::string anim =
        "# tarnel creature v2: 0\r\npage 0 slots 0 1\r\npage 0 segment 0 0 1 0 1\r\npage 0 frame 0 8 8 4 7\r\n"
        "page 0 frame 1 40 40 0 0\r\npage 1 slots 2\r\npage 1 frame 0 255 255 1 1\r\n";
    const std::string terrain = "# floors\r\nfloor 0 water\r\nfloor 63 lava\r\nfloor 64 water\r\n";
    put(root + "/fuzz_atlas", "two-headers",
        fuzz_join({{0, anim}, {'t', terrain}, {'p', gg_hostile_png_two_headers(8, 40, 200)}}));
    put(root + "/fuzz_atlas", "plain", fuzz_join({{0, anim}, {'t', terrain}, {'p', gg_png_flat(20, 10, 90)}}));

    const std::string obj = "# relief\nv 0 0 0\nv 64 0 0.5\nv 0 64 1\nv 64 64 0.25\nv 32 32 -1\n"
                            "f 1 2 5\nf 2 4 5\nf 4 3 5\nf 3 1 5\nf 1 2 9\nf 0 1 2\n";
    put(root + "/fuzz_relief", "mesh.obj", obj);
    put(root + "/fuzz_relief", "vertex-past-the-count.obj", std::string("v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 4\n"));
    const std::string lights = "# lights\r\nlight 1 3.5 3.5 2 1 0.8 0.6 2 6\r\n"
                               "walltorch 1 1.1 4.5 6 1 0.5 0.2 100000 4 1 0\r\nlight 1 5 5 nan 1 1 1 inf 0.1\r\n"
                               "light 2 1 1 1 1 1 1 1 1\r\nwalltorch 1 1 1 1 1 1 1 1 1 1\r\n";
    put(root + "/fuzz_lights", "lights.txt", lights);
    const std::string room = "walls 0 1 2\nfloors 0 0 0 0 0 0 0 0 0 0\ntile 1 1 1 0 0 0 0 0 0 0\ntile 2 1 1 2 0 0 0 0 0 0\n"
                             "tile 1 2 8 0 0 0 0 0 0 0\ntile 2 2 3 1 0 0 0 0 0 0\n";
    put(root + "/fuzz_world", "relief-room", fuzz_join({{0, room}, {'l', lights}, {'o', obj}}));

    put(root + "/fuzz_conv_saved", "conversations.txt",
        std::string("# what each conversation remembers\r\nconv 1 2 3 -4\r\nconv 511 99999999999 -32768 +7\r\n"
                    "conv 512 1\r\nconv -1 5\r\nconv 3\r\nconvx 4 4\r\nconv 1 9\r\n"));
    put(root + "/fuzz_settings", "settings.txt",
        std::string("# settings\r\nvsync 1\r\nfov 1e40\r\nfx_step_volume 1e10\r\ngamma nan\r\nexposure inf\r\n"
                    "texture_res 512\r\nui_font_name A_b\r\nport_dlss_quality ultra\r\nhdr_peak -inf\r\n"));
    put(root + "/fuzz_env", "numbers",
        std::string("1\n0.5\n1\n0.5\n0.25\n1\n3\n512\n256,512,0\nnan\n1\n1\n0\n1e40\n-1e40\ninf\n-nan\n0x10\n"
                    "99999999999\n1\n1\n1\n1\n2.5\n1,2,3,4,5,6\n2147483647,-2147483648,3,4,5\n"));
    return 0;
}
