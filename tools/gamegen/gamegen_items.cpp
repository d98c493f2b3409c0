// gamegen_items: the item-kind tables and their sample. See gamegen_items.h.
#include "gamegen_items.h"

#include <cstdio>

namespace {

// Record size of COMOBJ, also written into its first byte.
constexpr size_t COMOBJ_RECORD = 11;
constexpr size_t OBJECTS_BYTES = 3474;
constexpr size_t WEAPONS_AT = 2, WEAPON_BYTES = 8;
constexpr size_t LAUNCHERS_AT = 154, LAUNCHER_BYTES = 3;
constexpr size_t ARMOUR_AT = 178, ARMOUR_BYTES = 4;
constexpr size_t CRITTERS_AT = 306, CRITTER_BYTES = 48;
constexpr size_t CONTAINERS_AT = 3378, CONTAINER_BYTES = 3;
constexpr size_t LIGHTS_AT = 3426;
constexpr size_t FOOD_AT = 3458;

// The game's code of an armour slot (the unpacking maps it back).
uint8_t slot_code(int slot) {
    // Maps the slot number to the byte stored in the armour record; 0 gives 8. Any slot not
    // listed, such as -1 for shields, gives 0.
    switch (slot) {
        case 0: return 8;
        case 1: return 1;
        case 2: return 4;
        case 3: return 3;
        case 4: return 5;
        case 9: return 9;
        default: return 0;
    }
}

std::string numbered(const char* format, int n) {
    char buf[64];
    // n is passed twice so a format with two number fields repeats it ("a_thing007&things007"); a
    // format with one field ignores the extra argument. Output longer than 63 characters is cut.
    snprintf(buf, sizeof buf, format, n, n);
    return buf;
}

}  // namespace

gg_bytes gg_comobj_encode(const gg_item_tables& t) {
    // Two header bytes then one record per kind at 2 + 11 x k; byte 1 stays 0.
    gg_bytes b(2 + COMOBJ_RECORD * t.kinds.size(), 0);
    b[0] = uint8_t(COMOBJ_RECORD);
    for (size_t k = 0; k < t.kinds.size(); k++) {
        const gg_item_kind& i = t.kinds[k];
        const size_t r = 2 + COMOBJ_RECORD * k;
        b[r] = i.height;
        // Mass goes in the upper 12 bits and radius in the low 3; kind 5 (mass 6, radius 5) gives
        // 0x0065.
        gg_set16(b, r + 1, uint16_t((i.mass << 4) | (i.radius & 7)));
        // Pick-up flag in bit 5, kind in bits 6 and 7.
        b[r + 3] = uint8_t((i.pick ? 1 << 5 : 0) | (i.kind << 6));
        gg_set16(b, r + 4, i.value);
        // Quality class fills bits 2 and 3 of byte 6; owner sets bit 7 of byte 7.
        b[r + 6] = uint8_t((i.qclass & 3) << 2);
        b[r + 7] = uint8_t(i.owner ? 0x80 : 0);
        b[r + 8] = i.raw8;
        b[r + 9] = i.raw9;
        // Quality type takes the low 4 bits and look sets bit 4.
        b[r + 10] = uint8_t((i.qtype & 15) | (i.look ? 0x10 : 0));
    }
    return b;
}

