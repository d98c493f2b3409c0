// gamegen_models: the model byte-code assembler, the 32 programs of the
// synthetic QZ.EXE and the programs that attack the interpreter (see
// gamegen_world.h).
#include <cassert>
#include <cmath>
#include <numbers>

#include "gamegen_world.h"

// ---- the assembler ------------------------------------------------------------------

int gg_model_asm::label() {
    labels_.push_back(-1);
    return int(labels_.size()) - 1;
}

void gg_model_asm::here(int l) { labels_.at(size_t(l)) = long(code_.size()); }

gg_model_asm& gg_model_asm::op(uint16_t opcode, std::initializer_list<gg_arg> args) {
    opcodes_.insert(opcode);
    gg_put16(code_, opcode);
    std::vector<size_t> skips;
    for (const gg_arg& a : args) {
        if (a.kind == gg_arg::NUMBER) {
            gg_put16(code_, uint16_t(a.value));
            continue;
        }
        fixup f{code_.size(), code_.size() + 2, a.value};
        if (a.kind == gg_arg::SKIP) skips.push_back(fixups_.size());
        fixups_.push_back(f);
        gg_put16(code_, 0);
    }
    for (size_t i : skips) fixups_[i].base = code_.size();
    return *this;
}

gg_model_asm& gg_model_asm::bytes(std::initializer_list<uint8_t> b) {
    code_.insert(code_.end(), b.begin(), b.end());
    return *this;
}

gg_model_asm& gg_model_asm::vertices(int first, const std::vector<std::array<int, 3>>& xyz) {
    opcodes_.insert(0x0082);
    gg_put16(code_, 0x0082);
    gg_put16(code_, uint16_t(xyz.size()));
    gg_put16(code_, gg_vtx(first));
    for (auto& p : xyz)
        for (int c : p) gg_put16(code_, uint16_t(int16_t(c)));
    return *this;
}

gg_model_asm& gg_model_asm::poly(const std::vector<int>& verts, uint16_t opcode) {
    opcodes_.insert(opcode);
    gg_put16(code_, opcode);
    gg_put16(code_, uint16_t(verts.size()));
    for (int v : verts) gg_put16(code_, gg_vtx(v));
    return *this;
}

gg_model_asm& gg_model_asm::tex_poly(std::initializer_list<gg_tex_corner> corners, uint16_t opcode) {
    opcodes_.insert(opcode);
    gg_put16(code_, opcode);
    if (opcode == 0x00A8) gg_put16(code_, 0);
    gg_put16(code_, uint16_t(corners.size()));
    for (auto& c : corners) {
        gg_put16(code_, gg_vtx(c.v));
        gg_put16(code_, uint16_t(lround(c.u * 65535)));
        gg_put16(code_, uint16_t(lround(c.w * 65535)));
    }
    return *this;
}

gg_model_asm& gg_model_asm::tex_quad(int a, int b, int c, int d) {
    op(0x00A0, {0});
    return bytes({uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)});
}

gg_model_asm& gg_model_asm::shades(int var, std::initializer_list<std::pair<int, int>> vs) {
    opcodes_.insert(0x00D4);
    gg_put16(code_, 0x00D4);
    gg_put16(code_, uint16_t(vs.size()));
    gg_put16(code_, var < 0 ? 0 : gg_var(var));
    for (auto& [v, shade] : vs) {
        gg_put16(code_, gg_vtx(v));
        code_.push_back(uint8_t(shade));
    }
    if (vs.size() % 2) code_.push_back(0);
    return *this;
}

gg_bytes gg_model_asm::finish() const {
    gg_bytes b = code_;
    for (const fixup& f : fixups_) {
        long target = labels_.at(size_t(f.label));
        assert(target >= 0 && "a label used but never placed");
        gg_set16(b, f.at, uint16_t(int16_t(target - long(f.base))));
    }
    return b;
}

// ---- the 32 programs ------------------------------------------------------------------

