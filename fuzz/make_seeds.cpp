// Writes the tiny seed files of the fuzz targets (fuzz/seeds/<target>/):
//   make_seeds FOLDER
// Run by hand when a format changes; the seeds are checked in. With
//   make_seeds --check FOLDER
// nothing is written: each seed it would write is compared with the one in
// FOLDER, and any that differs or is missing is named (status 1). A test
// runs that on the checked-in seeds, so that a change of the generator
// cannot leave them stale (a stale seed no longer reaches what it was made
// to reach, and nothing else would say so).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "conv.h"
#include "fuzz_parts.h"
#include "gamegen.h"
#include "gamegen_hostile.h"
#include "gamegen_talk.h"
#include "gamegen_world.h"
#include "xmidi_build.h"

static std::string text(const gg_bytes& b) { return std::string(b.begin(), b.end()); }

static bool g_check = false;  // compare instead of writing
static int g_stale = 0;       // seeds that differ from the folder's

static void put(const std::string& dir, const std::string& name, const std::string& b) {
    if (g_check) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::string had(std::istreambuf_iterator<char>(in), {});
        if (!in.is_open() || had != b) {
            fprintf(stderr, "make_seeds: %s/%s %s; run make_seeds %s to write it again\n", dir.c_str(), name.c_str(),
                    in.is_open() ? "differs from what the generator writes" : "is missing",
                    std::filesystem::path(dir).parent_path().string().c_str());
            g_stale++;
        }
        return;
    }
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

