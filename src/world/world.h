// world: a level turned into what the renderer uploads: the level mesh
// (vertices and a triangle list of floors, ceilings and walls, optionally
// displaced by relief meshes) and its four texture atlases (colour,
// wall-and-floor relief, sprite relief, sprite occlusion) with the sizes and
// cells the card builders need, the per-tile grid and the creature frames.
//
// Memory: the mesh's arrays live in the arena from level_mesh until the
// caller resets to a mark taken before it (the level build's mark). The four
// atlases live in one block of this module's own, reserved at the first
// build and kept for the process: what every level of a game shares (wall
// and floor textures, items, doors, effect sprites, with their relief) is
// read once and built again only where a file it reads changed (the disk
// asked first, as file_read does, at every build; while those folders
// are unchanged as a whole, in the in-memory store or under the file
// layer's watch on disk, no file is asked);
// the creature band, the terrain kinds and the grid are the level's own and
// built every time, each creature kind from the frames it had at an
// earlier build while its files are unchanged (heap copies, at most 64 MB
// for all kinds). A level_gpu's atlases are valid until the next
// level_atlases call.
// Pictures are read inside their own marks and given back at once.
// Bad input: missing pictures give a checker (textures) or nothing
// (sprites); pictures larger than their use allows are refused from their
// header, before decoding, with one "level: " line each; text files are read
// within their lines' bounds; full tables log once and the build goes on.
#pragma once

#include <cstdint>

#include "layout.h"

struct level_rec;

constexpr int MESH_MAX_VERTS = 0x300000;
constexpr int MESH_MAX_INDICES = 0xC00000;
constexpr int MESH_MAX_FACES = 0x8000;

constexpr int CREATURE_KINDS = 64;
constexpr int ANIM_FRAMES = 256;
constexpr int ANIM_SLOTS0 = 32, ANIM_SEGS0 = 16;
constexpr int ANIM_SLOTS1 = 128, ANIM_SEGS1 = 64;
constexpr int ANIM_SEG_FRAMES = 8;
constexpr int PAGE0_FRAMES = 64;

// Terrain kinds of floor textures (levels\terrain.txt) and the grid.
constexpr uint8_t TERRAIN_NONE = 0, TERRAIN_WATER = 1, TERRAIN_LAVA = 2;
constexpr int TERRAIN_FLOORS = 64;

// One creature kind's frames in the colour atlas.
struct anim_rec {
    uint8_t present;       // 1 when the kind has frames in the atlas
    int32_t first;         // its first frame among all placed creature frames
    int32_t nframes;       // page-0 frames, then page-1 frames
    int32_t nseg0;
    uint8_t w[ANIM_FRAMES], h[ANIM_FRAMES], hx[ANIM_FRAMES], hy[ANIM_FRAMES];
    uint16_t ax[ANIM_FRAMES], ay[ANIM_FRAMES];
    uint8_t slots0[ANIM_SLOTS0];
    uint8_t seg0[ANIM_SEGS0][ANIM_SEG_FRAMES];
    int32_t base1;         // first page-1 frame, -1 = no page 1
    int32_t nseg1;
    uint8_t slots1[ANIM_SLOTS1];  // 255 = none
    uint8_t seg1[ANIM_SEGS1][ANIM_SEG_FRAMES];
};

// The four atlases, in the order of level_gpu's fields.
enum atlas_kind { ATLAS_COLOUR, ATLAS_RELIEF, ATLAS_SPRITE_RELIEF, ATLAS_SPRITE_OCCLUSION, ATLAS_KINDS };

// What a build changed in one atlas: its bytes are those of `version`
// (0: not known, so the whole atlas counts as new) and differ from those of
// version `since` only in rows [row_first, row_end) (no row when
// row_first >= row_end). A renderer that holds version `since` uploads those
// rows alone, one that holds `version` nothing. Versions grow across the
// process and are never given twice.
struct atlas_change {
    uint32_t version;
    uint32_t since;
    int32_t row_first, row_end;
};

