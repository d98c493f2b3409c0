// level: the level record, its text file and the host's block. See level.h.
#include "level.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "textscan.h"

// Saved-state folder that level_load tries before the data folder. An empty first character means
// none is set. level_set_dir fills it, copying at most the buffer's size.
static char g_level_dir[600];

// The level whose out-of-range host tile types were last reported, so a
// block applied every frame logs once per level.
static int g_bad_type_logged_level = 0;

// A null dir stores an empty string, which turns off the saved-state lookup in level_load.
void level_set_dir(const char* dir) { qzb_str_copy(g_level_dir, sizeof g_level_dir, dir ? dir : ""); }

const char* level_dir() { return g_level_dir; }

// ---- text level file ----------------------------------------------------------

static void read_u16_list(text_span* s, uint16_t* out, int n) {
    // Reads up to n numbers into out, in order, and stops at the first one text_long cannot give.
    // Each value keeps only its low 16 bits, so 65537 is stored as 1 and -1 as 65535.
    for (int i = 0; i < n; i++) {
        long long v = 0;
        if (!text_long(s, &v)) return;  // missing numbers stay 0
        out[i] = uint16_t(v);
    }
}

// Works like read_u16_list for byte lists: each value keeps its low eight bits, so 300 is stored
// as 44.
static void read_u8_list(text_span* s, uint8_t* out, int n) {
    for (int i = 0; i < n; i++) {
        long long v = 0;
        if (!text_long(s, &v)) return;
        out[i] = uint8_t(v);
    }
}

// Succeeds only if all n numbers are read. When it fails partway, the numbers read before the
// failure are already in out.
static bool read_longs(text_span* s, long long* out, int n) {
    for (int i = 0; i < n; i++)
        if (!text_long(s, &out[i])) return false;
    return true;
}

// One "tile" line: -1 bad value (load fails), 0 skipped, 1 counted.
static int read_tile_line(level_rec* lv, text_span* s, const char* path) {
    // Field order of a tile line after the word "tile": x, y, then the tile_rec fields. COUNT (10)
    // is how many numbers the line must hold.
    enum { X, Y, TYPE, HEIGHT, FLOOR, WALL, DOOR, NOMAGIC, UNKNOWN8, FIRST, COUNT };
    long long v[COUNT];
    // A line with fewer than ten numbers returns 0. It neither fails the load nor counts toward
    // the MAP_TILES total in parse_level_text.
    if (!read_longs(s, v, COUNT)) return 0;
    // The unsigned casts also reject negative coordinates: -1 becomes a huge value and fails the <
    // MAP_SIZE test. Such a line counts as skipped.
    if ((unsigned long long)v[X] >= MAP_SIZE || (unsigned long long)v[Y] >= MAP_SIZE) return 0;
    // The index x + MAP_SIZE * y matches level_rec's tile order. A repeated coordinate overwrites
    // the earlier values and is counted again toward the total.
    tile_rec& t = lv->tiles[v[X] + MAP_SIZE * v[Y]];
    t.type = uint8_t(v[TYPE]);
    t.height = uint8_t(v[HEIGHT]);
    t.floor = uint8_t(v[FLOOR]);
    t.wall = uint8_t(v[WALL]);
    t.door = uint8_t(v[DOOR]);
    t.nomagic = uint8_t(v[NOMAGIC]);
    t.unknown8 = uint8_t(v[UNKNOWN8]);
    t.first_object = uint16_t(v[FIRST]);
    // Fields are stored before the range check, so a bad value is already in the record when the
    // load fails. The limits are: type up to TILE_TYPE_MAX, height up to MAX_STEP, floor 0..15 and
    // wall 0..63. Door, nomagic, unknown8 and first_object are only truncated to their field
    // widths.
    if ((unsigned long long)v[TYPE] > TILE_TYPE_MAX || (unsigned long long)v[HEIGHT] > MAX_STEP ||
        (unsigned long long)v[FLOOR] > 15 || (unsigned long long)v[WALL] > 63) {
        logf_("level: %s: tile %ld %ld has a value out of range\n", path, long(v[X]), long(v[Y]));
        // Returning -1 makes parse_level_text stop at once and return 0.
        return -1;
    }
    return 1;
}

