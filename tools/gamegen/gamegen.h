// gamegen: writes a synthetic game folder in the game's own binary formats
// and file names, so that every reader, the unpacking and the viewer can be
// tested on data the project makes itself (the game's real files are never
// needed). Deterministic from a seed.
//
// Three layers, each usable on its own:
//   1. format encoders (gg_*_encode and the small builders beside them): turn
//      a plain description (pictures, frames, strings, events, levels, ...)
//      into the bytes of one game file;
//   2. gg_make_game: builds the description of a whole game (gg_game) from
//      the options, either minimal (about 0.5 MB, most of it the executable,
//      whose model table lies beyond 300 KB; made in milliseconds, for unit
//      tests) or full size
//      (every texture, many pictures, 9 levels with rooms, corridors, slopes,
//      water and lava, doors, objects, creatures, conversations, songs);
//      in both, level 2 is the showroom and QZ.EXE holds hand-assembled
//      model programs (gamegen_world.h);
//   3. gg_game_files / gg_write_folder: encode every file of a gg_game and
//      write them under a folder (DATA, CRIT, SOUND and QZ.EXE at the top).
// Tests compare what a reader decodes with the gg_game it was made from.
//
// Adding a game file: write an encoder here, add its description to gg_game,
// fill it in gg_make_game (see the make_* steps in gamegen.cpp) and add one
// line to gg_game_files.
//
// This is a test and tool library: it uses the standard containers and
// makes no attempt to survive bad descriptions beyond asserting sizes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> gg_bytes;

// ---- small helpers --------------------------------------------------------------

// The generator's random numbers (splitmix64): the same seed, the same game.
struct gg_rng {
    uint64_t state;
    explicit gg_rng(uint64_t seed) : state(seed) {}
    uint64_t next();
    // Uniform in [lo, hi] (inclusive).
    int range(int lo, int hi);
};

void gg_put16(gg_bytes& b, uint16_t v);                 // little-endian
void gg_put32(gg_bytes& b, uint32_t v);
void gg_set16(gg_bytes& b, size_t at, uint16_t v);
void gg_set32(gg_bytes& b, size_t at, uint32_t v);
void gg_put32be(gg_bytes& b, uint32_t v);
void gg_put_varlen(gg_bytes& b, uint32_t v);            // MIDI variable-length number

// Writes 4- or 5-bit words (most significant bit of each byte first) and the
// run-length counts that the picture and frame decoders read.
struct gg_bits {
    gg_bytes bytes;
    uint64_t bit = 0;
    int word_bits = 4;
    void word(int v);
    // n as one word when 1 <= n < 2^word_bits, else 0 then two words
    // (n = a x 16 + b, n < 256), else 0, 0, 0 then three (a x 256 + b x 16 + d).
    void count(int n);
};

// Encodes `n` words as run-length records: repeat records for runs of three
// or more equal values, run records for the rest.
void gg_rle_encode(gg_bits* out, const uint8_t* values, int n);

// ---- pictures (.GR) ---------------------------------------------------------------

struct gg_picture {
    int type = 8;          // 4 raw, 8 run-length, 10 packed
    int width = 0, height = 0;
    int aux = 0;           // auxiliary palette (types 8 and 10)
    // Type 4: main-palette indices; types 8 and 10: 4-bit values (before the
    // auxiliary palette). width x height, row by row.
    std::vector<uint8_t> pixels;
    // When not empty: the bytes after the picture header, written as they
    // are (for hand-made streams); `pixels` is then only what a test expects.
    gg_bytes stream;
};

// A whole archive. Entries with `raw_entry` set are written as those bytes
// alone (headerless panels), the others as pictures.
struct gg_gr_entry {
    gg_picture picture;
    gg_bytes raw_entry;
    bool raw = false;
};
gg_bytes gg_gr_encode(const std::vector<gg_gr_entry>& entries);
gg_bytes gg_gr_encode_pictures(const std::vector<gg_picture>& pictures);
// A picture with a pattern that shows decoding faults: bands, stripes and a
// checker of many values, with index/value 0 on the border.
gg_picture gg_pattern_picture(gg_rng& rng, int type, int width, int height, int aux);
// The main-palette indices a reader should produce for a picture.
std::vector<uint8_t> gg_picture_indices(const gg_picture& p, const uint8_t* allpals);