// The level as the renderer uploads it.
struct level_gpu {
    Vtx* verts;
    int32_t nverts;
    uint32_t* indices;     // triangle list
    int32_t nindices;
    int32_t nfaces;
    int32_t nrelief;       // faces whose texture has a usable relief mesh
    uint8_t* atlas;        // RGBA8 ATLAS_W x ATLAS_H
    uint8_t* natlas;       // RGBA8 NATLAS_W x NATLAS_H: normal x, y, occlusion, height
    uint8_t* snatlas;      // RGBA8 SNATLAS_W x SNATLAS_H: normal x, y, z, height
    uint8_t* saoatlas;     // R8 SNATLAS_W x SNATLAS_H
    uint8_t grid[MAP_TILES][4];  // type, floor step, terrain kind, 0
    int32_t nmaps;         // wall and floor normal maps read
    uint8_t animo_w[ANIMO_COUNT], animo_h[ANIMO_COUNT];
    uint8_t item_w[ITEM_SLOTS], item_h[ITEM_SLOTS];
    uint8_t door_w[DOOR_PICTURES], door_h[DOOR_PICTURES], door_top[DOOR_PICTURES], door_left[DOOR_PICTURES],
        door_right[DOOR_PICTURES];
    anim_rec anim[CREATURE_KINDS];
    atlas_change changes[ATLAS_KINDS];  // all 0 for atlases made elsewhere
};

// A small glowing sphere of the optional orb list (the level build passes none).
struct orb {
    float pos[3];
    float col[3];
};

// One face of the level mesh before it becomes vertices.
struct face_rec {
    float corners[4][3];  // x, y, z; 3 or 4 used
    float uv[4][2];
    float rect[4];        // atlas cell
    float normal[3];
    int32_t count;        // 3 or 4
    int32_t texture;      // 0..209 walls, 210 + k floors
    uint8_t edge_open[4]; // edge i (corner i to i+1): 1 boundary, 0 continues into a coplanar face
};
static_assert(sizeof(face_rec) == 120);

// Relief meshes are used when 1 (the default); the viewer's level build
// stores 0 before level_mesh.
extern uint8_t level_relief;
// The kind written into col w of level vertices; set per face, then 1.0.
extern float face_kind;

// The whole build: level_atlases, then level_faces. 1 (0 only for a null
// level or record).
uint8_t level_mesh(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m);
// The first half: clears `m`, makes the four atlases, the picture sizes,
// the creature frames and the grid. The atlases are the kept ones (see
// Memory above), or arena blocks built whole when their memory cannot be
// had.
void level_atlases(const level_rec* lv, const char* data_dir, level_gpu* m);
// Forgets what level_atlases keeps: the next build reads every picture
// again. For a new game folder, data tree or upscaled-texture settings (a
// new data folder is noticed by level_atlases itself).
void level_atlases_forget();
// Gives the kept atlases' memory back (for tools and tests); the next build
// reserves it again.
void level_atlases_release();
// Its steps, for a caller that builds into atlases it made and cleared
// itself (the atlas fuzz target): wall or floor texture t (0..261) with its
// relief maps, 1 when it was drawn as the checker; then every sprite, door,
// effect sprite and creature frame, the terrain kinds and the grid.
int level_atlas_texture(level_gpu* m, const char* data_dir, int t);
void level_atlas_sprites(const level_rec* lv, const char* data_dir, level_gpu* m);
// The second half: faces, edge marking, vertices and triangles, orbs. Reads
// the terrain kinds from `m`'s grid tables, so it runs after level_atlases.
void level_faces(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m);

// The faces of the last level_faces call (they live in the arena until the
// build's reset), for tests and tools; the count.
int world_faces(const face_rec** faces);

// Copies a sprite's relief maps (picture path with "\relyst" put before its
// "\sprites\" or "\ui\animo\" part, "_n", "_p", "_o") into snatlas and
// saoatlas at its cell; a map of another size than w x h is not used.
void sprite_normal(level_gpu* m, const char* picture_path, int x, int y, int w, int h);

// The terrain kind of floor texture 0..63 as the last level_atlases read it.
uint8_t world_terrain_kind(int floor_texture);
