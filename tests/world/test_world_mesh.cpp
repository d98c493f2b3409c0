// The level mesh: faces of small maps, edge marking, terrain kinds, a
// property test over random maps, relief meshes and full tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "level.h"
#include "testutil.h"
#include "world.h"

namespace {

// A zeroed level record with level 1 and a 64-wide tile grid; tiles left at zero stay closed, as
// the one-open-tile case shows with its four surrounding walls.
struct Map {
    level_rec lv;
    Map() {
        memset(&lv, 0, sizeof lv);
        lv.level = 1;
    }
    // Row-major index x + 64 * z with no bounds check, so callers keep both coordinates in 0..63;
    // for example, (5,5) is tile 325.
    tile_rec& at(int x, int z) { return lv.tiles[x + 64 * z]; }
    // The defaults give a flat open tile at height 0 using floor slot 0; the tests pass a type
    // such as a slope or diagonal, a height step and a floor slot to vary one tile at a time.
    void open(int x, int z, uint8_t type = TILE_OPEN, uint8_t height = 0, uint8_t floor = 0) {
        at(x, z).type = type;
        at(x, z).height = height;
        at(x, z).floor = floor;
    }
};

// Builds the faces half only (flat), inside an arena mark.
class MeshTest : public ::testing::Test {
protected:
    // The mark is taken after arena_ensure so that build and TearDown can roll the arena back to
    // this point; relief is switched off so that each face stays a single flat polygon.
    void SetUp() override {
        arena_ensure();
        mark = arena_mark();
        level_relief = 0;
        m = std::make_unique<level_gpu>();
    }
    // Puts level_relief back to 1, the value the other suites run with, because the flag is global
    // and outlives this fixture.
    void TearDown() override {
        arena_reset(mark);
        level_relief = 1;
    }
    // Resets the arena and zeroes the mesh first, so a test that builds several maps in a loop
    // starts each build empty. An empty data path means no texture or mesh files are found, and
    // faces is re-fetched after every build.
    void build(const Map& map, const char* data = "") {
        arena_reset(mark);
        memset(m.get(), 0, sizeof *m);
        level_faces(&map.lv, data, nullptr, 0, m.get());
        nfaces = world_faces(&faces);
    }
    // Faces by what they are: "floor", "ceil" or "wall nx,nz" with "q" or "t".
    std::map<std::string, int> summary() const {
        // Keys group faces by orientation only, so two maps match when they give the same number
        // of each kind of face, whatever their order or position.
        std::map<std::string, int> s;
        for (int i = 0; i < nfaces; i++) {
            const face_rec& f = faces[i];
            std::string key;
            if (f.normal[1] > 0.5f) key = "floor";
            else if (f.normal[1] < -0.5f) key = "ceil";
            else {
                char buf[64];
                // Adding 0.0f turns -0.0 into +0.0, so an axis normal never prints as "-0.00"; a
                // diagonal wall with normal (0.7071, -0.7071) prints as "wall 0.71,-0.71 q".
                snprintf(buf, sizeof buf, "wall %.2f,%.2f %c", f.normal[0] + 0.0f, f.normal[2] + 0.0f, f.count == 4 ? 'q' : 't');
                key = buf;
            }
            s[key]++;
        }
        return s;
    }
    uint64_t mark = 0;
    std::unique_ptr<level_gpu> m;
    const face_rec* faces = nullptr;
    int nfaces = 0;
};

using Summary = std::map<std::string, int>;

}  // namespace