// PANELS.GR's headerless panel: 83 x 114 main-palette indices.
constexpr int GG_PANEL_W = 83;
constexpr int GG_PANEL_H = 114;

// ---- palettes ---------------------------------------------------------------------

constexpr int GG_PALS_BYTES = 6144;     // 8 palettes x 256 x RGB, 6-bit
constexpr int GG_ALLPALS_BYTES = 512;   // 32 x 16 main-palette indices
// The main palette as 8-bit RGB: the first 256 colours of PALS.DAT, each
// 6-bit value v widened to v x 4 + v / 16.
std::array<uint8_t, 768> gg_main_palette_rgb(const gg_bytes& pals);

// ---- animation pages (CRIT) ----------------------------------------------------

struct gg_frame {
    int width = 0, height = 0, hot_x = 0, hot_y = 0;
    bool five_bit = false;
    std::vector<uint8_t> values;     // raw word values, width x height
    gg_bytes stream;                 // when not empty: written instead of encoding
};
struct gg_crit_page {
    std::vector<uint8_t> slots;
    std::vector<std::array<uint8_t, 8>> segments;
    std::vector<std::array<uint8_t, 32>> palettes;
    std::vector<gg_frame> frames;
};
gg_bytes gg_crit_encode(const gg_crit_page& page);
// CRIT\ASSOC.ANM: 32 names of 8 characters, then (animation, palette) for
// each of the 64 creature kinds.
struct gg_assoc {
    std::array<std::string, 32> names;
    std::array<uint8_t, 64> animation{};
    std::array<uint8_t, 64> palette{};
};
gg_bytes gg_assoc_encode(const gg_assoc& a);
// "CRnnPAGE.Nmm" with the animation number in two octal digits.
std::string gg_crit_page_name(int animation, int page);

// ---- strings (STRINGS.PAK) -------------------------------------------------------

struct gg_string_block {
    int number = 0;
    std::vector<std::string> strings;
};
// Huffman tree over the characters used (at most 127 distinct plus "|").
gg_bytes gg_strings_encode(const std::vector<gg_string_block>& blocks);

// ---- sounds ----------------------------------------------------------------------

// One XMI event at an absolute tick. `bytes` is the whole message as it
// stands in the XMI (status first; sysex and meta with their length); for a
// note-on the duration follows it in the file.
struct gg_xmi_event {
    uint32_t time = 0;
    gg_bytes bytes;
    uint32_t duration = 0;
};
gg_xmi_event gg_xmi_note(uint32_t time, int channel, int note, int velocity, uint32_t duration);
gg_xmi_event gg_xmi_program(uint32_t time, int channel, int program);
gg_xmi_event gg_xmi_controller(uint32_t time, int channel, int controller, int value);
gg_xmi_event gg_xmi_tempo(uint32_t time, uint32_t us_per_quarter);
gg_xmi_event gg_xmi_meta(uint32_t time, int type, const gg_bytes& data);
gg_xmi_event gg_xmi_sysex(uint32_t time, const gg_bytes& data);
// The event bytes of an EVNT chunk (delays as bytes below 0x80, events in
// the order given; the times must not decrease). No end-of-track is added.
gg_bytes gg_xmi_events(const std::vector<gg_xmi_event>& events);
// A whole XMI file: FORM XDIR, CAT XMID, FORM XMID, TIMB (patch, bank pairs)
// and EVNT. The events end with an end-of-track meta event.
gg_bytes gg_xmi_encode(const std::vector<gg_xmi_event>& events, const std::vector<std::pair<int, int>>& timbres);

struct gg_voc_block {
    int type = 1;              // 1 sound; others are written with `raw` as data
    int rate_byte = 156;       // sample rate 1000000 / (256 - rate_byte)
    gg_bytes samples;
    gg_bytes raw;
    int claimed_size = -1;     // >= 0: the size field written instead of the real one
};
gg_bytes gg_voc_encode(const std::vector<gg_voc_block>& blocks, bool terminator = true);

// SOUND\QZ.MT: index of (patch, bank, offset) ended by bank 255, then
// timbre records of 2 + 246 bytes.
struct gg_timbre {
    int patch = 0, bank = 0;
    gg_bytes data;   // 246 bytes
};
gg_bytes gg_mt_encode(const std::vector<gg_timbre>& timbres);
// SOUND\SOUNDS.DAT: count, then 5-byte records (timbre, note, velocity,
// duration 16-bit big-endian in 1/256 s).
struct gg_sound_effect {
    int timbre = 0, note = 60, velocity = 100, duration = 64;
};
gg_bytes gg_sounds_encode(const std::vector<gg_sound_effect>& effects);

