// objdata: item-kind data and descriptions. See objdata.h.
#include "objdata.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "string_block.h"
#include "textscan.h"

namespace {

constexpr size_t PATH_SIZE = 700;
constexpr size_t LINE_SIZE = 400;           // a line of objects.txt is cut at 399 characters
constexpr int KEYWORD_CHARS = 15;
constexpr int KEY_CHARS = 23;
constexpr int COMMENT_NUMBERS = 11;         // the raw COMOBJ bytes after an obj line's "#"
constexpr int COMMENT_RAW8 = 8;             // the ninth of them
// read_int and read_hex stop adding digits once the value reaches 2^40, so a long run of digits
// cannot overflow a long long; the digits are still consumed, and read_int then clamps its result
// to exactly this cap.
constexpr long long NUMBER_CAP = 1ll << 40;
constexpr size_t TEXT_SIZE = 8192;          // a description before it is cut to the caller's buffer

// Blocks: 1 general texts (owners, kind 356), 4 item names, 5 quality
// words, 8 special kinds' texts, 10 wall and floor texts.
constexpr int BLOCK_GENERAL = 1;
constexpr int BLOCK_NAMES = 4;
constexpr int BLOCK_QUALITY = 5;
constexpr int BLOCK_SPECIAL = 8;
constexpr int BLOCK_SURFACES = 10;
// Blocks 0 and 7 are never read by objdata_load; each other block is read only while it holds no
// entries.
constexpr int LOADED_BLOCKS[] = {1, 2, 3, 4, 5, 6, 8, 9, 10};

// Each qtype owns six strings of block 5 in a row. Word q is 0 for quality 0, else quality / 16 +
// 1 (1..4 for 1..63), or 5 when qclass is 3. Example: qtype 2, quality 40 gives q = 3 and string 2
// * 6 + 3 = 15.
constexpr int QUALITY_WORDS_PER_TYPE = 6;
constexpr int QUALITY_CLASS_LAST = 3;       // always the last quality word
constexpr int QUALITY_LAST_WORD = 5;
// A single object of this qtype gets neither an article nor its prefix in obj_describe.
constexpr int QUALITY_TYPE_NO_ARTICLE = 13;
constexpr int OWNER_MAX = 27;
constexpr int OWNER_TEXTS = 370;            // block 1: owner n is string 370 + n
constexpr int KIND_356_TEXT = 171;          // block 1
constexpr int SPECIAL_TEXTS = 352;          // block 8: kinds 357 and 358
// Example: floor texture 3 is string 507 of block 10.
constexpr int SURFACE_FLOOR_BASE = 510;     // block 10: floor t is string 510 - t

// Indexed by the block number itself, so entries 0 and 7 stay empty.
string_block g_str[OBJ_BLOCKS];

// The kind records, at their defaults from the start.
struct kind_table {
    obj_kind_info kinds[OBJ_KINDS];
    kind_table() { reset(); }
    // Zeroes every record, then marks it as having no armour slot and, as a container, taking
    // anything. The constructor runs this, so g_info holds the defaults before any load.
    void reset() {
        memset(kinds, 0, sizeof kinds);
        for (obj_kind_info& k : kinds) {
            k.slot = OBJ_SLOT_NONE;
            k.accepts = -1;
        }
    }
};
kind_table g_info;

// ---- reading objects.txt ----------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A word of at most `max` characters after blanks (as "%<max>s" reads it).
bool read_word(const char** p, char* out, int max) {
    // At most `max` characters are taken, so `out` needs max + 1 bytes. A longer word is split,
    // and its rest is what the next read_word returns. False when only blanks remain.
    const char* s = *p;
    while (*s && is_space(*s)) s++;
    int n = 0;
    while (*s && !is_space(*s) && n < max) out[n++] = *s++;
    out[n] = 0;
    *p = s;
    return n > 0;
}

// An integer after blanks in decimal, or hexadecimal ("0x") or octal ("0")
// as "%i" reads it; the size saturates at NUMBER_CAP.
bool read_int(const char** p, long long* out) {
    const char* s = *p;
    while (*s && is_space(*s)) s++;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    int base = 10;
    // "0x" counts as hexadecimal only when a hex digit follows. So a bare "0x" reads as octal 0
    // and leaves the "x" unread.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && text_hex_digit(s[2]) >= 0) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        // With a leading 0, a digit 8 or 9 ends the number: "09" reads as 0 and leaves "9" for the
        // next read.
        base = 8;
    }
    long long v = 0;
    int digits = 0;
    for (;; s++) {
        int d = text_hex_digit(*s);
        // text_hex_digit gives letters values 10..15, so a letter, or any digit too big for the
        // base, ends the number.
        if (d < 0 || d >= base) break;
        if (v < NUMBER_CAP) v = v * base + d;
        digits++;
    }
    // With no digits, *p is left where it was, before the blanks.
    if (digits == 0) return false;
    if (v > NUMBER_CAP) v = NUMBER_CAP;
    *out = neg ? -v : v;
    *p = s;
    return true;
}