TEST_F(MeshTest, SmallMapsGiveTheirFaces) {
    // One row per small map: a name for the failure message, a function that opens tiles on a
    // fresh Map, and the expected summary.
    struct Case {
        const char* name;
        std::function<void(Map&)> make;
        Summary faces;
    };
    // Wall normals point into the open tile they bound. In "a step east" the raised tile adds a
    // wall facing -x toward the lower tile, so that key counts 2 while the +x key stays at 1; the
    // slope case's -z strips follow the slope's edge.
    const Case cases[] = {
        {"one open tile", [](Map& m) { m.open(5, 5); },
         {{"floor", 1}, {"ceil", 1}, {"wall 0.00,1.00 q", 1}, {"wall -1.00,0.00 q", 1}, {"wall 0.00,-1.00 q", 1},
          {"wall 1.00,0.00 q", 1}}},
        {"a step east", [](Map& m) { m.open(5, 5); m.open(6, 5, TILE_OPEN, 1); },
         {{"floor", 2}, {"ceil", 2}, {"wall 0.00,1.00 q", 2}, {"wall -1.00,0.00 q", 2}, {"wall 0.00,-1.00 q", 2},
          {"wall 1.00,0.00 q", 1}}},
        {"flat beside a slope rising along the edge", [](Map& m) { m.open(5, 5); m.open(5, 6, TILE_SLOPE_E); },
         {{"floor", 2}, {"ceil", 2}, {"wall 0.00,1.00 q", 1}, {"wall -1.00,0.00 q", 2}, {"wall 1.00,0.00 q", 2},
          {"wall 0.00,-1.00 q", 15}, {"wall 0.00,-1.00 t", 1}}},
        {"diagonal 2", [](Map& m) { m.open(5, 5, TILE_DIAG_SE); },
         {{"floor", 1}, {"ceil", 1}, {"wall 0.71,-0.71 q", 1}, {"wall 0.00,1.00 q", 1}, {"wall -1.00,0.00 q", 1}}},
        {"diagonal 3", [](Map& m) { m.open(5, 5, TILE_DIAG_SW); },
         {{"floor", 1}, {"ceil", 1}, {"wall -0.71,-0.71 q", 1}, {"wall 0.00,1.00 q", 1}, {"wall 1.00,0.00 q", 1}}},
        {"diagonal 4", [](Map& m) { m.open(5, 5, TILE_DIAG_NE); },
         {{"floor", 1}, {"ceil", 1}, {"wall 0.71,0.71 q", 1}, {"wall -1.00,0.00 q", 1}, {"wall 0.00,-1.00 q", 1}}},
        {"diagonal 5", [](Map& m) { m.open(5, 5, TILE_DIAG_NW); },
         {{"floor", 1}, {"ceil", 1}, {"wall -0.71,0.71 q", 1}, {"wall 0.00,-1.00 q", 1}, {"wall 1.00,0.00 q", 1}}},
        {"diagonal beside its closed side", [](Map& m) { m.open(5, 5, TILE_DIAG_SE); m.open(5, 6); },
         // The diagonal's north edge is closed: the open tile north of it gets a full wall there.
         {{"floor", 2}, {"ceil", 2}, {"wall 0.71,-0.71 q", 1}, {"wall 0.00,1.00 q", 2}, {"wall -1.00,0.00 q", 2},
          {"wall 0.00,-1.00 q", 1}, {"wall 1.00,0.00 q", 1}}},
        {"a type the tables do not know is rock", [](Map& m) { m.open(5, 5); m.open(6, 5, 13); },
         {{"floor", 1}, {"ceil", 1}, {"wall 0.00,1.00 q", 1}, {"wall -1.00,0.00 q", 1}, {"wall 0.00,-1.00 q", 1},
          {"wall 1.00,0.00 q", 1}}},
    };
    // Each case builds on a new Map; the check on m->nfaces ties the mesh's own face count to the
    // list that world_faces returns.
    for (const Case& c : cases) {
        Map map;
        c.make(map);
        build(map);
        EXPECT_EQ(summary(), c.faces) << c.name;
        EXPECT_EQ(m->nfaces, nfaces);
    }
}

