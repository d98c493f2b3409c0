// sheet_draw: the character sheets, their tooltips and the thing tooltip
// (see sheet_draw.h).
//
// Inputs: the host's snapshot (qzv_snap.h), the pictures "ui\heads" n,
// "ui\panels\002.png" and "ui\panels\000.png", the bitmap or smooth fonts.
// Limits on bad input: every text of the snapshot is read within its field
// (snap_text), every number it gives is worked in 64 bits before it is
// printed, the weapon skill is shown as "?" outside 2..6, a negative
// portrait number draws no portrait and a level outside 0..15 counts as the
// highest. Texts are cut to their buffers (1200 bytes of tooltip body, 16
// thing lines of 63 characters). Drawing clips to the overlay. Host thread
// only.
#include "sheet_draw.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "ui.h"

namespace {

// ---- colours ----
constexpr ui_rgb BLUE_INK = {16, 40, 116};
constexpr ui_rgb BROWN_INK = {60, 40, 32};
constexpr ui_rgb FADED_INK = {88, 62, 48};
constexpr ui_rgb VITALITY_INK = {0, 84, 86};
constexpr ui_rgb NAVY_INK = {26, 42, 104};
constexpr ui_rgb POISON_INK = {22, 84, 18};
constexpr ui_rgb FIGHT_INK = {100, 60, 0};
constexpr ui_rgb HOVER_BOX = {125, 89, 69};
constexpr ui_rgb RULE = {97, 69, 52};
constexpr ui_rgb ENCHANTED_INK = {40, 60, 150};
constexpr ui_rgb WORSE = {150, 20, 20};
constexpr ui_rgb BETTER = {20, 110, 20};
constexpr ui_rgb GOLD = {232, 190, 40};
constexpr ui_rgb PALE = {207, 207, 223};
constexpr ui_rgb PALE_ZERO = {140, 130, 140};
constexpr ui_rgb VALUE_GOLD = {255, 220, 60};
constexpr ui_rgb VALUE_ZERO = {150, 120, 60};

// ---- the full sheet ----
constexpr int FULL_X = 2, FULL_Y = 2, FULL_W = 120;
// The full sheet's parchment is FULL_LINES * lh1 + FULL_EXTRA_H high, so a normal-font height of 9
// gives 21 * 9 + 28 = 217 pixels.
constexpr int FULL_LINES = 21;  // panel height: 21 lh1 + 28
constexpr int FULL_EXTRA_H = 28;
constexpr int FULL_PEN_X = 4;
constexpr int FULL_TOP = 4;
constexpr int PORTRAIT_RIGHT = 120;
constexpr int PORTRAIT_Y = 4;
constexpr int PORTRAITS = 5;  // a female portrait is 5 numbers on
const char* const HEADS = "ui\\heads";
constexpr int SEG_GAP = 4;
constexpr int SKILL_ROWS = 10;
constexpr int SKILL_BOX_W = 57;
// A skill column: box_x is the left edge of the hover box, name_x is where the skill name starts,
// and value_end is the right edge the value is aligned to.
struct skill_column {
    int box_x, name_x, value_end;
};
// Skill i goes into column i / SKILL_ROWS at row i % SKILL_ROWS, so skills 0..9 fill the left
// column and 10..19 the right.
constexpr skill_column SKILL_COLUMNS[2] = {{3, 4, 59}, {63, 64, 119}};

// ---- the game's sheet ----
const char* const GAME_SHEET_PIC = "ui\\panels\\002.png";
const char* const GAME_EDGE_PIC = "ui\\panels\\000.png";
constexpr int GAME_X = 2, GAME_Y = 2, GAME_W = 83;
constexpr int GAME_TOP_H = 66;
// The game sheet picture's 24 rows from row 66 are tiled downward from y 68 to stretch its middle
// to the font's height.
constexpr int GAME_FILL_FROM = 66, GAME_FILL_ROWS = 24, GAME_FILL_Y = 68;
constexpr int GAME_FOOT_ROW = 91, GAME_FOOT_H = 14;
constexpr int GAME_EDGE_ROW = 110, GAME_EDGE_H = 4;
// Used only for the parchment drawn when the sheet picture cannot be loaded. It is the same height
// the picture path covers: 20 lh0 + 125 plus the 4-row edge, from GAME_Y.
constexpr int GAME_EXTRA_H = 127;  // panel height: 20 lh0 + 127
constexpr int GAME_CENTRE_X = 44;
constexpr int GAME_NAME_Y = 7, GAME_LEVEL_Y = 15;
constexpr int GAME_VALUE_END = 79;
constexpr int GAME_VALUE_Y = 23, GAME_VALUE_PITCH = 7;
constexpr int GAME_SKILL_X = 8, GAME_SKILL_Y = 69;
// Inclusive x bounds of game_sheet_code: a pointer at x 84 still hits, x 85 does not.
constexpr int GAME_HIT_X0 = 2, GAME_HIT_X1 = 84;

// ---- the hit area of both sheets ----
constexpr int SHEET_HIT_X_MIN = 1;  // x above this
constexpr int SHEET_HIT_Y = 2;
constexpr int FULL_HIT_W = 122, GAME_HIT_W = 85;
constexpr int FULL_HIT_LINES = 21, GAME_HIT_LINES = 20;
// 28 + 99 is 127, equal to GAME_EXTRA_H, so the game sheet's hit area ends where its drawing does.
constexpr int FULL_HIT_EXTRA = 28, GAME_HIT_EXTRA = 28 + 99;

// ---- the thing tooltip ----
constexpr int TIP_SLOT_MAX = 22;
constexpr int TIP_TOP_MIN = 2;
// Placement of the thing tooltip in tip_of: left of the pointer with an 8-pixel gap when more than
// 9 pixels of room remain, otherwise 12 pixels to its right.
constexpr int TIP_POINTER_GAP = 8, TIP_RIGHT_GAP = 12, TIP_LEFT_ROOM = 9;
constexpr int SHEET_TIP_W = 230;

// ---- tables ----
const char* const AT[3] = {"Strength", "Intelligence", "Dexterity"};
constexpr int WEAPON_SKILL_FIRST = 2, WEAPON_SKILL_LAST = 6;
const char* const TIP_SKN[5] = {"Unarmed", "Sword", "Axe", "Mace", "Missile"};
const char* const FULL_SKN[5] = {"fists", "Sword", "Axe", "Mace", "Missile"};
const char* const KIND[3] = {"slash", "bash", "stab"};
// Experience for the next level, in units of NEXT_UNIT: level 5 reads NEXT[5] = 6, so the next
// level comes at 6 * 50 = 300.
constexpr uint8_t NEXT[16] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
constexpr int64_t NEXT_UNIT = 50;
constexpr int LEVEL_LAST = 15;
// Indices into s->skills, WHAT and the skill hit codes; weapon skills 2..6 also index FULL_SKN and
// TIP_SKN after subtracting WEAPON_SKILL_FIRST.
constexpr int SKILL_ATTACK = 0, SKILL_DEFENSE = 1, SKILL_UNARMED = 2, SKILL_MANA = 7, SKILL_MISSILE = 6;
constexpr int SKILL_FISTS = 2;
// Values of qzv_thing::kind that tip_of and tip_compare treat as armour and weapon; kind 0 gets no
// comparison.
constexpr int KIND_ARMOUR = 1, KIND_WEAPON = 2;
// The first body line of a skill's tooltip, indexed by the skill's hit code in sheet_tip_text.
const char* const WHAT[SNAP_SKILLS] = {
    "Fighting with any weapon: half of it is added to every attack score.",
    "A creature's blow is a skill check of its attack score against this: the higher, the more it misses.",
    "Fists: attack score + Unarmed. Damage Unarmed x 2/5 + Strength / 6 + 4.",
    "Attack score with a sword: + Sword.",
    "Attack score with an axe: + Axe.",
    "Attack score with a mace or club: + Mace.",
    "Bows, crossbows and slings: attack score + Missile. A missile flies at Missile x 8 + 192; a Missile check "
    "against 10 makes it faster (critical) or slower (fumble), and its damage grows with its speed.",
    "Mana: thy most is (Mana + 1) x Intelligence / 8. Every 3 ticks (about a minute) a Mana check against 10 gives "
    "back 1 or 2 points.",
    "Lore: looking at a thing carried rolls Lore to identify it (the best roll is kept).",
    "Each spell is a check of Casting + 5 against twice its circle: a failure fizzles, a fumble backfires and harms "
    "thee.",
    "Traps: finding and disarming traps.",
    "A hidden thing set to be found by looking: a Search check against its difficulty finds it.",
    "Track: every creature within 8 tiles gets a Track check; thou art told the direction where the most are.",
    "Creatures hear thee by 13 - Sneak / 3 and see thee by 15 - Sneak / 5: the higher, the less they notice.",
    "Use an anvil on a weapon or armour: a Repair check against its durability; success mends Repair / 5 + 3, a "
    "critical mends it fully.",
    "Charm: bartering.",
    "Use a lockpick on a lock: a Picklock check against 3 x the lock's difficulty. Some locks cannot be picked.",
    "A fall: an Acrobat check against twice its harm; on success only (30 - Acrobat) / 30 of it is taken.",
    "Appraise: bartering, the worth of things.",
    "In water, every tick a Swimming check against thy load (carried / most x 32): failures tire thee; too tired and "
    "thou dost drown.",
};

// ---- state ----
int full_hot = SHEET_HOT_NONE;
// Pointer position handed to sheet_draw, in overlay pixels; seg and the skill loop test their
// boxes against it while drawing.
int fmx, fmy;
// Lets sheet_hot answer for the sheet actually drawn, even if the full or game choice changes
// before the hit query.
bool drawn_full = true;  // which sheet was drawn last
// Lines of the last thing tooltip. tip_of refills them from zero each call, and tip_count and
// tip_lines expose them.
tip_line tip_l[TIP_LINES_MAX];
int tip_n;

// A text buffer that formats onto its end and stops, terminated, when full.
struct text_buf {
    // n counts the bytes written and is kept below size, so s[n] is always the terminator once
    // size is nonzero.
    char* s;
    size_t size, n = 0;
    text_buf(char* dst, size_t sz) : s(dst), size(sz) {
        // A zero-sized buffer is never touched, here or in add.
        if (size) s[0] = 0;
    }
    void add(const char* format, ...) QZ_PRINTF_LIKE(2, 3) {
        // Once n reaches size - 1 the buffer is full and further adds do nothing. This also
        // catches size 0.
        if (n + 1 >= size) return;
        va_list ap;
        va_start(ap, format);
        int k = vsnprintf(s + n, size - n, format, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted to write, so on truncation n is pinned at size -
        // 1: size 10, n 4, k 8 gives n 9. A negative k, an encoding error, leaves n unchanged.
        if (k > 0) n = n + size_t(k) < size ? n + size_t(k) : size - 1;
    }
};

// Only an ASCII lowercase first byte is raised; an empty string stays empty.
void cap_first(char* s) {
    if (s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
}
void upper(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// Works on a bounded copy from snap_text, so the snapshot field is never written.
template <size_t N>
snap_str<N> capitalised(const char (&field)[N]) {
    snap_str<N> t = snap_text(field);
    cap_first(t.s);
    return t;
}

// Always opaque: alpha 255.
void fill(int x, int y, int w, int h, ui_rgb c) { ui_fill(x, y, w, h, c.r, c.g, c.b, 255); }
void text(int font, const char* s, int x, int y, ui_rgb c) { ui_text(font, s, x, y, c.r, c.g, c.b); }
// Aligns the text's right edge at end by subtracting its measured width.
void text_right(int font, const char* s, int end, int y, ui_rgb c) {
    text(font, s, end - ui_text_width(font, s), y, c);
}

// Inclusive range 2..6, the indices of Unarmed to Missile. Anything else makes both name lookups
// return "?".
bool in_weapon_range(int32_t skill) { return skill >= WEAPON_SKILL_FIRST && skill <= WEAPON_SKILL_LAST; }
const char* full_skill_name(int32_t skill) {
    return in_weapon_range(skill) ? FULL_SKN[skill - WEAPON_SKILL_FIRST] : "?";
}
const char* tip_skill_name(int32_t skill) { return in_weapon_range(skill) ? TIP_SKN[skill - WEAPON_SKILL_FIRST] : "?"; }
// A negative attack score marks a missile weapon. The sheet and tooltips then show the Missile
// skill and a single launcher damage instead of attack and three damages.
bool missile_weapon(const qzv_snap* s) { return s->attack < 0; }
// The experience of the next level, or -1 past the last.
int64_t next_level_at(int32_t level) {
    // The unsigned compare turns negative levels into huge values, so any level outside 0..15
    // gives -1. Level 15 gives 192 * 50 = 9600.
    return uint32_t(level) > uint32_t(LEVEL_LAST) ? -1 : int64_t(NEXT[level]) * NEXT_UNIT;
}
// The attribute a skill grows under (index into AT) and its value.
int skill_attribute(int skill) { return skill <= 6 ? 0 : skill <= 9 ? 1 : 2; }
int64_t attribute_value(const qzv_snap* s, int at) {
    return at == 0 ? s->strength : at == 1 ? s->intelligence : s->dexterity;
}
// Worked in 64 bits so the product cannot overflow. Intelligence 24 with Mana skill 3 gives 24 * 4
// / 8 = 12.
int64_t most_mana(const qzv_snap* s) { return int64_t(s->intelligence) * (int64_t(s->skills[SKILL_MANA]) + 1) / 8; }

// ---- the full sheet ----------------------------------------------------------------

// One segment of a full-sheet line at the pen; hovered, it lights its box
// and makes its code the hot one.
void seg(int* pen_x, int y, const char* s, uint8_t r, uint8_t g, uint8_t b, int hot) {
    // The hover box runs from one pixel left of the text to one pixel past its width and is lh1 +
    // 1 high. The pen then moves on by the width plus SEG_GAP, placing the next segment on the
    // line.
    const int lh1 = ui_font_height(UI_FONT_NORMAL);
    const int w = ui_text_width(UI_FONT_NORMAL, s);
    const int64_t pen = *pen_x;
    // The right edge is tested in 64 bits so pen + w cannot overflow for pens near INT_MAX.
    if (fmx >= pen - 1 && fmx <= pen + w && fmy >= y && int64_t(fmy) < int64_t(y) + lh1 + 1) {
        full_hot = hot;
        fill(int(pen - 1), y, w + 2, lh1 + 1, HOVER_BOX);
    }
    ui_text(UI_FONT_NORMAL, s, int(pen), y, r, g, b);
    *pen_x = int(pen + w + SEG_GAP);
}
void seg(int* pen_x, int y, const char* s, ui_rgb c, int hot) { seg(pen_x, y, s, c.r, c.g, c.b, hot); }

void sheet_full_draw(const qzv_snap* s) {
    const int lh1 = ui_font_height(UI_FONT_NORMAL);
    // Line pitch of the full sheet: one pixel of space under each normal-font line.
    const int P = lh1 + 1;
    // Cleared first so that a pointer over no segment or skill leaves no hot code.
    full_hot = SHEET_HOT_NONE;
    ui_parchment(FULL_X, FULL_Y, FULL_W, FULL_LINES * lh1 + FULL_EXTRA_H);
    // A negative portrait number draws no portrait.
    if (s->head >= 0) {
        // The number wraps into the five portraits and female ones sit five further on: head 7,
        // female, loads picture 7 % 5 + 5 = 7. A missing picture is skipped.
        const ui_picture* face = ui_pic(HEADS, s->head % PORTRAITS + (s->female ? PORTRAITS : 0));
        if (face) ui_draw(face, PORTRAIT_RIGHT - face->width, PORTRAIT_Y, 1);
    }
    char line[512];
    auto at = [&](int k) { return FULL_TOP + k * P; };
    int pen;
    // Each line begins at the left pen; the segments of one line follow each other via seg.
    auto start = [&] { pen = FULL_PEN_X; };

    start();
    snprintf(line, sizeof line, "%s the %s", snap_text(s->name).c_str(), capitalised(s->class_name).c_str());
    // The negative hot codes given to seg are the cases of sheet_tip_text, so each segment's
    // tooltip matches its text.
    seg(&pen, at(0), line, BLUE_INK, -1);
    snprintf(line, sizeof line, "level %d", s->level);
    seg(&pen, at(0), line, BLUE_INK, -2);

    start();
    snprintf(line, sizeof line, "Experience %d", s->experience);
    seg(&pen, at(1), line, BROWN_INK, -15);
    snprintf(line, sizeof line, "Skill points %d", s->skill_points);
    seg(&pen, at(1), line, BROWN_INK, -20);

    start();
    snprintf(line, sizeof line, "Strength %d", s->strength);
    seg(&pen, at(2), line, BROWN_INK, -10);
    snprintf(line, sizeof line, "Dexterity %d", s->dexterity);
    seg(&pen, at(2), line, BROWN_INK, -11);

    start();
    snprintf(line, sizeof line, "Intelligence %d", s->intelligence);
    seg(&pen, at(3), line, BROWN_INK, -12);

    start();
    snprintf(line, sizeof line, "Vitality %d/%d", s->vitality, s->vitality_max);
    seg(&pen, at(4), line, VITALITY_INK, -13);
    snprintf(line, sizeof line, "Mana %d/%d", s->mana, s->mana_max);
    seg(&pen, at(4), line, NAVY_INK, -14);

    start();
    snprintf(line, sizeof line, "You are %s and %s%s.", snap_text(s->hunger_word).c_str(),
             snap_text(s->fatigue_word).c_str(), s->poison ? ", poisoned" : "");
    seg(&pen, at(5), line, s->poison ? POISON_INK : FADED_INK, -21);

    start();
    // Loads are stored in tenths of a stone: 123 prints as 12.3.
    snprintf(line, sizeof line, "Carrying %d.%d of %d.%d stones", s->load / 10, s->load % 10, s->load_max / 10,
             s->load_max % 10);
    seg(&pen, at(6), line, FADED_INK, -22);

    start();
    snprintf(line, sizeof line, "Armour: body %d  arms %d  legs %d  head %d", s->armour[0], s->armour[1], s->armour[2],
             s->armour[3]);
    seg(&pen, at(7), line, NAVY_INK, -23);

    start();
    if (missile_weapon(s))
        snprintf(line, sizeof line, "Missile %d", s->skills[SKILL_MISSILE]);
    else
        snprintf(line, sizeof line, "Attack %d (%s)", s->attack, full_skill_name(s->weapon_skill));
    seg(&pen, at(8), line, NAVY_INK, -24);
    snprintf(line, sizeof line, "Defense %d", s->defence);
    seg(&pen, at(8), line, NAVY_INK, -25);

    start();
    // Fists and missile weapons have one damage value; other weapons show slash, bash and stab.
    if (missile_weapon(s) || s->weapon_skill == SKILL_FISTS)
        snprintf(line, sizeof line, "Damage %d", s->damage[0]);
    else
        snprintf(line, sizeof line, "Damage %d / %d / %d", s->damage[0], s->damage[1], s->damage[2]);
    seg(&pen, at(9), line, NAVY_INK, -26);
    seg(&pen, at(9), s->fight_mode ? "Fight mode (C)" : "Weapon away (C)", FIGHT_INK, -27);

    start();
    // A negative day leaves the day out of the line.
    if (s->day >= 0)
        snprintf(line, sizeof line, "The %s level, the %s day, %s", snap_text(s->level_word).c_str(),
                 snap_text(s->day_word).c_str(), snap_text(s->time_word).c_str());
    else
        snprintf(line, sizeof line, "The %s level, %s", snap_text(s->level_word).c_str(),
                 snap_text(s->time_word).c_str());
    seg(&pen, at(10), line, FADED_INK, -28);

    // The skills in two columns of ten under a rule.
    fill(FULL_PEN_X, FULL_TOP + 10 * P + lh1 + 1, FULL_W - 4, 1, RULE);
    const int y0 = FULL_TOP + 10 * P + lh1 + 3;
    for (int i = 0; i < SNAP_SKILLS; i++) {
        const skill_column& c = SKILL_COLUMNS[i / SKILL_ROWS];
        const int y = y0 + P * (i % SKILL_ROWS);
        // The skill's index becomes the hot code, which sheet_tip_text handles as a skill because
        // it is 0 or above.
        if (fmx >= c.box_x && fmx < c.box_x + SKILL_BOX_W && fmy >= y && fmy < y + P) {
            full_hot = i;
            fill(c.box_x, y, SKILL_BOX_W, P, HOVER_BOX);
        }
        text(UI_FONT_NORMAL, capitalised(s->skill_names[i]).c_str(), c.name_x, y, BROWN_INK);
        snprintf(line, sizeof line, "%d", s->skills[i]);
        // A skill at zero is drawn in the faded ink.
        text_right(UI_FONT_NORMAL, line, c.value_end, y, s->skills[i] ? BLUE_INK : FADED_INK);
    }
}

// ---- the game's sheet ------------------------------------------------------------------

void sheet_game_draw(const qzv_snap* s) {
    const int lh0 = ui_font_height(UI_FONT_SMALL);
    const ui_picture* pic = ui_pic_file(GAME_SHEET_PIC);
    // Without the sheet picture, plain parchment of the same height stands in for the blits below.
    if (!pic) {
        ui_parchment(GAME_X, GAME_Y, GAME_W, GAME_HIT_LINES * lh0 + GAME_EXTRA_H);
    } else {
        ui_blit(pic, 0, 0, GAME_W, GAME_TOP_H, GAME_X, GAME_Y);
        // The middle is tiled in 24-row bands with the last band cut short. With lh0 6, fill_rows
        // is 163: six full bands and one of 19 rows.
        const int fill_rows = GAME_HIT_LINES * lh0 + 43;
        for (int done = 0; done < fill_rows; done += GAME_FILL_ROWS) {
            const int n = fill_rows - done < GAME_FILL_ROWS ? fill_rows - done : GAME_FILL_ROWS;
            ui_blit(pic, 0, GAME_FILL_FROM, GAME_W, n, GAME_X, GAME_FILL_Y + done);
        }
        // The foot goes at 20 lh0 + 111 and the 4-row edge at 20 lh0 + 125, so the drawing ends at
        // GAME_Y + 20 lh0 + 127.
        ui_blit(pic, 0, GAME_FOOT_ROW, GAME_W, GAME_FOOT_H, GAME_X, GAME_HIT_LINES * lh0 + 111);
        ui_blit(ui_pic_file(GAME_EDGE_PIC), 0, GAME_EDGE_ROW, GAME_W, GAME_EDGE_H, GAME_X, GAME_HIT_LINES * lh0 + 125);
    }
    char line[256];
    const auto name = snap_text(s->name);
    // The name is centred on x 44 by subtracting half its width.
    text(UI_FONT_NORMAL, name.c_str(), GAME_CENTRE_X - ui_text_width(UI_FONT_NORMAL, name.c_str()) / 2, GAME_NAME_Y,
         GOLD);
    snprintf(line, sizeof line, "LEVEL %d %s", s->level, snap_text(s->class_name).c_str());
    // Raises the level word and the class name together, after formatting.
    upper(line);
    text(UI_FONT_SMALL, line, GAME_CENTRE_X - ui_text_width(UI_FONT_SMALL, line) / 2, GAME_LEVEL_Y, PALE);
    // Six values in rows 7 pixels apart from y 23, in the order game_sheet_code maps back to hot
    // codes -10..-15.
    char values[6][32];
    snprintf(values[0], sizeof values[0], "%d", s->strength);
    snprintf(values[1], sizeof values[1], "%d", s->dexterity);
    snprintf(values[2], sizeof values[2], "%d", s->intelligence);
    snprintf(values[3], sizeof values[3], "%d/%d", s->vitality, s->vitality_max);
    snprintf(values[4], sizeof values[4], "%d/%d", s->mana, s->mana_max);
    snprintf(values[5], sizeof values[5], "%d", s->experience);
    for (int i = 0; i < 6; i++)
        text_right(UI_FONT_SMALL, values[i], GAME_VALUE_END, GAME_VALUE_Y + GAME_VALUE_PITCH * i, GOLD);
    for (int i = 0; i < SNAP_SKILLS; i++) {
        // Skill rows are lh0 + 2 apart, the same pitch game_sheet_code divides by.
        const int y = GAME_SKILL_Y + i * (lh0 + 2);
        auto skill = snap_text(s->skill_names[i]);
        upper(skill.s);
        const bool zero = s->skills[i] == 0;
        text(UI_FONT_SMALL, skill.c_str(), GAME_SKILL_X, y, zero ? PALE_ZERO : PALE);
        snprintf(line, sizeof line, "%d", s->skills[i]);
        text_right(UI_FONT_SMALL, line, GAME_VALUE_END, y, zero ? VALUE_ZERO : VALUE_GOLD);
    }
}

// The game's sheet: the band of its lines under the pointer.
int game_sheet_code(int x, int y) {
    // Worked out from the pointer at call time; the game sheet keeps no hot state of its own.
    if (x < GAME_HIT_X0 || x > GAME_HIT_X1) return SHEET_HOT_NONE;
    const int lh0 = ui_font_height(UI_FONT_SMALL);
    // The name band (y 5..14) gives -1 and the level line (15..22) gives -2, matching the full
    // sheet's codes.
    if (y >= 5 && y < 15) return -1;
    if (y >= 15 && y < 23) return -2;
    // One code per 7-pixel row: y 40 gives -10 - 17 / 7 = -12, Intelligence.
    if (y >= 23 && y < 65) return -10 - (y - 23) / 7;
    // The bottom bound 20 lh0 + 109 keeps the index below 20 for any font height, since (20 lh0 +
    // 39) / (lh0 + 2) < 20.
    if (y >= GAME_SKILL_Y && y < GAME_HIT_LINES * lh0 + 109) return (y - GAME_SKILL_Y) / (lh0 + 2);
    return SHEET_HOT_NONE;
}

// ---- the thing tooltip --------------------------------------------------------------------

void tip_add(uint8_t r, uint8_t g, uint8_t b, const char* format, ...) QZ_PRINTF_LIKE(4, 5);
void tip_add(uint8_t r, uint8_t g, uint8_t b, const char* format, ...) {
    // Lines beyond TIP_LINES_MAX are dropped.
    if (tip_n >= TIP_LINES_MAX) return;
    // vsnprintf cuts the text to the line's buffer.
    tip_line& l = tip_l[tip_n++];
    va_list ap;
    va_start(ap, format);
    vsnprintf(l.text, sizeof l.text, format, ap);
    va_end(ap);
    l.colour = {r, g, b};
}
// Passed through "%s" so a '%' in the text is printed as is.
void tip_add(ui_rgb c, const char* s) { tip_add(c.r, c.g, c.b, "%s", s); }

// "If you equip this:" once, then "%+d <what>" in red or green.
void tip_difference(bool* header, int64_t d, const char* what) {
    // The heading is added only before the first difference of a thing.
    if (!*header) tip_add(BROWN_INK, "If you equip this:");
    *header = true;
    // Callers skip zero differences, so negative ones show red and positive ones green.
    const ui_rgb c = d < 1 ? WORSE : BETTER;
    tip_add(c.r, c.g, c.b, "%+lld %s", (long long)d, what);
}

void tip_compare(const qzv_snap* snap, const qzv_thing* t) {
    const int32_t slot = t->wear_slot;
    // Only wear slots 1..22 read a worn thing; other slots get no comparison.
    const qzv_thing* w = slot >= 1 && slot <= TIP_SLOT_MAX ? &snap->worn[slot] : nullptr;
    if (w == t) w = nullptr;
    // A worn record with a negative id counts as an empty slot.
    if (w && w->id >= 0) {
        // Things of another kind, or of kind 0, are not compared.
        if (w->kind != t->kind || t->kind == 0) return;
        bool header = false;
        const bool weapon = t->kind == KIND_WEAPON;
        // Differences are taken in 64 bits so subtracting two int32 values cannot overflow.
        // Weapons compare slash here and bash and stab below, while armour compares protection.
        const int64_t d = weapon ? int64_t(t->slash) - w->slash : int64_t(t->protection) - w->protection;
        if (d != 0) tip_difference(&header, d, weapon ? KIND[0] : "protection");
        if (weapon) {
            const int64_t bash = int64_t(t->bash) - w->bash, stab = int64_t(t->stab) - w->stab;
            if (bash != 0) tip_difference(&header, bash, KIND[1]);
            if (stab != 0) tip_difference(&header, stab, KIND[2]);
        }
        return;
    }
    // Only things that have a kind and a wear slot are told the slot is free.
    if (t->kind != 0 && slot > 0) tip_add(BETTER, "Can be worn: the slot is free");
}

}  // namespace

// ---- sheets -------------------------------------------------------------------------------

void sheet_draw(const qzv_snap* snap, int x, int y) {
    // A null snapshot draws nothing and keeps the last pointer, hot code and sheet choice.
    if (!snap) return;
    fmx = x;
    fmy = y;
    // Records the sheet drawn so sheet_hot answers for it.
    drawn_full = ui_core_sheet_full() != 0;
    if (drawn_full)
        sheet_full_draw(snap);
    else
        sheet_game_draw(snap);
}

bool sheet_holds(int x, int y) {
    const bool full = ui_core_sheet_full() != 0;
    // Both sheets share the left and top bounds; the right bound is 122 for the full sheet and 85
    // for the game's.
    if (x <= SHEET_HIT_X_MIN || y < SHEET_HIT_Y || x >= (full ? FULL_HIT_W : GAME_HIT_W)) return false;
    // The bottom follows the font: with lh1 9 the full sheet ends below y 2 + 28 + 189 = 219.
    const int64_t bottom = full
                               ? SHEET_HIT_Y + FULL_HIT_EXTRA + int64_t(ui_font_height(UI_FONT_NORMAL)) * FULL_HIT_LINES
                               : SHEET_HIT_Y + GAME_HIT_EXTRA + int64_t(ui_font_height(UI_FONT_SMALL)) * GAME_HIT_LINES;
    return y < bottom;
}

// For the full sheet this returns the code found by the last sheet_draw and ignores x and y.
int sheet_hot(int x, int y) { return drawn_full ? full_hot : game_sheet_code(x, y); }

bool sheet_tip_text(const qzv_snap* s, int code, char* title, size_t title_size, char* body, size_t body_size) {
    // Both buffers are emptied before the null check, so a false return still leaves empty
    // strings.
    text_buf T(title, title_size), B(body, body_size);
    if (!s) return false;
    // Integer divisions shared by the skill and attack tooltips.
    const int64_t dex7 = s->dexterity / 7;
    const int64_t attack_half = s->skills[SKILL_ATTACK] / 2;
    if (code >= 0 && code < SNAP_SKILLS) {
        const int i = code;
        T.add("%s %d", capitalised(s->skill_names[i]).c_str(), s->skills[i]);
        B.add("%s\n", WHAT[i]);
        // With Dexterity 21, Unarmed 4 and Attack 6, the score is 3 + 4 + 3 = 10.
        if (i == SKILL_ATTACK)
            B.add("Thy attack score now: %lld (with fists).\n",
                  (long long)(dex7 + s->skills[SKILL_UNARMED] + attack_half));
        else if (i >= 2 && i <= 5)
            B.add("Thy attack score with it: %lld.\n", (long long)(dex7 + s->skills[i] + attack_half));
        else if (i == SKILL_MANA)
            B.add("Thy most mana now: %lld.\n", (long long)most_mana(s));
        const int at = skill_attribute(i);
        B.add("Raised at a shrine by chanting its mantra (a skill point): two tries, each +1, +1 more ");
        // Intelligence and Dexterity skills, index 7 and up, get the extra chance while below half
        // the attribute.
        if (i >= 7) B.add("while below half thy %s, +1 more ", AT[at]);
        B.add("by chance (likelier the further below %s it is). It stops at 30, or once above twice thy %s (%lld).",
              AT[at], AT[at], (long long)(2 * attribute_value(s, at)));
        return true;
    }
    // Computed once for the level and experience tooltips; -1 past the last level.
    const int64_t next = next_level_at(s->level);
    switch (code) {
    case -1:
        T.add("%s", snap_text(s->name).c_str());
        B.add("Thy class gave thy starting attributes and the skills chosen at the start.");
        return true;
    case -2:
        T.add("Level %d", s->level);
        B.add("Each level adds a skill point and raises thy most vitality (30 + level x Strength / 5).\n");
        // Level 5 gives circle (5 + 1) / 2 = 3.
        B.add("Spells up to circle (level + 1) / 2 can be cast: circle %lld now.\n",
              (long long)((int64_t(s->level) + 1) / 2));
        if (next < 0)
            B.add("The highest level.");
        else
            B.add("Next level at %lld experience.", (long long)next);
        return true;
    case -10:
        T.add("Strength %d", s->strength);
        // Strength 20 at level 3 gives 20 * 3 / 5 + 30 = 42.
        B.add("Most vitality: 30 + level x Strength / 5 (%lld).\n",
              (long long)(int64_t(s->strength) * s->level / 5 + 30));
        B.add("Damage: + Strength / 9 to weapon blows (+%d); fists + Strength / 6.\n", s->strength / 9);
        B.add("Carry limit: Strength x 2 stones (%lld).\n", (long long)(2 * int64_t(s->strength)));
        B.add("Every 24 ticks (about 8 minutes) a Strength check against 15 heals a point.\n");
        B.add("Governs Attack, Defense, Unarmed, Sword, Axe, Mace and Missile.");
        return true;
    case -11:
        T.add("Dexterity %d", s->dexterity);
        B.add("Attack score: + Dexterity / 7 (+%lld).\n", (long long)dex7);
        B.add("Governs Traps, Search, Track, Sneak, Repair, Charm, Picklock, Acrobat, Appraise and Swimming.");
        return true;
    case -12:
        T.add("Intelligence %d", s->intelligence);
        B.add("Most mana: (Mana skill + 1) x Intelligence / 8 (%lld).\n", (long long)most_mana(s));
        B.add("Governs Mana, Lore and Casting.");
        return true;
    case -13:
        T.add("Vitality %d of %d", s->vitality, s->vitality_max);
        B.add(
            "Thy life: at nothing thou art dead. Most: 30 + level x Strength / 5.\nHeals a point on a Strength check "
            "against 15 every 24 ticks (about 8 minutes), and by sixteenths of the most while sleeping. Poison takes "
            "its strength every 3 ticks.");
        return true;
    case -14:
        T.add("Mana %d of %d", s->mana, s->mana_max);
        B.add(
            "Spent casting: 3 x the spell's circle.\nMost: (Mana skill + 1) x Intelligence / 8.\nEvery 3 ticks (about "
            "a minute) a Mana skill check against 10 gives back 1 or 2; sleeping gives back sixteenths of the most.");
        return true;
    case -15:
        T.add("Experience %d", s->experience);
        B.add(
            "Gained by slaying creatures: 0.4 x the creature's worth + 2 dice of it, tenths; a powerful one 1.5 to 3 "
            "times that. Death takes an eighth.\nHalved when thy level is above twice the dungeon level + 2.\nEvery "
            "300 gives a skill point.");
        if (next >= 0) B.add(" Next level at %lld.", (long long)next);
        return true;
    case -20:
        T.add("Skill points %d", s->skill_points);
        B.add(
            "Spent at a shrine: use the shrine and chant a skill's mantra to raise that skill.\nOne for every level "
            "and for every 300 experience.");
        return true;
    case -21:
        T.add("Hunger %d, fatigue %d", s->hunger, s->fatigue);
        B.add(
            "The game's own words for them (a click on the compass prints the same).\nEat to keep hunger up; sleep "
            "to rest. Starving or exhausted, thou dost weaken.");
        if (s->poison)
            B.add("\nPoisoned: strength %d. Poison takes vitality every 3 ticks until it wears off or is cured.",
                  s->poison);
        return true;
    case -22:
        T.add("Carrying %d.%d of %d.%d stones", s->load / 10, s->load % 10, s->load_max / 10, s->load_max % 10);
        B.add("The most thou canst carry: Strength x 2 stones.\nThe load also makes swimming harder.");
        return true;
    case -23:
        T.add("Armour");
        B.add("By where a blow lands: body %d, arms %d, legs %d, head %d.\n", s->armour[0], s->armour[1], s->armour[2],
              s->armour[3]);
        B.add(
            "Each piece worn gives its protection x its condition / 64 + 1; a shield counts on body and arms. "
            "Protection spells add to all four.");
        return true;
    case -24:
        if (missile_weapon(s)) {
            T.add("Missile %d", s->skills[SKILL_MISSILE]);
            B.add(
                "A missile weapon: its shots fly at Missile x 8 + 192; a Missile check makes a shot faster or slower, "
                "and its damage grows with its speed.\nThe launcher's damage: %d.",
                s->damage[0]);
        } else {
            T.add("Attack score %d", s->attack);
            B.add("Each blow is a check of this against the creature's defence.\n");
            char value[16] = "?";
            // The skill value is read only for an index in 2..6; otherwise "?" is printed.
            if (in_weapon_range(s->weapon_skill)) snprintf(value, sizeof value, "%d", s->skills[s->weapon_skill]);
            B.add("Attack / 2 (%lld) + %s (%s) + Dexterity / 7 (%lld)%s.", (long long)attack_half,
                  tip_skill_name(s->weapon_skill), value, (long long)dex7, s->easy ? " + 7 (easy)" : "");
        }
        return true;
    case -25:
        T.add("Defense %d", s->defence);
        B.add("A creature's blow is a check of its attack score against this: the higher, the more it misses.\n");
        B.add("The Defense skill (%d), with half the skill of the weapon in hand added.", s->skills[SKILL_DEFENSE]);
        return true;
    case -26:
        T.add("Damage");
        if (missile_weapon(s))
            B.add("The launcher's damage: %d.", s->damage[0]);
        else if (s->weapon_skill == SKILL_FISTS)
            B.add("Fists: Unarmed x 2/5 + Strength / 6 + 4 = %d, by the blow's charge.", s->damage[0]);
        else
            B.add(
                "A slash %d, a bash %d, a stab %d: the weapon's own, + Strength / 9 (%d). The charge of the blow "
                "scales it.",
                s->damage[0], s->damage[1], s->damage[2], s->strength / 9);
        return true;
    case -27:
        T.add("%s", s->fight_mode ? "Fight mode" : "Weapon put away");
        B.add("C (or a click on the weapon hand) draws the weapon or puts it away.");
        return true;
    case -28:
        T.add("Where and when");
        B.add(
            "The level of the Gloam thou art on, the day of thy imprisonment and the time of day, as the game says "
            "them when the compass is clicked.");
        return true;
    default:
        // Unknown codes give false, and sheet_tip_k then shows no tooltip.
        return false;
    }
}

void sheet_tip_k(const qzv_snap* snap, int code, int x, int y) {
    char title[SHEET_TIP_TITLE], body[SHEET_TIP_BODY];
    // Shows a tooltip only when sheet_tip_text filled one.
    if (sheet_tip_text(snap, code, title, sizeof title, body, sizeof body)) ui_tip(x, y, title, body, SHEET_TIP_W);
}

// ---- the thing tooltip ----------------------------------------------------------------------

void tip_of(const qzv_snap* snap, const qzv_thing* t, bool on_figure, int x, int y) {
    // Reset before the null checks, so tip_count reports 0 after a call without a thing.
    tip_n = 0;
    if (!snap || !t) return;
    // A single thing shows its capitalised name; a stack shows its count before the name.
    if (t->quantity < 2)
        tip_add(BLUE_INK, capitalised(t->name).c_str());
    else
        tip_add(BLUE_INK.r, BLUE_INK.g, BLUE_INK.b, "%d %s", t->quantity, snap_text(t->name).c_str());
    const auto condition = capitalised(t->condition);
    // An empty condition word adds no line.
    if (condition.s[0]) tip_add(BROWN_INK.r, BROWN_INK.g, BROWN_INK.b, "%s condition", condition.c_str());
    if (t->enchanted) tip_add(ENCHANTED_INK, "Enchanted");
    if (t->kind == KIND_ARMOUR) tip_add(BROWN_INK.r, BROWN_INK.g, BROWN_INK.b, "Protection %d", t->protection);
    if (t->kind == KIND_WEAPON)
        tip_add(BROWN_INK.r, BROWN_INK.g, BROWN_INK.b, "Damage: slash %d  bash %d  stab %d", t->slash, t->bash,
                t->stab);
    // Weight is in tenths of a stone, printed like the load.
    tip_add(FADED_INK.r, FADED_INK.g, FADED_INK.b, "Weight %d.%d stones", t->weight / 10, t->weight % 10);
    if (t->worth != 0) tip_add(FADED_INK.r, FADED_INK.g, FADED_INK.b, "Worth %d gold", t->worth);
    // A thing on the figure is not compared with the worn one.
    if (!on_figure) tip_compare(snap, t);

    // Beside the pointer: left of it when there is room, inside the overlay's height.
    const int lh1 = ui_font_height(UI_FONT_NORMAL);
    int widest = 0;
    for (int k = 0; k < tip_n; k++) {
        const int w = ui_text_width(UI_FONT_NORMAL, tip_l[k].text);
        if (w > widest) widest = w;
    }
    // Two pixels of margin on every side: each line is lh1 + 1 high, plus 4 overall.
    const int64_t w = int64_t(widest) + 4, h = int64_t(tip_n) * (lh1 + 1) + 4;
    const int64_t oh = ui_overlay()->h;
    // The box is centred on the pointer, clamped to y 2 and then to 2 pixels above the overlay's
    // bottom. The bottom clamp wins for a box taller than the overlay. With height 200, h 50 and y
    // 190, ty becomes 165 and then 148.
    int64_t ty = int64_t(y) - h / 2;
    if (ty < TIP_TOP_MIN) ty = TIP_TOP_MIN;
    if (ty + h > oh - 2) ty = oh - h - 2;
    // With x 100 and w 60 there is room on the left (40 > 9), so tx is 100 - 60 - 8 = 32; with x
    // 50 it would be 50 + 12 = 62.
    const int64_t tx = int64_t(x) - w > TIP_LEFT_ROOM ? int64_t(x) - w - TIP_POINTER_GAP : int64_t(x) + TIP_RIGHT_GAP;
    ui_parchment(int(tx), int(ty), int(w), int(h));
    for (int k = 0; k < tip_n; k++)
        text(UI_FONT_NORMAL, tip_l[k].text, int(tx) + 2, int(ty + 2 + k * int64_t(lh1 + 1)), tip_l[k].colour);
}

// Report the lines of the last tip_of call, also when it drew nothing.
int tip_count(void) { return tip_n; }
const tip_line* tip_lines(void) { return tip_l; }
