// gamegen_world: the generator's fixtures for the level's things: an
// assembler for the game's model byte code, the hand-assembled programs of
// the 32 models that the synthetic QZ.EXE holds (door frame and leaves,
// tables, pillars, wall-hung things, ...; between them they use every
// opcode the viewer's interpreter knows), programs that attack the
// interpreter, and the showroom level: one big lit room with many items,
// creatures, model objects, decals and doors of every kind in view.
//
// Model programs: instructions are a 16-bit opcode and 16-bit argument
// words. Coordinates are in 1/256 of a tile, angles in 1/65536 of a turn,
// texture coordinates in 1/65535 of the cell; the assembler takes vertex
// numbers and writes them as the byte code's vertex words (number x 8), and
// takes variable numbers 0..15 and writes their references (0x2920 + 2 n).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "gamegen.h"

// ---- model byte code ------------------------------------------------------------

constexpr uint16_t gg_var(int n) { return uint16_t(0x2920 + 2 * n); }
constexpr uint16_t gg_vtx(int v) { return uint16_t(v * 8); }

// One argument word: a number, or the displacement to a label.
struct gg_arg {
    enum kind_t { NUMBER, DISPLACEMENT, SKIP } kind = NUMBER;
    int value = 0;   // the number, or the label
    gg_arg(int v) : value(v) {}   // NOLINT: numbers are written plainly
    gg_arg(kind_t k, int label) : kind(k), value(label) {}
};

// A corner of a textured polygon: vertex number, u and v in 0..1.
struct gg_tex_corner {
    int v;
    double u, w;
};

class gg_model_asm {
public:
    // Labels: made first, placed where the code they name begins.
    int label();
    void here(int label);
    // The signed displacement from the word after the argument to the label
    // (calls, jumps, turns); the byte count from the end of the instruction
    // to the label (the compare opcodes' skips).
    static gg_arg to(int label) { return gg_arg(gg_arg::DISPLACEMENT, label); }
    static gg_arg skip_to(int label) { return gg_arg(gg_arg::SKIP, label); }

    // Any instruction, its arguments as given.
    gg_model_asm& op(uint16_t opcode, std::initializer_list<gg_arg> args = {});
    // Raw bytes (for the byte-argument quad and odd shade tables).
    gg_model_asm& bytes(std::initializer_list<uint8_t> b);

    gg_model_asm& end() { return op(0x0000); }
    gg_model_asm& set(int var, int value) { return op(0x0002, {gg_var(var), value}); }
    gg_model_asm& call(int l) { return op(0x0012, {to(l)}); }
    gg_model_asm& call_pair(int a, int b) { return op(0x000C, {0, 0, 0, 0, to(a), to(b)}); }
    gg_model_asm& call_pair_long(int a, int b) { return op(0x0006, {0, 0, 0, 0, 0, 0, to(a), to(b)}); }
    gg_model_asm& jump(int l) { return op(0x0048, {to(l)}); }
    // Goes on to the next instruction when value < var, else skips to `l`.
    gg_model_asm& when_var_above(int var, int value, int l) { return op(0x0014, {skip_to(l), gg_var(var), value}); }
    // Goes on when var < value, else skips to `l`.
    gg_model_asm& when_var_below(int var, int value, int l) { return op(0x0016, {skip_to(l), gg_var(var), value}); }
    gg_model_asm& colour(int c) { return op(0x002E, {c}); }
    gg_model_asm& colour_var(int var, int add) { return op(0x005C, {gg_var(var), add}); }
    gg_model_asm& origin(int x, int y, int z) { return op(0x004A, {x, y, z}); }
    gg_model_asm& turn(int angle, int l) { return op(0x0050, {angle, to(l)}); }
    gg_model_asm& turn_var(int var, int l) { return op(0x00BA, {gg_var(var), to(l)}); }
    gg_model_asm& vertex(int v, int x, int y, int z) { return op(0x007A, {x, y, z, gg_vtx(v)}); }
    gg_model_asm& vertices(int first, const std::vector<std::array<int, 3>>& xyz);
    gg_model_asm& poly(const std::vector<int>& verts, uint16_t opcode = 0x0022);
    // Textured polygon: 0x00B4 / 0x00CE (n first) or 0x00A8 (a word, then n).
    gg_model_asm& tex_poly(std::initializer_list<gg_tex_corner> corners, uint16_t opcode = 0x00B4);
    // Textured quad of vertex numbers 0..255 given as bytes.
    gg_model_asm& tex_quad(int a, int b, int c, int d);
    // The shade table (0x00D4): shade variable and (vertex, shade) pairs.
    gg_model_asm& shades(int var, std::initializer_list<std::pair<int, int>> vs);

    // The program with every label displacement filled in. Asserts that
    // every label used was placed.
    gg_bytes finish() const;
    // The opcodes written so far.
    const std::set<uint16_t>& opcodes() const { return opcodes_; }
    size_t size() const { return code_.size(); }

private:
    struct fixup {
        size_t at;      // byte offset of the argument word
        size_t base;    // the displacement counts from here
        int label;
    };
    gg_bytes code_;
    std::vector<long> labels_;
    std::vector<fixup> fixups_;
    std::set<uint16_t> opcodes_;
};

// The program of model m (0..31) as the synthetic QZ.EXE holds it; `tint`
// (0..255) varies its palette colours. Every program starts with its
// vertices (0x0082); `opcodes`, when given, collects the opcodes it uses.
gg_bytes gg_model_program(int m, int tint, std::set<uint16_t>* opcodes = nullptr);

// Programs that attack the interpreter.
// A box whose second polygon names vertex 600 (past the 512-vertex table);
// the other five faces are good.
gg_bytes gg_model_bad_vertex();
// A jump to itself.
gg_bytes gg_model_jump_to_itself();
// `depth` sub-programs each calling the next, each drawing one triangle
// before its call.
gg_bytes gg_model_call_chain(int depth);
// A sub-program that runs itself twice (0x0006): a call tree of 2^25
// branches within the nesting limit.
gg_bytes gg_model_call_tree();
// A ring of 32 corners traced twice as one polygon of 64 corners, drawn
// again and again (a jump back): every corner's ear holds another corner,
// so the polygon splitting tries all it may and fans the rest, each time.
gg_bytes gg_model_polygons_without_ears();
// An executable (model table at 322672) cut off four bytes after the
// table's signature: every model offset and program lies past its end.
gg_bytes gg_exe_table_past_end();

// ---- the showroom level ----------------------------------------------------------

// One room of 24 x 24 tiles (x, z 20..43) around the map's centre, walls of
// 48 different textures, and in view from its middle: every door kind
// (hinged kinds 0..5, portcullis, plain) closed, open, locked (closed, its
// link naming a lock) and moving (item 463), in the room's walls with a
// corridor tile behind each; a door on a step of 14; about 300 model
// objects (ids 336..367, 17, 18) in rows; items with pictures, runes,
// glowing items, invisible items and wall decals; creatures of several
// kinds with their mobile records filled in.
gg_level gg_showroom_level(uint64_t seed);
// Where the camera stands to see it all: the room's middle, eye height.
constexpr float GG_SHOWROOM_EYE[3] = {32.0f, 1.0f, 32.0f};
constexpr int GG_SHOWROOM_LEVEL = 2;   // the generated game's level 2
