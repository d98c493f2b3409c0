// obj_rec: one object of a level as the game keeps it (an item, a creature,
// a wall decoration). World building holds 1024 of them in its level record
// (world/level.h); the item-kind data (objdata) answers questions about one.
// A plain record: nothing here reads files.
#pragma once

#include <cstdint>

constexpr int OBJ_MOBILE_BYTES = 19;    // bytes 8..26 of a mobile record
constexpr int OBJ_QUANTITY_FLAG = 0x40; // in `flags`: `link` holds a quantity

struct obj_rec {
    uint16_t item;     // item id (9 bits)
    uint8_t flags;     // the 7 bits above the id
    uint8_t z;         // height 0..127, 1/32 unit
    uint8_t heading;   // 0..7
    uint8_t y;         // fine position 0..7 along world z
    uint8_t x;         // fine position 0..7 along world x
    uint8_t quality;   // 0..63
    uint8_t owner;     // 0..63
    uint16_t next;     // next in the chain, 0 = end
    uint16_t link;     // quantity or special link
    uint8_t mobile[OBJ_MOBILE_BYTES];  // objects 0..255 only
};
