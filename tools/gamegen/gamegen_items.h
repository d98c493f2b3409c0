// gamegen_items: the item-kind tables (DATA\COMOBJ.DAT and DATA\OBJECTS.DAT)
// from a plain description, field by field, and a hand-picked sample with
// every record kind and the cases the item-kind data must get right (names
// with and without prefix and plural, quality words, owners, the special
// kinds 356-358, every container class, armour slots with a shield and a
// skipped record, critters, launchers, food and drink), with the string
// blocks (1, 4, 5, 8, 10) its texts come from.
#pragma once

#include <array>

#include "gamegen.h"

// One COMOBJ.DAT record.
struct gg_item_kind {
    uint8_t height = 0;
    uint16_t mass = 0;        // tenths of a stone, below 4096
    uint8_t radius = 0;       // 0..7
    bool pick = false;        // can be picked up
    uint8_t kind = 0;         // 0 a thing, 1 weapon or armour, 2, 3 a container
    uint16_t value = 0;
    uint8_t qclass = 0;       // 0..3
    bool owner = false;       // can belong to someone
    uint8_t raw8 = 0, raw9 = 0;
    uint8_t qtype = 0;        // 0..15
    bool look = false;        // "You see ..."
};
struct gg_weapon {
    uint8_t slash = 0, bash = 0, stab = 0, power_min = 0, rate = 0, power_max = 0, skill = 0, durability = 0;
};
struct gg_armour {
    uint8_t protection = 0, durability = 0, extra = 0;
    int slot = -1;            // 0 helm, 1 chest, 2 gloves, 3 leggings, 4 boots, 9 ring, -1 a hand (shield)
};
struct gg_critter {
    uint8_t hp = 0;           // 0: no critter line
    std::array<uint8_t, 4> armour{};   // body, arms, legs, head
    uint8_t attack = 0, defense = 0, strength = 0;
    std::array<std::array<uint8_t, 3>, 3> bonus{};   // a1, a2, a3: three values each
    uint16_t xp = 0;
    uint8_t material = 0, death = 0;   // death 0..7
};
struct gg_container {
    uint8_t capacity = 0;
    int16_t accepts = -1;
};
struct gg_light {
    uint8_t duration = 0, brightness = 0;
};

// Item ids 0..511 in COMOBJ.DAT; OBJECTS.DAT holds weapons for ids 0..15,
// launchers 24..31, armour 32..63, critters 64..127, containers 128..143,
// lights 144..159 and food 176..191.
struct gg_item_tables {
    std::array<gg_item_kind, 512> kinds;
    std::array<gg_weapon, 16> weapons;
    std::array<uint8_t, 8> launcher_ammo{};   // 0 sling stones, 1 bolts, 2 arrows, other: none
    std::array<gg_armour, 32> armour;
    std::array<gg_critter, 64> critters;
    std::array<gg_container, 16> containers;
    std::array<gg_light, 16> lights;
    std::array<int8_t, 16> food{};            // nutrition; below 0 a drink
};
gg_bytes gg_comobj_encode(const gg_item_tables& t);
gg_bytes gg_objects_encode(const gg_item_tables& t);

// Armour records that the unpacking leaves out: no protection, slot code 0
// and durability 255.
constexpr int GG_ITEM_SKIPPED_ARMOUR = 39;

// The sample tables and their string blocks (1, 4, 5, 8, 10).
gg_item_tables gg_item_sample();
std::vector<gg_string_block> gg_item_strings();
// Puts the sample tables and blocks into `g` in place of its own.
void gg_add_items(gg_game& g);
// Puts `block` into the game's strings, in place of a block of its number.
void gg_set_string_block(gg_game& g, const gg_string_block& block);
