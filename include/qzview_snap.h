/* qzview_snap.h: the host's game-state snapshot, which the inventory panel
   and the character sheet show (qzv_inventory, qzv_inv_hit in qzview.h,
   which includes this file).

   The host fills one qzv_snap, 26276 bytes (qzv_snap_size() tells the same
   at run time), and passes it to each call; the library only reads it,
   during the call. Every number is a little-endian 32-bit signed value
   unless said otherwise; texts are NUL-terminated within their space (a
   text that fills its space is cut there); offsets are in bytes from the
   start of the record. Fields named unread_* are not read: the host may
   leave anything in them. Counts are clamped to the records that exist and
   every index is checked, so no value makes the library read outside the
   snapshot.

   Plain C (C99 or later) and C++; the layout is checked where the header
   is compiled. */
#ifndef QZVIEW_SNAP_H
#define QZVIEW_SNAP_H

#include <stddef.h>
#include <stdint.h>

enum {
    QZV_SNAP_SIZE = 26276,      /* bytes of a qzv_snap */
    QZV_SNAP_OBJECTS = 128,     /* object records */
    QZV_SNAP_HANDLES = 16,      /* entries of the open-container list */
    QZV_SNAP_FIGURE_SLOTS = 11, /* the figure's slots 1..11 */
    QZV_SNAP_PANEL_SLOTS = 8,   /* the panel's slots 0..7, two rows of four */
    QZV_SNAP_STILL_RECTS = 3,
    QZV_SNAP_WORN = 23, /* worn things by slot number 0..22 */
    QZV_SNAP_SKILLS = 20,
    QZV_SNAP_SHELF = 3, /* runes on the shelf */
    QZV_SNAP_RUNES = 24
};

/* A rectangle in game-screen pixels (320 x 200), corners inclusive: 16 bytes. */
typedef struct qzv_rect {
    int32_t x0, y0, x1, y1; /* 0, 4, 8, 12 */
} qzv_rect;

/* A thing: the first 144 bytes of an object record, and what a worn thing
   holds. */
typedef struct qzv_thing {
    int32_t id;          /*   0 item id; negative = nothing. Its sprite is
                                picture `id` of the game's object sprites */
    int32_t quantity;    /*   4 */
    int32_t weight;      /*   8 tenths of stones */
    int32_t unread_12;   /*  12 */
    int32_t enchanted;   /*  16 non-zero: enchanted */
    int32_t worth;       /*  20 gold */
    char name[64];       /*  24 */
    char condition[28];  /*  88 condition word; "" = none */
    int32_t wear_slot;   /* 116 slot number where it can be worn, 1..22; 0 = none */
    int32_t kind;        /* 120 1 armour, 2 weapon, other = neither */
    int32_t protection;  /* 124 */
    int32_t slash;       /* 128 */
    int32_t bash;        /* 132 */
    int32_t stab;        /* 136 */
    int32_t unread_140;  /* 140 */
} qzv_thing;

/* An object record: 164 bytes. */
typedef struct qzv_obj {
    qzv_thing thing;     /*   0 */
    int32_t handle;      /* 144 the value by which the open-container list names it */
    int32_t holder;      /* 148 index of the object that holds it; negative = top level */
    int32_t unread_152;  /* 152 */
    int32_t panel_slot;  /* 156 of a top-level object: 11..18 for panel slots 0..7 */
    int32_t listed;      /* 160 non-zero: its contents are shown while its handle is open */
} qzv_obj;