// ---- conversations (CNV.ARK) --------------------------------------------------

struct gg_import {
    std::string name;
    uint16_t id = 0, second = 0, type = 0x010F, ret = 0;
};
struct gg_conversation {
    bool present = false;
    std::array<uint16_t, 8> header{};   // w2 = code words, w5 = string block, w6 = variables, w7 = imports
    std::vector<gg_import> imports;
    std::vector<uint16_t> code;
};
// Slot i of the archive is conversations[i]; header words 2 and 7 are
// taken from `code` and `imports` unless `keep_header` is set.
gg_bytes gg_cnv_encode(const std::vector<gg_conversation>& conversations, bool keep_header = false);

// ---- levels (LEV.ARK) ------------------------------------------------------------

constexpr int GG_MAP = 64;
constexpr int GG_TILES = GG_MAP * GG_MAP;
constexpr int GG_OBJECTS = 1024;
constexpr int GG_MOBILE = 256;
constexpr int GG_MAP_BLOCK = 31752;
constexpr int GG_HOST_BLOCK = 29440;
constexpr int GG_REST_AT = 29440;
constexpr int GG_OVERLAY_BYTES = 384;
constexpr int GG_TEXMAP_BYTES = 384;    // 122 used: 48 walls, 10 floors, 6 doors

struct gg_tile {
    uint8_t type = 0, height = 0, floor = 0, wall = 0, door = 0, nomagic = 0, unknown8 = 0;
    uint16_t first_object = 0;
};
struct gg_object {
    uint16_t item = 0;
    uint8_t flags = 0, z = 0, heading = 0, y = 0, x = 0, quality = 0, owner = 0;
    uint16_t next = 0, link = 0;
    std::array<uint8_t, 19> mobile{};
};
struct gg_level {
    std::array<uint16_t, 48> walls{};
    std::array<uint16_t, 10> floors{};
    std::array<uint8_t, 6> doors{};
    std::array<gg_tile, GG_TILES> tiles{};
    std::array<gg_object, GG_OBJECTS> objects{};
    std::array<uint8_t, GG_MAP_BLOCK - GG_REST_AT> rest{};
    bool has_overlay = true;
    std::array<uint8_t, GG_OVERLAY_BYTES> overlay{};
};
// The 31752-byte map block (its first 29440 bytes are the host's level block).
gg_bytes gg_level_map_block(const gg_level& lv);
gg_bytes gg_level_host_block(const gg_level& lv);
gg_bytes gg_level_texmap_block(const gg_level& lv);
// LEV.ARK for levels 1..levels.size(): blocks N-1 (map), N+8 (overlay),
// N+17 (texture map) of 27. With `share_maps`, every level whose map block
// equals an earlier one points at that block (the minimal folder).
gg_bytes gg_lev_encode(const std::vector<gg_level>& levels, bool share_maps);
// Puts object `index` at the head of tile (x, y)'s chain.
void gg_level_put_object(gg_level& lv, int x, int y, int index, const gg_object& obj);

// ---- textures (W64.TR, F32.TR) -------------------------------------------------

// byte 0 = 2, byte 1 = side, u16 count, u32 offsets, textures of side x side.
// Texture i uses distinct[which[i]]; several may share one picture.
gg_bytes gg_tr_encode(int side, const std::vector<gg_bytes>& distinct, const std::vector<int>& which);

// ---- the executable (QZ.EXE) ----------------------------------------------------