// A hexadecimal number after blanks, as "%x" reads it.
bool read_hex(const char** p, long long* out) {
    const char* s = *p;
    while (*s && is_space(*s)) s++;
    // Unlike read_int, this takes no sign, and a "0x" prefix is optional.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && text_hex_digit(s[2]) >= 0) s += 2;
    long long v = 0;
    int digits = 0;
    for (; text_hex_digit(*s) >= 0; s++, digits++)
        if (v < NUMBER_CAP) v = v * 16 + text_hex_digit(*s);
    if (digits == 0) return false;
    *out = v;
    *p = s;
    return true;
}

// The key's field of a record; false for an unknown key.
bool set_field(obj_kind_info* k, const char* keyword, const char* key, long long v) {
    // Only the low bits are kept: 300 gives b = 44 and w = 300.
    const uint8_t b = uint8_t(v);
    const uint16_t w = uint16_t(v);
    struct byte_key {
        const char* name;
        uint8_t obj_kind_info::*field;
    };
    // Byte fields set by name through pointers to members. The first matching name wins, before
    // the 16-bit keys below.
    static const byte_key BYTES[] = {
        {"pick", &obj_kind_info::pick},           {"kind", &obj_kind_info::kind},
        {"height", &obj_kind_info::height},       {"radius", &obj_kind_info::radius},
        {"qclass", &obj_kind_info::qclass},       {"qtype", &obj_kind_info::qtype},
        {"look", &obj_kind_info::look},           {"owner", &obj_kind_info::owner},
        {"slot", &obj_kind_info::slot},           {"protection", &obj_kind_info::protection},
        {"capacity", &obj_kind_info::capacity},   {"bash", &obj_kind_info::bash},
        {"stab", &obj_kind_info::stab},           {"skill", &obj_kind_info::skill},
        {"power_min", &obj_kind_info::power_min}, {"rate", &obj_kind_info::rate},
        {"power_max", &obj_kind_info::power_max}, {"material", &obj_kind_info::material},
        {"death", &obj_kind_info::death},         {"attack", &obj_kind_info::attack},
        {"defense", &obj_kind_info::defense},     {"strength", &obj_kind_info::strength},
    };
    for (const byte_key& e : BYTES)
        if (strcmp(key, e.name) == 0) {
            k->*e.field = b;
            return true;
        }
    if (strcmp(key, "mass") == 0) {
        k->mass = w;
    } else if (strcmp(key, "value") == 0) {
        k->value = w;
    } else if (strcmp(key, "accepts") == 0) {
        // Stored through int16_t, so the value -1 (0xFFFF in w) stays -1, meaning "anything", and
        // 512..515 select the OBJ_ACCEPTS_* classes.
        k->accepts = int16_t(w);
    } else if (strcmp(key, "nutrition") == 0) {
        k->nutrition = int16_t(w);
    } else if (strcmp(key, "xp") == 0) {
        k->xp = w;
    } else if (strcmp(key, "ammo") == 0) {
        k->ammo = w;
    } else if (strcmp(key, "durability") == 0) {
        (strcmp(keyword, "weapon") == 0 ? k->weapon_durability : k->armour_durability) = b;
    } else if (strcmp(key, "slash") == 0) {
        k->slash = b;
        // Only "slash" marks the kind as a weapon; "bash" and "stab" set just their bytes.
        k->weapon = 1;
    } else if (strcmp(key, "hp") == 0) {
        k->hp = b;
        // "hp" is what marks the kind as a creature.
        k->critter = 1;
    } else {
        return false;
    }
    return true;
}

