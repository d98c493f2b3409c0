// world_mesh: the second half of level_mesh: the level's faces (floors,
// ceilings, step and full walls, diagonal walls), the marking of face edges
// that continue into a coplanar face of the same texture, and the vertices
// and triangle list, optionally displaced by the relief mesh of each face's
// texture (textures\walls|floors_mesh\NNN.obj) while level_relief is 1.
//
// Memory (arena, until the build's reset): the face table, the edge table,
// the relief meshes, then vertex and index buffers sized to the most the
// faces can need.
// Limits: 0x8000 faces, 0x300000 vertices, 0xC00000 indices; a table that
// fills logs once and the build goes on with what fits. Relief meshes are
// capped in size and refused whole when they name vertices they do not
// have or hold a vertex that is not finite or lies more than a cell outside
// the texture's cell (or a height far past 0..1); a face whose relief vertices overflow the per-face table ends there.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "level.h"
#include "textscan.h"
#include "world.h"

// While this is 1, level_faces loads a relief mesh for each texture its faces use. While it is 0,
// every relief record stays zeroed, so every face is emitted flat.
uint8_t level_relief = 1;
static const face_rec* g_last_faces = nullptr;  // the last build's faces, in the arena
// Number of records at g_last_faces; world_faces hands both out.
static int g_last_nfaces = 0;
// new_vertex writes this into col[3] of every face vertex. level_faces sets it for each face from
// the face's texture and puts KIND_FACE back afterwards.
float face_kind = KIND_FACE;

// f has room for MESH_MAX_FACES records, and n counts the committed ones. full_logged keeps the
// overflow message to one line per build.
struct face_table {
    face_rec* f;
    int n;
    bool full_logged;
};

// A zeroed record, with nt 0, means the texture has no usable relief and its faces are drawn flat.
struct relief_mesh {
    float* v;        // u, v, h per vertex
    int32_t* tri;    // three vertex indices per triangle
    int32_t nv, nt;
    float period;    // the texture's cell: 64 walls, 32 floors
};

// vcap and icap are the buffer sizes level_faces allocated. table_full_logged keeps the
// face-vertex-table message to one per build.
struct mesh_out {
    level_gpu* m;
    int vcap, icap;
    bool table_full_logged;
};

// Corner c lies at tile corner (CX[c], CZ[c]).
static const int CX[4] = {0, 1, 1, 0}, CZ[4] = {0, 0, 1, 1};
// A full tile's polygon uses its corners in this order, which runs around the cell.
static const int CORNERS_FULL[4] = {0, 1, 2, 3};
// Indexed by type - TILE_DIAG_SE: the three corners of the triangle that a diagonal tile keeps
// open.
static const int CORNERS_DIAG[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
// Edge e runs from corner EDGE_A[e] to EDGE_B[e]. Edge 0 is the z side, 1 the x+1 side, 2 the z+1
// side and 3 the x side.
static const int EDGE_A[4] = {0, 1, 2, 3}, EDGE_B[4] = {1, 2, 3, 0};
// Step from a tile to its neighbour across edge e; for example, edge 0 leads to z-1.
static const int EDGE_DX[4] = {0, 1, 0, -1}, EDGE_DZ[4] = {-1, 0, 1, 0};
// Normal of a wall on edge e, pointing into the tile; for example, edge 0 at z faces +z.
static const float EDGE_NX[4] = {0, -1, 0, 1}, EDGE_NZ[4] = {1, 0, -1, 0};
// Neighbour corners that touch this tile's corners EDGE_A[e] and EDGE_B[e]. Across edge 0, corner
// 0 at (x, z) is the neighbour's corner 3, and corner 1 is its corner 2.
static const int EDGE_NEIGHBOUR_A[4] = {3, 0, 1, 2}, EDGE_NEIGHBOUR_B[4] = {2, 3, 0, 1};
// For each diagonal type, which cell sides are sides of its open triangle. Type 0 keeps corners 0,
// 1 and 2, so only edges 0 (0-1) and 1 (1-2) are open.
static const bool DIAG_EDGE_OPEN[4][4] = {
    {true, true, false, false}, {true, false, false, true}, {false, true, true, false}, {false, false, true, true}};

// Heights closer than this count as equal.
constexpr float HEIGHT_EPS = 0.0001f;
// Each of a 45-degree wall normal's two nonzero parts, 1/sqrt(2).
constexpr float DIAG_N = 0.70710677f;
// A wall whose top or bottom changes height along its length is cut into this many strips.
constexpr int WALL_STRIPS = 8;

// ---- heights ---------------------------------------------------------------------

// Floor heights at the four corners of an open tile (slopes raise two).
static void corner_heights(const tile_rec& t, float h[4]) {
    // Each raised corner sits one STEP_HEIGHT higher. TILE_SLOPE_N at height h gives corners h, h,
    // h+1 and h+1 steps, with the z+1 side up.
    int raise[4] = {0, 0, 0, 0};
    switch (t.type) {
    case TILE_SLOPE_N: raise[2] = raise[3] = 1; break;
    case TILE_SLOPE_S: raise[0] = raise[1] = 1; break;
    case TILE_SLOPE_E: raise[1] = raise[2] = 1; break;
    case TILE_SLOPE_W: raise[0] = raise[3] = 1; break;
    default: break;
    }
    for (int c = 0; c < 4; c++) h[c] = float(t.height + raise[c]) * STEP_HEIGHT;
}

// Whether edge `edge` of a tile of this type is a side of its floor. Non-diagonal tiles have all
// four edges open.
static bool edge_open_for(uint8_t type, int edge) {
    if (tile_is_diagonal(type)) return DIAG_EDGE_OPEN[type - TILE_DIAG_SE][edge];
    return true;
}

// ---- face builders ---------------------------------------------------------------------

static face_rec* new_face(face_table* faces) {
    // The slot is only committed when the builder does faces->n++, so a builder that gives up
    // leaves the slot to the next face.
    if (faces->n >= MESH_MAX_FACES) {
        if (!faces->full_logged) {
            faces->full_logged = true;
            logf_("level: more than %d faces; the rest of the level is not drawn\n", MESH_MAX_FACES);
        }
        return nullptr;
    }
    face_rec* f = &faces->f[faces->n];
    // Zeroing leaves every field a builder does not set at 0, such as the fourth corner of a
    // triangle.
    memset(f, 0, sizeof *f);
    return f;
}

// Builds a floor (sign +1) or a ceiling (sign -1) over count tile corners, with uv taken from
// world position so neighbouring tiles line up.
static void flat(face_table* faces, int x, int z, const int* corner_list, int count, const float heights[4],
                 const float rect[4], float sign, int texture) {
    face_rec* f = new_face(faces);
    if (!f) return;
    for (int k = 0; k < count; k++) {
        int c = corner_list[k];
        float X = float(x + CX[c]), Z = float(z + CZ[c]);
        f->corners[k][0] = X;
        f->corners[k][1] = heights[c];
        f->corners[k][2] = Z;
        f->uv[k][0] = FLOOR_TEXELS_PER_UNIT * X;
        // Ceilings measure v from the far map edge, MAP_SIZE - Z, rather than from Z.
        f->uv[k][1] = sign > 0 ? FLOOR_TEXELS_PER_UNIT * Z : FLOOR_TEXELS_PER_UNIT * (float(MAP_SIZE) - Z);
    }
    float a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = f->corners[1][i] - f->corners[0][i];
        b[i] = f->corners[2][i] - f->corners[0][i];
    }
    // Cross product of the first two edges. For corners 0, 1, 2 this is a=(1,0,0) and b=(1,0,1),
    // giving n=(0,-1,0), which the flip below turns up for a floor.
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A face with no area is not committed.
    if (len < 1e-9f) return;
    // Makes the normal's y take the sign of `sign`, so floors face up and ceilings face down.
    float flip = n[1] * sign < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 3; i++) f->normal[i] = n[i] / len * flip;
    memcpy(f->rect, rect, sizeof f->rect);
    f->count = count;
    f->texture = texture;
    // Every edge starts open; mark_edges closes the edges that continue into a matching face.
    for (int e = 0; e < 4; e++) f->edge_open[e] = 1;
    faces->n++;
}