// One wall texture and two floor slots; the expected 213 follows from floors[0] = 3 and the
// ceiling's 261 from floors[9] = 60, which is held to the last floor cell.
TEST_F(MeshTest, OneTileVerticesAndWallTexture) {
    Map map;
    map.lv.walls[0] = 17;
    map.lv.floors[0] = 3;
    map.lv.floors[9] = 60;  // past the last floor texture: its last cell
    map.open(5, 5);
    map.open(6, 5);
    build(map);
    // In this flat build every face is one quad, giving four vertices and six indices (two
    // triangles), so vertex 4*i is the first corner of face i.
    ASSERT_EQ(m->nverts, 4 * nfaces);
    ASSERT_EQ(m->nindices, 6 * nfaces);
    for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
    for (int i = 0; i < nfaces; i++) {
        const face_rec& f = faces[i];
        const Vtx* v = &m->verts[4 * i];
        for (int k = 0; k < 4; k++) {
            // Twelve bytes are three floats. Each vertex copies its face's corner and normal, prev
            // equals pos because nothing moves, and col[3] carries the kind.
            EXPECT_EQ(0, memcmp(v[k].pos, f.corners[k], 12));
            EXPECT_EQ(0, memcmp(v[k].prev, v[k].pos, 12));
            EXPECT_EQ(0, memcmp(v[k].nrm, f.normal, 12));
            EXPECT_FLOAT_EQ(v[k].col[3], KIND_FACE);
        }
        if (f.normal[1] > 0.5f) {
            EXPECT_EQ(f.texture, 213);
            EXPECT_FLOAT_EQ(f.rect[0], 96);
            EXPECT_FLOAT_EQ(f.rect[1], 896);
            EXPECT_FLOAT_EQ(f.corners[0][1], 0);
        } else if (f.normal[1] < -0.5f) {
            EXPECT_EQ(f.texture, 261);
            EXPECT_FLOAT_EQ(f.corners[0][1], 4);
            // The ceiling sits at height 4, and its v runs from the far map edge at 32 texels per
            // tile; at z = 5 that is 32 * 59 = 1888.
            EXPECT_FLOAT_EQ(f.uv[0][1], 32 * (64 - f.corners[0][2]));
        } else {
            EXPECT_EQ(f.texture, 17);
            EXPECT_FLOAT_EQ(f.rect[0], 64);
            EXPECT_FLOAT_EQ(f.rect[1], 64);
            // A full wall is 4 units tall at 64 texels per unit, so v runs from 256 at the bottom
            // corner to 0 at the top.
            EXPECT_FLOAT_EQ(f.uv[0][1], 256);  // v is the span at the bottom
            EXPECT_FLOAT_EQ(f.uv[3][1], 0);
        }
    }
    // The south walls of the two tiles continue their texture: u = -64 x.
    std::vector<std::pair<float, float>> south;
    // The south walls are picked by a +z normal. Their u keeps counting across tiles: tile 5 spans
    // -320 to -384 and tile 6 spans -384 to -448, so neighbouring walls share the same edge value
    // and leave no seam.
    for (int i = 0; i < nfaces; i++)
        if (faces[i].normal[2] > 0.5f) south.push_back({faces[i].uv[0][0], faces[i].uv[1][0]});
    ASSERT_EQ(south.size(), 2u);
    EXPECT_FLOAT_EQ(south[0].first, -320);
    EXPECT_FLOAT_EQ(south[0].second, -384);
    EXPECT_FLOAT_EQ(south[1].first, -384);
    EXPECT_FLOAT_EQ(south[1].second, -448);
}

// A height step of 1 is 0.25 units, or 16 texels at 64 per unit; only the lower tile gets a wall,
// facing -x at x = 6, so exactly one is counted.
TEST_F(MeshTest, StepWallIsSixteenTexelsOnTheLowerSide) {
    Map map;
    map.open(5, 5);
    map.open(6, 5, TILE_OPEN, 1);
    build(map);
    int steps = 0;
    for (int i = 0; i < nfaces; i++) {
        const face_rec& f = faces[i];
        if (f.normal[0] < -0.5f && f.corners[0][0] == 6.0f) {
            steps++;
            EXPECT_FLOAT_EQ(f.uv[0][1], 16);  // the span
            EXPECT_FLOAT_EQ(f.corners[0][1], 0);
            EXPECT_FLOAT_EQ(f.corners[2][1], 0.25f);
        }
    }
    EXPECT_EQ(steps, 1);
}