// One line of objects.txt; true when it was an obj line.
bool read_line(char* line) {
    // Everything after '#' is left out of the key and value pairs. On obj lines it is read
    // separately as raw numbers.
    char* comment = strchr(line, '#');
    if (comment) *comment++ = 0;
    const char* p = line;
    char keyword[KEYWORD_CHARS + 1];
    long long index;
    // Any keyword followed by an index 0..511 writes into that kind's record, but only lines whose
    // keyword is "obj" are counted by objdata_load.
    if (!read_word(&p, keyword, KEYWORD_CHARS) || !read_int(&p, &index) || index < 0 || index >= OBJ_KINDS) return false;
    obj_kind_info* k = &g_info.kinds[index];
    const bool is_obj = strcmp(keyword, "obj") == 0;
    if (is_obj && comment) {
        const char* c = comment;
        long long raw[COMMENT_NUMBERS];
        int n = 0;
        while (n < COMMENT_NUMBERS && read_hex(&c, &raw[n])) n++;
        // The ninth raw byte is used only when all eleven hex numbers are present; otherwise raw8
        // keeps its value.
        if (n == COMMENT_NUMBERS) k->raw8 = uint8_t(raw[COMMENT_RAW8]);
    }
    if (strcmp(keyword, "container") == 0) k->container = 1;
    char key[KEY_CHARS + 1];
    long long v;
    // Pairs are read until a word is not followed by an integer; the rest of the line is passed
    // over.
    while (read_word(&p, key, KEY_CHARS) && read_int(&p, &v)) {
        if (strcmp(key, "armour") == 0) {
            const char* q = p;
            long long a[3];
            // "armour v b c d" fills body, arms, legs and head. If the three further numbers do
            // not all read, v is dropped and reading goes on right after it.
            if (read_int(&q, &a[0]) && read_int(&q, &a[1]) && read_int(&q, &a[2])) {
                k->armour[0] = uint8_t(v);
                for (int i = 0; i < 3; i++) k->armour[1 + i] = uint8_t(a[i]);
                p = q;
            }
        } else if ((key[0] == 'a') && key[1] >= '1' && key[1] <= '3' && key[2] == 0) {
            const int attack = key[1] - '1';
            const char* q = p;
            long long a[2];
            if (read_int(&q, &a[0]) && read_int(&q, &a[1])) {
                k->bonus[0][attack] = uint8_t(v);
                k->bonus[1][attack] = uint8_t(a[0]);
                k->bonus[2][attack] = uint8_t(a[1]);
                p = q;
            }
        } else {
            // The result is ignored, so an unknown key and its value are simply passed over.
            set_field(k, keyword, key, v);
        }
    }
    return is_obj;
}

// ---- text -------------------------------------------------------------------------

// A text being put together in a fixed buffer, cut when it is full.
struct text_out {
    char p[TEXT_SIZE];
    size_t len = 0;
};

void add(text_out* t, const char* format, ...) QZ_PRINTF_LIKE(2, 3);
void add(text_out* t, const char* format, ...) {
    // Once the buffer is full, further calls add nothing.
    if (t->len + 1 >= sizeof t->p) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(t->p + t->len, sizeof t->p - t->len, format, ap);
    va_end(ap);
    if (n > 0) t->len += size_t(n);
    // vsnprintf returns the untruncated length, so after a cut len is pinned at the last byte,
    // which marks the text as full.
    if (t->len >= sizeof t->p) t->len = sizeof t->p - 1;
}

void copy_text(char* buf, size_t size, const char* text) { qzb_str_copy(buf, size, text); }

void copy_part(char* out, size_t size, const char* from, const char* to) {
    // Copies [from, to), cut to size - 1 characters; size must be at least 1.
    size_t n = size_t(to - from);
    if (n >= size) n = size - 1;
    memcpy(out, from, n);
    out[n] = 0;
}

// Unlike obj_quantity, a linked quantity of 1 does not count, so a single object is named in the
// singular.
bool has_count(const obj_rec* obj) { return (obj->flags & OBJ_QUANTITY_FLAG) && obj->link >= 2 && obj->link <= 511; }

// The `first` test is needed because strchr also finds the terminating NUL; an empty text gets "a
// ".
const char* article(char first) { return strchr("aeiouAEIOU", first) && first ? "an " : "a "; }

}  // namespace

bool objdata_load(const char* root) {
    if (!root) return false;
    char path[PATH_SIZE];
    for (int block : LOADED_BLOCKS) {
        // Blocks already loaded are kept, so loading another root keeps the old strings until
        // objdata_forget.
        if (g_str[block].count > 0) continue;
        if (fmt_path(path, sizeof path, "%s\\strings\\block%04d.txt", root, block)) string_block_read(path, &g_str[block]);
    }
    g_info.reset();
    int kinds = 0;
    if (fmt_path(path, sizeof path, "%s\\objects\\objects.txt", root)) {
        // The file's bytes come from the arena and are released once every line has been copied
        // out and read.
        uint64_t mark = arena_mark();
        file_data f = file_read(path);
        text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
        // A missing file gives no lines, a count of 0 and a false result.
        while (f.data && text_next_line(&all, &line)) {
            char buf[LINE_SIZE];
            text_copy_line(&line, buf, sizeof buf);
            if (read_line(buf)) kinds++;
        }
        arena_reset(mark);
    }
    logf_("objects: %d kinds from objects.txt\n", kinds);
    return kinds > 0;
}