// One wall piece from p0 to p1 in map x, z. v runs from span at the bottom to 0 at the top. An end
// with no height makes the piece a triangle instead of a quad.
static void wall_strip(face_table* faces, const float p0[2], const float p1[2], float bottom0, float bottom1, float top0,
                       float top1, const float rect[4], const float normal[3], float u0, float u1, int texture,
                       float span) {
    face_rec* f = new_face(faces);
    if (!f) return;
    auto set = [&](int k, const float p[2], float y, float u, float v) {
        f->corners[k][0] = p[0];
        f->corners[k][1] = y;
        f->corners[k][2] = p[1];
        f->uv[k][0] = u;
        f->uv[k][1] = v;
    };
    // The p0 end has no height, so the piece is the triangle p1 bottom, p1 top, p0 top.
    if (top0 - bottom0 < HEIGHT_EPS) {
        set(0, p1, bottom1, u1, span);
        set(1, p1, top1, u1, 0);
        set(2, p0, top0, u0, 0);
        f->count = 3;
    } else if (top1 - bottom1 < HEIGHT_EPS) {
        set(0, p0, bottom0, u0, span);
        set(1, p1, bottom1, u1, span);
        set(2, p0, top0, u0, 0);
        f->count = 3;
    } else {
        set(0, p0, bottom0, u0, span);
        set(1, p1, bottom1, u1, span);
        set(2, p1, top1, u1, 0);
        set(3, p0, top0, u0, 0);
        f->count = 4;
    }
    // Rect and normal come from the caller; the wall's normal is not computed here.
    memcpy(f->rect, rect, sizeof f->rect);
    memcpy(f->normal, normal, sizeof f->normal);
    f->texture = texture;
    for (int e = 0; e < 4; e++) f->edge_open[e] = 1;
    faces->n++;
}

static void wall_quad(face_table* faces, const float p0[2], const float p1[2], float bottom0, float bottom1, float top0,
                      float top1, const float rect[4], const float normal[3], float u0, float u1, int texture) {
    // Every strip of one wall gets the whole wall's height in texels as its bottom v, so all
    // strips share one v scale.
    float span = (fmaxf(top0, top1) - fminf(bottom0, bottom1)) * WALL_TEXELS_PER_UNIT;
    // Level top and level bottom: one strip covers the wall.
    if (fabsf(bottom0 - bottom1) < HEIGHT_EPS && fabsf(top0 - top1) < HEIGHT_EPS) {
        wall_strip(faces, p0, p1, bottom0, bottom1, top0, top1, rect, normal, u0, u1, texture, span);
        return;
    }
    // Otherwise the wall is cut into eight strips of 1/8 of its length each, with heights and u
    // interpolated. A strip whose end reaches zero height becomes a triangle in wall_strip.
    for (int i = 0; i < WALL_STRIPS; i++) {
        float f0 = float(i) / WALL_STRIPS, f1 = float(i + 1) / WALL_STRIPS;
        auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
        float q0[2] = {lerp(p0[0], p1[0], f0), lerp(p0[1], p1[1], f0)};
        float q1[2] = {lerp(p0[0], p1[0], f1), lerp(p0[1], p1[1], f1)};
        wall_strip(faces, q0, q1, lerp(bottom0, bottom1, f0), lerp(bottom0, bottom1, f1), lerp(top0, top1, f0),
                   lerp(top0, top1, f1), rect, normal, lerp(u0, u1, f0), lerp(u0, u1, f1), texture, span);
    }
}