gg_bytes gg_objects_encode(const gg_item_tables& t) {
    gg_bytes b(OBJECTS_BYTES, 0);
    b[0] = 0x10;
    for (size_t m = 0; m < t.weapons.size(); m++) {
        const gg_weapon& w = t.weapons[m];
        uint8_t* p = &b[WEAPONS_AT + WEAPON_BYTES * m];
        p[0] = w.slash, p[1] = w.bash, p[2] = w.stab, p[3] = w.power_min;
        p[4] = w.rate, p[5] = w.power_max, p[6] = w.skill, p[7] = w.durability;
    }
    // Only the third byte of each 3-byte launcher record is written; the other two stay 0.
    for (size_t m = 0; m < t.launcher_ammo.size(); m++) b[LAUNCHERS_AT + LAUNCHER_BYTES * m + 2] = t.launcher_ammo[m];
    for (size_t m = 0; m < t.armour.size(); m++) {
        const gg_armour& a = t.armour[m];
        uint8_t* p = &b[ARMOUR_AT + ARMOUR_BYTES * m];
        p[0] = a.protection, p[1] = a.durability, p[2] = a.extra, p[3] = slot_code(a.slot);
    }
    for (size_t m = 0; m < t.critters.size(); m++) {
        const gg_critter& c = t.critters[m];
        uint8_t* p = &b[CRITTERS_AT + CRITTER_BYTES * m];
        for (int i = 0; i < 4; i++) p[i] = c.armour[size_t(i)];
        p[4] = c.hp;
        p[5] = c.strength;
        // Only the low 3 bits of the death value are kept; record bytes 6, 7 and 9..15 stay 0.
        p[8] = uint8_t(c.death & 7);
        p[16] = c.material;
        p[17] = c.attack;
        p[18] = c.defense;
        for (int a = 0; a < 3; a++)
            for (int v = 0; v < 3; v++) p[19 + 3 * a + v] = c.bonus[size_t(a)][size_t(v)];
        // Experience is a little-endian 16-bit value at record bytes 40 and 41.
        gg_set16(b, CRITTERS_AT + CRITTER_BYTES * m + 40, c.xp);
    }
    for (size_t m = 0; m < t.containers.size(); m++) {
        b[CONTAINERS_AT + CONTAINER_BYTES * m] = t.containers[m].capacity;
        // Accepts as 16 bits, so -1 is stored as 0xFFFF.
        gg_set16(b, CONTAINERS_AT + CONTAINER_BYTES * m + 1, uint16_t(t.containers[m].accepts));
    }
    for (size_t m = 0; m < t.lights.size(); m++) {
        b[LIGHTS_AT + 2 * m] = t.lights[m].duration;
        b[LIGHTS_AT + 2 * m + 1] = t.lights[m].brightness;
    }
    // Food values are signed and stored in two's complement: -20 becomes 236.
    for (size_t m = 0; m < t.food.size(); m++) b[FOOD_AT + m] = uint8_t(t.food[m]);
    return b;
}

