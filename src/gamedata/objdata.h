// objdata: what the game knows about each of its 512 item kinds, loaded from
// the data tree (objects\objects.txt and the string blocks that the
// unpacking writes), and the answers game rules ask of one object: its
// name, its look text, mass and quantity, whether it stacks and whether it
// fits into a container. Nothing in the library calls it yet; hosts and
// tools may.
//
// Inputs: "<root>\objects\objects.txt" and "<root>\strings\blockNNNN.txt"
// (blocks 1-6 and 8-10) through file_read, so the tree may be on disk or in
// the in-memory store. Objects are the level's obj_rec records: the item id,
// the flag byte (OBJ_QUANTITY_FLAG: the link holds a quantity), quality,
// owner and link are read.
//
// Limits on bad input: objects.txt is read line by line, each line cut at
// 399 characters; lines that cannot be read, indices outside 0..511 and
// unknown keys are passed over; numbers saturate and byte fields keep their
// low 8 bits, 16-bit fields their low 16. String blocks keep at most
// STRING_BLOCK_MAX entries (string_block.h). Item ids are taken & 511;
// every string index is checked against its block. Text output is cut to
// the caller's buffer and always NUL-ended (nothing is written for size 0).
//
// Memory: loaded string blocks stay (heap) until objdata_forget; the kind
// table is static. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obj_rec.h"

constexpr int OBJ_KINDS = 512;
constexpr int OBJ_BLOCKS = 11;          // string blocks 0..10
constexpr int OBJ_SLOT_NONE = 255;
constexpr int OBJ_PREFIX_SIZE = 16;
constexpr int OBJ_NOUN_SIZE = 64;

// Accepted classes of a container beyond a single item id.
constexpr int OBJ_ACCEPTS_RUNES = 512;
constexpr int OBJ_ACCEPTS_AMMO = 513;
constexpr int OBJ_ACCEPTS_SCROLLS = 514;
constexpr int OBJ_ACCEPTS_FOOD = 515;

// One item kind. Fields a line of objects.txt does not set stay zero, but
// `slot` (OBJ_SLOT_NONE) and `accepts` (-1).
struct obj_kind_info {
    uint16_t mass;             // tenths of a stone
    uint16_t value;            // gold
    uint8_t height, radius, pick, kind, qclass, qtype, look, material, death;
    uint8_t raw8;              // COMOBJ byte 8, from the obj line's comment
    uint8_t owner;             // may belong to someone
    uint8_t slot;              // armour slot, OBJ_SLOT_NONE when none
    uint8_t protection;
    uint8_t armour_durability;
    uint8_t capacity;          // container: tenths of a stone, 0 no limit
    int16_t accepts;           // container: -1 anything, an item id or OBJ_ACCEPTS_*
    uint8_t container;
    int16_t nutrition;
    uint8_t weapon, slash, bash, stab, skill, weapon_durability, power_min, rate, power_max;
    uint8_t critter, hp;
    uint8_t armour[4];         // body, arms, legs, head
    uint8_t attack, defense, strength;
    uint8_t bonus[3][3];       // [value 0..2][attack a1..a3]: bonus[0] the first values of a1, a2, a3
    uint16_t xp;
    uint16_t ammo;
};

// Loads the string blocks not loaded yet and reads objects.txt into the kind
// table (reset first). Logs "objects: N kinds from objects.txt"; true when
// N is above 0.
bool objdata_load(const char* root);
// Frees the loaded string blocks and resets the kind table (for a host or a
// test that loads another tree).
void objdata_forget(void);

// String `index` of block `block` (0..10); the empty text when the block is
// not loaded or has no such string.
const char* str_get(int block, int index);
// The kind record of id & 511.
const obj_kind_info* obj_info(int id);
// The link when the quantity flag is set and the link is 1..511, else 1.
int obj_quantity(const obj_rec* obj);
// True when the kind's kind byte is 0 and its name holds "&".
bool obj_stacks(int id);
// The kind's mass times the quantity.
int obj_mass(const obj_rec* obj);
// Splits the kind's name (block 4) into prefix ("a"), singular and plural;
// buffers of OBJ_PREFIX_SIZE and OBJ_NOUN_SIZE bytes.
void name_parts(int id, char* prefix, char* singular, char* plural);
// The plural for a quantity of 2..511, else the singular.
void obj_noun(const obj_rec* obj, char* buf, size_t size);
// "3 apples", or "an apple" (prefix, blank, singular).
void obj_name(const obj_rec* obj, char* buf, size_t size);
// The look text: "You see ...", or a special kind's own text.
void obj_describe(const obj_rec* obj, char* buf, size_t size);
// "You see <string texture of block 10>.", or "You see a wall.".
void wall_describe(int texture, char* buf, size_t size);
// "You see <string 510 - texture of block 10>.", or "You see the floor.".
void floor_describe(int texture, char* buf, size_t size);
// True when `obj` may go into a container of item kind `kind` that already
// holds `mass`; otherwise false with the reason in `buf` (always cleared).
bool obj_fits(int kind, const obj_rec* obj, int mass, char* buf, size_t size);