static void read_object_line(level_rec* lv, text_span* s) {
    // Order of an object line's numbers after "object". INDEX picks the slot in lv->objects and
    // the other ten fill that slot's obj_rec fields.
    enum { INDEX, ITEM, FLAGS, Z, HEADING, Y, X, QUALITY, NEXT, OWNER, LINK, COUNT };
    long long v[COUNT];
    // A line that is too short leaves the object slot untouched.
    if (!read_longs(s, v, COUNT)) return;
    // An index outside 0..LEVEL_OBJECTS-1, including a negative one through the unsigned cast,
    // makes the line be ignored.
    if ((unsigned long long)v[INDEX] >= LEVEL_OBJECTS) return;
    obj_rec& o = lv->objects[v[INDEX]];
    o.item = uint16_t(v[ITEM]);
    o.flags = uint8_t(v[FLAGS]);
    o.z = uint8_t(v[Z]);
    o.heading = uint8_t(v[HEADING]);
    o.y = uint8_t(v[Y]);
    o.x = uint8_t(v[X]);
    o.quality = uint8_t(v[QUALITY]);
    o.next = uint16_t(v[NEXT]);
    o.owner = uint8_t(v[OWNER]);
    o.link = uint16_t(v[LINK]);
    // Only objects below LEVEL_MOBILES read mobile bytes. Later objects end after the eleven
    // numbers.
    if (v[INDEX] >= LEVEL_MOBILES) return;
    text_skip_blanks(s);
    // Reads hex digit pairs while two characters remain and both are hex digits, up to
    // OBJ_MOBILE_BYTES. For example, "1aff" gives mobile[0] = 0x1A and mobile[1] = 0xFF. A short
    // or broken string leaves the remaining bytes at their cleared value.
    for (int i = 0; i < OBJ_MOBILE_BYTES && s->end - s->p >= 2; i++) {
        int hi = text_hex_digit(s->p[0]), lo = text_hex_digit(s->p[1]);
        if (hi < 0 || lo < 0) break;
        o.mobile[i] = uint8_t(hi << 4 | lo);
        s->p += 2;
    }
}

// Walks the text one line at a time and handles each line by its leading keyword. Lines that match
// no keyword, such as "#" comments and blank lines, are ignored. Returns 1 only when no tile value
// was out of range and exactly MAP_TILES tile lines were counted.
static uint8_t parse_level_text(level_rec* lv, const char* text, uint64_t len, const char* path) {
    text_span all = {text, text + len}, line;
    int tiles = 0;
    while (text_next_line(&all, &line)) {
        text_skip_blanks(&line);
        if (text_word(&line, "walls ")) {
            read_u16_list(&line, lv->walls, LEVEL_WALLS);
        } else if (text_word(&line, "floors ")) {
            read_u16_list(&line, lv->floors, LEVEL_FLOORS);
        } else if (text_word(&line, "doors ")) {
            read_u8_list(&line, lv->doors, LEVEL_DOORS);
        } else if (text_word(&line, "tile ")) {
            int r = read_tile_line(lv, &line, path);
            if (r < 0) return 0;
            tiles += r;
        } else if (text_word(&line, "object ")) {
            read_object_line(lv, &line);
        }
    }
    // Tile lines skipped for bad coordinates or too few numbers lower this count. So a file
    // missing any tile fails here, while duplicate lines can add to it.
    if (tiles != MAP_TILES) {
        logf_("level: %s has %d tiles, not %d\n", path, tiles, MAP_TILES);
        return 0;
    }
    return 1;
}