gg_item_tables gg_item_sample() {
    gg_item_tables t;
    // Every one of the 512 kinds first gets values derived from k; kind 45 has height 9, mass 46,
    // radius 5, value 45, raw8 59 (315 mod 256) and raw9 135.
    for (int k = 0; k < 512; k++) {
        gg_item_kind& i = t.kinds[size_t(k)];
        i.height = uint8_t(4 + k % 40);
        i.mass = uint16_t(k % 50 + 1);
        i.radius = uint8_t(k % 8);
        i.pick = true;
        i.value = uint16_t(k);
        i.raw8 = uint8_t(k * 7);
        i.raw9 = uint8_t(k * 3);
        i.look = true;
    }
    auto kind = [&](int k) -> gg_item_kind& { return t.kinds[size_t(k)]; };
    // Order matters: 16..18 are reset after the 0..63 loop, and later single overrides replace
    // these range settings.
    for (int k = 0; k < 64; k++) kind(k).kind = 1;        // weapons, launchers, armour
    for (int k = 16; k <= 18; k++) kind(k).kind = 0;      // ammunition stacks
    for (int k = 64; k < 128; k++) kind(k).pick = false;  // critters
    for (int k = 128; k < 144; k++) kind(k).kind = 3;     // containers
    kind(0).owner = true;
    kind(200).kind = 2;                                   // bones: no quality words, no stack
    kind(200).qtype = 4;
    kind(176).qtype = 4;
    kind(202).qtype = 13;                                 // no article
    kind(203).qtype = 2;
    kind(204).qtype = 2;
    kind(204).qclass = 3;                                 // always the last quality word
    kind(205).owner = true;
    for (int k : {356, 357, 358, 400}) kind(k).look = false;
    kind(400).pick = false;
    kind(401).pick = false;
    kind(401).mass = 2000;

    for (int m = 0; m < 16; m++)
        t.weapons[size_t(m)] = {uint8_t(m + 1), uint8_t(m + 2), uint8_t(m + 3), uint8_t(4 + m), uint8_t(2 + m % 7),
                                uint8_t(20 + m), uint8_t(3 + m % 4), uint8_t(m == 15 ? 255 : 20 + 10 * m)};
    t.launcher_ammo = {0, 1, 2, 255, 255, 7, 255, 255};
    const int slots[6] = {0, 1, 2, 3, 4, 9};
    // Armour m is kind 32 + m; slots cycle through the six listed values, so kinds 32 and 38 get
    // slot 0, 33 slot 1.
    for (int m = 0; m < 32; m++) t.armour[size_t(m)] = {uint8_t(m % 5 + 1), uint8_t(20 + m), uint8_t(m), slots[m % 6]};
    t.armour[1] = {3, 20, 0, 1};                                   // kind 33
    t.armour[6] = {0, 40, 0, -1};                                  // kind 38: a shield
    t.armour[GG_ITEM_SKIPPED_ARMOUR - 32] = {0, 255, 0, -1};       // kind 39: left out
    for (int m = 0; m < 64; m++) {
        gg_critter& c = t.critters[size_t(m)];
        // Critter m is kind 64 + m; the last, kind 127, gets 0 hit points. Bonuses give, for m 10,
        // bonus[2][1] = (10 + 20 + 3) % 60 = 33.
        c.hp = uint8_t(m == 63 ? 0 : 5 + m);
        c.armour = {uint8_t(m % 4), uint8_t(m % 5), uint8_t(m % 6), uint8_t(m % 7)};
        c.attack = uint8_t(m % 30 + 1);
        c.defense = uint8_t(m % 20 + 2);
        c.strength = uint8_t(m % 25 + 3);
        for (int a = 0; a < 3; a++)
            for (int v = 0; v < 3; v++) c.bonus[size_t(a)][size_t(v)] = uint8_t((m + 10 * a + 3 * v) % 60);
        c.xp = uint16_t(10 * m + 1);
        c.material = uint8_t(m * 37);
        c.death = uint8_t(m % 8);
    }
    // Critter 6 is kind 70, the goblin named below, given fixed values.
    gg_critter& c70 = t.critters[6];
    c70.hp = 5;
    c70.armour = {1, 2, 3, 4};
    c70.bonus[0] = {10, 20, 30};
    // Container m is kind 128 + m; the named overrides follow, the rest keep capacity 100 and
    // accepts -1.
    for (int m = 0; m < 16; m++) t.containers[size_t(m)] = {100, -1};
    // Accepts 260 on the key ring is kind 260, named a key below.
    t.containers[0] = {50, -1};                    // 128 a sack
    t.containers[1] = {0, 512};                    // 129 a rune bag
    t.containers[2] = {20, 513};                   // 130 a quiver
    t.containers[3] = {0, 514};                    // 131 a map case
    t.containers[4] = {0, 515};                    // 132 a food pouch
    t.containers[5] = {0, 260};                    // 133 a key ring: keys only
    t.containers[6] = {0, -1};                     // 134 a chest: no limit
    for (int m = 0; m < 8; m++) t.lights[size_t(m)] = {uint8_t(m + 1), uint8_t(m % 4 + 1)};
    for (int m = 0; m < 16; m++) t.food[size_t(m)] = int8_t(5 + 3 * m);
    // Food m is kind 176 + m, so index 15 is kind 191 and index 0 (5) is kind 176.
    t.food[15] = -20;                              // 191 a flask of water
    return t;
}