// The filter keeps -z faces on the line z = 6 that start at height 0 and reach at most 0.25. These
// are the strips under the slope's rising edge: eight of them, the last narrowing to a triangle
// where the slope meets height 0.
TEST_F(MeshTest, SlopeStepGrowsAlongTheEdge) {
    Map map;
    map.open(5, 5);
    map.open(5, 6, TILE_SLOPE_E);
    build(map);
    std::vector<const face_rec*> strips;
    for (int i = 0; i < nfaces; i++)
        if (faces[i].normal[2] < -0.5f && faces[i].corners[0][2] == 6.0f && faces[i].corners[0][1] == 0.0f &&
            faces[i].count >= 3 && fmaxf(faces[i].corners[1][1], faces[i].corners[2][1]) <= 0.25f)
            strips.push_back(&faces[i]);
    // Strips come in emission order, so index 7 is the one at the low end of the slope.
    ASSERT_EQ(strips.size(), 8u);
    EXPECT_EQ(strips[7]->count, 3);  // the strip that ends at height 0
    for (const face_rec* f : strips) EXPECT_FLOAT_EQ(f->uv[0][1], 16);
}

// The floor is the first face emitted for the tile; for the SE diagonal it is the triangle (5,5),
// (6,5), (6,6), which is the half with x >= z inside the tile.
TEST_F(MeshTest, DiagonalTwoCorners) {
    Map map;
    map.open(5, 5, TILE_DIAG_SE);
    build(map);
    const face_rec& floor = faces[0];
    ASSERT_EQ(floor.count, 3);
    float want[3][2] = {{5, 5}, {6, 5}, {6, 6}};
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(floor.corners[k][0], want[k][0]);
        EXPECT_FLOAT_EQ(floor.corners[k][2], want[k][1]);
    }
    EXPECT_FLOAT_EQ(floor.normal[1], 1);
}

// edge_open is 0 where a coplanar face with the same texture continues across the edge, and 1
// where the texture changes or a wall rises. The ceilings all use slot 9, which stays 0 here, so
// tile 5's ceiling is joined to tile 6's on its east edge.
TEST_F(MeshTest, EdgesOfCoplanarFacesOfOneTexture) {
    Map map;
    map.lv.floors[1] = 7;
    map.open(5, 5);
    map.open(6, 5);
    map.open(7, 5, TILE_OPEN, 0, 1);  // another floor texture
    build(map);
    auto floor_of = [&](int x) -> const face_rec* {
        for (int i = 0; i < nfaces; i++)
            if (faces[i].normal[1] > 0.5f && faces[i].corners[0][0] == float(x)) return &faces[i];
        return nullptr;
    };
    const face_rec *a = floor_of(5), *b = floor_of(6), *c = floor_of(7);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->edge_open[1], 0);  // east of a meets b
    EXPECT_EQ(b->edge_open[3], 0);  // west of b
    EXPECT_EQ(b->edge_open[1], 1);  // b beside another texture
    EXPECT_EQ(c->edge_open[3], 1);
    EXPECT_EQ(a->edge_open[0], 1);  // beside the wall's foot
    for (int i = 0; i < nfaces; i++)
        if (faces[i].normal[1] < -0.5f && faces[i].corners[0][0] == 5.0f) {
            EXPECT_EQ(faces[i].edge_open[1], 0);
        }
}

// The terrain file uses CRLF endings and a comment line. Floor 64 lies past the table, so
// world_terrain_kind(64) stays NONE. The ceiling slot 9 holds texture 5, which is not listed, so
// the ceiling keeps KIND_FACE.
TEST_F(MeshTest, WaterAndLavaFloors) {
    qztest::TempDir dir;
    qztest::write_file(dir / "levels/terrain.txt", "# kinds\r\nfloor 3 water\r\nfloor 4 lava\r\nfloor 64 water\r\n");
    Map map;
    map.lv.floors[0] = 3;
    map.lv.floors[1] = 4;
    map.lv.floors[9] = 5;
    map.open(5, 5, TILE_OPEN, 0, 0);
    map.open(7, 5, TILE_OPEN, 0, 1);
    // Uses level_mesh rather than build, because the terrain kinds are read from the data
    // directory and written into grid as well as into the vertices.
    ASSERT_EQ(level_mesh(&map.lv, dir.str().c_str(), nullptr, 0, m.get()), 1);
    nfaces = world_faces(&faces);
    int water = 0, lava = 0;
    for (int i = 0; i < m->nverts; i++) {
        const Vtx& v = m->verts[i];
        bool floor = v.nrm[1] > 0.5f;
        if (floor) {
            float want = v.pos[0] < 6.5f ? KIND_WATER : KIND_LAVA;
            EXPECT_FLOAT_EQ(v.col[3], want);
            (v.pos[0] < 6.5f ? water : lava)++;
        } else {
            EXPECT_FLOAT_EQ(v.col[3], KIND_FACE);
        }
    }
    // Each open floor is one flat quad, so four vertices are water (tile 5) and four are lava
    // (tile 7).
    EXPECT_EQ(water, 4);
    EXPECT_EQ(lava, 4);
    EXPECT_FLOAT_EQ(face_kind, KIND_FACE);
    EXPECT_EQ(m->grid[5 + 64 * 5][2], TERRAIN_WATER);
    EXPECT_EQ(m->grid[7 + 64 * 5][2], TERRAIN_LAVA);
    EXPECT_EQ(m->grid[6 + 64 * 5][2], TERRAIN_NONE);  // solid
    EXPECT_EQ(world_terrain_kind(64), TERRAIN_NONE);
}