void objdata_forget(void) {
    for (string_block& b : g_str) string_block_free(&b);
    g_info.reset();
}

const char* str_get(int block, int index) {
    if (block < 0 || block >= OBJ_BLOCKS) return "";
    return string_block_get(&g_str[block], index);
}

// The mask makes every int index a valid record: 513 gives kind 1, and -1 gives kind 511.
const obj_kind_info* obj_info(int id) { return &g_info.kinds[id & (OBJ_KINDS - 1)]; }

int obj_quantity(const obj_rec* obj) {
    if ((obj->flags & OBJ_QUANTITY_FLAG) && obj->link >= 1 && obj->link <= 511) return obj->link;
    return 1;
}

bool obj_stacks(int id) { return obj_info(id)->kind == 0 && strchr(str_get(BLOCK_NAMES, id & (OBJ_KINDS - 1)), '&'); }

// The product is an int: a mass of at most 65535 times a quantity of at most 511.
int obj_mass(const obj_rec* obj) { return obj_info(obj->item)->mass * obj_quantity(obj); }

// A name has the form "prefix_singular&plural". Example: "an_apple&apples" gives "an", "apple" and
// "apples". An underscore after the '&' is not a prefix mark, and without '&' the plural equals
// the singular.
void name_parts(int id, char* prefix, char* singular, char* plural) {
    const char* name = str_get(BLOCK_NAMES, id & (OBJ_KINDS - 1));
    const char* amp = strchr(name, '&');
    const char* under = strchr(name, '_');
    prefix[0] = 0;
    if (under && (!amp || under < amp)) {
        copy_part(prefix, OBJ_PREFIX_SIZE, name, under);
        name = under + 1;
    }
    const char* end = name + strlen(name);
    amp = strchr(name, '&');
    copy_part(singular, OBJ_NOUN_SIZE, name, amp ? amp : end);
    copy_part(plural, OBJ_NOUN_SIZE, amp ? amp + 1 : name, end);
    // An empty singular, such as an unloaded name, falls back to "something" and "things".
    if (!singular[0]) {
        copy_text(singular, OBJ_NOUN_SIZE, "something");
        copy_text(plural, OBJ_NOUN_SIZE, "things");
    }
}

void obj_noun(const obj_rec* obj, char* buf, size_t size) {
    char prefix[OBJ_PREFIX_SIZE], singular[OBJ_NOUN_SIZE], plural[OBJ_NOUN_SIZE];
    name_parts(obj->item, prefix, singular, plural);
    copy_text(buf, size, has_count(obj) ? plural : singular);
}

void obj_name(const obj_rec* obj, char* buf, size_t size) {
    char prefix[OBJ_PREFIX_SIZE], singular[OBJ_NOUN_SIZE], plural[OBJ_NOUN_SIZE];
    name_parts(obj->item, prefix, singular, plural);
    text_out t;
    // The count is the raw link, so this matches has_count's range 2..511.
    if (has_count(obj))
        add(&t, "%d %s", obj->link, plural);
    else
        add(&t, "%s%s%s", prefix, prefix[0] ? " " : "", singular);
    copy_text(buf, size, t.p);
}

