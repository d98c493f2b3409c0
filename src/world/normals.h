// normals: the normal-map and relief-mesh maker. For every wall and floor
// texture of the data tree it makes a normal map at four times the
// texture's size (the height in its alpha), "textures\walls_normal\NNN.png"
// and "textures\floors_normal\NNN.png", and a simplified triangle mesh of the
// texture's relief, "textures\walls_mesh\NNN.obj" and
// "textures\floors_mesh\NNN.obj", which the level build reads. The list
// "textures\normal_maps.txt" (name and FNV-1a hash of each map it wrote)
// tells the maker's own maps from maps the user changed: those are kept, and
// so is a mesh file that does not begin with the maker's heading.
// Nothing in the library calls it: it is API for hosts and tools.
//
// Memory: every scratch buffer (texture, fields, the simplifier's grid,
// quadrics, triangle lists and its edge heap, the text of a mesh) is taken
// from the arena inside a mark and given back before each call returns; the
// arena is reserved on first use when nothing has reserved it. The largest
// user is the simplifier at RELIEF_MAX_SIDE: about 100 MiB, of it at most
// RELIEF_HEAP_MAX heap entries (20 bytes each).
// Bad input: textures larger than NORMALS_MAX_SIDE on a side are refused
// with a "normals: " line; a strength or bevel that is not a finite number
// is taken as 0 or the smallest bevel; the list is read line by line within
// its bounds (at most 262 entries, names up to 31 characters; other lines are
// ignored). Files are read and written through the file layer, so a data
// tree held in the in-memory store works as one on disk. Not reentrant.
#pragma once

#include <cstdint>

// The largest texture side normals_make and normals_missing take, and the
// largest relief mesh (m) relief_mesh_write makes.
constexpr int NORMALS_MAX_SIDE = 256;
constexpr int RELIEF_MAX_SIDE = 256;
// The simplifier's edge heap: room for this many entries per triangle, but
// never more than RELIEF_HEAP_MAX in all (at m = 64 the two agree); the
// collapses stop when fewer than RELIEF_HEAP_SPARE places remain.
constexpr int RELIEF_HEAP_PER_TRIANGLE = 400;
constexpr int64_t RELIEF_HEAP_MAX = int64_t(1) << 22;
constexpr int RELIEF_HEAP_SPARE = 4096;
// The list's format version and its name under the data folder.
constexpr int NORMALS_LIST_VERSION = 3;
// The first bytes of every relief mesh this version writes.
constexpr const char* RELIEF_MESH_HEAD = "# tarnel relief v7";

// Makes the missing normal maps and relief meshes of the data tree
// `data_dir`: reads the list, each texture's map, mesh head and (when
// something is to be made) the texture; writes maps, meshes and the list.
// The number of normal maps made, or -1 when a texture cannot be read or a
// product cannot be written (logged; the run stops there).
int normals_missing(const char* data_dir);

// The normal map (4w x 4h RGBA8: normal x, y, z and the height, each as a
// byte) and the height field (w x h, 0..1) of one tiling texture (w x h
// RGBA8). Reads w x h x 4 bytes; writes 16 w h x 4 bytes and w h floats
// (either output may be null). False, writing nothing, for a null texture,
// a side below 1 or above NORMALS_MAX_SIDE, or no room in the arena.
bool normals_make(const uint8_t* rgba, int w, int h, float strength, float bevel, uint8_t* normal_map_out,
                  float* height_out);

// Writes the simplified relief mesh of a square height field (w x h floats,
// 0..1, tiling) as text to `path`, in units of a texture cell `cell` texels
// wide. The file write's result; 1 without writing for a field that is not
// square or smaller than 4; 0 (logged) for one above RELIEF_MAX_SIDE, a bad
// cell size or no room in the arena. Heights that are not finite read as 0.
uint8_t relief_mesh_write(const char* path, const float* height, int w, int h, float cell);