// The whole record is cleared first, so a failed load leaves only what was parsed from this file,
// never values from an earlier level.
uint8_t level_load(level_rec* out, const char* data_dir, int level) {
    memset(out, 0, sizeof *out);
    out->level = level;
    char path[1024];
    bool have = false;
    // The saved-state copy is used only when the folder is set, the path fits and the file exists.
    // Otherwise the data folder's levels file is used.
    if (g_level_dir[0] && fmt_path(path, sizeof path, "%s\\level%d.txt", g_level_dir, level) && file_exists(path))
        have = true;
    // Only a path that is too long fails here. Whether the data file exists is found out by
    // file_read below.
    if (!have && !fmt_path(path, sizeof path, "%s\\levels\\level%d.txt", data_dir ? data_dir : "", level)) {
        logf_("level: cannot read the level %d file: its path is too long\n", level);
        return 0;
    }
    // arena_reset comes after parsing because the text being parsed lives in f.data. Everything
    // kept is copied into out before the reset.
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    uint8_t ok = 0;
    if (!f.data)
        logf_("level: cannot read %s\n", path);
    else
        ok = parse_level_text(out, (const char*)f.data, f.len, path);
    arena_reset(mark);
    return ok;
}

// ---- the host's block ---------------------------------------------------------

static uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Little-endian reads from the host's block. rd32 widens each byte to 32 bits before shifting, so
// byte 3's top bit is not shifted as an int.
static uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Finds one object's record in the block: mobile objects are at LV_BLOCK_OBJECTS + 27 * index and
// static objects at LV_BLOCK_STATICS + 8 * (index - 256). For example, index 256 reads exactly at
// LV_BLOCK_STATICS.
void level_obj_from_block(const void* block, int index, obj_rec* out) {
    memset(out, 0, sizeof *out);
    // A null block or an index outside 0..LEVEL_OBJECTS-1 leaves out all zeros.
    if (!block || index < 0 || index >= LEVEL_OBJECTS) return;
    const uint8_t* b = (const uint8_t*)block;
    const uint8_t* p = index < LEVEL_MOBILES ? b + LV_BLOCK_OBJECTS + LV_BLOCK_MOBILE_BYTES * index
                                             : b + LV_BLOCK_STATICS + LV_BLOCK_STATIC_BYTES * (index - LEVEL_MOBILES);
    uint16_t w0 = rd16(p), w1 = rd16(p + 2);
    uint32_t w2 = rd32(p + 4);
    // Word 0 holds the item in bits 0..8 and the flags in bits 9..15. For example, w0 = 0x0350
    // gives item 336 and flags 1.
    out->item = w0 & 0x1FF;
    out->flags = uint8_t(w0 >> 9);
    // Word 1 holds z in bits 0..6, heading in bits 7..9, y in bits 10..12 and x in bits 13..15.
    out->z = w1 & 0x7F;
    out->heading = (w1 >> 7) & 7;
    out->y = (w1 >> 10) & 7;
    out->x = uint8_t(w1 >> 13);
    // The 32-bit word holds quality in bits 0..5, next in bits 6..15, owner in bits 16..21 and
    // link in bits 22..31.
    out->quality = w2 & 0x3F;
    out->next = (w2 >> 6) & 0x3FF;
    out->owner = (w2 >> 16) & 0x3F;
    out->link = uint16_t(w2 >> 22);
    // The mobile bytes follow the 8-byte header that static objects share, which is why
    // LV_BLOCK_STATIC_BYTES is the offset.
    if (index < LEVEL_MOBILES) memcpy(out->mobile, p + LV_BLOCK_STATIC_BYTES, OBJ_MOBILE_BYTES);
}