/* The snapshot: 26276 bytes. */
typedef struct qzv_snap {
    int32_t unread_0;                               /*     0 */
    int32_t n_objects;                              /*     4 0..128 */
    qzv_obj objects[QZV_SNAP_OBJECTS];              /*     8 128 x 164 */
    uint8_t unread_21000[92];                       /* 21000 */
    int32_t open_handles[QZV_SNAP_HANDLES];         /* 21092 containers the game has open */
    int32_t n_open;                                 /* 21156 0..16 */
    int32_t busy;                                   /* 21160 non-zero while the game redraws its panel */
    uint8_t unread_21164[200];                      /* 21164 */
    qzv_rect figure[QZV_SNAP_FIGURE_SLOTS];         /* 21364 the figure's slots 1..11 */
    qzv_rect slots[QZV_SNAP_PANEL_SLOTS];           /* 21540 the panel's slots 0..7 */
    qzv_rect still[QZV_SNAP_STILL_RECTS];           /* 21668 parts of the panel's upper part taken
                                                               from the game's still picture */
    qzv_thing worn[QZV_SNAP_WORN];                  /* 21716 by slot number; id negative = empty */
    int32_t holding;                                /* 25028 non-zero while a thing is on the pointer */
    int32_t held_id;                                /* 25032 the held thing's item id; negative = none */
    int32_t held_quantity;                          /* 25036 */
    uint8_t unread_25040[136];                      /* 25040 */
    int32_t load;                                   /* 25176 tenths of stones */
    int32_t load_max;                               /* 25180 tenths of stones */
    uint8_t unread_25184[16];                       /* 25184 */
    int32_t runes_owned[3];                         /* 25200 rune i is owned when bit 7 - (i mod 8) of
                                                               the low byte of word i / 8 is set */
    int32_t shelf[QZV_SNAP_SHELF];                  /* 25212 rune numbers */
    int32_t n_shelf;                                /* 25224 0..3 */
    int32_t rune_bag;                               /* 25228 non-zero: the rune bag is shown */
    uint8_t unread_25232[12];                       /* 25232 */
    char name[32];                                  /* 25244 the player's name */
    int32_t strength;                               /* 25276 */
    int32_t dexterity;                              /* 25280 */
    int32_t intelligence;                           /* 25284 */
    int32_t skills[QZV_SNAP_SKILLS];                /* 25288 */
    int32_t vitality;                               /* 25368 */
    int32_t vitality_max;                           /* 25372 */
    int32_t mana;                                   /* 25376 */
    int32_t mana_max;                               /* 25380 */
    int32_t level;                                  /* 25384 */
    int32_t experience;                             /* 25388 */
    int32_t female;                                 /* 25392 non-zero */
    int32_t head;                                   /* 25396 portrait number */
    char class_name[144];                           /* 25400 */
    char skill_names[QZV_SNAP_SKILLS][24];          /* 25544 */
    int32_t skill_points;                           /* 26024 */
    int32_t hunger;                                 /* 26028 */
    int32_t fatigue;                                /* 26032 */
    int32_t poison;                                 /* 26036 strength; 0 = not poisoned */
    int32_t easy;                                   /* 26040 non-zero adds 7 to the attack score */
    int32_t fight_mode;                             /* 26044 non-zero: weapon drawn */
    int32_t armour[4];                              /* 26048 body, arms, legs, head */
    int32_t defence;                                /* 26064 */
    int32_t attack;                                 /* 26068 negative = the weapon in hand is a
                                                               missile weapon */
    int32_t weapon_skill;                           /* 26072 2 fists, 3 sword, 4 axe, 5 mace, 6 missile */
    int32_t damage[3];                              /* 26076 slash, bash, stab (only the first for
                                                               fists and missile weapons) */
    int32_t unread_26088;                           /* 26088 */
    int32_t day;                                    /* 26092 negative = no day shown */
    int32_t unread_26096;                           /* 26096 */
    char hunger_word[24];                           /* 26100 the game's words: the hunger, */
    char fatigue_word[24];                          /* 26124 the fatigue, */
    char level_word[16];                            /* 26148 the dungeon level, */
    char time_word[24];                             /* 26164 the time of day */
    char day_word[88];                              /* 26188 and the day */
} qzv_snap;

/* The layout checks: a compiler that lays the records out otherwise stops
   here. */
