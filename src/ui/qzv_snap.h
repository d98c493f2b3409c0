// qzv_snap: the host's game-state snapshot that the inventory panel and the
// character sheet show (26276 bytes, little-endian, 32-bit fields unless
// said). The host fills it and passes it to qzv_inventory and qzv_inv_hit;
// qzv_snap_size tells it the size. Fields named unread_* are not read.
//
// Nothing in it is trusted: counts are clamped by snap_object_count and
// snap_open_count, texts are read only within their field (snap_text; a
// field without a NUL is cut at its size), and every index taken from it is
// checked by the reader. The struct is only ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int QZV_SNAP_SIZE = 26276;
constexpr int SNAP_OBJECTS = 128;      // records in the object array
constexpr int SNAP_HANDLES = 16;       // entries of the open-container list
constexpr int SNAP_FIGURE_SLOTS = 11;  // the figure's slots 1..11
constexpr int SNAP_PANEL_SLOTS = 8;
constexpr int SNAP_STILL_RECTS = 3;
constexpr int SNAP_WORN = 23;  // worn things by slot number 0..22
constexpr int SNAP_SKILLS = 20;
constexpr int SNAP_SHELF = 3;
constexpr int SNAP_RUNES = 24;

// A rectangle in game-screen pixels, corners inclusive.
struct qzv_rect {
    int32_t x0, y0, x1, y1;
};

// The first 144 bytes of an object record: what a worn thing holds too.
struct qzv_thing {
    int32_t id;  // item id; negative = nothing; its sprite is picture id of "sprites\objects"
    int32_t quantity;
    int32_t weight;  // tenths of stones
    int32_t unread_12;
    int32_t enchanted;  // non-zero
    int32_t worth;      // gold
    char name[64];
    char condition[28];  // "" = none
    int32_t wear_slot;   // slot number where it can be worn, 1..22; 0 = none
    int32_t kind;        // 1 armour, 2 weapon, other = neither
    int32_t protection;
    int32_t slash;
    int32_t bash;
    int32_t stab;
    int32_t unread_140;
};

// An object record (164 bytes).
struct qzv_obj {
    qzv_thing thing;
    int32_t handle;  // the value by which the open-container list names it
    int32_t holder;  // index of the object that contains it; negative = top level
    int32_t unread_152;
    int32_t panel_slot;  // of a top-level object: 11..18 for panel slots 0..7
    int32_t listed;      // non-zero: its contents are shown while its handle is open
};

struct qzv_snap {
    int32_t unread_0;
    int32_t n_objects;  // 0..128
    qzv_obj objects[SNAP_OBJECTS];
    uint8_t unread_21000[92];
    int32_t open_handles[SNAP_HANDLES];  // containers the game has open
    int32_t n_open;                      // 0..16
    int32_t busy;                        // non-zero while the game redraws its panel
    uint8_t unread_21164[200];
    qzv_rect figure[SNAP_FIGURE_SLOTS];  // the figure's slots 1..11
    qzv_rect slots[SNAP_PANEL_SLOTS];    // the panel's slots 0..7, two rows of four
    qzv_rect still[SNAP_STILL_RECTS];    // parts of the upper panel taken from the still picture
    qzv_thing worn[SNAP_WORN];           // by slot number; id negative = the slot is empty
    int32_t holding;                     // non-zero while a thing is on the pointer
    int32_t held_id;                     // negative = none
    int32_t held_quantity;
    uint8_t unread_25040[136];
    int32_t load;      // tenths of stones
    int32_t load_max;  // tenths of stones
    uint8_t unread_25184[16];
    int32_t runes_owned[3];     // rune i: bit 7 - (i mod 8) of the low byte of word i / 8
    int32_t shelf[SNAP_SHELF];  // rune numbers
    int32_t n_shelf;            // 0..3
    int32_t rune_bag;           // the rune bag is shown
    uint8_t unread_25232[12];
    char name[32];
    int32_t strength;
    int32_t dexterity;
    int32_t intelligence;
    int32_t skills[SNAP_SKILLS];
    int32_t vitality;
    int32_t vitality_max;
    int32_t mana;
    int32_t mana_max;
    int32_t level;
    int32_t experience;
    int32_t female;  // non-zero
    int32_t head;    // portrait number
    char class_name[144];
    char skill_names[SNAP_SKILLS][24];
    int32_t skill_points;
    int32_t hunger;
    int32_t fatigue;
    int32_t poison;      // strength; 0 = not poisoned
    int32_t easy;        // non-zero adds 7 to the attack score
    int32_t fight_mode;  // weapon drawn
    int32_t armour[4];   // body, arms, legs, head
    int32_t defence;
    int32_t attack;        // negative = the weapon in hand is a missile weapon
    int32_t weapon_skill;  // 2 fists, 3 sword, 4 axe, 5 mace, 6 missile
    int32_t damage[3];     // slash, bash, stab (only the first for fists and missile weapons)
    int32_t unread_26088;
    int32_t day;  // negative = no day shown
    int32_t unread_26096;
    char hunger_word[24];
    char fatigue_word[24];
    char level_word[16];  // the dungeon level
    char time_word[24];   // the time of day
    char day_word[88];
};

