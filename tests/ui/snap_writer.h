// A writer of the host's 26276-byte game-state snapshot, byte by byte at
// the offsets the host uses (not through the library's struct, so that the
// two can be checked against each other). Used by the inventory tests, the
// benchmark and the fuzz target's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace snapw {

constexpr size_t SIZE = 26276;
constexpr size_t OBJ = 164;    // object record
constexpr size_t THING = 144;  // worn record: the first 144 bytes of an object record
constexpr size_t OBJECTS = 8;  // object 0
constexpr size_t N_OBJECTS = 4;
constexpr size_t HANDLES = 21092, N_OPEN = 21156, BUSY = 21160;
constexpr size_t FIGURE = 21364, SLOTS = 21540, STILL = 21668, WORN = 21716;
constexpr size_t HOLDING = 25028, HELD_ID = 25032, HELD_QTY = 25036;
constexpr size_t LOAD = 25176, LOAD_MAX = 25180;
constexpr size_t RUNES = 25200, SHELF = 25212, N_SHELF = 25224, RUNE_BAG = 25228;
constexpr size_t NAME = 25244, STRENGTH = 25276, DEXTERITY = 25280, INTELLIGENCE = 25284, SKILLS = 25288;
constexpr size_t VITALITY = 25368, VITALITY_MAX = 25372, MANA = 25376, MANA_MAX = 25380;
constexpr size_t LEVEL = 25384, EXPERIENCE = 25388, FEMALE = 25392, HEAD = 25396;
constexpr size_t CLASS = 25400, SKILL_NAMES = 25544, SKILL_POINTS = 26024;
constexpr size_t HUNGER = 26028, FATIGUE = 26032, POISON = 26036, EASY = 26040, FIGHT = 26044;
constexpr size_t ARMOUR = 26048, DEFENCE = 26064, ATTACK = 26068, WEAPON_SKILL = 26072, DAMAGE = 26076;
constexpr size_t DAY = 26092, HUNGER_WORD = 26100, FATIGUE_WORD = 26124, LEVEL_WORD = 26148, TIME_WORD = 26164,
                 DAY_WORD = 26188;
// Fields of a thing record.
constexpr size_t T_ID = 0, T_QTY = 4, T_WEIGHT = 8, T_ENCHANTED = 16, T_WORTH = 20, T_NAME = 24, T_CONDITION = 88,
                 T_WEAR_SLOT = 116, T_KIND = 120, T_PROTECTION = 124, T_SLASH = 128, T_BASH = 132, T_STAB = 136;
// Fields an object record adds.
constexpr size_t O_HANDLE = 144, O_HOLDER = 148, O_PANEL_SLOT = 156, O_LISTED = 160;

struct thing {
    int32_t id = -1, qty = 1, weight = 0, enchanted = 0, worth = 0;
    std::string name{}, condition{};
    int32_t wear_slot = 0, kind = 0, protection = 0, slash = 0, bash = 0, stab = 0;
};

class writer {
public:
    std::vector<uint8_t> b = std::vector<uint8_t>(SIZE, 0);

    void i32(size_t at, int32_t v) {
        for (int i = 0; i < 4; i++) b.at(at + size_t(i)) = uint8_t(uint32_t(v) >> (8 * i));
    }
    // The text's bytes, cut to the field; no NUL when it fills the field.
    void text(size_t at, size_t field, const std::string& s) {
        for (size_t i = 0; i < field; i++) b.at(at + i) = i < s.size() ? uint8_t(s[i]) : 0;
    }
    void rect(size_t at, int x0, int y0, int x1, int y1) {
        i32(at, x0);
        i32(at + 4, y0);
        i32(at + 8, x1);
        i32(at + 12, y1);
    }
    void put_thing(size_t at, const thing& t) {
        i32(at + T_ID, t.id);
        i32(at + T_QTY, t.qty);
        i32(at + T_WEIGHT, t.weight);
        i32(at + T_ENCHANTED, t.enchanted);
        i32(at + T_WORTH, t.worth);
        text(at + T_NAME, 64, t.name);
        text(at + T_CONDITION, 28, t.condition);
        i32(at + T_WEAR_SLOT, t.wear_slot);
        i32(at + T_KIND, t.kind);
        i32(at + T_PROTECTION, t.protection);
        i32(at + T_SLASH, t.slash);
        i32(at + T_BASH, t.bash);
        i32(at + T_STAB, t.stab);
    }
    static size_t obj(int k) { return OBJECTS + OBJ * size_t(k); }
    // Object k: a thing, where it lies (holder, or panel slot 0..7 at the
    // top level) and, for a container, its handle and listed flag.
    void object(int k, const thing& t, int holder, int panel_slot = -1, int handle = 0, bool listed = false) {
        put_thing(obj(k), t);
        i32(obj(k) + O_HOLDER, holder);
        i32(obj(k) + O_PANEL_SLOT, panel_slot >= 0 ? panel_slot + 11 : 0);
        i32(obj(k) + O_HANDLE, handle);
        i32(obj(k) + O_LISTED, listed ? 1 : 0);
    }
    void worn(int slot, const thing& t) { put_thing(WORN + THING * size_t(slot), t); }
    void open_handles(const std::vector<int32_t>& h) {
        for (size_t i = 0; i < h.size() && i < 16; i++) i32(HANDLES + 4 * i, h[i]);
        i32(N_OPEN, int32_t(h.size()));
    }
    void skill(int i, const std::string& name, int32_t value) {
        text(SKILL_NAMES + 24 * size_t(i), 24, name);
        i32(SKILLS + 4 * size_t(i), value);
    }