#if defined(__cplusplus)
#define QZV_SNAP_CHECK(cond, line) static_assert(cond, "qzv_snap layout")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QZV_SNAP_CHECK(cond, line) _Static_assert(cond, "qzv_snap layout")
#else
#define QZV_SNAP_CHECK_NAME(line) qzv_snap_layout_check_##line
#define QZV_SNAP_CHECK_AT(cond, line) typedef char QZV_SNAP_CHECK_NAME(line)[(cond) ? 1 : -1]
#define QZV_SNAP_CHECK(cond, line) QZV_SNAP_CHECK_AT(cond, line)
#endif
QZV_SNAP_CHECK(sizeof(qzv_rect) == 16, __LINE__);
QZV_SNAP_CHECK(sizeof(qzv_thing) == 144, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, quantity) == 4 && offsetof(qzv_thing, weight) == 8, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, enchanted) == 16 && offsetof(qzv_thing, worth) == 20, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, name) == 24 && offsetof(qzv_thing, condition) == 88, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, wear_slot) == 116 && offsetof(qzv_thing, kind) == 120, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, protection) == 124 && offsetof(qzv_thing, slash) == 128, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_thing, bash) == 132 && offsetof(qzv_thing, stab) == 136, __LINE__);
QZV_SNAP_CHECK(sizeof(qzv_obj) == 164, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_obj, handle) == 144 && offsetof(qzv_obj, holder) == 148, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_obj, panel_slot) == 156 && offsetof(qzv_obj, listed) == 160, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, n_objects) == 4 && offsetof(qzv_snap, objects) == 8, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, unread_21000) == 21000, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, open_handles) == 21092 && offsetof(qzv_snap, n_open) == 21156, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, busy) == 21160, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, figure) == 21364 && offsetof(qzv_snap, slots) == 21540, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, still) == 21668 && offsetof(qzv_snap, worn) == 21716, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, holding) == 25028 && offsetof(qzv_snap, held_id) == 25032, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, held_quantity) == 25036, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, load) == 25176 && offsetof(qzv_snap, load_max) == 25180, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, runes_owned) == 25200 && offsetof(qzv_snap, shelf) == 25212, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, n_shelf) == 25224 && offsetof(qzv_snap, rune_bag) == 25228, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, name) == 25244 && offsetof(qzv_snap, strength) == 25276, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, dexterity) == 25280 && offsetof(qzv_snap, intelligence) == 25284, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, skills) == 25288 && offsetof(qzv_snap, vitality) == 25368, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, vitality_max) == 25372 && offsetof(qzv_snap, mana) == 25376, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, mana_max) == 25380 && offsetof(qzv_snap, level) == 25384, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, experience) == 25388 && offsetof(qzv_snap, female) == 25392, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, head) == 25396 && offsetof(qzv_snap, class_name) == 25400, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, skill_names) == 25544 && offsetof(qzv_snap, skill_points) == 26024, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, hunger) == 26028 && offsetof(qzv_snap, fatigue) == 26032, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, poison) == 26036 && offsetof(qzv_snap, easy) == 26040, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, fight_mode) == 26044 && offsetof(qzv_snap, armour) == 26048, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, defence) == 26064 && offsetof(qzv_snap, attack) == 26068, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, weapon_skill) == 26072 && offsetof(qzv_snap, damage) == 26076, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, day) == 26092, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, hunger_word) == 26100 && offsetof(qzv_snap, fatigue_word) == 26124, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, level_word) == 26148 && offsetof(qzv_snap, time_word) == 26164, __LINE__);
QZV_SNAP_CHECK(offsetof(qzv_snap, day_word) == 26188, __LINE__);
QZV_SNAP_CHECK(sizeof(qzv_snap) == QZV_SNAP_SIZE, __LINE__);
#undef QZV_SNAP_CHECK
#undef QZV_SNAP_CHECK_AT
#undef QZV_SNAP_CHECK_NAME

#endif