// For each open tile this emits a floor, a ceiling, a diagonal wall if the tile is diagonal, and a
// wall on each open edge. That wall runs full height to CEIL_Y against the map's border or a
// closed neighbour side, or is a step wall where the neighbour's floor is higher.
static void build_faces(const level_rec* lv, face_table* faces) {
    int c = lv->floors[LEVEL_CEILING_SLOT];
    float ceil_rect[4];
    // Any ceiling index past FLOOR_COUNT - 1 uses the last floor texture; the same holds for
    // floors and walls below.
    int ceil_cell = c < FLOOR_COUNT - 1 ? c : FLOOR_COUNT - 1;
    level_texture_rect(FLOOR_TEX_BASE + ceil_cell, ceil_rect);
    int ceil_tex = FLOOR_TEX_BASE + ceil_cell;
    static const float CEIL_HEIGHTS[4] = {CEIL_Y, CEIL_Y, CEIL_Y, CEIL_Y};

    for (int z = 0; z < MAP_SIZE; z++)
        for (int x = 0; x < MAP_SIZE; x++) {
            const tile_rec& t = lv->tiles[x + MAP_SIZE * z];
            if (!tile_is_open(t)) continue;
            int f = lv->floors[t.floor % LEVEL_FLOORS];
            if (f > FLOOR_COUNT - 1) f = FLOOR_COUNT - 1;
            float floor_rect[4], wall_rect[4];
            level_texture_rect(FLOOR_TEX_BASE + f, floor_rect);
            int w = lv->walls[t.wall % LEVEL_WALLS];
            if (w > WALL_COUNT - 1) w = WALL_COUNT - 1;
            // Wall textures are numbered from 0 and floor textures from FLOOR_TEX_BASE, which is
            // how load_relief and kind_of_texture tell them apart.
            level_texture_rect(w, wall_rect);
            float h[4];
            corner_heights(t, h);
            bool diag = tile_is_diagonal(t.type);
            const int* corners = diag ? CORNERS_DIAG[t.type - TILE_DIAG_SE] : CORNERS_FULL;
            int count = diag ? 3 : 4;
            flat(faces, x, z, corners, count, h, floor_rect, 1.0f, FLOOR_TEX_BASE + f);
            // The ceiling reuses the floor's corners with every height at CEIL_Y.
            flat(faces, x, z, corners, count, CEIL_HEIGHTS, ceil_rect, -1.0f, ceil_tex);

            if (diag) {
                float base = float(t.height) * STEP_HEIGHT;
                // SE and NW walls run from (x, z) to (x+1, z+1); the other two run from (x+1, z)
                // to (x, z+1).
                bool main_diag = t.type == TILE_DIAG_SE || t.type == TILE_DIAG_NW;
                float p0[2] = {float(x + (main_diag ? 0 : 1)), float(z)};
                float p1[2] = {float(x + (main_diag ? 1 : 0)), float(z + 1)};
                static const float NX[4] = {DIAG_N, -DIAG_N, DIAG_N, -DIAG_N};
                static const float NZ[4] = {-DIAG_N, -DIAG_N, DIAG_N, DIAG_N};
                int d = t.type - TILE_DIAG_SE;
                float n[3] = {NX[d], 0, NZ[d]};
                // SE and NE walls run u from 0 to WALL_TEXELS_PER_UNIT; the others run it the
                // other way.
                bool forward = t.type == TILE_DIAG_SE || t.type == TILE_DIAG_NE;
                wall_quad(faces, p0, p1, base, base, CEIL_Y, CEIL_Y, wall_rect, n, forward ? 0.0f : WALL_TEXELS_PER_UNIT,
                          forward ? WALL_TEXELS_PER_UNIT : 0.0f, w);
            }

            for (int e = 0; e < 4; e++) {
                if (!edge_open_for(t.type, e)) continue;
                int a = EDGE_A[e], b = EDGE_B[e];
                float p0[2] = {float(x + CX[a]), float(z + CZ[a])};
                float p1[2] = {float(x + CX[b]), float(z + CZ[b])};
                // Edges 0 and 2 run along x and edges 1 and 3 along z. u is the world coordinate
                // along the edge, negated on edges 0 and 1. On tile x=3, edge 0 gets u0=-3W and
                // u1=-4W, so a straight run of walls has continuous u.
                float scale = e < 2 ? -WALL_TEXELS_PER_UNIT : WALL_TEXELS_PER_UNIT;
                int axis = (e == 0 || e == 2) ? 0 : 1;
                float u0 = p0[axis] * scale, u1 = p1[axis] * scale;
                float n[3] = {EDGE_NX[e], 0, EDGE_NZ[e]};
                int nx = x + EDGE_DX[e], nz = z + EDGE_DZ[e];
                bool closed = nx < 0 || nz < 0 || nx >= MAP_SIZE || nz >= MAP_SIZE;
                const tile_rec* nb = closed ? nullptr : &lv->tiles[nx + MAP_SIZE * nz];
                // e ^ 2 is the opposite edge (0 with 2, 1 with 3). A diagonal neighbour whose
                // shared side is not a side of its floor closes this edge.
                if (nb && (!tile_is_open(*nb) || !edge_open_for(nb->type, e ^ 2))) closed = true;
                if (closed) {
                    wall_quad(faces, p0, p1, h[a], h[b], CEIL_Y, CEIL_Y, wall_rect, n, u0, u1, w);
                    continue;
                }
                float nh[4];
                corner_heights(*nb, nh);
                float na = nh[EDGE_NEIGHBOUR_A[e]], nbh = nh[EDGE_NEIGHBOUR_B[e]];
                // A step wall appears only where the neighbour's floor is higher at either end;
                // the lower tile of a pair draws it. With both heights 0 here and STEP_HEIGHT
                // there, this makes a wall one step high that faces into this tile.
                if (na > h[a] + HEIGHT_EPS || nbh > h[b] + HEIGHT_EPS)
                    wall_quad(faces, p0, p1, h[a], h[b], fmaxf(na, h[a]), fmaxf(nbh, h[b]), wall_rect, n, u0, u1, w);
            }
        }
}

// ---- edge marking ---------------------------------------------------------------------------

constexpr uint32_t EDGE_TABLE = 0x20000;
// A probe walk that passes this many occupied slots gives up; the edge is still compared with
// those, but it is not stored.
constexpr int EDGE_PROBES = 64;
// Greatest L1 distance at which two corners count as the same point.
constexpr float EDGE_EPS = 0.0001f;
// Normals whose dot product exceeds this count as the same plane facing the same way.
constexpr float COPLANAR_DOT = 0.999f;

static float l1(const float* a, const float* b) { return fabsf(a[0] - b[0]) + fabsf(a[1] - b[1]) + fabsf(a[2] - b[2]); }

