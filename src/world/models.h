// models: the game's 3D models (benches, tables, pillars, shrines, door
// frames and leaves), stored as programs of a small byte code in the game
// executable. models_load reads the executable's model table and palette 0
// of DATA\PALS.DAT once; models_place runs one model's program for one
// placement and turns the faces it defines into `Vtx` triangles;
// world_model_quads places every model object of a level (each frame),
// world_model_boxes gives their bounding boxes (the acoustic export). The
// door models run through the same interpreter (doors.h).
//
// State: the executable's bytes (a heap copy), the table and the palette
// stay from a successful models_load until the process ends (or
// models_unload); the interpreter's state is static (not reentrant; the
// host's thread only).
// Bad input: the executable is the user's file and every byte of it is
// treated as hostile. Every read is bounds-checked (a word that does not lie
// wholly inside the file reads 0, so a program running off either end
// returns); vertex references are checked against the 512-vertex table (a
// bad one ends its polygon); each placement has a budget of work that
// counts everything it does (instructions, vertices set, polygon corners,
// the ear tests of the polygon splitting and the vertices written), so an
// endless loop, a call tree of millions of branches or polygons that split
// into no ears stop it; the placements of one frame's card build share a
// budget too, so many heavy models cannot stall every frame; sub-programs
// nest at most 25 deep; output never passes `room`. Each kind of fault is
// logged once per model per load with a "models: " line (a frame's budget
// running out once per load), then silently.
// Jump, call and turn offsets are signed 16-bit displacements from the word
// after the offset; the skip counts of the compare opcodes are unsigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout.h"

struct level_rec;
struct level_gpu;

constexpr int MODEL_COUNT = 32;
constexpr int MODEL_VARS = 16;
constexpr int MODEL_VERTS = 512;         // the interpreter's vertex table
constexpr int MODEL_NEST_MAX = 24;       // deepest nesting that still runs (25 levels)
constexpr int MODEL_POLY_MAX = 64;       // corners of one polygon that are used
constexpr int MODEL_WORK_BUDGET = 1 << 16;  // work units of one placement (an instruction, a vertex, a corner)
constexpr int MODEL_FRAME_BUDGET = 1 << 21; // work units of all the placements of one frame

// One placement of a model.
struct model_place {
    int32_t model;            // 0..31
    float x, y, z;            // world position of the model's origin (y up)
    float turn;               // heading in turns
    int32_t vars[MODEL_VARS]; // the program's variables; 0..2 also palette colour numbers
    float clearance;          // height up to the ceiling: vertex 256 starts at (0, clearance, 0)
    float rect[4];            // atlas cell of textured faces (w 0 = none)
    float colour[3];          // override colour 0..1; red < 0 = none
    float kind_tex, kind_plain;  // Vtx kinds of textured and plain faces
    float height_scale;       // scales v of textured faces; <= 0 counts as 1
};

// Reads "%s\QZ.EXE" and "%s\DATA\PALS.DAT" of the game folder. 1 loaded
// (also at once when already loaded), 0 failed (one "models: " line).
int models_load(const char* game_dir);
// The same from bytes in memory (tests, the fuzz target): the executable is
// copied; `pals` must hold at least 768 bytes. `name` is used in log lines.
int models_load_image(const uint8_t* exe, size_t exe_len, const uint8_t* pals, size_t pals_len, const char* name);
// Forgets the loaded models (tests).
void models_unload();
uint8_t models_ready();

// The model an item id is drawn as, or -1.
int models_for_item(int id);
// The model's 4-byte colour entry (all zero for models 30, 31 and others):
// byte 0 bits 0..2 = palette numbers that follow (into variables 0..2),
// bit 3 = reaches the ceiling, bit 4 = textured from the level, bit 5 =
// override colour from the atlas texel at its cell.
const uint8_t* models_cols(int model);
// Palette 0 colour n (0..255) as 0..1 values (black before loading).
void models_palette(int n, float rgb[3]);

// Runs the placement's program; the vertices written (whole triangles).
// 0 when not loaded, the model is not 0..31, room < 3 or the open frame's
// budget is spent.
int models_place(const model_place* p, Vtx* out, int room);

// The frame's card build opens a frame before its first placement (doors
// and model objects) and closes it after the last: in between, every
// placement also counts against MODEL_FRAME_BUDGET, and once that is spent
// the frame's remaining placements draw nothing. world_model_boxes's walk
// counts as a frame of its own; other placements outside a frame (picking)
// have only their own budget.
void models_frame_begin();
void models_frame_end();

// Every model object of the level, in tile and chain order, while 3 places
// remain. 0 when not loaded.
int world_model_quads(const level_rec* lv, const level_gpu* m, Vtx* out, int room);
// The item id and bounding box of each model object (ids 336..364), at most
// `max`, within one frame's budget of work. 0 when not loaded or max <= 0.
int world_model_boxes(const level_rec* lv, int* ids, float lo[][3], float hi[][3], int max);