struct gg_spell {
    uint8_t category = 0, aim = 0;
    std::array<uint8_t, 3> runes{};   // 0..23 used; 31 = none
    uint8_t strength = 0;
};
// Offsets the model table may lie at, as a reader tries them.
constexpr uint32_t GG_MODEL_TABLE_AT[4] = {321808, 314576, 320368, 322672};
constexpr uint16_t GG_MODEL_SIG0 = 0x4AB6;
constexpr uint16_t GG_MODEL_SIG1 = 0x4006;
constexpr uint32_t GG_MODEL_CODE_BASE = 142;   // from the table
constexpr int GG_MODELS = 32;
struct gg_exe {
    std::vector<gg_spell> spells;       // at most 48
    uint32_t fbov_at = 0x1000;          // the "FBOV" marker
    uint32_t spell_table_at = 0x8000;   // multiple of 16, at least 0x3200
    bool has_models = true;
    uint32_t model_table_at = 321808;
    // Byte code of models 0..31 (each run from its offset + 10). Models 0
    // and 1 sit at the offsets the table's signature words give.
    std::array<gg_bytes, GG_MODELS> models;
};
gg_bytes gg_exe_encode(const gg_exe& exe);
// A model program: a box of the given half sizes (in 1/256 units) on the
// floor, six plain faces in `colour`, then return.
gg_bytes gg_model_box(int half_x, int height, int half_z, int colour);

// ---- tables and screens ---------------------------------------------------------

// DATA\TERRAIN.DAT: word 256 + t: kind << 4 for floor texture t (1 water, 2 lava).
gg_bytes gg_terrain_encode(const std::array<uint8_t, 256>& floor_kind);
// A bitmap font (.sys): header of 12 bytes, records of bpc + 1 bytes.
gg_bytes gg_font_encode(int width, int height, int space_width, int count, gg_rng& rng);

// ---- the whole game ------------------------------------------------------------

struct gg_options {
    uint64_t seed = 1;
    bool full = false;
};

struct gg_archive {
    std::string name;                   // "OBJECTS.GR"
    std::vector<gg_gr_entry> entries;
};
struct gg_song {
    std::string name;                   // "QZ01.XMI"
    std::vector<gg_xmi_event> events;
    std::vector<std::pair<int, int>> timbres;
};
struct gg_voice {
    std::string name;                   // "SP01.VOC"
    std::vector<gg_voc_block> blocks;
};
struct gg_screen {
    std::string name;                   // "MAIN" (DATA\MAIN.BYT)
    gg_bytes pixels;                    // 320 x 200 main-palette indices
};
struct gg_extra_file {
    std::string path;                   // relative, "/" separated
    gg_bytes bytes;
};

// The two animation pages of one animation; a page not present is not written.
struct gg_anim {
    std::array<gg_crit_page, 2> page;
    std::array<bool, 2> present{};
};

// Everything the generator was told to write.
struct gg_game {
    gg_options options;
    gg_bytes pals;                      // PALS.DAT, 6144 bytes
    gg_bytes allpals;                   // ALLPALS.DAT, 512 bytes
    std::vector<gg_archive> archives;   // DATA\*.GR
    std::vector<gg_string_block> strings;
    gg_assoc assoc;
    std::vector<gg_anim> anims;         // by animation number (CRIT\CRnnPAGE.N0p)
    std::vector<gg_song> songs;
    std::vector<gg_voice> voices;
    std::vector<gg_timbre> timbres;     // SOUND\QZ.MT
    std::vector<gg_sound_effect> effects;   // SOUND\SOUNDS.DAT
    gg_bytes ad;                        // SOUND\QZ.AD
    std::vector<gg_conversation> conversations;
    std::vector<gg_level> levels;       // 9
    std::vector<gg_bytes> walls, floors;          // distinct textures
    std::vector<int> wall_of, floor_of;           // texture -> distinct
    std::array<uint8_t, 256> floor_kind{};        // 0 plain, 1 water, 2 lava
    gg_bytes skills, weapons, objects, comobj;    // the table files, as written
    std::vector<gg_screen> screens;
    gg_exe exe;
    std::vector<gg_extra_file> extra;   // fonts and any file a later step adds
};

// The names of the 33 picture archives, in the unpacking's order.
extern const char* const GG_ARCHIVE_NAMES[33];
// The names of the screens (DATA\NAME.BYT).
extern const char* const GG_SCREEN_NAMES[9];

gg_game gg_make_game(const gg_options& options);

struct gg_file {
    std::string path;                   // relative to the game folder, "/" separated
    gg_bytes bytes;
};
// Encodes every file of the game.
std::vector<gg_file> gg_game_files(const gg_game& game);
// Writes the files under `dir` (a UTF-8 path; folders made); false on the
// first failure.
bool gg_write_files(const std::string& dir, const std::vector<gg_file>& files);
// gg_make_game + gg_game_files + gg_write_files.
bool gg_write_folder(const std::string& dir, const gg_options& options);