// Finds pairs of face edges with the same endpoints in either order, the same texture and nearly
// equal normals, and closes both. Relief then runs across them instead of fading out. A probe walk
// compares against every stored edge it passes, so one edge can close against several.
static void mark_edges(face_table* faces) {
    int32_t* table = (int32_t*)arena_alloc(EDGE_TABLE * sizeof(int32_t));
    // All bytes 0xFF make every entry -1, which reads as empty.
    memset(table, 0xFF, EDGE_TABLE * sizeof(int32_t));
    for (int i = 0; i < faces->n; i++) {
        face_rec& f = faces->f[i];
        for (int e = 0; e < f.count; e++) {
            const float* a = f.corners[e];
            const float* b = f.corners[(e + 1) % f.count];
            // The key is each endpoint sum times 512, which is the midpoint in 1/1024 units. Both
            // endpoint orders give the same key.
            uint32_t X = uint32_t(int32_t(lroundf((a[0] + b[0]) * 512)));
            uint32_t Y = uint32_t(int32_t(lroundf((a[1] + b[1]) * 512)));
            uint32_t Z = uint32_t(int32_t(lroundf((a[2] + b[2]) * 512)));
            uint32_t slot = (X * 62557u ^ Y * 82079u ^ Z * 130999u) & (EDGE_TABLE - 1);
            for (int probe = 0;; probe++) {
                uint32_t s = (slot + uint32_t(probe)) & (EDGE_TABLE - 1);
                if (table[s] < 0) {
                    // Stored as face index * 4 + edge; a face has at most four edges, so the low
                    // two bits hold the edge.
                    table[s] = i * 4 + e;
                    break;
                }
                face_rec& g = faces->f[table[s] >> 2];
                int ge = table[s] & 3;
                const float* c = g.corners[ge];
                const float* d = g.corners[(ge + 1) % g.count];
                bool same = (l1(a, c) < EDGE_EPS && l1(b, d) < EDGE_EPS) || (l1(a, d) < EDGE_EPS && l1(b, c) < EDGE_EPS);
                float dot = f.normal[0] * g.normal[0] + f.normal[1] * g.normal[1] + f.normal[2] * g.normal[2];
                if (same && f.texture == g.texture && dot > COPLANAR_DOT) f.edge_open[e] = g.edge_open[ge] = 0;
                if (probe >= EDGE_PROBES) break;  // crowded: this edge is not stored
            }
        }
    }
}

// ---- relief meshes ---------------------------------------------------------------------------

constexpr int RELIEF_MAX_VERTS = 1 << 16;
constexpr int RELIEF_MAX_TRIS = 1 << 17;
// World-unit displacement along the face normal per unit of relief height h, before fading.
constexpr float RELIEF_DEPTH = 0.035f;
constexpr float RELIEF_BORDER = 1.5f / 64.0f;  // x period: the strip kept flat at open edges
// Most points a clipped polygon keeps; clip_poly drops any further ones.
constexpr int CLIP_MAX = 16;
// Most pieces one relief triangle is split into along open edges.
constexpr int PIECES_MAX = 8;
// A power of two, so & (FACE_VTX_TABLE - 1) wraps the probe index.
constexpr uint32_t FACE_VTX_TABLE = 0x8000;
// Bytes the vertex and index buffers take at their limits; load_relief keeps at least this much
// arena free.
constexpr uint64_t MESH_BUFFER_BYTES = uint64_t(MESH_MAX_VERTS) * sizeof(Vtx) + uint64_t(MESH_MAX_INDICES) * sizeof(uint32_t);

// A relief vertex lies in its texture's cell (u, v in texels, 0..period as
// the maker writes them; h 0..1). One that lies more than a cell outside it,
// or whose height is past these, is no relief mesh: the texture stays flat.
constexpr float RELIEF_UV_REACH = 1.0f;   // cells beyond the texture's own
// Accepted range of a relief height h.
constexpr float RELIEF_H_LOW = -1.0f, RELIEF_H_HIGH = 2.0f;

// One number of a line after blanks: 1 read into *out, 0 none there, -1 one
// that cannot be a coordinate (not finite, or longer than any number the
// maker writes).
static int text_float(text_span* s, float* out) {
    // The token is copied into a 64-byte buffer, and a token of 63 characters or more is refused
    // as -1.
    text_skip_blanks(s);
    char buf[64];
    size_t n = 0;
    while (s->p + n < s->end && !text_is_blank(s->p[n])) {
        if (n == sizeof buf - 1) return -1;
        buf[n] = s->p[n];
        n++;
    }
    buf[n] = 0;
    if (!n) return 0;
    char* e;
    float v = strtof(buf, &e);
    // When strtof reads nothing, the span is left where it was and 0 is returned.
    if (e == buf) return 0;
    s->p += e - buf;
    *out = v;
    // Infinity and NaN still parse and are stored, but -1 tells the caller to refuse the mesh.
    return std::isfinite(v) ? 1 : -1;
}

// With period 64, u and v may lie in -64..128 and h in -1..2.
static bool relief_vertex_sane(const float x[3], float period) {
    const float lo = -RELIEF_UV_REACH * period, hi = (1 + RELIEF_UV_REACH) * period;
    return x[0] >= lo && x[0] <= hi && x[1] >= lo && x[1] <= hi && x[2] >= RELIEF_H_LOW && x[2] <= RELIEF_H_HIGH;
}