std::vector<gg_string_block> gg_item_strings() {
    gg_string_block names{4, {}};
    // Every kind gets a numbered default, replaced below for the kinds the sample tables single
    // out, each written as article_singular&plural.
    for (int k = 0; k < 512; k++) names.strings.push_back(numbered("a_thing%03d&things%03d", k));
    auto name = [&](int k, const char* s) { names.strings[size_t(k)] = s; };
    name(0, "a_dagger&daggers");
    name(1, "a_sword&swords");
    name(2, "an_axe&axes");
    name(16, "a_sling stone&sling stones");
    name(17, "a_crossbow bolt&crossbow bolts");
    name(18, "an_arrow&arrows");
    name(24, "a_sling&slings");
    name(26, "a_bow&bows");
    name(32, "a_leather cap&leather caps");
    name(33, "a_tunic&tunics");
    name(38, "a_shield&shields");
    name(64, "a_rat&rats");
    name(70, "a_goblin&goblins");
    name(128, "a_sack&sacks");
    name(129, "a_rune bag&rune bags");
    name(130, "a_quiver&quivers");
    name(131, "a_map case&map cases");
    name(132, "a_food pouch&food pouches");
    name(133, "a_key ring&key rings");
    name(134, "a_chest&chests");
    name(144, "a_torch&torches");
    name(176, "an_apple&apples");
    name(191, "a_flask of water&flasks of water");
    name(200, "bones");
    name(201, "");
    name(202, "an_emerald&emeralds");
    name(203, "a_helmet&helmets");
    name(204, "a_goblet&goblets");
    name(205, "a_cloak&cloaks");
    for (int k = 232; k <= 255; k++) name(k, "a_rune stone&rune stones");
    name(260, "a_key&keys");
    name(312, "a_scroll&scrolls");
    name(315, "a_map&maps");
    name(356, "a_strange thing");
    name(357, "a_plaque&plaques");
    name(358, "a_gravestone&gravestones");
    name(400, "a_fountain&fountains");
    name(401, "a_boulder&boulders");

    gg_string_block quality{5, {}};
    const char* const words[6] = {"", "broken", "worn", "excellent", "fine", "ornate"};
    for (int type = 0; type < 16; type++)
        for (int q = 0; q < 6; q++) quality.strings.push_back(type == 4 ? "" : words[q]);

    gg_string_block general{1, {}};
    for (int i = 0; i < 400; i++) general.strings.push_back(numbered("general text %d", i));
    general.strings[171] = "You see a strange thing humming quietly.";
    // Owner n's string sits at 370 + n (371..397); the first two are then replaced by fixed names.
    for (int owner = 1; owner <= 27; owner++) general.strings[size_t(370 + owner)] = numbered(" owner %d", owner);
    general.strings[371] = " the guards";
    general.strings[372] = " Lord Bors";

    gg_string_block special{8, {}};
    for (int i = 0; i < 400; i++) special.strings.push_back(numbered("special text %d", i));
    for (int f = 0; f < 16; f++) {
        special.strings[size_t(352 + f)] = numbered("A plaque (%d) reads: ", f);
        special.strings[size_t(368 + f)] = numbered("Grave %d: here lies ", f);
    }
    special.strings[5] = "Bors the Brave.";
    special.strings[9] = "a forgotten name.";

    gg_string_block surfaces{10, {}};
    // 511 strings: 0..254 wall texts, 255..510 floor texts.
    for (int i = 0; i <= 510; i++) surfaces.strings.push_back(numbered(i < 255 ? "wall text %d" : "floor text %d", i));
    surfaces.strings[3] = "";
    surfaces.strings[507] = "";
    // Blocks 1, 4, 5, 8 and 10, in ascending order.
    return {general, names, quality, special, surfaces};
}

void gg_add_items(gg_game& g) {
    const gg_item_tables t = gg_item_sample();
    g.comobj = gg_comobj_encode(t);
    g.objects = gg_objects_encode(t);
    // Each block replaces any block of the same number already in the game.
    for (const gg_string_block& block : gg_item_strings()) gg_set_string_block(g, block);
}

void gg_set_string_block(gg_game& g, const gg_string_block& block) {
    // Only the first block with a matching number is replaced; with no match the block is
    // appended.
    for (gg_string_block& b : g.strings)
        if (b.number == block.number) {
            b = block;
            return;
        }
    g.strings.push_back(block);
}