    // The game's usual panel: slot rows 18 pixels apart from game row 60,
    // slots 16 x 15 at columns 240, 259, 278, 297; the figure's slots 1..11
    // of 6 x 10 side by side from column 240 at row 20; one still rectangle;
    // nothing worn or held; a named character with twenty skills.
    static writer usual() {
        writer w;
        for (int j = 0; j < 8; j++) {
            const int x0 = 240 + 19 * (j % 4), y0 = 60 + 18 * (j / 4);
            w.rect(SLOTS + 16 * size_t(j), x0, y0, x0 + 15, y0 + 14);
        }
        for (int i = 0; i < 11; i++) w.rect(FIGURE + 16 * size_t(i), 240 + 7 * i, 20, 245 + 7 * i, 29);
        w.rect(STILL, 250, 10, 260, 15);
        w.rect(STILL + 16, 0, 0, -1, -1);
        w.rect(STILL + 32, 0, 0, -1, -1);
        for (int s = 0; s < 23; s++) w.worn(s, thing{});
        w.i32(HELD_ID, -1);
        w.text(NAME, 32, "Avery");
        w.text(CLASS, 144, "ranger");
        const char* names[20] = {"attack", "defense", "unarmed",  "sword",   "axe",      "mace",    "missile",
                                 "mana",   "lore",    "casting",  "traps",   "search",   "track",   "sneak",
                                 "repair", "charm",   "picklock", "acrobat", "appraise", "swimming"};
        for (int i = 0; i < 20; i++) w.skill(i, names[i], i % 3 == 0 ? 0 : 4 + i);
        w.i32(STRENGTH, 18);
        w.i32(DEXTERITY, 21);
        w.i32(INTELLIGENCE, 16);
        w.i32(VITALITY, 30);
        w.i32(VITALITY_MAX, 40);
        w.i32(MANA, 5);
        w.i32(MANA_MAX, 9);
        w.i32(LEVEL, 3);
        w.i32(EXPERIENCE, 120);
        w.i32(WEAPON_SKILL, 3);
        w.i32(ATTACK, 12);
        w.i32(DAY, -1);
        w.text(HUNGER_WORD, 24, "fed");
        w.text(FATIGUE_WORD, 24, "rested");
        w.text(LEVEL_WORD, 16, "first");
        w.text(TIME_WORD, 24, "morning");
        return w;
    }

    // The usual panel with two open bags (sack and pouch) in panel slots 0
    // and 1 holding 58 gems between them (a scroll bar), and the rune bag
    // with eight runes.
    static writer bags() {
        writer w = usual();
        w.object(0, thing{.id = 128, .name = "sack"}, -1, 0, 10, true);
        w.object(1, thing{.id = 130, .name = "pouch"}, -1, 1, 11, true);
        for (int k = 2; k < 60; k++)
            w.object(k, thing{.id = 5 + k % 3, .qty = k % 4, .name = "gem", .kind = 2, .slash = k}, k % 2);
        w.i32(N_OBJECTS, 60);
        w.open_handles({10, 11});
        w.i32(RUNE_BAG, 1);
        w.i32(RUNES, 0xFF);
        return w;
    }
};

}  // namespace snapw