// Leaves rm zeroed, so the texture stays flat, on every failure. Floor texture FLOOR_TEX_BASE + 5
// reads data_dir\textures\floors_mesh\005.obj.
static void load_relief(relief_mesh* rm, const char* data_dir, int texture) {
    memset(rm, 0, sizeof *rm);
    bool wall = texture < FLOOR_TEX_BASE;
    rm->period = wall ? float(WALL_CELL) : float(FLOOR_CELL);
    char path[1024];
    if (!fmt_path(path, sizeof path, "%s\\textures\\%s_mesh\\%03d.obj", data_dir, wall ? "walls" : "floors",
                  wall ? texture : texture - FLOOR_TEX_BASE))
        return;
    // Every refusal resets to this mark, which gives back the file and any partial mesh together.
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    if (!f.data) return;
    // First pass: count, so the mesh takes exactly its room.
    int64_t nv = 0, nt = 0;
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    while (text_next_line(&all, &line)) {
        // Only lines whose first character is v or f and whose second is blank count, so vt and vn
        // lines do not.
        if (line.end - line.p >= 2 && line.p[0] == 'v' && text_is_blank(line.p[1])) nv++;
        else if (line.end - line.p >= 2 && line.p[0] == 'f' && text_is_blank(line.p[1])) nt++;
    }
    if (nv > RELIEF_MAX_VERTS || nt > RELIEF_MAX_TRIS) {
        logf_("level: %s is larger than a relief mesh may be; the texture stays flat\n", path);
        arena_reset(mark);
        return;
    }
    // The mesh lives for the build, the file only until here: copy the
    // text's numbers out first, then give the file back.
    float* v = (float*)arena_try_alloc(uint64_t(nv) * 3 * sizeof(float) + 16);
    int32_t* tri = (int32_t*)arena_try_alloc(uint64_t(nt) * 3 * sizeof(int32_t) + 16);
    // The mesh buffers come after the relief meshes: each mesh leaves them room.
    if (!v || !tri || arena_free() < MESH_BUFFER_BYTES) {
        logf_("level: no room for the relief mesh %s; the texture stays flat\n", path);
        arena_reset(mark);
        return;
    }
    int32_t cv = 0, ct = 0;
    bool bad = false;
    all = {(const char*)f.data, (const char*)f.data + f.len};
    while (text_next_line(&all, &line)) {
        // A line shorter than two characters, or whose second character is not blank, is skipped;
        // kind is its first character.
        if (line.end - line.p < 2 || !text_is_blank(line.p[1])) continue;
        char kind = line.p[0];
        line.p++;
        if (kind == 'v') {
            float x[3];
            int got[3] = {0, 0, 0};
            // Reads up to three numbers and stops after the first one that is not 1.
            for (int k = 0; k < 3 && (k == 0 || got[k - 1] == 1); k++) got[k] = text_float(&line, &x[k]);
            // A malformed number or a vertex out of range refuses the whole mesh. A line with too
            // few numbers is only skipped.
            if (got[0] < 0 || got[1] < 0 || got[2] < 0 ||
                (got[2] == 1 && !relief_vertex_sane(x, rm->period))) {
                logf_("level: %s has a vertex that is not finite or lies far outside its texture's cell; the texture stays flat\n", path);
                arena_reset(mark);
                return;
            }
            // Only vertices with three numbers are stored, so cv can fall short of the counted nv.
            if (got[2] == 1) {
                memcpy(v + 3 * cv, x, sizeof x);
                cv++;
            }
        } else if (kind == 'f') {
            long long a, b, c;
            // A face line with fewer than three integers is skipped; only its first three indices
            // are used.
            if (!text_long(&line, &a) || !text_long(&line, &b) || !text_long(&line, &c)) continue;
            // Indices below 1, including the format's negative relative indices, drop the face.
            if (a < 1 || b < 1 || c < 1) continue;
            // The file's indices start at 1 and are shifted down by one (5 becomes 4). Values past
            // RELIEF_MAX_VERTS are pinned to that value first, so the int32 cast cannot overflow,
            // and the check below then refuses them because cv never exceeds RELIEF_MAX_VERTS.
            tri[3 * ct] = int32_t(a > RELIEF_MAX_VERTS ? RELIEF_MAX_VERTS + 1 : a) - 1;
            tri[3 * ct + 1] = int32_t(b > RELIEF_MAX_VERTS ? RELIEF_MAX_VERTS + 1 : b) - 1;
            tri[3 * ct + 2] = int32_t(c > RELIEF_MAX_VERTS ? RELIEF_MAX_VERTS + 1 : c) - 1;
            ct++;
        }
    }
    // Any index that names a vertex that was not stored refuses the mesh.
    for (int i = 0; i < 3 * ct && !bad; i++) bad = tri[i] >= cv;
    // The file's bytes lie below the mesh in the arena; they stay taken until
    // the build's reset, which keeps the mesh where it is.
    if (bad || ct == 0) {
        arena_reset(mark);
        return;
    }
    rm->v = v;
    rm->tri = tri;
    rm->nv = cv;
    rm->nt = ct;
}

// ---- emission -----------------------------------------------------------------------------------

static int new_vertex(mesh_out* o, const float pos[3], const float uv[2], const face_rec* f) {
    // Returns the new vertex's index, or -1 once vcap vertices exist.
    level_gpu* m = o->m;
    if (m->nverts >= o->vcap) return -1;
    Vtx& v = m->verts[m->nverts];
    memcpy(v.pos, pos, sizeof v.pos);
    // prev equals pos because level geometry does not move between frames.
    memcpy(v.prev, pos, sizeof v.prev);
    memcpy(v.uv, uv, sizeof v.uv);
    memcpy(v.rect, f->rect, sizeof v.rect);
    memcpy(v.nrm, f->normal, sizeof v.nrm);
    v.col[0] = v.col[1] = v.col[2] = 1.0f;
    v.col[3] = face_kind;
    return m->nverts++;
}

// Fans triangles (0, k-1, k): a quad gives (0,1,2) and (0,2,3). A triangle that names a -1 vertex
// is skipped, and the fan stops when fewer than three index slots remain.
static void fan(mesh_out* o, const int* idx, int count) {
    level_gpu* m = o->m;
    for (int k = 2; k < count; k++) {
        if (idx[0] < 0 || idx[k - 1] < 0 || idx[k] < 0) continue;
        if (o->icap - m->nindices < 3) return;
        m->indices[m->nindices++] = uint32_t(idx[0]);
        m->indices[m->nindices++] = uint32_t(idx[k - 1]);
        m->indices[m->nindices++] = uint32_t(idx[k]);
    }
}

// Flat faces share no vertices with other faces.
static void emit_flat(mesh_out* o, const face_rec* f) {
    int idx[4];
    for (int k = 0; k < f->count; k++) idx[k] = new_vertex(o, f->corners[k], f->uv[k], f);
    fan(o, idx, f->count);
}

struct uv_poly {
    float p[CLIP_MAX][2];
    int n;
};

// Keeps the part of `in` where a u + b v + c >= 0.
static void clip_poly(const uv_poly& in, float a, float b, float c, uv_poly* out) {
    out->n = 0;
    for (int i = 0; i < in.n; i++) {
        const float* p = in.p[i];
        const float* q = in.p[(i + 1) % in.n];
        float dp = a * p[0] + b * p[1] + c, dq = a * q[0] + b * q[1] + c;
        if (dp >= 0 && out->n < CLIP_MAX) {
            out->p[out->n][0] = p[0];
            out->p[out->n][1] = p[1];
            out->n++;
        }
        if ((dp >= 0) != (dq >= 0) && out->n < CLIP_MAX) {
            // Fraction along p to q where the line is met: dp=2 and dq=-1 give t=2/3. The signs
            // differ here, so dp - dq is never 0.
            float t = dp / (dp - dq);
            out->p[out->n][0] = p[0] + (q[0] - p[0]) * t;
            out->p[out->n][1] = p[1] + (q[1] - p[1]) * t;
            out->n++;
        }
    }
}