// Decodes all MAP_TILES four-byte tile records, then every object through level_obj_from_block.
// The walls, floors, doors and level fields are left as they are.
void level_from_block(level_rec* lv, const void* block) {
    if (!lv || !block) return;
    const uint8_t* b = (const uint8_t*)block;
    int bad_types = 0;
    for (int i = 0; i < MAP_TILES; i++) {
        uint16_t w0 = rd16(b + LV_BLOCK_TILE_BYTES * i), w1 = rd16(b + LV_BLOCK_TILE_BYTES * i + 2);
        tile_rec& t = lv->tiles[i];
        // In the first tile word, type is bits 0..3, height 4..7, unknown8 8..9, floor 10..13,
        // nomagic 14 and door 15. In the second word, wall is bits 0..5 and first_object 6..15.
        // For example, w0 = 0x0021 gives type 1 and height 2.
        t.type = w0 & 15;
        t.height = (w0 >> 4) & 15;
        t.unknown8 = (w0 >> 8) & 3;
        t.floor = (w0 >> 10) & 15;
        t.nomagic = (w0 >> 14) & 1;
        t.door = uint8_t(w0 >> 15);
        t.wall = w1 & 63;
        t.first_object = uint16_t(w1 >> 6);
        // The game uses types 0..9 only; anything else is drawn as rock.
        if (t.type > TILE_TYPE_MAX) {
            t.type = TILE_SOLID;
            bad_types++;
        }
    }
    // Logs only when the level number differs from the last one logged, so a block applied every
    // frame logs once. Moving to another level and back logs again.
    if (bad_types && g_bad_type_logged_level != lv->level) {
        g_bad_type_logged_level = lv->level;
        logf_("level: level %d: %d tiles of the host's block have a type above %d; they are solid\n", lv->level,
              bad_types, TILE_TYPE_MAX);
    }
    for (int i = 0; i < LEVEL_OBJECTS; i++) level_obj_from_block(block, i, &lv->objects[i]);
}

// ---- saving ---------------------------------------------------------------------

constexpr uint64_t SAVE_TEXT_SIZE = 614400;
// The object loop in level_save stops once less than this much buffer remains.
constexpr uint64_t SAVE_OBJECT_ROOM = 128;  // an object line needs at most this

// A bounded text buffer: len is the bytes written and cap the buffer size. put keeps len below
// cap, so the text stays NUL-terminated.
struct text_out {
    char* buf;
    uint64_t len, cap;
};