static void put(const std::string& dir, const std::string& name, const gg_bytes& b) { put(dir, name, text(b)); }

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
    g_check = argc == 3 && strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !g_check) {
        fprintf(stderr, "usage: make_seeds [--check] FOLDER\n");
        return 2;
    }
    std::string root = argv[argc - 1];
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
    // The XMIDI sequencer: two control bytes (the sequence number, the
    // fades and locks to mix in), then the file.
    auto with_controls = [](int n, int ops, const gg_bytes& file) {
        gg_bytes b = {uint8_t(n), uint8_t(ops)};
        b.insert(b.end(), file.begin(), file.end());
        return b;
    };
    auto cc = gg_xmi_controller;
    sndtest::xmid_form looped;
    looped.timbres = {{1, 1}, {2, 0}};
    looped.events = sndtest::events({gg_xmi_meta(0, 0x58, {3, 2, 24, 8}), gg_xmi_tempo(0, 400000), cc(0, 2, 110, 127),
                                     cc(0, 1, 116, 2), gg_xmi_note(0, 1, 60, 100, 3), cc(4, 1, 117, 127),
                                     gg_xmi_sysex(5, {0x41, 0x10, 0x16, 0x12, 0x10, 0, 1, 2, 0x6D, 0xF7}),
                                     gg_xmi_program(6, 2, 5), gg_xmi_note(6, 2, 64, 90, 10), cc(8, 2, 110, 0)},
                                    20);
    looped.branches = {{1, 0}, {2, 5}};
    sndtest::xmid_form driver;
    driver.events = sndtest::events({cc(0, 3, 115, 4), cc(0, 3, 10, 0), cc(0, 3, 119, 9), cc(0, 3, 114, 1), cc(0, 3, 32, 16),
                                     cc(0, 3, 33, 0), cc(0, 3, 34, 22), cc(1, 3, 35, 1), cc(1, 3, 36, 2), cc(2, 3, 58, 40),
                                     cc(2, 3, 59, 1), cc(2, 3, 61, 2), cc(3, 3, 111, 127), gg_xmi_note(3, 9, 36, 127, 0)},
                                    6);
    put(root + "/fuzz_xmidi", "cat", with_controls(1, 0x4B, sndtest::cat_bytes({driver, looped})));
    put(root + "/fuzz_xmidi", "form", with_controls(0, 0x90, sndtest::form_bytes(driver)));
    put(root + "/fuzz_xmidi", "song", with_controls(0, 0x2A, gg_xmi_encode({gg_xmi_tempo(0, 400000), gg_xmi_note(10, 1, 60, 100, 30)},
                                                                       {{3, 1}})));

    // The conversation machine: the written conversations as text files with
    // their strings (a first byte of 0), and as byte code (a first byte of 1
    // and the number of variables).
    static char conv_buf[1 << 16];
    for (const gg_talk& t : gg_talk_samples()) {
        std::vector<gg_conversation> slots(size_t(t.slot) + 1);
        slots[size_t(t.slot)] = t.conversation;
        gg_bytes ark = gg_cnv_encode(slots);
        int64_t n = conv_text(ark.data(), ark.size(), t.slot, conv_buf, sizeof conv_buf);
        if (n <= 0) continue;
        std::string name = "talk" + std::to_string(t.slot);
        put(root + "/fuzz_conv_machine", name + "_text", std::string(1, '\0') + std::string(conv_buf, size_t(n)) + '\0' +
                                                              gg_string_block_text(t.strings.strings));
        gg_bytes code = {1, uint8_t(t.conversation.header[6])};
        for (uint16_t w : t.conversation.code) gg_put16(code, w);
        put(root + "/fuzz_conv_machine", name + "_code", code);
    }

    // The item kinds: lines of every kind, then a block's text.
    put(root + "/fuzz_objdata", "objects",
        std::string("# tarnel objects v7\r\n"
                    "obj   1  pick 1 kind 1 mass   12 value   30 height  12 radius 2 qclass 0 qtype  2 look 1 owner 1   "
                    "# 0c c2 00 60 1e 00 00 80 07 03 12  a_sword&swords\r\n"
                    "obj 176  pick 1 kind 0 mass 3 value 2 height 4 radius 1 qclass 3 qtype 4 look 1 owner 0\r\n"
                    "obj 357  pick 0 kind 0 look 0\r\n"
                    "armour  33  slot 1 protection 3 durability 20   # raw 03 14 00 01\r\n"
                    "container 129  capacity 0 accepts 512\r\n"
                    "container 130  capacity 20 accepts 0x201\r\n"
                    "weapon   3  slash 4 bash 5 stab 6 skill 3 durability 40 power_min 4 rate 2 power_max 30\r\n"
                    "critter  70  hp 5 armour 1 2 3 4 attack 7 defense 8 strength 9 a1 10 20 30 a2 1 2 3 a3 4 5 6 "
                    "xp 25 material 69 death 3\r\n"
                    "launcher  24  ammo 16\r\n"
                    "food 176  nutrition -20\r\n") +
            '\0' + gg_string_block_text({"", "a_sword&swords", "bones", "@x_y&z", "", "excellent", "an_apple&apples"}));
    put(root + "/fuzz_string_block", "block",
        gg_string_block_text({"", "one", "two\nlines \\ back", "  blanks"}) + "1023: last\r\n2000000000: huge\r\n-4: no\r\n7:x");
    put(root + "/fuzz_models", "programs", model_seed({gg_model_program(1, 40), gg_model_program(3, 50), gg_model_program(8, 60),
                                                       gg_model_program(12, 70), gg_model_program(14, 80),
                                                       gg_model_program(16, 90), gg_model_program(2, 100)}));
    put(root + "/fuzz_models", "hostile", model_seed({gg_model_bad_vertex(), gg_model_jump_to_itself(), gg_model_call_chain(30),
                                                      gg_model_call_tree(), gg_model_polygons_without_ears()}));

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
    // Steps whose inputs promise what they do not hold: a cut ASSOC.ANM, a
    // CNV.ARK cut in its table, an archive whose table runs past its end,
    // TERRAIN.DAT short, an executable without a spell table.
    gg_bytes cnv = gg_cnv_encode(minimal.conversations);
    put(x, "left-out", fuzz_join({{0, ""},
                                  {'A', text(gg_assoc_encode(minimal.assoc)).substr(0, 300)},
                                  {'c', text(cnv).substr(0, 10)},
                                  {'g', std::string("\x01\xD0\x07\0\0\0\0", 7)},
                                  {'t', std::string(100, '\x11')},
                                  {'e', std::string(64, '\0')}}));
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
    put(root + "/fuzz_relief", "dozens-of-digits.obj",
        std::string("v 0 0 0\nv 64 0 0.5\nv 0555555555555555555555555555555555555 "
                    "0555555555555555555555555555555555555 0\nf 1 2 3\n"));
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
    // Lone CR and mixed line ends, the fog-and-smoke rows with numbers that
    // are not finite, and a key's line last without a line end.
    put(root + "/fuzz_settings", "line-ends.txt",
        std::string("# mine\rgamma 2\r\nvol_fog_amount inf\rvol_fog nan\nvol_smoke_amount 1e999\r\r\n\n"
                    "vol_fog_amount -inf\rsheen 1\nfov 70"));
    // The frame's cards and picking: the showroom's host block seen from its
    // middle, and the same with chains that loop and a camera of NaN.
    gg_bytes showroom = gg_level_host_block(gg_showroom_level(1));
    auto floats = [](std::initializer_list<float> v) { return std::string((const char*)v.begin(), v.size() * 4); };
    put(root + "/fuzz_objects", "showroom",
        fuzz_join({{0, text(showroom)}, {'c', floats({32, 1, 32, 0.3f, -0.1f, 1.15f, 0, 0.5f, 0.6f})}}));
    gg_bytes loops = showroom;
    for (size_t t = 0; t < 4096; t += 97) gg_set16(loops, 4 * t + 2, uint16_t((loops[4 * t + 2] & 63) | (t % 1024) << 6));
    for (size_t i = 2; i < 256; i += 5) gg_set16(loops, 16384 + 27 * i + 4, uint16_t(i << 6));
    put(root + "/fuzz_objects", "loops-and-nan",
        fuzz_join({{0, text(loops)}, {'c', floats({32, 1, 32, NAN, 0, 1.15f, 0, 0.5f, 0.5f})}}));
    put(root + "/fuzz_env", "numbers",
        std::string("1\n0.5\n1\n0.5\n0.25\n1\n3\n512\n256,512,0\nnan\n1\n1\n0\n1e40\n-1e40\ninf\n-nan\n0x10\n"
                    "99999999999\n1\n1\n1\n1\n2.5\n1,2,3,4,5,6\n2147483647,-2147483648,3,4,5\n"));
    return g_stale ? 1 : 0;
}