// stamp says whether the slot belongs to the face being emitted. ru and rv are u and v times 64,
// rounded. index is the vertex's place in the buffer.
struct face_vtx_slot {
    uint32_t stamp;
    int32_t ru, rv;
    float u;
    int32_t index;
};
// Shared by every relief face and never cleared per face; the stamp makes old entries read as
// empty.
static face_vtx_slot g_face_vtx[FACE_VTX_TABLE];
static uint32_t g_face_stamp = 0;

// The vertex for uv point (u, v) of this face: an earlier one at the same
// rounded place and exact u, else a new one. -1 when the buffer or the
// face's table is full.
static int face_vertex(mesh_out* o, const face_rec* f, float u, float v, const float pos[3], bool* table_full) {
    // Points within about 1/128 texel in v and equal in u find the same slot and share one vertex.
    // Clipped pieces of neighbouring relief triangles then join without cracks.
    int32_t ru = int32_t(lroundf(64 * u)), rv = int32_t(lroundf(64 * v));
    uint32_t slot = (uint32_t(ru) * 29789u ^ uint32_t(rv) * 16543u) & (FACE_VTX_TABLE - 1);
    for (uint32_t probe = 0; probe < FACE_VTX_TABLE; probe++) {
        face_vtx_slot& s = g_face_vtx[(slot + probe) & (FACE_VTX_TABLE - 1)];
        // A slot with an old stamp is empty for this face.
        if (s.stamp != g_face_stamp) {
            float uv[2] = {u, v};
            int index = new_vertex(o, pos, uv, f);
            // A full buffer returns -1 without setting *table_full, so only a full table is
            // logged.
            if (index < 0) return -1;
            s = {g_face_stamp, ru, rv, u, index};
            return index;
        }
        if (s.ru == ru && s.rv == rv && s.u == u) return s.index;
    }
    *table_full = true;
    return -1;
}