namespace {

using A = gg_model_asm;

// The eight corners of a box (corner i: x from bit 0, y from bit 1, z from
// bit 2) as vertices v..v+7.
void box_vertices(A& a, int v, int x0, int x1, int y0, int y1, int z0, int z1) {
    a.vertices(v, {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x1, y1, z0},
                   {x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}, {x1, y1, z1}});
}

// The six faces of the box at v, plain; the sides alternate between the two
// plain polygon opcodes.
void box_faces(A& a, int v) {
    a.poly({v + 0, v + 1, v + 3, v + 2});
    a.poly({v + 4, v + 6, v + 7, v + 5}, 0x007E);
    a.poly({v + 0, v + 4, v + 5, v + 1});
    a.poly({v + 2, v + 3, v + 7, v + 6}, 0x007E);
    a.poly({v + 0, v + 2, v + 6, v + 4});
    a.poly({v + 1, v + 5, v + 7, v + 3});
}

// The box at v with a textured front (south, z0) and top and plain rest.
void box_faces_textured(A& a, int v) {
    a.tex_quad(v + 2, v + 3, v + 1, v + 0);  // front: top-left, top-right, bottom-right, bottom-left
    a.tex_poly({{v + 2, 0, 0}, {v + 6, 0, 1}, {v + 7, 1, 1}, {v + 3, 1, 0}});
    a.poly({v + 4, v + 6, v + 7, v + 5});
    a.poly({v + 0, v + 4, v + 5, v + 1});
    a.poly({v + 0, v + 2, v + 6, v + 4}, 0x007E);
    a.poly({v + 1, v + 5, v + 7, v + 3}, 0x007E);
}

// An upright prism of `sides` corners of radius r from y0 to y1 at
// vertices v..v+2 sides-1, with shades darkening toward the bottom.
void prism(A& a, int v, int sides, int r, int y0, int y1, bool shaded) {
    // Two rings as one vertex list: the bottom ring, then the top.
    std::vector<std::array<int, 3>> ring;
    for (int k = 0; k < 2 * sides; k++) {
        double ang = 2 * std::numbers::pi * (k % sides) / sides;
        ring.push_back({int(lround(r * cos(ang))), k < sides ? y0 : y1, int(lround(r * sin(ang)))});
    }
    a.vertices(v, ring);
    if (shaded) {
        a.shades(0, {{v + 0, 6}, {v + 1, 6}, {v + 2, 6}, {v + 3, 6}, {v + sides, 0}, {v + sides + 1, 0},
                     {v + sides + 2, 0}, {v + sides + 3, 0}});
        a.op(0x00D6);
    }
    for (int k = 0; k < sides; k++) {
        int b0 = v + k, b1 = v + (k + 1) % sides;
        a.poly({b0, b1, b1 + sides, b0 + sides}, k % 2 ? 0x007E : 0x0022);
    }
}

// The top (or bottom) ring of a prism as one polygon.
void prism_cap(A& a, int v, int sides, bool top) {
    std::vector<int> corners;
    for (int k = 0; k < sides; k++) corners.push_back(top ? v + 2 * sides - 1 - k : v + k);
    a.poly(corners);
}

// A table or bench: a top and four legs drawn by sub-programs. `pair_long`
// uses the long call-pair opcode.
void table(A& a, int hx, int hz, int height, int tint, bool pair_long) {
    box_vertices(a, 0, -hx, hx, height - 24, height, -hz, hz);
    a.colour(tint);
    box_faces_textured(a, 0);
    int front = a.label(), back = a.label(), leg = a.label(), done = a.label();
    a.colour_var(0, 2);
    if (pair_long) a.call_pair_long(front, back);
    else a.call_pair(front, back);
    a.jump(done);
    // The front legs: move to each, draw, move back.
    a.here(front);
    a.origin(-hx + 16, 0, -hz + 16).call(leg).origin(2 * hx - 32, 0, 0).call(leg).origin(-hx + 16, 0, hz - 16).end();
    a.here(back);
    a.origin(-hx + 16, 0, hz - 16).call(leg).origin(2 * hx - 32, 0, 0).call(leg).origin(-hx + 16, 0, -hz + 16).end();
    a.here(leg);
    box_vertices(a, 8, -10, 10, 0, height - 24, -10, 10);
    box_faces(a, 8);
    a.end();
    a.here(done);
    a.end();
}