// The map is empty, so every vertex belongs to the orb. The fixed counts come from the sphere's
// tessellation; each vertex lies 0.05 from the centre and carries the orb's colour.
TEST_F(MeshTest, OrbsAreSmallSpheres) {
    Map map;
    orb o = {{10, 1, 10}, {1, 0.5f, 0}};
    memset(m.get(), 0, sizeof *m);
    level_faces(&map.lv, "", &o, 1, m.get());
    ASSERT_EQ(m->nverts, 288);
    ASSERT_EQ(m->nindices, 432);
    for (int i = 0; i < m->nverts; i++) {
        const Vtx& v = m->verts[i];
        float dx = v.pos[0] - 10, dy = v.pos[1] - 1, dz = v.pos[2] - 10;
        EXPECT_NEAR(sqrtf(dx * dx + dy * dy + dz * dz), 0.05f, 1e-5f);
        EXPECT_FLOAT_EQ(v.col[3], KIND_ORB);
        EXPECT_FLOAT_EQ(v.col[1], 0.5f);
        EXPECT_FLOAT_EQ(v.rect[2], 0);
    }
}

// Every open tile has one floor below and one ceiling above its middle, at
// the heights the queries give; nothing is NaN; every index is in range.
TEST_F(MeshTest, RandomMapsHoldTogether) {
    // Six fixed seeds keep failures repeatable. Texture numbers go past the tables on purpose. A
    // square of 16 to 39 tiles starting at 0..7 gets three in four tiles opened, with a random
    // type 0..9, height 0..15 and floor slot 0..15.
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::mt19937 rng(seed);
        Map map;
        for (int i = 0; i < LEVEL_FLOORS; i++) map.lv.floors[i] = uint16_t(rng() % 60);
        for (int i = 0; i < LEVEL_WALLS; i++) map.lv.walls[i] = uint16_t(rng() % 230);
        int lo = int(rng() % 8), size = 16 + int(rng() % 24);
        for (int z = lo; z < lo + size && z < 64; z++)
            for (int x = lo; x < lo + size && x < 64; x++)
                if (rng() % 4) map.open(x, z, uint8_t(rng() % 10), uint8_t(rng() % 16), uint8_t(rng() % 16));
        build(map);
        ASSERT_LT(nfaces, MESH_MAX_FACES) << seed;
        for (int i = 0; i < m->nverts; i++)
            for (float f : m->verts[i].pos) ASSERT_TRUE(std::isfinite(f));
        for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
        ASSERT_EQ(m->nindices % 3, 0);

        // Floor and ceiling triangles by the tiles their boxes touch.
        std::vector<std::vector<int>> by_tile(MAP_TILES);
        // Floor and ceiling triangles are filed under every tile their xz bounding box touches;
        // walls, with a near-horizontal normal, are skipped. A box edge on a whole number also
        // lands in the next tile, but the point test below filters that out.
        for (int i = 0; i < m->nindices; i += 3) {
            const Vtx& a = m->verts[m->indices[i]];
            if (fabsf(a.nrm[1]) < 0.5f) continue;
            float x0 = 64, x1 = 0, z0 = 64, z1 = 0;
            for (int k = 0; k < 3; k++) {
                const Vtx& v = m->verts[m->indices[i + k]];
                x0 = fminf(x0, v.pos[0]), x1 = fmaxf(x1, v.pos[0]), z0 = fminf(z0, v.pos[2]), z1 = fmaxf(z1, v.pos[2]);
            }
            for (int z = int(z0); z <= int(z1) && z < 64; z++)
                for (int x = int(x0); x <= int(x1) && x < 64; x++) by_tile[x + 64 * z].push_back(i);
        }
        // Probe points for the four diagonal types (2..5), chosen inside the open half; for type
        // 2, (0.67, 0.33) has x > z and so lies in the triangle tested above.
        static const float PX[4] = {0.67f, 0.33f, 0.67f, 0.33f}, PZ[4] = {0.33f, 0.33f, 0.67f, 0.67f};
        for (int z = 0; z < 64; z++)
            for (int x = 0; x < 64; x++) {
                const tile_rec& t = map.lv.tiles[x + 64 * z];
                if (!tile_is_open(t)) continue;
                // Off the quads' split diagonal, inside the open half.
                float px = x + 0.63f, pz = z + 0.29f;
                if (tile_is_diagonal(t.type)) px = x + PX[t.type - 2], pz = z + PZ[t.type - 2];
                int floors = 0, ceilings = 0;
                float floor_y = -1;
                for (int i : by_tile[x + 64 * z]) {
                    const Vtx* v[3] = {&m->verts[m->indices[i]], &m->verts[m->indices[i + 1]], &m->verts[m->indices[i + 2]]};
                    float ax = v[0]->pos[0], az = v[0]->pos[2];
                    float bx = v[1]->pos[0] - ax, bz = v[1]->pos[2] - az, cx = v[2]->pos[0] - ax, cz = v[2]->pos[2] - az;
                    // Solves p - a = s*b + r*c in the xz plane. A near-zero determinant means the
                    // triangle is edge-on from above and is skipped; the point is inside when s >=
                    // 0, r >= 0 and s + r <= 1.
                    float det = bx * cz - cx * bz;
                    if (fabsf(det) < 1e-9f) continue;
                    float s = ((px - ax) * cz - cx * (pz - az)) / det, r = (bx * (pz - az) - (px - ax) * bz) / det;
                    if (s < 0 || r < 0 || s + r > 1) continue;
                    if (v[0]->nrm[1] > 0) {
                        floors++;
                        // Interpolates the height with the same weights, giving the floor's y
                        // under the probe, which level_floor_y must reproduce.
                        floor_y = v[0]->pos[1] + s * (v[1]->pos[1] - v[0]->pos[1]) + r * (v[2]->pos[1] - v[0]->pos[1]);
                    } else {
                        ceilings++;
                        EXPECT_FLOAT_EQ(v[0]->pos[1], 4.0f);
                    }
                }
                ASSERT_EQ(floors, 1) << "seed " << seed << " tile " << x << "," << z;
                ASSERT_EQ(ceilings, 1) << "seed " << seed << " tile " << x << "," << z;
                EXPECT_NEAR(floor_y, level_floor_y(&map.lv, px, pz), 1e-4f);
            }
    }
}