// Clamps t to 0..1 and eases it: 0.5 gives 0.5 and 0.25 gives 0.15625.
static float smoothstep01(float t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

// The face's uv box and the relief cells (i, j) of period s it spans.
struct relief_repeats {
    float minu, maxu, minv, maxv;
    int i_lo, i_hi, j_lo, j_hi;
};

static relief_repeats face_repeats(const face_rec* f, float s) {
    relief_repeats r;
    r.minu = r.maxu = f->uv[0][0];
    r.minv = r.maxv = f->uv[0][1];
    for (int k = 1; k < f->count; k++) {
        r.minu = fminf(r.minu, f->uv[k][0]), r.maxu = fmaxf(r.maxu, f->uv[k][0]);
        r.minv = fminf(r.minv, f->uv[k][1]), r.maxv = fmaxf(r.maxv, f->uv[k][1]);
    }
    // The small offset keeps a face that ends exactly on a cell line out of the next cell. With
    // s=64 and u from 0 to 64, i_lo and i_hi are both 0.
    r.i_lo = int(floorf(r.minu / s)), r.i_hi = int(floorf((r.maxu - 0.0001f) / s));
    r.j_lo = int(floorf(r.minv / s)), r.j_hi = int(floorf((r.maxv - 0.0001f) / s));
    return r;
}

// Lays a relief mesh over a face. It finds the affine map from uv to position and the face's edges
// as half-planes in uv. Each relief triangle, repeated over every cell the face spans, is clipped
// to the face and split along open edges. Each point is then moved along the normal by its relief
// height, faded to zero at open edges.
static void emit_relief(mesh_out* o, const face_rec* f, const relief_mesh* rm) {
    // The plane's map from uv to position.
    int i0 = 0, i1 = 1, i2 = 2;
    auto det_of = [&](int a, int b, int c) {
        float du1 = f->uv[b][0] - f->uv[a][0], dv1 = f->uv[b][1] - f->uv[a][1];
        float du2 = f->uv[c][0] - f->uv[a][0], dv2 = f->uv[c][1] - f->uv[a][1];
        return du1 * dv2 - du2 * dv1;
    };
    // Uses the uv triangle of corners 0, 1, 2. If that has no area and the face is a quad, it
    // tries 0, 1, 3.
    float det = det_of(i0, i1, i2);
    if (fabsf(det) < 1e-6f && f->count == 4) {
        i2 = 3;
        det = det_of(i0, i1, i2);
    }
    // Without two independent uv directions the map cannot be solved, and the face emits nothing.
    if (fabsf(det) < 1e-6f) return;
    float du1 = f->uv[i1][0] - f->uv[i0][0], dv1 = f->uv[i1][1] - f->uv[i0][1];
    float du2 = f->uv[i2][0] - f->uv[i0][0], dv2 = f->uv[i2][1] - f->uv[i0][1];
    float A[3], B[3];
    for (int k = 0; k < 3; k++) {
        float d1 = f->corners[i1][k] - f->corners[i0][k], d2 = f->corners[i2][k] - f->corners[i0][k];
        // By Cramer's rule, A is the position change per unit u and B per unit v. They solve d1 =
        // A du1 + B dv1 and d2 = A du2 + B dv2.
        A[k] = (d1 * dv2 - d2 * dv1) / det;
        B[k] = (d2 * du1 - d1 * du2) / det;
    }
    auto plane_point = [&](float u, float v, float out[3]) {
        for (int k = 0; k < 3; k++)
            out[k] = f->corners[i0][k] + A[k] * (u - f->uv[i0][0]) + B[k] * (v - f->uv[i0][1]);
    };

    // Edges as inward half-planes: a u + b v + c >= 0, (a, b) of unit length.
    float area = 0;
    for (int k = 0; k < f->count; k++) {
        const float* p = f->uv[k];
        const float* q = f->uv[(k + 1) % f->count];
        // Twice the signed uv area; its sign tells the winding.
        area += p[0] * q[1] - q[0] * p[1];
    }
    float hp[4][3];
    for (int k = 0; k < f->count; k++) {
        const float* p = f->uv[k];
        const float* q = f->uv[(k + 1) % f->count];
        // Takes the left normal of edge p to q and flips it for a clockwise polygon so it points
        // inward. After normalising, a u + b v + c is the distance into the face in texels.
        float a = -(q[1] - p[1]), b = q[0] - p[0];
        if (area < 0) a = -a, b = -b;
        float len = sqrtf(a * a + b * b);
        // A zero-length edge keeps a=b=0 and then c=0, so every point passes it.
        if (len > 0) a /= len, b /= len;
        hp[k][0] = a;
        hp[k][1] = b;
        hp[k][2] = -(a * p[0] + b * p[1]);
    }
    // The fade strip is 1.5/64 of the period: 1.5 texels when the period is 64, 0.75 when it is
    // 32.
    float s = rm->period, border = RELIEF_BORDER * s;
    relief_repeats rep = face_repeats(f, s);
    float minu = rep.minu, maxu = rep.maxu, minv = rep.minv, maxv = rep.maxv;
    if (++g_face_stamp == 0) {  // the stamp wrapped: forget every slot once
        memset(g_face_vtx, 0, sizeof g_face_vtx);
        g_face_stamp = 1;
    }
    bool table_full = false;
    for (int i = rep.i_lo; i <= rep.i_hi; i++)
        for (int j = rep.j_lo; j <= rep.j_hi; j++)
            for (int t = 0; t < rm->nt; t++) {
                const float* rv[3];
                float tu[3], tv[3];
                for (int k = 0; k < 3; k++) {
                    rv[k] = rm->v + 3 * rm->tri[3 * t + k];
                    tu[k] = rv[k][0] + float(i) * s;
                    tv[k] = rv[k][1] + float(j) * s;
                }
                // Relief triangles whose uv box misses the face's box are skipped before any
                // clipping.
                if (fmaxf(tu[0], fmaxf(tu[1], tu[2])) < minu || fminf(tu[0], fminf(tu[1], tu[2])) > maxu ||
                    fmaxf(tv[0], fmaxf(tv[1], tv[2])) < minv || fminf(tv[0], fminf(tv[1], tv[2])) > maxv)
                    continue;
                float tri_det = (tu[1] - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (tv[1] - tv[0]);
                // Degenerate relief triangles are skipped; tri_det also serves the weights below.
                if (fabsf(tri_det) < 1e-12f) continue;
                uv_poly poly, tmp;
                poly.n = 3;
                for (int k = 0; k < 3; k++) poly.p[k][0] = tu[k], poly.p[k][1] = tv[k];
                // Clips against each face edge and stops early once nothing is left.
                for (int e = 0; e < f->count && poly.n >= 3; e++) {
                    clip_poly(poly, hp[e][0], hp[e][1], hp[e][2], &tmp);
                    poly = tmp;
                }
                if (poly.n < 3) continue;
                // Split off the strips along open edges, where the relief fades out.
                uv_poly pieces[PIECES_MAX];
                int npieces = 1;
                pieces[0] = poly;
                // Each open edge splits every piece along the line border texels inside it, into
                // the far part and the strip. New vertices then sit where the fade ends. A piece
                // stays whole when either side is empty or PIECES_MAX is reached.
                for (int e = 0; e < f->count; e++) {
                    if (!f->edge_open[e]) continue;
                    // n0 keeps pieces made by this edge from being split by it again.
                    int n0 = npieces;
                    for (int p = 0; p < n0; p++) {
                        uv_poly far, near;
                        clip_poly(pieces[p], hp[e][0], hp[e][1], hp[e][2] - border, &far);
                        clip_poly(pieces[p], -hp[e][0], -hp[e][1], -(hp[e][2] - border), &near);
                        if (far.n >= 3 && near.n >= 3 && npieces < PIECES_MAX) {
                            pieces[p] = far;
                            pieces[npieces++] = near;
                        }
                    }
                }
                for (int p = 0; p < npieces; p++) {
                    int idx[CLIP_MAX];
                    for (int k = 0; k < pieces[p].n; k++) {
                        float u = pieces[p].p[k][0], v = pieces[p].p[k][1];
                        // w1 and w2 are the point's weights on relief vertices 1 and 2; H is the
                        // relief height blended at that point.
                        float w1 = ((u - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (v - tv[0])) / tri_det;
                        float w2 = ((tu[1] - tu[0]) * (v - tv[0]) - (u - tu[0]) * (tv[1] - tv[0])) / tri_det;
                        float H = rv[0][2] * (1 - w1 - w2) + rv[1][2] * w1 + rv[2][2] * w2;
                        float F = 1;
                        for (int e = 0; e < f->count; e++)
                            if (f->edge_open[e])
                                F = fminf(F, smoothstep01((hp[e][0] * u + hp[e][1] * v + hp[e][2]) / border));
                        float pos[3];
                        plane_point(u, v, pos);
                        for (int c = 0; c < 3; c++) pos[c] += f->normal[c] * RELIEF_DEPTH * H * F;
                        idx[k] = face_vertex(o, f, u, v, pos, &table_full);
                        if (idx[k] < 0) {
                            if (table_full && !o->table_full_logged) {
                                o->table_full_logged = true;
                                logf_("level: a relief face needs more than %u vertices; it ends there\n",
                                      FACE_VTX_TABLE);
                            }
                            // Triangles already fanned stay, and this piece's earlier vertices
                            // stay in the buffer without indices.
                            return;  // buffer or table full: the face ends here
                        }
                    }
                    fan(o, idx, pieces[p].n);
                }
            }
}

// A null relief pointer draws the face flat.
static void emit_face(mesh_out* o, const face_rec* f, const relief_mesh* relief) {
    if (relief) emit_relief(o, f, relief);
    else emit_flat(o, f);
}

// ---- orbs ----------------------------------------------------------------------------------------

constexpr int ORB_AROUND = 12, ORB_POLES = 6;
constexpr float ORB_RADIUS = 0.05f;
constexpr int ORB_VERTS = ORB_AROUND * ORB_POLES * 4, ORB_INDICES = ORB_AROUND * ORB_POLES * 6;

// Stops at the first quad that does not fit, so an orb can be drawn in part.
static void emit_orb(mesh_out* o, const orb& b) {
    level_gpu* m = o->m;
    const float pi = 3.14159265358979f;
    for (int i = 0; i < ORB_AROUND; i++)
        for (int j = 0; j < ORB_POLES; j++) {
            if (o->vcap - m->nverts < 4 || o->icap - m->nindices < 6) return;
            int base = m->nverts;
            for (int k = 0; k < 4; k++) {
                // Bit 0 of k steps one column around y and bit 1 one row up from the south pole:
                // k=3 is corner (i+1, j+1).
                float th = 2 * pi * float(i + (k & 1)) / ORB_AROUND;
                float ph = pi * float(j + (k >> 1)) / ORB_POLES - pi / 2;
                Vtx& v = m->verts[m->nverts++];
                memset(&v, 0, sizeof v);
                v.pos[0] = b.pos[0] + ORB_RADIUS * cosf(ph) * cosf(th);
                v.pos[1] = b.pos[1] + ORB_RADIUS * sinf(ph);
                v.pos[2] = b.pos[2] + ORB_RADIUS * cosf(ph) * sinf(th);
                memcpy(v.prev, v.pos, sizeof v.prev);
                // Every orb vertex gets the normal straight up, not the sphere's own normal.
                v.nrm[1] = 1;
                memcpy(v.col, b.col, 3 * sizeof(float));
                v.col[3] = KIND_ORB;
            }
            // Two triangles per quad: (0,1,3) and (0,3,2).
            static const int TRI[6] = {0, 1, 3, 0, 3, 2};
            for (int k : TRI) m->indices[m->nindices++] = uint32_t(base + k);
        }
}

// ---- the second half of the build ------------------------------------------------------------------

static float kind_of_texture(int texture) {
    // Only floor textures with k in 0..TERRAIN_FLOORS-1 can be water or lava; wall textures are
    // always KIND_FACE.
    int k = texture - FLOOR_TEX_BASE;
    if (k < 0 || k >= TERRAIN_FLOORS) return KIND_FACE;
    switch (world_terrain_kind(k)) {
    case TERRAIN_WATER: return KIND_WATER;
    case TERRAIN_LAVA: return KIND_LAVA;
    default: return KIND_FACE;
    }
}

// Builds faces, marks edges, loads reliefs for the textures in use, sizes and allocates the
// buffers, emits faces and then orbs, and keeps the faces for world_faces. Every allocation is in
// the arena.
void level_faces(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m) {
    if (!lv || !m) return;
    if (!data_dir) data_dir = "";
    if (!orbs || norbs < 0) norbs = 0;
    face_table faces = {(face_rec*)arena_alloc(uint64_t(MESH_MAX_FACES) * sizeof(face_rec)), 0, false};
    build_faces(lv, &faces);
    mark_edges(&faces);

    mesh_out o = {m, 0, 0, false};
    // Static, and cleared each build so that no record points into an arena that has been reset.
    static relief_mesh relief[TEXTURE_COUNT];
    static bool tried[TEXTURE_COUNT];
    memset(relief, 0, sizeof relief);
    memset(tried, 0, sizeof tried);
    // Each texture is tried once per build, in face order, so the relief meshes sit in the arena
    // below the buffers allocated next.
    if (level_relief)
        for (int i = 0; i < faces.n; i++) {
            int tex = faces.f[i].texture;
            if (!tried[tex]) {
                tried[tex] = true;
                load_relief(&relief[tex], data_dir, tex);
            }
        }
    // The buffers take what the faces can need at most: a flat face its
    // corners and fan; a relief face at most CLIP_MAX points and a fan for
    // each of PIECES_MAX pieces of each relief triangle in each cell it
    // spans, and never more vertices than its vertex table holds; orbs after.
    int64_t nv = int64_t(norbs) * ORB_VERTS, ni = int64_t(norbs) * ORB_INDICES;
    // Summing stops once both totals have reached their limits.
    for (int i = 0; i < faces.n && (nv < MESH_MAX_VERTS || ni < MESH_MAX_INDICES); i++) {
        const face_rec& f = faces.f[i];
        const relief_mesh& rm = relief[f.texture];
        // Water and lava faces are always emitted flat, so they are sized as flat faces.
        if (rm.nt > 0 && kind_of_texture(f.texture) == KIND_FACE) {
            relief_repeats r = face_repeats(&f, rm.period);
            int64_t cells = int64_t(r.i_hi - r.i_lo + 1) * int64_t(r.j_hi - r.j_lo + 1);
            int64_t pieces = (cells > 0 ? cells : 0) * rm.nt * PIECES_MAX;
            int64_t fv = pieces * CLIP_MAX;
            nv += fv < int64_t(FACE_VTX_TABLE) ? fv : int64_t(FACE_VTX_TABLE);
            ni += pieces * (CLIP_MAX - 2) * 3;
        } else {
            nv += f.count;
            ni += 3 * (f.count - 2);
        }
    }
    o.vcap = int(nv < MESH_MAX_VERTS ? nv : MESH_MAX_VERTS);
    o.icap = int(ni < MESH_MAX_INDICES ? ni : MESH_MAX_INDICES);
    m->verts = (Vtx*)arena_alloc(uint64_t(o.vcap) * sizeof(Vtx));
    m->indices = (uint32_t*)arena_alloc(uint64_t(o.icap) * sizeof(uint32_t));
    m->nverts = m->nindices = 0;
    // nrelief counts faces whose texture has a relief mesh, even those drawn flat as water, lava
    // or after rest_flat.
    m->nrelief = 0;

    bool rest_flat = false;
    for (int i = 0; i < faces.n; i++) {
        const face_rec* f = &faces.f[i];
        int tex = f->texture;
        float kind = kind_of_texture(tex);
        bool usable = relief[tex].nt > 0;
        if (usable) m->nrelief++;
        face_kind = kind;
        emit_face(&o, f, usable && kind == KIND_FACE && !rest_flat ? &relief[tex] : nullptr);
        face_kind = KIND_FACE;
        // Once either buffer is at its limit or its allocated size, later faces are drawn flat and
        // the message appears once. Flat faces go on until new_vertex and fan refuse.
        if (!rest_flat && (m->nverts >= MESH_MAX_VERTS || MESH_MAX_INDICES - m->nindices < 3 ||
                           m->nverts >= o.vcap || o.icap - m->nindices < 3) &&
            i + 1 < faces.n) {
            rest_flat = true;
            logf_("level: too many triangles; the rest are flat\n");
        }
    }
    // Orbs come last and take whatever room the faces left.
    for (int i = 0; i < norbs; i++) emit_orb(&o, orbs[i]);
    m->nfaces = faces.n;
    // Valid until the arena's next reset; world_faces returns them as they stand.
    g_last_faces = faces.f;
    g_last_nfaces = faces.n;
}

// Before any build this gives a null pointer and 0.
int world_faces(const face_rec** faces) {
    *faces = g_last_faces;
    return g_last_nfaces;
}

// Builds the atlases, then the faces. It returns 0 only for a null level or target.
uint8_t level_mesh(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m) {
    if (!lv || !m) return 0;
    level_atlases(lv, data_dir, m);
    level_faces(lv, data_dir, orbs, norbs, m);
    return 1;
}