// The door frame (model 1): two posts and a lintel up to the ceiling
// (vertex 256 is (0, clearance, 0); the lintel's top is 0.8125 above it);
// a threshold while the door is shut (variable 3 is 0).
void door_frame(A& a) {
    box_vertices(a, 0, -128, -64, 0, 256, -16, 16);
    box_vertices(a, 8, 64, 128, 0, 256, -16, 16);
    // The lintel: its bottom corners at the door's height, its top corners
    // offset from the clearance vertex.
    a.vertex(16, -128, 256, -16).vertex(17, 128, 256, -16);
    a.op(0x008A, {gg_vtx(16), 32, gg_vtx(18)});                // back bottom corners
    a.op(0x008A, {gg_vtx(17), 32, gg_vtx(19)});
    a.op(0x0090, {-128, 208, gg_vtx(256), gg_vtx(20)});        // (-0.5, clearance + 0.8125, 0)
    a.op(0x008A, {gg_vtx(20), -16, gg_vtx(20)});
    a.op(0x0090, {128, 208, gg_vtx(256), gg_vtx(21)});
    a.op(0x008A, {gg_vtx(21), -16, gg_vtx(21)});
    a.op(0x008A, {gg_vtx(20), 32, gg_vtx(22)});
    a.op(0x008A, {gg_vtx(21), 32, gg_vtx(23)});
    // Textured fronts of the posts at the frame's height scale, then the
    // lintel at scale 1; preset normals on the posts' faces.
    a.op(0x0068, {0, -256, 0}).tex_poly({{0, 0, 1}, {1, 0.25, 1}, {3, 0.25, 0}, {2, 0, 0}}, 0x00CE);
    a.op(0x0058, {0, 0, 0, 0, 0, -256, 0}).tex_poly({{8, 0.75, 1}, {9, 1, 1}, {11, 1, 0}, {10, 0.75, 0}});
    a.op(0x0064, {0, -256, 0}).poly({0, 2, 6, 4});
    a.poly({4, 6, 7, 5}).poly({12, 14, 15, 13}).poly({1, 5, 7, 3}).poly({9, 13, 15, 11});
    a.op(0x00BE, {0x292E, 0x292C});
    a.tex_poly({{16, 0, 1}, {17, 1, 1}, {21, 1, 0}, {20, 0, 0}}, 0x00A8);
    a.poly({18, 22, 23, 19}).poly({16, 18, 19, 17});
    // The threshold, only while shut.
    int open = a.label();
    a.when_var_below(3, 1, open);
    a.colour(200);
    a.vertices(24, {{-64, 0, -16}, {64, 0, -16}, {64, 8, 16}, {-64, 8, 16}});
    a.poly({24, 25, 26, 27});
    a.here(open);
    a.end();
}

// A hinged leaf (models 14 and 15): turned about the opening's right edge
// by variable 5 (1/65536 turns), its front and back textured.
void door_leaf(A& a, bool plain) {
    a.vertices(0, {{0, 0, 0}});  // starts with vertices like every program
    int leaf = a.label(), done = a.label();
    a.origin(64, 0, 0);
    a.turn_var(5, leaf);
    a.jump(done);
    a.here(leaf);
    box_vertices(a, 0, -128, 0, 0, 256, 0, 10);
    if (plain) {
        a.tex_poly({{2, 0, 0}, {3, 1, 0}, {1, 1, 1}, {0, 0, 1}}, 0x00A8);
        a.tex_poly({{6, 0, 0}, {4, 0, 1}, {5, 1, 1}, {7, 1, 0}}, 0x00CE);
    } else {
        a.tex_quad(2, 3, 1, 0);
        a.tex_quad(7, 6, 4, 5);
    }
    a.colour_var(0, 3);
    a.poly({0, 2, 6, 4}).poly({1, 5, 7, 3}).poly({2, 3, 7, 6}, 0x007E);
    a.end();
    a.here(done);
    a.end();
}