// Tiles 1..62 get slopes of all four directions and heights (7x + 3z) mod 16, so almost every edge
// needs strips. This overflows the face table, which must stop exactly at MESH_MAX_FACES and print
// one line.
TEST_F(MeshTest, FullFaceTableLogsOnce) {
    // Sloped tiles in a checker of heights make eight-strip walls on every edge.
    Map map;
    for (int z = 1; z < 63; z++)
        for (int x = 1; x < 63; x++) map.open(x, z, uint8_t(TILE_SLOPE_N + (x + z) % 4), uint8_t((x * 7 + z * 3) % 16));
    testing::internal::CaptureStdout();
    build(map);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nfaces, MESH_MAX_FACES);
    EXPECT_EQ(out, "level: more than 32768 faces; the rest of the level is not drawn\n");
    for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
}

// ---- relief meshes ---------------------------------------------------------------

class ReliefTest : public MeshTest {
protected:
    // Relief is turned on for these tests; MeshTest's TearDown still restores it afterwards.
    void SetUp() override {
        MeshTest::SetUp();
        level_relief = 1;
    }
    // The mesh for floor texture 0, in texel coordinates of its 32-texel cell, with z as the
    // relief height.
    void write_mesh(const std::string& text) { qztest::write_file(dir / "textures/floors_mesh/000.obj", text); }
    qztest::TempDir dir;
};

