// models: the model table of the game executable, the byte-code
// interpreter, the face builder and the level's model objects (see
// models.h).
//
// A program is a list of instructions: a 16-bit opcode and 16-bit argument
// words (little-endian), addressed as offsets into the executable. The
// interpreter keeps 512 vertices, an origin and a heading, a current colour
// and a shading table; polygons become triangles in the caller's array.
#include "models.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "base.h"
#include "cards.h"
#include "game_files.h"
#include "level.h"
#include "world.h"

namespace {

// ---- the executable's model table -----------------------------------------------

// The table starts with these two words; the executable versions put it at
// one of four places.
constexpr uint16_t TABLE_SIG0 = 0x4AB6, TABLE_SIG1 = 0x4006;
// Tried in order; the first offset where both signature words match is the table.
constexpr size_t TABLE_AT[4] = {321808, 314576, 320368, 322672};
// Program offsets read from the table count from table + CODE_BASE.
constexpr size_t CODE_BASE = 142;      // from the table
// Running starts this many bytes past a program's offset. Both models_place and load's bounds
// count add it.
constexpr size_t PROGRAM_SKIP = 10;    // a program starts this far after its offset
// The smallest palette file accepted: 256 colours of three bytes each.
constexpr size_t PALETTE_BYTES = 768;

// Loaded state shared by every placement: a private copy of the executable, each model's program
// offset, the palette as floats, and per-load fault flags. All program reads go through word_at
// and byte_at, which are bounded by len. models_unload frees exe and resets everything, so ready
// is false until the next load.
struct model_file {
    uint8_t* exe = nullptr;     // heap copy of the executable
    size_t len = 0;
    size_t table = 0;
    size_t code = 0;            // table + CODE_BASE
    uint16_t offsets[MODEL_COUNT] = {};
    float palette[256][3] = {};
    bool ready = false;
    uint8_t reported[MODEL_COUNT] = {};  // faults already logged, per model
    bool frame_reported = false;         // a frame's budget ran out (logged once a load)
};
model_file g_models;

// The frame's card build: between models_frame_begin and models_frame_end
// every placement's work also counts against one budget for them all.
struct {
    // Set by models_frame_begin and models_frame_end. used adds up the work of every placement in
    // between.
    bool active;
    int64_t used;
} g_frame;

// Faults, each logged once per model and load.
enum : uint8_t {
    // Bit flags OR-ed into model_file::reported, so each kind of fault is logged once per model
    // per load.
    FAULT_OPCODE = 1,
    FAULT_VERTEX = 2,
    FAULT_WORK = 4,
    FAULT_NESTING = 8,
};

// Byte 0: bits 0..2 palette numbers that follow, bit 3 reaches the ceiling,
// bit 4 textured from the level, bit 5 override colour from the atlas.
constexpr uint8_t COLS[30][4] = {
    {1, 236, 0, 0},     {33, 235, 0, 0},    {17, 236, 0, 62},   {1, 228, 0, 0},     {2, 182, 176, 0},
    {2, 100, 108, 0},   {2, 100, 108, 0},   {2, 100, 108, 0},   {66, 232, 184, 0},  {1, 228, 0, 0},
    {25, 228, 0, 96},   {3, 163, 164, 166}, {1, 104, 0, 0},     {1, 104, 0, 0},     {17, 236, 0, 0},
    {33, 236, 0, 0},    {81, 176, 0, 228},  {81, 176, 0, 236},  {17, 176, 0, 244},  {17, 106, 0, 60},
    {81, 176, 0, 0},    {17, 176, 0, 0},    {33, 176, 0, 0},    {131, 0, 2, 4},     {2, 228, 104, 0},
    {2, 230, 104, 0},   {1, 228, 0, 0},     {2, 228, 106, 0},   {3, 230, 106, 113}, {3, 226, 98, 196},
};
// Returned by models_cols for numbers outside COLS: no count and no flags.
constexpr uint8_t COLS_NONE[4] = {0, 0, 0, 0};
// Masks for byte 0 of a COLS row: the low three bits are a count and the others are flags.
// object_placement copies at most three of the counted bytes.
constexpr uint8_t COLS_COUNT = 7, COLS_CEILING = 8, COLS_LEVEL_TEXTURE = 16, COLS_ATLAS_COLOUR = 32;

// Models of the item ids 336..367 (-1: not a model).
constexpr int ITEM_MODEL_FIRST = 336, ITEM_MODEL_LAST = 367;
// models_for_item indexes this with id - ITEM_MODEL_FIRST.
constexpr int8_t ITEM_MODELS[32] = {3,  8,  8,  7,  7,  6,  5, 11, 24, 9,  23, 27, 28, 25, 26, 4,
                                    10, 16, 17, -1, 2,  19, 18, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// ---- the interpreter's state for one placement ---------------------------------

constexpr int CLEARANCE_VERTEX = 256;
// Model 12 also gets the clearance at vertex 128, in addition to vertex 256, which every placement
// gets.
constexpr int MODEL12 = 12, MODEL12_CLEARANCE_VERTEX = 128;
// Even words in this range name placement variables by (w - VAR_REF_FIRST) / 2: 0x2920 is vars[0]
// and 0x293E is vars[15].
constexpr uint16_t VAR_REF_FIRST = 0x2920, VAR_REF_LAST = 0x293E;
// When opcode 0x00BE carries exactly these two words, the texture height scale goes back to 1.
constexpr uint16_t HEIGHT_RESET_P = 0x292E, HEIGHT_RESET_Q = 0x292C;
// Vertex words are byte offsets, so the word divided by 8 is the vertex number. For example, word
// 0x0018 is vertex 3.
constexpr uint16_t VERTEX_WORD_LIMIT = MODEL_VERTS * 8;   // vertex words below this name a vertex
// For example, a coordinate word of 384 gives 1.5 units and -256 gives -1.
constexpr float COORD_UNIT = 256;      // argument / 256 = world units
// For example, 16384 is a quarter turn.
constexpr double ANGLE_UNIT = 65536;   // argument / 65536 = turns
// Maps u and v words 0..65535 onto 0..1.
constexpr float UV_UNIT = 65535;
// After this many tries, ear cutting gives up and fans whatever remains.
constexpr int EAR_TRIES = 4096;
// Shade values above this use the last palette step, or the fixed dark factor with an override
// colour.
constexpr int SHADE_STEPS = 14;
// With an override colour, colour number base + k is the override times 1 - 0.07k. Shade g gives 1
// - 0.045g, and past SHADE_STEPS it gives 0.37.
constexpr float OVERRIDE_STEP = 0.07f, OVERRIDE_SHADE_STEP = 0.045f, OVERRIDE_SHADE_DARK = 0.37f;

// State for one models_place call: the vertex table and shades, an origin the program moves, the
// heading, the current colour and shading mode, and a preset normal for the next face. It also
// holds the variables copied from the placement, the output array with its room and count, the
// nesting depth, the work spent, and the stop flag that every loop checks.
struct interp {
    float vert[MODEL_VERTS][3];
    uint8_t shade[MODEL_VERTS];
    float origin[3];
    double turn;             // heading in turns
    float c, s;              // cos and sin of the heading
    float colour[3];
    int shade_var;           // -1 = none
    bool shading;
    float preset[3];
    bool preset_set;
    float height_scale;
    int32_t vars[MODEL_VARS];
    const model_place* p;
    Vtx* out;
    int room, written;
    int depth;
    int work;
    int64_t at;              // the instruction running (for log lines)
    bool stop;
};
// The one interpreter state. Each models_place call resets it, so placements run one at a time.
interp g_run;

// True only the first time this fault bit is set for the model since the last load, because
// models_unload clears reported.
bool first_fault(int model, uint8_t fault) {
    uint8_t& r = g_models.reported[model];
    if (r & fault) return false;
    r |= fault;
    return true;
}

// Reads inside the file only: a word that does not lie wholly inside reads 0.
uint16_t word_at(int64_t a) {
    // The bound a + 2 <= len also covers byte a + 1. A negative or past-end offset reads 0, so
    // jumps outside the file read as opcode 0, which returns.
    if (a < 0 || uint64_t(a) + 2 > g_models.len) return 0;
    return uint16_t(g_models.exe[a] | g_models.exe[a + 1] << 8);
}
int16_t sword_at(int64_t a) { return int16_t(word_at(a)); }
uint8_t byte_at(int64_t a) { return a >= 0 && uint64_t(a) < g_models.len ? g_models.exe[a] : 0; }
float coord_at(int64_t a) { return float(sword_at(a)) / COORD_UNIT; }

// Odd words and words outside the range are not variables, and var_value gives 0 for them.
bool var_ref(uint16_t w, int* index) {
    if (w < VAR_REF_FIRST || w > VAR_REF_LAST || (w & 1)) return false;
    *index = (w - VAR_REF_FIRST) / 2;
    return true;
}
int32_t var_value(uint16_t w) {
    int i;
    return var_ref(w, &i) ? g_run.vars[i] : 0;
}

// Caches the cosine and sine so rotated does not compute them again. For example, turn 0.25 gives
// c ≈ 0 and s = 1.
void set_heading(double turn) {
    g_run.turn = turn;
    double a = turn * 2 * std::numbers::pi;
    g_run.c = float(cos(a));
    g_run.s = float(sin(a));
}

// (x, y, z) turned by the heading.
void rotated(float x, float y, float z, float r[3]) {
    // Turns about the vertical axis. With s = 1, (1, 0, 0) becomes (0, 0, -1) and (0, 0, 1)
    // becomes (1, 0, 0).
    r[0] = x * g_run.c + z * g_run.s;
    r[1] = y;
    r[2] = z * g_run.c - x * g_run.s;
}

// Vertex v := base + (x, y, z) turned.
void set_vertex(int v, const float base[3], float x, float y, float z) {
    float r[3];
    rotated(x, y, z, r);
    for (int k = 0; k < 3; k++) g_run.vert[v][k] = base[k] + r[k];
}

// Stores a turned normal that face uses for the next polygon instead of computing one. face clears
// the flag once it is used.
void set_preset(float x, float y, float z) {
    rotated(x, y, z, g_run.preset);
    g_run.preset_set = true;
}

// Colour numbers wrap to their low eight bits, so 257 gives palette entry 1.
const float* palette(int64_t n) { return g_models.palette[n & 255]; }

// A negative first component means no override. object_placement starts it at -1, and
// world_atlas_texel may fill it in.
bool has_override() { return g_run.p->colour[0] >= 0; }

void select_colour(int64_t w) {
    int64_t base = g_run.vars[0];
    if (has_override() && w >= base && w < base + 8) {
        float f = 1 - OVERRIDE_STEP * float(w - base);
        for (int k = 0; k < 3; k++) g_run.colour[k] = g_run.p->colour[k] * f;
    } else {
        memcpy(g_run.colour, palette(w), sizeof g_run.colour);
    }
}

// The frame budget stops work only while a frame is open.
bool frame_spent() { return g_frame.active && g_frame.used > MODEL_FRAME_BUDGET; }

// Charges work to the placement (and to the frame while one is open); false
// (and the stop flag) once either budget is spent. Everything counts: an
// instruction, a vertex set, a polygon corner, each corner an ear test
// looks at, each vertex written.
bool spend(int units) {
    // Units are charged before the check, so the unit that overruns a budget is counted but its
    // work is not done by the caller.
    g_run.work += units;
    if (g_frame.active) g_frame.used += units;
    if (g_run.work <= MODEL_WORK_BUDGET && !frame_spent()) return true;
    g_run.stop = true;
    int model = g_run.p->model;
    // The placement budget is logged once per model, the frame budget once per load.
    if (g_run.work > MODEL_WORK_BUDGET) {
        if (first_fault(model, FAULT_WORK))
            logf_("models: model %d: more than %d steps of work (at 0x%llx); the placement stops\n", model,
                  MODEL_WORK_BUDGET, (unsigned long long)g_run.at);
    } else if (!g_models.frame_reported) {
        g_models.frame_reported = true;
        logf_("models: the models of one frame take more than %d steps of work (model %d at 0x%llx); the rest of "
              "that frame's models are not drawn\n",
              MODEL_FRAME_BUDGET, model, (unsigned long long)g_run.at);
    }
    return false;
}

// ---- faces ------------------------------------------------------------------------

// One vertex of a face's triangle.
void emit_vertex(int v, const float normal[3], const float* uv) {
    // A corner's position is the placement's position plus the model vertex. prev gets the same
    // position.
    const model_place* p = g_run.p;
    Vtx& o = g_run.out[g_run.written++];
    o.pos[0] = p->x + g_run.vert[v][0];
    o.pos[1] = p->y + g_run.vert[v][1];
    o.pos[2] = p->z + g_run.vert[v][2];
    memcpy(o.prev, o.pos, sizeof o.prev);
    memcpy(o.nrm, normal, sizeof o.nrm);
    // A textured corner needs a rect with positive width. It takes white and kind_tex, and uv is
    // fitted into the rect with a 0.001 inset; v is also scaled by height_scale. For example, a
    // width of 64 and u = 1 gives 63.999.
    if (uv && p->rect[2] > 0) {
        memcpy(o.rect, p->rect, sizeof o.rect);
        o.uv[0] = (p->rect[2] - 0.002f) * uv[0] + 0.001f;
        o.uv[1] = (p->rect[3] - 0.002f) * uv[1] * g_run.height_scale + 0.001f;
        o.col[0] = o.col[1] = o.col[2] = 1;
        o.col[3] = p->kind_tex;
        return;
    }
    o.uv[0] = o.uv[1] = 0;
    memset(o.rect, 0, sizeof o.rect);
    memcpy(o.col, g_run.colour, sizeof g_run.colour);
    o.col[3] = p->kind_plain;
    // With shading on, each corner's colour comes from its vertex's shade g. It is palette entry
    // vars[shade_var] + min(g, 14), or the darkened override when the shade variable is vars[0].
    if (g_run.shading) {
        int g = g_run.shade[v];
        if (has_override() && g_run.shade_var == 0) {
            float f = g > SHADE_STEPS ? OVERRIDE_SHADE_DARK : 1 - OVERRIDE_SHADE_STEP * float(g);
            for (int k = 0; k < 3; k++) o.col[k] = p->colour[k] * f;
        } else {
            int64_t base = g_run.vars[g_run.shade_var];
            memcpy(o.col, palette(base + (g < SHADE_STEPS ? g : SHADE_STEPS)), 3 * sizeof(float));
        }
    }
}

// Writes one triangle while 3 places remain; sets the stop flag when fewer
// than 3 are left.
void emit_triangle(int a, int b, int c, const float normal[3], const float (*uv)[2]) {
    // Room is checked before any work is charged, so running out of output stops the placement
    // without spending its budget.
    if (g_run.room - g_run.written < 3) {
        g_run.stop = true;
        return;
    }
    if (!spend(3)) return;
    // A corner code packs the vertex number above the low 8 bits and the corner index in them, for
    // the uv lookup. For example, 0x0503 is vertex 5, corner 3.
    emit_vertex(a >> 8, normal, uv ? uv[a & 255] : nullptr);
    emit_vertex(b >> 8, normal, uv ? uv[b & 255] : nullptr);
    emit_vertex(c >> 8, normal, uv ? uv[c & 255] : nullptr);
    // Stops as soon as the next triangle would not fit, so later instructions do no useless work.
    if (g_run.room - g_run.written < 3) g_run.stop = true;
}

// The z of the 2D cross product of edges a→b and b→c. A positive value means a counter-clockwise
// turn at b.
float cross2(const float a[2], const float b[2], const float c[2]) {
    return (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
}

// Points on an edge count as inside, so a corner touching a candidate ear blocks it. This assumes
// a, b, c run counter-clockwise, which face sets up.
bool inside_triangle(const float p[2], const float a[2], const float b[2], const float c[2]) {
    auto side = [](const float* u, const float* v, const float* q) {
        return (v[0] - u[0]) * (q[1] - u[1]) - (v[1] - u[1]) * (q[0] - u[0]);
    };
    return side(a, b, p) >= 0 && side(b, c, p) >= 0 && side(c, a, p) >= 0;
}

// A polygon of `count` corners (vertex numbers below 512; uv per corner or
// none): ears cut in the plane it faces most, the rest fanned.
void face(int count, const int* verts, const float (*uv)[2]) {
    // Fewer than three corners draw nothing. Corners past MODEL_POLY_MAX are dropped.
    if (count < 3) return;
    if (count > MODEL_POLY_MAX) count = MODEL_POLY_MAX;
    float n[3] = {0, 0, 0};
    // A preset normal is used for one face and then cleared.
    if (g_run.preset_set) {
        memcpy(n, g_run.preset, sizeof n);
        g_run.preset_set = false;
    } else {
        for (int i = 0; i < count; i++) {  // Newell's method
            const float* a = g_run.vert[verts[i]];
            const float* b = g_run.vert[verts[(i + 1) % count]];
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        }
        float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate polygon, collinear or of zero size, gets an upward normal.
        if (len > 0.000001f) {
            for (float& v : n) v /= len;
        } else {
            n[0] = 0, n[1] = 1, n[2] = 0;
        }
    }
    // Project onto the two axes other than the normal's largest.
    int big = fabsf(n[0]) >= fabsf(n[1]) && fabsf(n[0]) >= fabsf(n[2]) ? 0 : fabsf(n[1]) >= fabsf(n[2]) ? 1 : 2;
    // For example, a normal mostly along y projects the polygon onto x and z.
    int ax = big == 0 ? 1 : 0, ay = big == 2 ? 1 : 2;
    float pt[MODEL_POLY_MAX][2];
    float area = 0;
    for (int i = 0; i < count; i++) {
        pt[i][0] = g_run.vert[verts[i]][ax];
        pt[i][1] = g_run.vert[verts[i]][ay];
    }
    // Shoelace sum; its sign gives the winding in the projected plane.
    for (int i = 0; i < count; i++) {
        const float* a = pt[i];
        const float* b = pt[(i + 1) % count];
        area += a[0] * b[1] - b[0] * a[1];
    }
    // Corner list: vertex number << 8 | corner index (for its uv).
    int list[MODEL_POLY_MAX];
    // Corners are reversed when the area is negative, so ear cutting always works
    // counter-clockwise. For example, with four corners, list[0] then holds corner 3.
    for (int i = 0; i < count; i++) {
        int k = area < 0 ? count - 1 - i : i;
        list[i] = verts[k] << 8 | k;
    }
    int rem = count, at = 0;
    // Each try treats corner pb as a candidate ear between its neighbours. It is an ear when it is
    // convex and no other remaining corner lies inside. After a cut the loop moves on. Whatever is
    // left after EAR_TRIES tries, or a stop, is fanned from list[0].
    for (int tries = 0; rem > 3 && tries < EAR_TRIES && !g_run.stop; tries++) {
        int pa = (at + rem - 1) % rem, pb = at % rem, pc = (at + 1) % rem;
        const float *a = pt[list[pa] & 255], *b = pt[list[pb] & 255], *c = pt[list[pc] & 255];
        // The small threshold makes collinear triples non-ears.
        bool ear = cross2(a, b, c) > 1e-9f;
        int looked = 0;
        for (int j = 0; ear && j < rem; j++, looked++)
            if (j != pa && j != pb && j != pc && inside_triangle(pt[list[j] & 255], a, b, c)) ear = false;
        // Charges one unit for the candidate plus one for each corner tested.
        if (!spend(1 + looked)) return;
        if (!ear) {
            at = (at + 1) % rem;
            continue;
        }
        emit_triangle(list[pa], list[pb], list[pc], n, uv);
        for (int j = pb; j + 1 < rem; j++) list[j] = list[j + 1];
        rem--;
        // After a removal, the corner after pb slides into pb's place and is tried next. The
        // modulo wraps to 0 when pb was the last corner.
        at = pb % rem;
    }
    for (int k = 1; k + 1 < rem && !g_run.stop; k++) emit_triangle(list[0], list[k], list[k + 1], n, uv);
}

// Reads a polygon's vertex words (n of them at `at`, `stride` bytes apart,
// with u and v words after each when textured) and draws it. A vertex
// outside the table ends the polygon.
void polygon(int64_t op_at, int64_t at, int n, int stride, bool textured) {
    // Charges for the corners read. run still moves pc past all n words.
    int used = n < MODEL_POLY_MAX ? n : MODEL_POLY_MAX;
    if (!spend(used)) return;
    int verts[MODEL_POLY_MAX];
    float uv[MODEL_POLY_MAX][2];
    for (int i = 0; i < used; i++) {
        int64_t e = at + int64_t(i) * stride;
        int v = word_at(e) / 8;
        // One vertex number outside the table cancels the whole polygon.
        if (v >= MODEL_VERTS) {
            int model = g_run.p->model;
            if (first_fault(model, FAULT_VERTEX))
                logf_("models: model %d: polygon at 0x%llx names vertex %d of 512; polygon not drawn\n", model,
                      (unsigned long long)op_at, v);
            return;
        }
        verts[i] = v;
        if (textured) {
            // For textured polygons the stride is 6: a vertex word, then u and v words.
            uv[i][0] = float(word_at(e + 2)) / UV_UNIT;
            uv[i][1] = float(word_at(e + 4)) / UV_UNIT;
        }
    }
    face(used, verts, textured ? uv : nullptr);
}

void run(int64_t at);

// depth counts nesting so run can refuse to go past MODEL_NEST_MAX.
void sub(int64_t at) {
    g_run.depth++;
    run(at);
    g_run.depth--;
}

// The heading is relative and is restored afterwards, so nested turns add up: 0.25 inside 0.25 is
// a half turn. The origin is not restored.
void turned_sub(double turns, int64_t at) {
    double saved = g_run.turn;
    set_heading(saved + turns);
    sub(at);
    set_heading(saved);
}

// ---- the interpreter ----------------------------------------------------------------

void run(int64_t pc) {
    // Fetches the opcode at pc, charges one unit and dispatches. Branch targets are relative to
    // positions within the instruction. It returns at opcode 0, at an unknown opcode, when stop is
    // set, or when pc leaves the file.
    if (g_run.stop) return;
    if (g_run.depth > MODEL_NEST_MAX) {
        int model = g_run.p->model;
        if (first_fault(model, FAULT_NESTING))
            logf_("models: model %d: sub-programs nest deeper than %d at 0x%llx; the deeper ones are not drawn\n", model,
                  MODEL_NEST_MAX + 1, (unsigned long long)pc);
        return;
    }
    while (!g_run.stop && pc >= 0 && uint64_t(pc) + 2 <= g_models.len) {
        g_run.at = pc;
        if (!spend(1)) return;
        uint16_t op = word_at(pc);
        switch (op) {
        case 0x0000:
            return;
        case 0x0002: {
            int v;
            // Skips the assignment when the word names no variable.
            if (var_ref(word_at(pc + 2), &v)) g_run.vars[v] = sword_at(pc + 4);
            pc += 6;
            break;
        }
        // Runs two sub-programs one after the other, found from offsets at +14 and +16, then goes
        // on 18 bytes later.
        case 0x0006:
            sub(pc + 16 + sword_at(pc + 14));
            sub(pc + 18 + sword_at(pc + 16));
            pc += 18;
            break;
        // The same two-sub-program shape, with its offsets at +10 and +12.
        case 0x000C:
        case 0x000E:
        case 0x0010:
            sub(pc + 12 + sword_at(pc + 10));
            sub(pc + 14 + sword_at(pc + 12));
            pc += 14;
            break;
        // Runs one sub-program, then goes on.
        case 0x0012:
            sub(pc + 4 + sword_at(pc + 2));
            pc += 4;
            break;
        case 0x0014:
        case 0x0016: {
            // Unless the test holds, skip n more bytes.
            uint16_t n = word_at(pc + 2);
            int64_t var = var_value(word_at(pc + 4)), value = sword_at(pc + 6);
            bool holds = op == 0x0014 ? value < var : var < value;
            pc += 8 + (holds ? 0 : n);
            break;
        }
        // pc moves past all n vertex words even when polygon used fewer.
        case 0x0022:
        case 0x007E: {
            int n = word_at(pc + 2);
            polygon(pc, pc + 4, n, 2, false);
            pc += 4 + 2 * int64_t(n);
            break;
        }
        // Selecting a plain colour turns per-vertex shading off.
        case 0x002E:
            select_colour(word_at(pc + 2));
            g_run.shading = false;
            pc += 4;
            break;
        // Two-byte instructions that do nothing here.
        case 0x0040:
        case 0x0044:
        case 0x00D8:
            pc += 2;
            break;
        // A relative jump. A negative offset can loop back, and only the work budget ends such a
        // loop.
        case 0x0048:
            pc += 4 + sword_at(pc + 2);
            break;
        // Moves the origin by a turned offset. The move persists for the rest of the placement,
        // even after a sub-program returns.
        case 0x004A: {
            float r[3];
            rotated(coord_at(pc + 2), coord_at(pc + 4), coord_at(pc + 6), r);
            for (int k = 0; k < 3; k++) g_run.origin[k] += r[k];
            pc += 8;
            break;
        }
        // Runs a sub-program turned by a fixed angle.
        case 0x0050:
            turned_sub(double(sword_at(pc + 2)) / ANGLE_UNIT, pc + 6 + sword_at(pc + 4));
            pc += 6;
            break;
        // A preset normal from three coordinates at +4, +8 and +12.
        case 0x0058:
            set_preset(coord_at(pc + 4), coord_at(pc + 8), coord_at(pc + 12));
            pc += 16;
            break;
        case 0x005C:
        case 0x00BC:
            select_colour(int64_t(var_value(word_at(pc + 2))) + sword_at(pc + 4));
            g_run.shading = false;
            pc += 6;
            break;
        // A preset normal with one zero axis, the other two taken from p and q.
        case 0x005E:
        case 0x0060:
        case 0x0062: {
            float p = coord_at(pc + 4), q = coord_at(pc + 8);
            if (op == 0x005E) set_preset(0, p, q);
            else if (op == 0x0060) set_preset(p, 0, q);
            else set_preset(p, q, 0);
            pc += 12;
            break;
        }
        // An axis-aligned preset normal. It also takes the placement's height scale, or 1 when
        // that is not positive.
        case 0x0064:
        case 0x0066:
        case 0x0068: {
            float v = coord_at(pc + 4);
            set_preset(op == 0x0064 ? v : 0, op == 0x0066 ? v : 0, op == 0x0068 ? v : 0);
            g_run.height_scale = g_run.p->height_scale > 0 ? g_run.p->height_scale : 1;
            pc += 8;
            break;
        }
        case 0x0078:
            pc += 12;
            break;
        // Sets one vertex from the origin. A vertex number outside the table is ignored.
        case 0x007A: {
            int v = word_at(pc + 8) / 8;
            if (v < MODEL_VERTS) set_vertex(v, g_run.origin, coord_at(pc + 2), coord_at(pc + 4), coord_at(pc + 6));
            pc += 10;
            break;
        }
        // Sets n consecutive vertices starting at v, clipped to the table. For example, v = 510
        // and n = 4 sets only 510 and 511. pc skips all n.
        case 0x0082: {
            int n = word_at(pc + 2), v = word_at(pc + 4) / 8;
            int room = v < MODEL_VERTS ? MODEL_VERTS - v : 0;
            int used = n < room ? n : room;
            if (!spend(used)) return;
            for (int i = 0; i < used; i++) {
                int64_t e = pc + 6 + 6 * int64_t(i);
                set_vertex(v + i, g_run.origin, coord_at(e), coord_at(e + 2), coord_at(e + 4));
            }
            pc += 6 + 6 * int64_t(n);
            break;
        }
        // dst becomes src plus the turned offset d along one axis.
        case 0x0086:
        case 0x0088:
        case 0x008A: {
            int src = word_at(pc + 2) / 8, dst = word_at(pc + 6) / 8;
            float d = coord_at(pc + 4);
            if (src < MODEL_VERTS && dst < MODEL_VERTS) {
                float base[3];
                memcpy(base, g_run.vert[src], sizeof base);
                set_vertex(dst, base, op == 0x0086 ? d : 0, op == 0x0088 ? d : 0, op == 0x008A ? d : 0);
            }
            pc += 8;
            break;
        }
        // dst becomes the sum of vertices a and b, without rotation.
        case 0x008C: {
            uint16_t a = word_at(pc + 2), b = word_at(pc + 4);
            int dst = word_at(pc + 6) / 8;
            if (a < VERTEX_WORD_LIMIT && b < VERTEX_WORD_LIMIT && dst < MODEL_VERTS) {
                float sum[3];
                for (int k = 0; k < 3; k++) sum[k] = g_run.vert[a / 8][k] + g_run.vert[b / 8][k];
                memcpy(g_run.vert[dst], sum, sizeof sum);
            }
            pc += 8;
            break;
        }
        // Adds a turned offset on two axes: x and y for 0x0090, x and z for 0x0092, and for 0x0094
        // q on y and p on z.
        case 0x0090:
        case 0x0092:
        case 0x0094: {
            float p = coord_at(pc + 2), q = coord_at(pc + 4);
            int src = word_at(pc + 6) / 8, dst = word_at(pc + 8) / 8;
            if (src < MODEL_VERTS && dst < MODEL_VERTS) {
                float base[3];
                memcpy(base, g_run.vert[src], sizeof base);
                if (op == 0x0090) set_vertex(dst, base, p, q, 0);
                else if (op == 0x0092) set_vertex(dst, base, p, 0, q);
                else set_vertex(dst, base, 0, q, p);
            }
            pc += 10;
            break;
        }
        // A quad whose four vertex numbers are single bytes, drawn with fixed corner uv.
        case 0x00A0: {
            // Four vertex numbers as bytes: always inside the table.
            static const float QUAD_UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            int verts[4];
            for (int i = 0; i < 4; i++) verts[i] = byte_at(pc + 4 + i);
            face(4, verts, QUAD_UV);
            pc += 8;
            break;
        }
        // A textured polygon whose count is at +4.
        case 0x00A8: {
            int n = word_at(pc + 4);
            polygon(pc, pc + 6, n, 6, true);
            pc += 6 + 6 * int64_t(n);
            break;
        }
        // A textured polygon whose count is at +2.
        case 0x00B4:
        case 0x00CE: {
            int n = word_at(pc + 2);
            polygon(pc, pc + 4, n, 6, true);
            pc += 4 + 6 * int64_t(n);
            break;
        }
        // Like 0x0050, but the angle comes from a variable.
        case 0x00BA:
            turned_sub(double(var_value(word_at(pc + 2))) / ANGLE_UNIT, pc + 6 + sword_at(pc + 4));
            pc += 6;
            break;
        case 0x00BE:
            if (word_at(pc + 2) == HEIGHT_RESET_P && word_at(pc + 4) == HEIGHT_RESET_Q) g_run.height_scale = 1;
            pc += 6;
            break;
        // Unlike 0x002E, this leaves shading as it was.
        case 0x00C8:
            select_colour(word_at(pc + 2));
            pc += 4;
            break;
        case 0x00CA:
            select_colour(var_value(word_at(pc + 2)));
            pc += 4;
            break;
        // n triples of a vertex word and a shade byte, padded to an even length. For example, n =
        // 3 gives pc += 6 + 9 + 1 = 16. The named variable becomes the shade base.
        case 0x00D4: {
            int n = word_at(pc + 2), v;
            g_run.shade_var = var_ref(word_at(pc + 4), &v) ? v : -1;
            if (!spend(n)) return;
            for (int i = 0; i < n; i++) {
                int64_t e = pc + 6 + 3 * int64_t(i);
                uint16_t w = word_at(e);
                if (w < VERTEX_WORD_LIMIT) g_run.shade[w / 8] = byte_at(e + 2);
            }
            pc += 6 + 3 * int64_t(n) + (n & 1);
            break;
        }
        // Shading turns on only when a shade variable was named.
        case 0x00D6:
            if (g_run.shade_var >= 0) g_run.shading = true;
            pc += 2;
            break;
        // An unknown opcode stops the whole placement.
        default: {
            int model = g_run.p->model;
            if (first_fault(model, FAULT_OPCODE))
                logf_("models: model %d: unknown opcode %04X at 0x%zx\n", model, op, size_t(pc));
            g_run.stop = true;
            return;
        }
        }
    }
}

// ---- loading --------------------------------------------------------------------------

// `pals_found`: what the read of the palettes found (a null `pals` is
// said with it).
int load(const uint8_t* exe, size_t len, const uint8_t* pals, size_t pals_len, const char* exe_name,
         const char* pals_name, file_status pals_found) {
    // A word read bounded by len, used before the copy exists.
    auto word = [&](size_t a) { return a + 2 <= len ? uint16_t(exe[a] | exe[a + 1] << 8) : uint16_t(0); };
    size_t table = 0;
    bool found = false;
    for (size_t at : TABLE_AT)
        if (at + 4 <= len && word(at) == TABLE_SIG0 && word(at + 2) == TABLE_SIG1) {
            table = at;
            found = true;
            break;
        }
    if (!found) {
        logf_("models: no model table in %s\n", exe_name);
        return 0;
    }
    if (!pals || !pals_len) {
        logf_("models: %s %s\n", pals_name, file_status_text(pals_found));
        return 0;
    }
    if (pals_len < PALETTE_BYTES) {
        logf_("models: %s is %zu bytes; at least %zu are needed\n", pals_name, pals_len, PALETTE_BYTES);
        return 0;
    }
    // The copy belongs to g_models and is freed by models_unload. The caller's buffers can then be
    // released.
    uint8_t* copy = (uint8_t*)malloc(len);
    if (!copy) {
        logf_("models: no memory for %s (%zu bytes)\n", exe_name, len);
        return 0;
    }
    memcpy(copy, exe, len);
    models_unload();
    model_file& f = g_models;
    f.exe = copy;
    f.len = len;
    f.table = table;
    f.code = table + CODE_BASE;
    int outside = 0;
    for (int m = 0; m < MODEL_COUNT; m++) {
        f.offsets[m] = word(table + 2 * size_t(m));
        // Counted only for the log line. These programs fail run's bound on their first fetch and
        // so draw nothing.
        if (f.code + f.offsets[m] + PROGRAM_SKIP + 2 > len) outside++;
    }
    for (int c = 0; c < 256; c++)
        for (int k = 0; k < 3; k++) {
            // Widens 6-bit palette values to 8 bits by repeating the top bits: 63 gives 255 and 32
            // gives 130.
            int v = pals[3 * c + k] & 63;
            f.palette[c][k] = float(v << 2 | v >> 4) / 255;
        }
    f.ready = true;
    logf_("models: %d models from QZ.EXE (table at 0x%zx)\n", MODEL_COUNT, table);
    if (outside)
        logf_("models: %d of the %d models start past the end of %s; they draw nothing\n", outside, MODEL_COUNT,
              exe_name);
    return 1;
}

// ---- placements of the level's objects ---------------------------------------------

constexpr int ITEM_AS_MODEL8_FIRST = 17, ITEM_AS_MODEL8_LAST = 18;  // drawn as items 337, 338
constexpr int ITEM_WALL_MODEL_FIRST = 365;                          // 365..367: model 22
constexpr int WALL_MODEL = 22;
constexpr int LEVEL_FLOOR_MODEL = 2;
constexpr int WALL_HUNG_MODEL_A = 16, WALL_HUNG_MODEL_B = 17;
constexpr int MODEL_FLOOR_VAR = 11;
constexpr int32_t FLOOR_VAR_EVEN = 228, FLOOR_VAR_ODD = 102;
constexpr float WALL_HUNG_SHIFT = 0.045f;
constexpr int BOXES_SCRATCH = 4096;
constexpr int ITEM_BOX_LAST = 364;

// The placement of a model object on tile `t`; false when it is not drawn as
// a model. `dressed` adds the wall shift, the level textures and the atlas
// colour (the frame's placements; the boxes go without).
bool object_placement(const level_rec* lv, const level_gpu* m, int t, const obj_rec& o, bool dressed, model_place* p) {
    int id = o.item;
    bool as_model8 = id >= ITEM_AS_MODEL8_FIRST && id <= ITEM_AS_MODEL8_LAST;
    if (!as_model8 && (id < ITEM_MODEL_FIRST || id > ITEM_MODEL_LAST)) return false;
    if (id == 357 || id == 358 || (o.flags & OBJ_INVISIBLE)) return false;
    bool wall_model = id >= ITEM_WALL_MODEL_FIRST;
    // Items 17 and 18 look up the models of items 337 and 338.
    int model = wall_model ? WALL_MODEL : models_for_item(as_model8 ? id + 320 : id);
    if (model < 0) return false;

    *p = model_place{};
    p->model = model;
    float pos[3];
    world_object_pos(lv, t % MAP_SIZE, t / MAP_SIZE, &o, pos);
    if (dressed && (wall_model || model == WALL_HUNG_MODEL_A || model == WALL_HUNG_MODEL_B)) {
        // The heading is in eighths of a turn. For example, heading 2 gives π/2 and moves the
        // model 0.045 toward -x.
        float h = float(o.heading) * std::numbers::pi_v<float> / 4;
        pos[0] -= sinf(h) * WALL_HUNG_SHIFT;
        pos[2] -= cosf(h) * WALL_HUNG_SHIFT;
    }
    p->x = pos[0], p->y = pos[1], p->z = pos[2];
    // Heading 0..7 as a fraction of a turn, for set_heading.
    p->turn = float(o.heading) / 8;
    const uint8_t* cols = models_cols(model);
    int count = cols[0] & COLS_COUNT;
    for (int i = 0; i < count && i < 3; i++) p->vars[i] = cols[1 + i];
    // Distance up to the ceiling. models_place puts it in vertex 256's y.
    if (cols[0] & COLS_CEILING) p->clearance = CEIL_Y - pos[1];
    p->kind_tex = KIND_FLAT;
    p->kind_plain = KIND_FACE;
    p->colour[0] = -1;
    if (!dressed) return true;

    if (wall_model) world_wall_cell(lv, o.owner, p->rect);
    if (cols[0] & COLS_LEVEL_TEXTURE) {
        // The low four flag bits pick a; cols[3] packs n in its top three bits and first in its
        // low five. For example, a cols[3] of 68 gives n = 2 and first = 4, and a = 5 then gives k
        // = 4 + 5 % 3 = 6.
        int a = o.flags & 15, n = cols[3] / 32, first = cols[3] & 31;
        int32_t floor_var = a % 2 == 0 ? FLOOR_VAR_EVEN : FLOOR_VAR_ODD;
        // The floor model with a above n takes level floor texture a - n - 1.
        if (model == LEVEL_FLOOR_MODEL && n < a) {
            world_floor_cell(lv, a - n - 1, p->rect);
            p->vars[MODEL_FLOOR_VAR] = floor_var;
        } else {
            int k = first + a % (n + 1);
            // The wall-object sprite must exist with a nonzero width. Otherwise rect stays empty
            // and the model draws untextured.
            if (m && k < WALL_OBJ_COUNT && m->item_w[WALL_OBJ_SLOT + k]) {
                p->rect[0] = float(SPRITE_CELL * k);
                p->rect[1] = float(WALL_OBJ_Y);
                p->rect[2] = m->item_w[WALL_OBJ_SLOT + k];
                p->rect[3] = m->item_h[WALL_OBJ_SLOT + k];
                if (model == LEVEL_FLOOR_MODEL) p->vars[MODEL_FLOOR_VAR] = floor_var;
            }
        }
    }
    // The atlas colour is read only when a rect was set.
    if ((cols[0] & COLS_ATLAS_COLOUR) && p->rect[2] > 0) world_atlas_texel(m, p->rect[0], p->rect[1], p->colour);
    return true;
}

}  // namespace

// Does nothing once loaded, so repeated calls keep the first load.
int models_load(const char* game_dir) {
    if (g_models.ready) return 1;
    char exe_path[4096], pals_path[4096];
    if (!game_dir || !fmt_path(exe_path, sizeof exe_path, "%s\\QZ.EXE", game_dir) ||
        !fmt_path(pals_path, sizeof pals_path, "%s\\DATA\\PALS.DAT", game_dir)) {
        logf_("models: QZ.EXE is missing: %s\n", game_dir ? "the game folder's path is too long" : "no game folder");
        return 0;
    }
    // The arena holds both file buffers until load has copied the executable.
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data exe = game_file_read(exe_path, &found);
    int ok = 0;
    if (!exe.data) {
        logf_("models: %s %s\n", exe_path, file_status_text(found));
    } else {
        file_data pals = game_file_read(pals_path, &found);
        ok = load(exe.data, exe.len, pals.data, pals.len, exe_path, pals_path, found);
    }
    arena_reset(mark);
    return ok;
}

int models_load_image(const uint8_t* exe, size_t exe_len, const uint8_t* pals, size_t pals_len, const char* name) {
    if (g_models.ready) return 1;
    if (!exe || !exe_len) {
        logf_("models: %s is missing\n", name);
        return 0;
    }
    // The missing status is used only for the log line if pals is null.
    return load(exe, exe_len, pals, pals_len, name, "PALS.DAT", file_status::missing);
}

// Starting a frame sets its budget use back to 0.
void models_frame_begin() { g_frame = {true, 0}; }

void models_frame_end() { g_frame = {false, 0}; }

// Freeing and resetting also clears the fault flags and ready.
void models_unload() {
    free(g_models.exe);
    g_models = model_file{};
}

uint8_t models_ready() { return g_models.ready; }

int models_for_item(int id) {
    return id >= ITEM_MODEL_FIRST && id <= ITEM_MODEL_LAST ? ITEM_MODELS[id - ITEM_MODEL_FIRST] : -1;
}

const uint8_t* models_cols(int model) { return model >= 0 && model < 30 ? COLS[model] : COLS_NONE; }

void models_palette(int n, float rgb[3]) {
    const float* c = g_models.palette[n & 255];
    for (int k = 0; k < 3; k++) rgb[k] = c[k];
}

// Resets the interpreter, runs the model's program and returns the vertices written: a multiple of
// 3, or 0 when the call is refused.
int models_place(const model_place* p, Vtx* out, int room) {
    if (!g_models.ready || !p || !out || p->model < 0 || p->model >= MODEL_COUNT || room < 3 || frame_spent()) return 0;
    interp& r = g_run;
    memset(r.vert, 0, sizeof r.vert);
    memset(r.shade, 0, sizeof r.shade);
    memset(r.origin, 0, sizeof r.origin);
    set_heading(p->turn);
    r.shade_var = -1;
    r.shading = false;
    r.preset_set = false;
    r.height_scale = p->height_scale > 0 ? p->height_scale : 1;
    memcpy(r.vars, p->vars, sizeof r.vars);
    r.p = p;
    r.out = out;
    r.room = room;
    r.written = 0;
    r.depth = 0;
    r.work = 0;
    r.at = 0;
    r.stop = false;
    // Set before the program runs, so its instructions can build from the clearance.
    r.vert[CLEARANCE_VERTEX][1] = p->clearance;
    if (p->model == MODEL12) r.vert[MODEL12_CLEARANCE_VERTEX][1] = p->clearance;
    if (has_override()) memcpy(r.colour, p->colour, sizeof r.colour);
    else memcpy(r.colour, palette(r.vars[0]), sizeof r.colour);
    run(int64_t(g_models.code + g_models.offsets[p->model] + PROGRAM_SKIP));
    return r.written;
}

// Walks the level's objects and appends each placement's triangles until fewer than 3 places
// remain.
int world_model_quads(const level_rec* lv, const level_gpu* m, Vtx* out, int room) {
    if (!g_models.ready || !lv || !out) return 0;
    int n = 0;
    world_each_object(lv, [&](int t, int, const obj_rec& o) {
        if (room - n < 3) return false;
        model_place p;
        if (object_placement(lv, m, t, o, true, &p)) n += models_place(&p, out + n, room - n);
        return true;
    });
    return n;
}

// Builds a bounding box of the triangle corners for each model item up to ITEM_BOX_LAST. It uses
// placements without dressing and skips the wall-hung models.
int world_model_boxes(const level_rec* lv, int* ids, float lo[][3], float hi[][3], int max) {
    if (!g_models.ready || !lv || max <= 0) return 0;
    // Scratch output shared by every call. Only the corner positions are read from it.
    static Vtx scratch[BOXES_SCRATCH];
    // One walk of the level is bounded as a frame's is (unless a frame is open).
    const bool own_frame = !g_frame.active;
    if (own_frame) models_frame_begin();
    int count = 0;
    world_each_object(lv, [&](int t, int, const obj_rec& o) {
        if (count >= max) return false;
        if (o.item < ITEM_MODEL_FIRST || o.item > ITEM_BOX_LAST) return true;
        model_place p;
        if (!object_placement(lv, nullptr, t, o, false, &p)) return true;
        if (p.model == WALL_HUNG_MODEL_A || p.model == WALL_HUNG_MODEL_B) return true;
        int nv = models_place(&p, scratch, BOXES_SCRATCH);
        // Fewer than three vertices means no triangle, and so no box.
        if (nv <= 2) return true;
        ids[count] = o.item;
        for (int k = 0; k < 3; k++) lo[count][k] = hi[count][k] = scratch[0].pos[k];
        for (int i = 1; i < nv; i++)
            for (int k = 0; k < 3; k++) {
                lo[count][k] = fminf(lo[count][k], scratch[i].pos[k]);
                hi[count][k] = fmaxf(hi[count][k], scratch[i].pos[k]);
            }
        count++;
        return true;
    });
    if (own_frame) models_frame_end();
    return count;
}