// The portcullis (model 12): five bars from the floor to the door's height
// and a cross bar at the clearance vertex 128; a bottom rail while
// variable 5 is 0.
void portcullis(A& a) {
    a.vertices(0, {{0, 0, 0}});
    int bar = a.label(), pair = a.label(), rail = a.label();
    a.colour(96);
    a.origin(-96, 0, 0);
    a.call_pair_long(pair, pair);   // bars 1-2 and 3-4
    a.call(bar);                    // bar 5
    a.origin(-96, 0, 0);            // back to the middle
    a.op(0x0088, {gg_vtx(128), -16, gg_vtx(20)});
    a.op(0x0088, {gg_vtx(128), 16, gg_vtx(21)});
    a.op(0x0086, {gg_vtx(20), -112, gg_vtx(22)}).op(0x0086, {gg_vtx(20), 112, gg_vtx(23)});
    a.op(0x0086, {gg_vtx(21), -112, gg_vtx(24)}).op(0x0086, {gg_vtx(21), 112, gg_vtx(25)});
    a.poly({22, 23, 25, 24});
    a.when_var_below(5, 1, rail);
    a.vertices(26, {{-112, 0, -4}, {112, 0, -4}, {112, 16, -4}, {-112, 16, -4}});
    a.poly({26, 27, 28, 29});
    a.here(rail);
    a.end();
    a.here(pair);
    a.call(bar).origin(48, 0, 0).call(bar).origin(48, 0, 0).end();
    a.here(bar);
    box_vertices(a, 8, -4, 4, 0, 256, -4, 4);
    a.poly({8, 9, 11, 10}).poly({12, 14, 15, 13}, 0x007E).poly({8, 10, 14, 12}).poly({9, 13, 15, 11});
    a.end();
}

// A thing hung on a wall (models 16, 17): a plaque with preset normals.
void wall_plaque(A& a, int tint) {
    a.vertices(0, {{-48, 96, 0}, {48, 96, 0}, {48, 192, 0}, {-48, 192, 0}});
    a.vertices(4, {{-48, 96, -12}, {48, 96, -12}, {48, 192, -12}, {-48, 192, -12}});
    a.colour(tint).op(0x0078, {0, 0, 0, 0, 0});
    a.op(0x005E, {0, 0, 0, -256, 0}).tex_poly({{7, 0, 0}, {6, 1, 0}, {5, 1, 1}, {4, 0, 1}});
    a.op(0x0060, {0, -256, 0, 0, 0}).poly({0, 4, 7, 3});
    a.op(0x0062, {0, 256, 0, 0, 0}).poly({1, 2, 6, 5});
    a.op(0x0066, {0, 256, 0}).poly({3, 7, 6, 2});
    a.op(0x0066, {0, -256, 0}).poly({0, 1, 5, 4});
    a.op(0x0068, {0, 256, 0}).poly({0, 1, 2, 3});
    a.end();
}

// A slab of the level's floor texture (model 2): a textured top, sides in
// the colour of variable 11.
void floor_slab(A& a) {
    box_vertices(a, 0, -120, 120, 0, 16, -120, 120);
    a.tex_poly({{2, 0, 0}, {6, 0, 1}, {7, 1, 1}, {3, 1, 0}}, 0x00A8);
    a.op(0x00CA, {gg_var(11)});
    a.poly({0, 1, 3, 2}).poly({4, 6, 7, 5}).poly({0, 2, 6, 4}).poly({1, 5, 7, 3});
    a.end();
}

// A textured panel against the wall behind the object (model 22).
void wall_panel(A& a) {
    a.vertices(0, {{-128, 0, -4}, {128, 0, -4}, {128, 256, -4}, {-128, 256, -4}});
    a.tex_poly({{3, 0, 0}, {2, 1, 0}, {1, 1, 1}, {0, 0, 1}}, 0x00A8);
    a.end();
}