// A pyramid whose apex (16,16,1) is the cell's middle. "f 0 1 2" names vertex 0, which the
// bad-mesh cases show is not taken as a triangle, while the other four still form the mesh.
TEST_F(ReliefTest, FloorReliefRaisesTheMiddle) {
    // One cell-sized pyramid: the corners low, the middle at full height.
    write_mesh("# tarnel relief v7\nv 0 0 0\nv 32 0 0\nv 32 32 0\nv 0 32 0\nv 16 16 1\n"
               "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 0 1 2\n");
    Map map;
    map.open(5, 5);
    build(map, dir.str().c_str());
    // The ceiling also uses floor slot texture 0, since slots 0 and 9 are both 0 here, so it is
    // lowered by the same 0.035 at full height.
    EXPECT_EQ(m->nrelief, 2);  // floor and ceiling share the texture
    bool raised = false, lowered = false;
    for (int i = 0; i < m->nverts; i++) {
        const Vtx& v = m->verts[i];
        if (fabsf(v.pos[0] - 5.5f) < 1e-4f && fabsf(v.pos[2] - 5.5f) < 1e-4f) {
            if (v.nrm[1] > 0) raised = raised || fabsf(v.pos[1] - 0.035f) < 1e-4f;
            else lowered = lowered || fabsf(v.pos[1] - (4 - 0.035f)) < 1e-4f;
        }
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(lowered);
    for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
}

// Sums the triangle areas as half the cross-product length, in double so the relative comparison
// below is not dominated by rounding.
static double mesh_area(const level_gpu& g) {
    double total = 0;
    for (int i = 0; i < g.nindices; i += 3) {
        const float* a = g.verts[g.indices[i]].pos;
        const float* b = g.verts[g.indices[i + 1]].pos;
        const float* c = g.verts[g.indices[i + 2]].pos;
        double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        total += 0.5 * sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return total;
}

// A flat relief (height 0 everywhere) must cover every face exactly: walls
// with their texture running either way, step strips, slopes, diagonals.
TEST_F(ReliefTest, FlatReliefCoversEveryFaceExactly) {
    // Flat meshes, the wall one in a 64-texel square and the floor one in 32, on a map with steps,
    // slopes and a diagonal. With relief on, the same faces must be cut into more vertices while
    // keeping the same total area.
    const char* square = "v 0 0 0\nv 64 0 0\nv 64 64 0\nv 0 64 0\nf 1 2 3\nf 1 3 4\n";
    qztest::write_file(dir / "textures/walls_mesh/000.obj", square);
    write_mesh("v 0 0 0\nv 32 0 0\nv 32 32 0\nv 0 32 0\nf 1 2 3\nf 1 3 4\n");
    Map map;
    map.open(5, 5);
    map.open(6, 5, TILE_OPEN, 2);
    map.open(5, 6, TILE_SLOPE_E, 1);
    map.open(6, 6, TILE_DIAG_NW, 0);
    map.open(7, 5, TILE_SLOPE_S, 3);
    level_relief = 0;
    build(map, dir.str().c_str());
    double flat = mesh_area(*m);
    int flat_faces = nfaces;
    level_relief = 1;
    build(map, dir.str().c_str());
    EXPECT_EQ(nfaces, flat_faces);
    EXPECT_EQ(m->nrelief, nfaces);
    EXPECT_GT(m->nverts, 4 * nfaces);
    EXPECT_NEAR(mesh_area(*m), flat, flat * 1e-4);
}

// A mesh that is not one leaves the texture flat; a vertex with a number
// that is not finite or lies far outside the texture's cell (a floor's is 32
// texels) is logged. Vertices a little outside the cell are still a mesh.
TEST_F(ReliefTest, BadMeshesLeaveTheTextureFlat) {
    struct Case {
        const char* name;
        std::string text;
        bool logged;
        bool used;
    };
    // 70001 vertices make the "too many vertices" case. tail completes a triangle whose first
    // vertex is the one under test.
    std::string huge = "v 0 0 0\n";
    for (int i = 0; i < 70000; i++) huge += "v 1 1 1\n";
    huge += "f 1 2 3\n";
    const std::string tail = "v 32 0 0\nv 0 32 0\nf 1 2 3\n";
    // The cases show the accepted range: u or v at -32 and 64 pass while -33 and 97 are logged,
    // and heights of -0.9 and 1.9 pass while 50 is logged.
    const Case cases[] = {
        {"a vertex beyond the count", "v 0 0 0\nv 32 0 0\nv 0 32 0\nf 1 2 3\nf 1 2 4\n", false, false},
        {"only triangles naming vertex 0", "v 0 0 0\nv 32 0 0\nv 0 32 0\nf 0 1 2\n", false, false},
        {"not a number", "v 0 0 nan\n" + tail, true, false},
        {"infinite", "v inf 0 0\n" + tail, true, false},
        {"dozens of digits", "v 0 0555555555555555555555555555555555555 0\n" + tail, true, false},
        {"dozens of digits twice",
         "v 0555555555555555555555555555555555555 0555555555555555555555555555555555555 0\n" + tail, true, false},
        {"a number longer than any", "v 0 " + std::string(70, '0') + "1 0\n" + tail, true, false},
        {"u two cells out", "v 97 0 0\n" + tail, true, false},
        {"v a cell and more below", "v 0 -33 0\n" + tail, true, false},
        {"a height of 50", "v 16 16 50\n" + tail, true, false},
        {"too many vertices", huge, true, false},
        {"a little outside the cell", "v -4 36 1.2\n" + tail, false, true},
        {"a cell out, heights just past 0..1", "v 64 -32 -0.9\nv 32 0 1.9\nv 0 32 0\nf 1 2 3\n", false, true},
    };
    Map map;
    map.open(5, 5);
    for (const Case& c : cases) {
        write_mesh(c.text);
        testing::internal::CaptureStdout();
        build(map, dir.str().c_str());
        std::string out = testing::internal::GetCapturedStdout();
        // A used mesh gives relief to both the floor and the ceiling; an unused one leaves plain
        // quads of four vertices per face.
        EXPECT_EQ(m->nrelief, c.used ? 2 : 0) << c.name;
        if (!c.used) {
            EXPECT_EQ(m->nverts, 4 * nfaces) << c.name;
        }
        EXPECT_EQ(!out.empty(), c.logged) << c.name << ": " << out;
        for (int i = 0; i < m->nverts; i++)
            for (float p : m->verts[i].pos) ASSERT_TRUE(std::isfinite(p)) << c.name;
    }
}

// 201 x 201 points and 80000 triangles for one floor cell, more than a single relief face may
// take, so it stops at 32768 with one message. The total still exceeds that because the ceiling
// and walls add their own vertices.
TEST_F(ReliefTest, FaceWithTooManyReliefVerticesEndsCleanly) {
    // A 200 x 200 grid inside one floor cell: 40401 distinct points.
    std::string text;
    const int n = 200;
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) text += "v " + std::to_string(32.0 * i / n) + " " + std::to_string(32.0 * j / n) + " 0.5\n";
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            int a = j * (n + 1) + i + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + "\n";
            text += "f " + std::to_string(a) + " " + std::to_string(a + n + 2) + " " + std::to_string(a + n + 1) + "\n";
        }
    write_mesh(text);
    Map map;
    map.open(5, 5);
    testing::internal::CaptureStdout();
    build(map, dir.str().c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "level: a relief face needs more than 32768 vertices; it ends there\n");
    EXPECT_GT(m->nverts, 32768);
    for (int i = 0; i < m->nindices; i++) ASSERT_LT(m->indices[i], uint32_t(m->nverts));
}