static_assert(sizeof(qzv_rect) == 16);
static_assert(sizeof(qzv_thing) == 144);
static_assert(offsetof(qzv_thing, id) == 0 && offsetof(qzv_thing, quantity) == 4 && offsetof(qzv_thing, weight) == 8);
static_assert(offsetof(qzv_thing, enchanted) == 16 && offsetof(qzv_thing, worth) == 20);
static_assert(offsetof(qzv_thing, name) == 24 && offsetof(qzv_thing, condition) == 88);
static_assert(offsetof(qzv_thing, wear_slot) == 116 && offsetof(qzv_thing, kind) == 120);
static_assert(offsetof(qzv_thing, protection) == 124 && offsetof(qzv_thing, slash) == 128);
static_assert(offsetof(qzv_thing, bash) == 132 && offsetof(qzv_thing, stab) == 136);
static_assert(sizeof(qzv_obj) == 164);
static_assert(offsetof(qzv_obj, handle) == 144 && offsetof(qzv_obj, holder) == 148);
static_assert(offsetof(qzv_obj, panel_slot) == 156 && offsetof(qzv_obj, listed) == 160);
static_assert(offsetof(qzv_snap, n_objects) == 4 && offsetof(qzv_snap, objects) == 8);
static_assert(offsetof(qzv_snap, unread_21000) == 21000);
static_assert(offsetof(qzv_snap, open_handles) == 21092 && offsetof(qzv_snap, n_open) == 21156);
static_assert(offsetof(qzv_snap, busy) == 21160);
static_assert(offsetof(qzv_snap, figure) == 21364 && offsetof(qzv_snap, slots) == 21540);
static_assert(offsetof(qzv_snap, still) == 21668 && offsetof(qzv_snap, worn) == 21716);
static_assert(offsetof(qzv_snap, holding) == 25028 && offsetof(qzv_snap, held_id) == 25032);
static_assert(offsetof(qzv_snap, held_quantity) == 25036);
static_assert(offsetof(qzv_snap, load) == 25176 && offsetof(qzv_snap, load_max) == 25180);
static_assert(offsetof(qzv_snap, runes_owned) == 25200 && offsetof(qzv_snap, shelf) == 25212);
static_assert(offsetof(qzv_snap, n_shelf) == 25224 && offsetof(qzv_snap, rune_bag) == 25228);
static_assert(offsetof(qzv_snap, name) == 25244 && offsetof(qzv_snap, strength) == 25276);
static_assert(offsetof(qzv_snap, dexterity) == 25280 && offsetof(qzv_snap, intelligence) == 25284);
static_assert(offsetof(qzv_snap, skills) == 25288 && offsetof(qzv_snap, vitality) == 25368);
static_assert(offsetof(qzv_snap, vitality_max) == 25372 && offsetof(qzv_snap, mana) == 25376);
static_assert(offsetof(qzv_snap, mana_max) == 25380 && offsetof(qzv_snap, level) == 25384);
static_assert(offsetof(qzv_snap, experience) == 25388 && offsetof(qzv_snap, female) == 25392);
static_assert(offsetof(qzv_snap, head) == 25396 && offsetof(qzv_snap, class_name) == 25400);
static_assert(offsetof(qzv_snap, skill_names) == 25544 && offsetof(qzv_snap, skill_points) == 26024);
static_assert(offsetof(qzv_snap, hunger) == 26028 && offsetof(qzv_snap, fatigue) == 26032);
static_assert(offsetof(qzv_snap, poison) == 26036 && offsetof(qzv_snap, easy) == 26040);
static_assert(offsetof(qzv_snap, fight_mode) == 26044 && offsetof(qzv_snap, armour) == 26048);
static_assert(offsetof(qzv_snap, defence) == 26064 && offsetof(qzv_snap, attack) == 26068);
static_assert(offsetof(qzv_snap, weapon_skill) == 26072 && offsetof(qzv_snap, damage) == 26076);
static_assert(offsetof(qzv_snap, day) == 26092);
static_assert(offsetof(qzv_snap, hunger_word) == 26100 && offsetof(qzv_snap, fatigue_word) == 26124);
static_assert(offsetof(qzv_snap, level_word) == 26148 && offsetof(qzv_snap, time_word) == 26164);
static_assert(offsetof(qzv_snap, day_word) == 26188);
static_assert(sizeof(qzv_snap) == QZV_SNAP_SIZE);

// A text field of the snapshot as a C string: at most the field's N bytes,
// cut there when the host left no NUL in it.
template <size_t N>
struct snap_str {
    char s[N + 1];
    const char* c_str() const { return s; }
};
template <size_t N>
snap_str<N> snap_text(const char (&field)[N]) {
    snap_str<N> t;
    memcpy(t.s, field, N);
    t.s[N] = 0;
    return t;
}

// The object count and the number of open handles, clamped to the records
// that exist.
inline int snap_object_count(const qzv_snap* s) {
    return s->n_objects < 0 ? 0 : s->n_objects > SNAP_OBJECTS ? SNAP_OBJECTS : s->n_objects;
}
inline int snap_open_count(const qzv_snap* s) {
    return s->n_open < 0 ? 0 : s->n_open > SNAP_HANDLES ? SNAP_HANDLES : s->n_open;
}