__attribute__((format(printf, 2, 3))) static void put(text_out* t, const char* format, ...) {
    // Once the buffer is full, later writes are dropped without any failure being reported.
    if (t->len >= t->cap) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(t->buf + t->len, size_t(t->cap - t->len), format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write. If that did not fit, len becomes cap - 1,
    // covering the cut text it did write. For example, with 10 bytes left and n = 12, len grows by
    // 9.
    if (n > 0) t->len = n < int(t->cap - t->len) ? t->len + uint64_t(n) : t->cap - 1;
}

// Writes the same text format that parse_level_text reads: the texture lists, one tile line per
// tile in z-then-x order, then object lines, with mobile objects carrying their bytes in hex.
// Lines end in CRLF. Returns 0 when lv is null or the path is too long.
uint8_t level_save(const level_rec* lv, const char* dir) {
    char path[1024];
    if (!lv || !fmt_path(path, sizeof path, "%s\\level%d.txt", dir ? dir : "", lv->level)) return 0;
    uint64_t mark = arena_mark();
    // The whole text goes into one arena block of SAVE_TEXT_SIZE bytes. Text past it is cut by
    // put, so an overfull level saves a shortened file.
    text_out t = {(char*)arena_alloc(SAVE_TEXT_SIZE), 0, SAVE_TEXT_SIZE};
    // This heading line starts with "#", matches no keyword, and is ignored when the file is read
    // back.
    put(&t, "# Velmar Grimhollow level %d as the player left it (tarnel)\r\nwalls", lv->level);
    for (int i = 0; i < LEVEL_WALLS; i++) put(&t, " %d", lv->walls[i]);
    put(&t, "\r\nfloors");
    for (int i = 0; i < LEVEL_FLOORS; i++) put(&t, " %d", lv->floors[i]);
    put(&t, "\r\ndoors");
    for (int i = 0; i < LEVEL_DOORS; i++) put(&t, " %d", lv->doors[i]);
    put(&t, "\r\n");
    for (int z = 0; z < MAP_SIZE; z++)
        for (int x = 0; x < MAP_SIZE; x++) {
            const tile_rec& e = lv->tiles[x + MAP_SIZE * z];
            put(&t, "tile %d %d %d %d %d %d %d %d %d %d\r\n", x, z, e.type, e.height, e.floor, e.wall, e.door,
                e.nomagic, e.unknown8, e.first_object);
        }
    // Checking for room first means an object line is not started without SAVE_OBJECT_ROOM bytes
    // left. Later objects are left out of the file.
    for (int i = 0; i < LEVEL_OBJECTS && t.cap - t.len >= SAVE_OBJECT_ROOM; i++) {
        const obj_rec& o = lv->objects[i];
        put(&t, "object %d %d %d %d %d %d %d %d %d %d %d", i, o.item, o.flags, o.z, o.heading, o.y, o.x, o.quality,
            o.next, o.owner, o.link);
        if (i < LEVEL_MOBILES) {
            put(&t, " ");
            for (int k = 0; k < OBJ_MOBILE_BYTES; k++) put(&t, "%02x", o.mobile[k]);
        }
        put(&t, "\r\n");
    }
    // Creates the parent folders first, so the saved-state folder need not exist yet.
    make_dirs_for(path);
    uint8_t ok = file_write(path, t.buf, t.len) ? 1 : 0;
    // The reset comes after the write because t.buf is in the arena.
    arena_reset(mark);
    return ok;
}

// ---- queries ----------------------------------------------------------------------

float level_ceil_y() { return CEIL_Y; }

// Returns the ceiling height outside the map or on a tile that is not open. Otherwise it takes the
// tile's height in steps, adds the fraction along the rise on a slope, and multiplies by
// STEP_HEIGHT. For example, height 2 on TILE_SLOPE_E at fx = 0.25 gives 2.25 steps.
float level_floor_y(const level_rec* lv, float x, float z) {
    // The negated test also sends NaN coordinates to CEIL_Y.
    if (!(x >= 0 && z >= 0 && x < MAP_SIZE && z < MAP_SIZE)) return CEIL_Y;
    int tx = int(x), tz = int(z);
    const tile_rec& t = lv->tiles[tx + MAP_SIZE * tz];
    if (!tile_is_open(t)) return CEIL_Y;
    float fx = x - float(tx), fz = z - float(tz), step = t.height;
    switch (t.type) {
    case TILE_SLOPE_N: step += fz; break;
    case TILE_SLOPE_S: step += 1 - fz; break;
    case TILE_SLOPE_E: step += fx; break;
    case TILE_SLOPE_W: step += 1 - fx; break;
    default: break;
    }
    return step * STEP_HEIGHT;
}

// Returns 1 outside the map, on tiles that are not open, and in the closed half of a diagonal. For
// example, TILE_DIAG_SE at fx 0.2, fz 0.7 is rock because fx < fz.
uint8_t level_solid_at(const level_rec* lv, float x, float z) {
    if (!(x >= 0 && z >= 0 && x < MAP_SIZE && z < MAP_SIZE)) return 1;
    int tx = int(x), tz = int(z);
    const tile_rec& t = lv->tiles[tx + MAP_SIZE * tz];
    if (!tile_is_open(t)) return 1;
    float fx = x - float(tx), fz = z - float(tz);
    switch (t.type) {
    case TILE_DIAG_SE: return fx < fz;
    case TILE_DIAG_SW: return fx + fz > 1;
    case TILE_DIAG_NE: return fx + fz < 1;
    case TILE_DIAG_NW: return fx > fz;
    default: return 0;
    }
}

// Walls are WALL_CELL squares, WALLS_PER_ROW to a row, counted from the atlas top. Floors count
// from FLOOR_TEX_BASE in FLOOR_CELL squares starting at FLOOR_Y. For example, wall number
// WALLS_PER_ROW + 1 is column 1 of row 1. Negative numbers give texture 0.
void level_texture_rect(int texture, float rect[4]) {
    if (texture < 0) texture = 0;
    if (texture < FLOOR_TEX_BASE) {
        rect[0] = float(WALL_CELL * (texture % WALLS_PER_ROW));
        rect[1] = float(WALL_CELL * (texture / WALLS_PER_ROW));
        rect[2] = rect[3] = float(WALL_CELL);
    } else {
        int k = texture - FLOOR_TEX_BASE;
        rect[0] = float(FLOOR_CELL * (k % FLOORS_PER_ROW));
        rect[1] = float(FLOOR_Y + FLOOR_CELL * (k / FLOORS_PER_ROW));
        rect[2] = rect[3] = float(FLOOR_CELL);
    }
}