// Three stacked boxes in the colours of variables 0, 1 and 2 (model 11 and
// others whose colour entry lists three colours).
void three_colours(A& a, int w) {
    box_vertices(a, 0, -w, w, 0, 64, -w, w);
    a.op(0x00CA, {gg_var(0)});
    box_faces(a, 0);
    a.origin(0, 64, 0).op(0x00C8, {0}).op(0x00CA, {gg_var(1)});
    box_vertices(a, 8, -w + 16, w - 16, 0, 64, -w + 16, w - 16);
    box_faces(a, 8);
    a.origin(0, 64, 0).op(0x00BC, {gg_var(2), 0});
    a.vertex(16, -w + 32, 0, -w + 32).vertex(17, w - 32, 0, -w + 32).vertex(18, 0, 48, 0).vertex(19, 0, 0, w - 32);
    a.poly({16, 17, 18}).poly({17, 19, 18}).poly({19, 16, 18}).poly({16, 19, 17});
    a.end();
}

// A shaded pillar: an octagonal prism, shading by vertex, a cap.
void pillar(A& a, int r, int height) {
    prism(a, 0, 8, r, 0, height, true);
    a.colour_var(0, 0);  // shading off again
    prism_cap(a, 0, 8, true);
    a.end();
}

// A chair: seat, and a back drawn with the heading turned a little.
void chair(A& a, int tint) {
    box_vertices(a, 0, -48, 48, 96, 112, -48, 48);
    a.colour(tint);
    box_faces(a, 0);
    int back = a.label(), done = a.label();
    a.turn(0x0400, back);
    a.jump(done);
    a.here(back);
    box_vertices(a, 8, -48, 48, 112, 224, 36, 48);
    box_faces(a, 8);
    a.end();
    a.here(done);
    a.op(0x0040).op(0x0044).op(0x00D8);
    a.end();
}

// A shape made from sums and offsets of vertices (0x008C, 0x0092, 0x0094).
void sums(A& a, int tint) {
    a.vertices(0, {{-64, 0, -64}, {64, 0, -64}, {0, 0, 64}, {0, 128, 0}});
    a.op(0x008C, {gg_vtx(0), gg_vtx(3), gg_vtx(4)});            // 4 = 0 + 3
    a.op(0x0092, {0, 32, gg_vtx(1), gg_vtx(5)});                 // 5 = 1 + (0, 0, 32)
    a.op(0x0094, {16, 48, gg_vtx(2), gg_vtx(6)});                // 6 = 2 + (0, 48, 16)
    a.set(9, 3).colour_var(9, tint);   // colour tint + 3
    a.poly({0, 1, 3}).poly({1, 2, 3}).poly({2, 0, 3}).poly({0, 2, 1}).poly({4, 5, 6});
    a.end();
}

// A crate built vertex by vertex (0x007A), its front textured.
void crate(A& a, int h, int tint) {
    a.vertices(0, {{-h, 0, -h}, {h, 0, -h}, {-h, 2 * h, -h}, {h, 2 * h, -h}});
    a.vertex(4, -h, 0, h).vertex(5, h, 0, h).vertex(6, -h, 2 * h, h).vertex(7, h, 2 * h, h);
    a.colour(tint);
    box_faces_textured(a, 0);
    a.end();
}

// A shrine: a box and, while variable 0 is above 100, a lid lifted by a
// skip-guarded block.
void shrine(A& a, int tint) {
    box_vertices(a, 0, -96, 96, 0, 160, -64, 64);
    a.colour(tint);
    box_faces_textured(a, 0);
    int no_lid = a.label();
    a.when_var_above(0, 100, no_lid);
    a.origin(0, 176, 0);
    box_vertices(a, 8, -80, 80, 0, 16, -48, 48);
    a.op(0x00C8, {tint + 1});
    box_faces(a, 8);
    a.here(no_lid);
    a.end();
}

}  // namespace