void obj_describe(const obj_rec* obj, char* buf, size_t size) {
    const int id = obj->item & (OBJ_KINDS - 1);
    const obj_kind_info* k = obj_info(id);
    text_out t;
    if (k->look) {
        char prefix[OBJ_PREFIX_SIZE], singular[OBJ_NOUN_SIZE], plural[OBJ_NOUN_SIZE];
        name_parts(id, prefix, singular, plural);
        const int n = obj_quantity(obj);
        // Example: a kind with qclass 3 and quality 10 uses word 5; any kind with quality 0 uses
        // word 0.
        const int q = obj->quality == 0 ? 0 : k->qclass == QUALITY_CLASS_LAST ? QUALITY_LAST_WORD : obj->quality / 16 + 1;
        const char* quality = str_get(BLOCK_QUALITY, k->qtype * QUALITY_WORDS_PER_TYPE + q);
        add(&t, "You see ");
        if (n >= 2) {
            add(&t, "%d ", n);
        } else if (k->qtype != QUALITY_TYPE_NO_ARTICLE) {
            // A stored prefix of "a" or "an" is replaced by the article that fits the quality word
            // or noun actually printed, for example "an old sword". Any other prefix is printed as
            // it is.
            if (quality[0] || strcmp(prefix, "a") == 0 || strcmp(prefix, "an") == 0)
                add(&t, "%s", article(quality[0] ? quality[0] : singular[0]));
            else if (prefix[0])
                add(&t, "%s ", prefix);
        }
        if (quality[0]) add(&t, "%s ", quality);
        add(&t, "%s", n >= 2 ? plural : singular);
        const int owner = obj->owner & 31;
        // No blank is added after "to"; the owner string follows it directly.
        if (k->owner && owner >= 1 && owner <= OWNER_MAX) add(&t, " belonging to%s", str_get(BLOCK_GENERAL, owner + OWNER_TEXTS));
        add(&t, ".");
    } else if (id == 357 || id == 358) {
        // Example: kind 358 with flags 5 gives string 352 + 16 + 5 = 373 of block 8. The second
        // string is the linked index when the quantity flag is set, else the quality.
        const int first = SPECIAL_TEXTS + (id == 358 ? 16 : 0) + (obj->flags & 15);
        const int second = (obj->flags & OBJ_QUANTITY_FLAG) ? (obj->link & (OBJ_KINDS - 1)) : obj->quality;
        add(&t, "%s%s", str_get(BLOCK_SPECIAL, first), str_get(BLOCK_SPECIAL, second));
    } else if (id == 356) {
        add(&t, "%s", str_get(BLOCK_GENERAL, KIND_356_TEXT));
    } else {
        // Every kind with look 0 other than 356..358 is described by its name, for example "You
        // see 3 apples.".
        char name[TEXT_SIZE];
        obj_name(obj, name, sizeof name);
        add(&t, "You see %s.", name);
    }
    copy_text(buf, size, t.p);
}

void wall_describe(int texture, char* buf, size_t size) {
    const char* s = str_get(BLOCK_SURFACES, texture);
    text_out t;
    add(&t, "You see %s.", s[0] ? s : "a wall");
    copy_text(buf, size, t.p);
}

void floor_describe(int texture, char* buf, size_t size) {
    const char* s = str_get(BLOCK_SURFACES, SURFACE_FLOOR_BASE - texture);
    text_out t;
    add(&t, "You see %s.", s[0] ? s : "the floor");
    copy_text(buf, size, t.p);
}

bool obj_fits(int kind, const obj_rec* obj, int mass, char* buf, size_t size) {
    // Cleared first, so a true result leaves buf empty.
    if (size) buf[0] = 0;
    const obj_kind_info* c = obj_info(kind);
    // Computed in long long. Example: capacity 100, holding 80, adding three objects of mass 10
    // gives 110, which is over the capacity.
    const long long held = (long long)mass + (long long)obj_info(obj->item)->mass * obj_quantity(obj);
    if (c->capacity != 0 && held > c->capacity) {
        char prefix[OBJ_PREFIX_SIZE], singular[OBJ_NOUN_SIZE], plural[OBJ_NOUN_SIZE];
        name_parts(kind, prefix, singular, plural);
        text_out t;
        add(&t, "The %s is too full.", singular);
        copy_text(buf, size, t.p);
        return false;
    }
    const int a = c->accepts;
    const int g = obj->item & (OBJ_KINDS - 1);
    bool fits;
    if (a < 0) {
        // A container that takes anything still takes only kinds whose pick byte is nonzero.
        fits = obj_info(g)->pick != 0;
    } else if (a == OBJ_ACCEPTS_RUNES) {
        // The rune bag has its own message and returns at once, so it never gets the general
        // message below.
        if (g >= 232 && g <= 255) return true;
        copy_text(buf, size, "You can only put runes in the rune bag.");
        return false;
    } else if (a == OBJ_ACCEPTS_AMMO) {
        fits = g >= 16 && g <= 18;
    } else if (a == OBJ_ACCEPTS_SCROLLS) {
        fits = g >= 312 && g <= 319;
    } else if (a == OBJ_ACCEPTS_FOOD) {
        fits = (g >= 176 && g <= 191) || g == 146 || g == 206 || g == 207 || g == 217 || g == 283 || g == 293;
    } else {
        // Any other value of accepts admits only that one item id.
        fits = g == a;
    }
    if (!fits) copy_text(buf, size, "That item does not fit.");
    return fits;
}