gg_bytes gg_model_program(int m, int tint, std::set<uint16_t>* opcodes) {
    A a;
    int c = tint & 255;
    switch (m) {
    case 1: door_frame(a); break;
    case 2: floor_slab(a); break;
    case 3: table(a, 160, 96, 192, c, false); break;
    case 4: pillar(a, 64, 160); break;
    case 5: case 6: case 7: chair(a, c); break;
    case 8: pillar(a, 96, 512); break;
    case 9: table(a, 192, 48, 112, c, true); break;
    case 10: shrine(a, c); break;
    case 11: case 23: case 28: case 29: three_colours(a, 80); break;
    case 12: case 13: portcullis(a); break;
    case 14: door_leaf(a, false); break;
    case 15: door_leaf(a, true); break;
    case 16: case 17: wall_plaque(a, c); break;
    case 20: case 21: sums(a, c); break;
    case 22: wall_panel(a); break;
    case 0: case 18: case 19: crate(a, 48 + (c & 63), c); break;
    default: {
        box_vertices(a, 0, -64, 64, 0, 64 + (c & 127), -64, 64);
        a.colour(c);
        box_faces(a, 0);
        a.end();
        break;
    }
    }
    if (opcodes) opcodes->insert(a.opcodes().begin(), a.opcodes().end());
    return a.finish();
}

// ---- programs that attack the interpreter ---------------------------------------

gg_bytes gg_model_bad_vertex() {
    A a;
    box_vertices(a, 0, -64, 64, 0, 128, -64, 64);
    a.colour(40);
    a.poly({0, 1, 3, 2});
    a.poly({4, 6, 600, 5});   // vertex 600: past the table
    a.poly({0, 4, 5, 1}).poly({2, 3, 7, 6}).poly({0, 2, 6, 4}).poly({1, 5, 7, 3});
    a.end();
    return a.finish();
}

gg_bytes gg_model_jump_to_itself() {
    A a;
    a.vertices(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}});
    a.poly({0, 1, 2});
    int self = a.label();
    a.here(self);
    a.jump(self);
    return a.finish();
}

gg_bytes gg_model_call_chain(int depth) {
    A a;
    a.vertices(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}});
    std::vector<int> levels;
    for (int i = 0; i < depth; i++) levels.push_back(a.label());
    // Each level: a triangle, then the next level (the last only the triangle).
    for (int i = 0; i < depth; i++) {
        a.here(levels[size_t(i)]);
        a.poly({0, 1, 2});
        if (i + 1 < depth) a.call(levels[size_t(i) + 1]);
        a.end();
    }
    return a.finish();
}

gg_bytes gg_model_call_tree() {
    A a;
    a.vertices(0, {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}});
    int node = a.label();
    a.here(node);
    a.call_pair_long(node, node);
    a.end();
    return a.finish();
}

gg_bytes gg_model_polygons_without_ears() {
    A a;
    constexpr int CORNERS = 32;
    std::vector<std::array<int, 3>> ring;
    for (int i = 0; i < CORNERS; i++) {
        double t = 2 * std::numbers::pi * i / CORNERS;
        ring.push_back({int(std::lround(256 * std::cos(t))), 0, int(std::lround(256 * std::sin(t)))});
    }
    a.vertices(0, ring);
    std::vector<int> twice;
    for (int k = 0; k < 2 * CORNERS; k++) twice.push_back(k % CORNERS);
    int again = a.label();
    a.here(again);
    a.poly(twice);
    a.jump(again);
    return a.finish();
}

gg_bytes gg_exe_table_past_end() {
    gg_exe e;
    e.model_table_at = GG_MODEL_TABLE_AT[3];
    for (int m = 0; m < GG_MODELS; m++) e.models[size_t(m)] = gg_model_program(m, 100 + m);
    gg_bytes b = gg_exe_encode(e);
    b.resize(e.model_table_at + 8);
    return b;
}
