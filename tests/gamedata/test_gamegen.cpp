// The synthetic game folder: every file is there, readers decode what the
// generator was told to write, the layouts other modules rely on hold, and
// the same seed gives the same folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio.h"
#include "conv.h"
#include "gamegen.h"
#include "gr.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

// Wraps the generated bytes as a file_data view that borrows b's storage without copying, so b
// must outlive every use of the returned view.
file_data as_file(const gg_bytes& b) {
    file_data f;
    f.data = const_cast<uint8_t*>(b.data());
    f.len = b.size();
    return f;
}

// Little-endian 16-bit read with no bounds check: bytes 0x34, 0x12 at `at` give 0x1234, so callers
// must know at + 1 is inside b.
uint16_t rd16(const gg_bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
// Two 16-bit reads, low half first: bytes 01 02 03 04 give 0x04030201; at + 3 must be inside b.
uint32_t rd32(const gg_bytes& b, size_t at) { return uint32_t(rd16(b, at)) | (uint32_t(rd16(b, at + 2)) << 16); }

// Keys each generated file by its path; if a path repeated, the later entry's bytes would win.
std::map<std::string, gg_bytes> files_of(const gg_game& g) {
    std::map<std::string, gg_bytes> m;
    for (auto& f : gg_game_files(g)) m[f.path] = f.bytes;
    return m;
}

// The game made once per size for the whole test program.
struct made {
    // The generator's own model, from which each check takes the values it expects the readers to
    // decode.
    gg_game game;
    // The bytes the generator wrote, keyed by path, as the readers see them.
    std::map<std::string, gg_bytes> files;
};
// Builds each size's game on first use and keeps it for the rest of the program, indexed by the
// bool (false is slot 0, true is slot 1). The fixed seed makes every test that shares a size see
// byte-identical files, so a failing check can be rerun alone.
const made& game_of(bool full) {
    static made cache[2];
    static bool done[2];
    if (!done[full]) {
        gg_options o;
        o.seed = 20261214;
        o.full = full;
        cache[full].game = gg_make_game(o);
        cache[full].files = files_of(cache[full].game);
        done[full] = true;
    }
    return cache[full];
}

// The size the checks below look at: set by the test that runs them.
bool g_full = false;

// Reads whichever size g_full selects, which is why every test sets g_full before calling a check.
const gg_game& g() { return game_of(g_full).game; }

// A name missing from the folder records a non-fatal failure and yields a shared empty vector, so
// the caller's own size assertions then stop that check.
const gg_bytes& file(const std::string& name) {
    auto& files = game_of(g_full).files;
    auto it = files.find(name);
    EXPECT_NE(it, files.end()) << name;
    static gg_bytes none;
    return it == files.end() ? none : it->second;
}

}  // namespace

TEST(GameGen, WritesTheGameFilesUnderTheirNames) {
    TempDir dir;
    gg_options o;
    // Writes a folder with default options, then checks by name on disk rather than through the
    // in-memory file list.
    ASSERT_TRUE(gg_write_folder(dir.str(), o));
    std::vector<std::string> want = {"QZ.EXE",           "DATA/PALS.DAT",    "DATA/ALLPALS.DAT", "DATA/STRINGS.PAK",
                                     "DATA/LEV.ARK",     "DATA/W64.TR",      "DATA/F32.TR",      "DATA/CNV.ARK",
                                     "DATA/OBJECTS.DAT", "DATA/COMOBJ.DAT",  "DATA/TERRAIN.DAT", "DATA/SKILLS.DAT",
                                     "DATA/WEAPONS.DAT", "DATA/BLNKMAP.BYT", "CRIT/ASSOC.ANM",   "CRIT/CR00PAGE.N00",
                                     "SOUND/QZ01.XMI",   "SOUND/SP01.VOC",   "SOUND/QZ.MT",      "SOUND/QZ.AD",
                                     "SOUND/SOUNDS.DAT", "DATA/font4x5p.sys"};
    // The picture archives are listed by the generator, so their names are appended with the DATA/
    // prefix instead of being spelled out here.
    for (auto& n : GG_ARCHIVE_NAMES) want.push_back(std::string("DATA/") + n);
    uint64_t total = 0;
    for (auto& n : want) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / n)) << n;
    }
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) total += e.file_size();
    // 1u << 20 is 1,048,576 bytes, counted over every regular file in the tree, including files
    // outside the list above.
    EXPECT_LT(total, 1u << 20) << "the minimal folder stays small";
}

TEST(GameGen, SameSeedSameFolder) {
    gg_options a, b;
    a.seed = b.seed = 77;
    auto fa = gg_game_files(gg_make_game(a));
    auto fb = gg_game_files(gg_make_game(b));
    ASSERT_EQ(fa.size(), fb.size());
    // Files are compared by position, so equal seeds must give the same files in the same order,
    // with equal paths and bytes.
    for (size_t i = 0; i < fa.size(); i++) EXPECT_TRUE(fa[i].path == fb[i].path && fa[i].bytes == fb[i].bytes) << fa[i].path;
    b.seed = 78;
    auto fc = gg_game_files(gg_make_game(b));
    int differ = 0;
    // With seed 78 more than ten files must change; positions beyond the shorter list are not
    // compared.
    for (size_t i = 0; i < fa.size() && i < fc.size(); i++) differ += fa[i].bytes != fc[i].bytes;
    EXPECT_GT(differ, 10);
}

static void check_pictures() {
    const gg_bytes& allpals = file("DATA/ALLPALS.DAT");
    ASSERT_EQ(allpals.size(), 512u);
    ASSERT_EQ(file("DATA/PALS.DAT").size(), 6144u);
    auto rgb = gg_main_palette_rgb(file("DATA/PALS.DAT"));
    std::set<uint32_t> colours;
    // Packs each entry into one 24-bit key, for example components 1, 2, 3 give 0x010203, so the
    // set counts distinct colours.
    for (int c = 0; c < 256; c++) colours.insert(uint32_t(rgb[3 * c]) << 16 | uint32_t(rgb[3 * c + 1]) << 8 | rgb[3 * c + 2]);
    EXPECT_GT(colours.size(), 200u) << "the main palette's colours are told apart";
    for (uint8_t v : file("DATA/PALS.DAT")) ASSERT_LT(v, 64) << "6-bit components";
    // One buffer sized for the largest allowed side serves every picture decoded below.
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
    for (auto& a : g().archives) {
        SCOPED_TRACE(a.name);
        const gg_bytes& gr = file("DATA/" + a.name);
        ASSERT_EQ(gr_count(as_file(gr)), int(a.entries.size()));
        for (size_t i = 0; i < a.entries.size(); i++) {
            const gg_gr_entry& e = a.entries[i];
            if (e.raw) {
                // A headerless panel: exactly 83 x 114 bytes up to the next entry.
                uint32_t at = rd32(gr, 3 + 4 * i);
                // The last entry has no following offset, so it runs to the end of the archive.
                uint32_t end = i + 1 < a.entries.size() ? rd32(gr, 3 + 4 * (i + 1)) : uint32_t(gr.size());
                EXPECT_EQ(end - at, uint32_t(GG_PANEL_W * GG_PANEL_H));
                EXPECT_TRUE(std::equal(e.raw_entry.begin(), e.raw_entry.end(), gr.begin() + at));
                continue;
            }
            int w, h;
            // Decodes with ALLPALS.DAT as the extra table and compares the result with the indices
            // the generator derives from the same table.
            ASSERT_TRUE(gr_picture(as_file(gr), int(i), allpals.data(), px.data(), &w, &h)) << i;
            ASSERT_EQ(w, e.picture.width);
            ASSERT_EQ(h, e.picture.height);
            std::vector<uint8_t> got(px.begin(), px.begin() + long(w) * h);
            ASSERT_EQ(got, gg_picture_indices(e.picture, allpals.data())) << i;
        }
    }
}

static void check_animation_pages() {
    const gg_bytes& assoc = file("CRIT/ASSOC.ANM");
    ASSERT_EQ(assoc.size(), 384u);
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
    for (size_t a = 0; a < g().anims.size(); a++)
        for (int p = 0; p < 2; p++) {
            // Absent pages have no file and are skipped; present ones are read back through the
            // crit page and frame readers.
            if (!g().anims[a].present[p]) continue;
            const gg_crit_page& page = g().anims[a].page[p];
            const gg_bytes& b = file("CRIT/" + gg_crit_page_name(int(a), p));
            crit_page_info info;
            ASSERT_TRUE(crit_page(b.data(), b.size(), &info));
            ASSERT_EQ(info.frame_count, int(page.frames.size()));
            EXPECT_EQ(info.slot_count, int(page.slots.size()));
            for (int f = 0; f < info.frame_count; f++) {
                int w, h, hx, hy;
                ASSERT_TRUE(crit_frame(b.data(), b.size(), &info, f, px.data(), &w, &h, &hx, &hy));
                const gg_frame& fr = page.frames[size_t(f)];
                ASSERT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + long(w) * h), fr.values);
                EXPECT_EQ(hx, fr.hot_x);
                EXPECT_EQ(hy, fr.hot_y);
            }
        }
    // Every creature kind names an animation whose first page exists.
    for (int k = 0; k < 64; k++) EXPECT_TRUE(g().anims[assoc[256 + 2 * k]].present[0]);
}

static void check_strings() {
    std::vector<std::pair<int, std::string>> got;
    ASSERT_TRUE(strings_each(
        as_file(file("DATA/STRINGS.PAK")),
        [](void* user, int block, int, const char* text, int len) {
            // Collects every decoded string with its block number; the third argument is not used.
            static_cast<std::vector<std::pair<int, std::string>>*>(user)->push_back({block, std::string(text, size_t(len))});
            return 0;
        },
        &got));
    // The generator's blocks, flattened in order, must match the decoded sequence one for one, and
    // the count check after the loop rejects extra decoded strings.
    size_t k = 0;
    for (auto& blk : g().strings)
        for (auto& s : blk.strings) {
            ASSERT_LT(k, got.size());
            EXPECT_EQ(got[k].first, blk.number);
            EXPECT_EQ(got[k].second, s);
            k++;
        }
    EXPECT_EQ(k, got.size());
}

static void check_sounds() {
    arena_ensure();
    for (auto& s : g().songs) {
        const gg_bytes& x = file("SOUND/" + s.name);
        // Four times the input plus 4096 bytes gives the converter room to write its output.
        std::vector<uint8_t> out(4 * x.size() + 4096);
        uint64_t len = 0;
        ASSERT_TRUE(xmi_to_mid(as_file(x), out.data(), out.size(), &len)) << s.name;
        int notes = 0;
        // A note-on is an event whose first byte has high nibble 0x90.
        for (auto& e : s.events) notes += (e.bytes[0] & 0xF0) == 0x90;
        // Each note-on gives 3 bytes + a delta, and its note-off the same.
        EXPECT_GE(len, uint64_t(22 + 7 + 8 * notes + 4)) << s.name;
    }
    for (auto& v : g().voices) {
        const gg_bytes& x = file("SOUND/" + v.name);
        std::vector<uint8_t> out(4 * x.size() + 4096);
        uint64_t len = 0;
        ASSERT_TRUE(voc_to_wav(as_file(x), out.data(), out.size(), &len)) << v.name;
        // The WAV length must be 44 header bytes plus the first block's sample count; 1000 samples
        // give 1044.
        EXPECT_EQ(len, 44 + v.blocks[0].samples.size());
    }
    // QZ.MT: an index of 6-byte entries ended by bank 255, each pointing at
    // a record of 2 + 246 bytes inside the file.
    const gg_bytes& mt = file("SOUND/QZ.MT");
    size_t entries = 0;
    // Stops at the first entry whose second byte is 255 or when fewer than 6 bytes remain; the
    // offset of the entry at `at` = 12 is read from bytes 14 to 17, and its 248-byte record must
    // fit in the file.
    for (size_t at = 0; at + 6 <= mt.size() && mt[at + 1] != 255; at += 6, entries++) EXPECT_LE(rd32(mt, at + 2) + 248, mt.size());
    EXPECT_EQ(entries, g().timbres.size());
    const gg_bytes& sd = file("SOUND/SOUNDS.DAT");
    // The first byte counts 5-byte records, so a count of 10 means a 51-byte file.
    EXPECT_EQ(sd.size(), 1 + 5 * size_t(sd[0]));
}

static void check_conversations() {
    const gg_bytes& ark = file("DATA/CNV.ARK");
    std::vector<char> out(1 << 20);
    int present = 0;
    for (size_t i = 0; i < g().conversations.size(); i++) {
        const gg_conversation& c = g().conversations[i];
        // Each slot is converted by its index; a slot the generator left out must yield 0
        // characters.
        int64_t n = conv_text(ark.data(), ark.size(), int(i), out.data(), out.size());
        if (!c.present) {
            EXPECT_EQ(n, 0);
            continue;
        }
        present++;
        ASSERT_GT(n, 0);
        std::string text(out.data(), size_t(n));
        EXPECT_NE(text.find("code " + std::to_string(c.code.size()) + "\r\n"), std::string::npos);
        size_t imports = 0;
        // Searching again from p + 1 keeps the same match from being counted twice.
        for (size_t p = text.find("\nimport "); p != std::string::npos; p = text.find("\nimport ", p + 1)) imports++;
        EXPECT_EQ(imports, c.imports.size());
    }
    EXPECT_GE(present, 3);
}

static void check_level_archive() {
    const gg_bytes& lev = file("DATA/LEV.ARK");
    // Byte 0 holds a 16-bit block count of 27, followed by 27 four-byte offsets.
    ASSERT_GE(lev.size(), 2u + 27 * 4);
    ASSERT_EQ(rd16(lev, 0), 27);
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 27; i++) offsets.push_back(rd32(lev, 2 + 4 * i));
    // A block's size: to the next higher offset, or to the end of the file.
    auto size_of = [&](uint32_t at) {
        uint32_t next = uint32_t(lev.size());
        for (uint32_t o : offsets)
            if (o > at && o < next) next = o;
        return next - at;
    };
    for (int n = 1; n <= 9; n++) {
        SCOPED_TRACE(n);
        // For level n the map, overlay and texture offsets sit at slots n - 1, n + 8 and n + 17;
        // level 3 uses slots 2, 11 and 20.
        uint32_t map = offsets[size_t(n - 1)], tex = offsets[size_t(n + 17)];
        ASSERT_NE(map, 0u);
        ASSERT_EQ(size_of(map), uint32_t(GG_MAP_BLOCK));
        ASSERT_NE(tex, 0u);
        ASSERT_GE(size_of(tex), 122u);
        const gg_level& lv = g().levels[size_t(n - 1)];
        if (offsets[size_t(n + 8)]) {
            EXPECT_EQ(size_of(offsets[size_t(n + 8)]), uint32_t(GG_OVERLAY_BYTES));
        }
        // A nonzero overlay offset must appear exactly when the model says the level has one.
        EXPECT_EQ(offsets[size_t(n + 8)] != 0, lv.has_overlay);
        // Tiles and objects as the level text and the host's block read them.
        for (int i = 0; i < GG_TILES; i += 37) {
            uint16_t a = rd16(lev, map + 4 * size_t(i)), b = rd16(lev, map + 4 * size_t(i) + 2);
            const gg_tile& t = lv.tiles[size_t(i)];
            EXPECT_EQ(a & 15, t.type);
            EXPECT_EQ((a >> 4) & 15, t.height);
            EXPECT_EQ((a >> 10) & 15, t.floor);
            EXPECT_EQ(b & 63, t.wall);
            EXPECT_EQ(a >> 15, t.door);
            EXPECT_EQ((a >> 14) & 1, t.nomagic);
            EXPECT_EQ((a >> 8) & 3, t.unknown8);
            EXPECT_EQ(b >> 6, t.first_object);
        }
        for (int j = 0; j < GG_OBJECTS; j++) {
            // The first 256 objects are 27-byte records from byte 16384 of the map block, and the
            // rest are 8-byte records after 16384 + 6912 (256 × 27); object 10 starts at 16654 and
            // object 256 at 23296.
            size_t at = map + (j < 256 ? 16384 + 27 * size_t(j) : 16384 + 6912 + 8 * size_t(j - 256));
            const gg_object& o = lv.objects[size_t(j)];
            // Only each record's first four 16-bit words are compared, field by field against the
            // model.
            uint16_t w0 = rd16(lev, at), w1 = rd16(lev, at + 2), w2 = rd16(lev, at + 4), w3 = rd16(lev, at + 6);
            ASSERT_EQ(w0 & 511, o.item);
            ASSERT_EQ(w0 >> 9, o.flags);
            ASSERT_EQ(w1 & 127, o.z);
            ASSERT_EQ((w1 >> 7) & 7, o.heading);
            ASSERT_EQ((w1 >> 10) & 7, o.y);
            ASSERT_EQ(w1 >> 13, o.x);
            ASSERT_EQ(w2 & 63, o.quality);
            ASSERT_EQ(w2 >> 6, o.next);
            ASSERT_EQ(w3 & 63, o.owner);
            ASSERT_EQ(w3 >> 6, o.link);
        }
        // The texture block lists floor textures from byte 96, so floor 7 sits at bytes 110 and
        // 111.
        EXPECT_EQ(rd16(lev, tex + 96 + 2 * 7), lv.floors[7]);
        gg_bytes host = gg_level_host_block(lv);
        ASSERT_EQ(host.size(), size_t(GG_HOST_BLOCK));
        // The host block rebuilt from the model must equal the start of the map block byte for
        // byte.
        EXPECT_TRUE(std::equal(host.begin(), host.end(), lev.begin() + map));
    }
}

static void check_level_contents() {
    for (int n = 1; n <= 9; n++) {
        SCOPED_TRACE(n);
        const gg_level& lv = g().levels[size_t(n - 1)];
        int open = 0, slopes = 0, diagonal = 0, water = 0, lava = 0, doors = 0;
        for (auto& t : lv.tiles) {
            open += t.type != 0;
            // Type 0 is not counted as open; types 2 to 5 count as diagonal and types 6 to 9 as
            // slopes.
            slopes += t.type >= 6 && t.type <= 9;
            diagonal += t.type >= 2 && t.type <= 5;
            // The tile's floor number is taken modulo 10 into the level's floor list, whose
            // texture then selects a kind, where 1 counts as water and 2 as lava.
            uint8_t kind = g().floor_kind[lv.floors[t.floor % 10]];
            water += t.type && kind == 1;
            lava += t.type && kind == 2;
            doors += t.door;
        }
        EXPECT_GT(open, 20);
        EXPECT_GT(water, 0);
        EXPECT_GT(lava, 0);
        EXPECT_GT(doors, 0);
        // Only the full-size levels must reach these larger counts.
        if (g_full) {
            EXPECT_GT(open, 300);
            EXPECT_GT(slopes, 0);
            EXPECT_GT(diagonal, 0);
        }
        // Every object sits in exactly one tile chain; chains end.
        std::vector<int> seen(GG_OBJECTS, 0);
        int creatures = 0, door_objects = 0;
        for (auto& t : lv.tiles) {
            int steps = 0;
            // A chain starts at the tile's first object and follows next links until index 0, so
            // object 0 ends chains and is never counted; the step limit stops a looping chain.
            for (int o = t.first_object; o; o = lv.objects[size_t(o)].next) {
                ASSERT_LT(++steps, GG_OBJECTS) << "a chain that loops";
                seen[size_t(o)]++;
                int item = lv.objects[size_t(o)].item;
                // A creature is an item from 64 to 127 held in a slot below GG_MOBILE.
                creatures += item >= 64 && item < 128 && o < GG_MOBILE;
                door_objects += (item >= 320 && item <= 335) || item == 463;   // 463: a door that moves
            }
        }
        for (int o = 1; o < GG_OBJECTS; o++)
            if (lv.objects[size_t(o)].item || seen[size_t(o)]) {
                EXPECT_EQ(seen[size_t(o)], 1) << o;
            }
        EXPECT_GT(creatures, 0);
        // Only totals are compared: door objects across all chains must equal tiles with the door
        // bit.
        EXPECT_EQ(door_objects, doors);
    }
}

static void check_textures_and_tables() {
    // Each file has a version byte of 2, the texture side, a 16-bit count at byte 2, and 4-byte
    // offsets from byte 4.
    for (auto [name, side, count] : {std::tuple{"DATA/W64.TR", 64, 210}, std::tuple{"DATA/F32.TR", 32, 52}}) {
        SCOPED_TRACE(name);
        const gg_bytes& tr = file(name);
        ASSERT_GT(tr.size(), 4u);
        EXPECT_EQ(tr[0], 2);
        EXPECT_EQ(tr[1], side);
        ASSERT_GE(rd16(tr, 2), count);
        ASSERT_GE(tr.size(), 4u + 4 * size_t(count));
        const auto& distinct = side == 64 ? g().walls : g().floors;
        const auto& which = side == 64 ? g().wall_of : g().floor_of;
        for (int i = 0; i < count; i++) {
            uint32_t at = rd32(tr, 4 + 4 * size_t(i));
            ASSERT_LE(at + size_t(side * side), tr.size());
            // Texture i must hold the side × side bytes of the distinct texture that which[i]
            // selects: 4096 bytes for walls and 1024 for floors.
            EXPECT_TRUE(std::equal(distinct[size_t(which[size_t(i)])].begin(), distinct[size_t(which[size_t(i)])].end(), tr.begin() + at));
        }
    }
    EXPECT_EQ(file("DATA/TERRAIN.DAT").size(), 1024u);
    // Floor texture i's 16-bit entry is at 512 + 2i, and its kind is the value above the low 4
    // bits.
    EXPECT_EQ(rd16(file("DATA/TERRAIN.DAT"), 512 + 2 * 4) >> 4, 1) << "floor texture 4 is water";
    EXPECT_EQ(rd16(file("DATA/TERRAIN.DAT"), 512 + 2 * 5) >> 4, 2) << "floor texture 5 is lava";
    EXPECT_GE(file("DATA/SKILLS.DAT").size(), 40u);
    EXPECT_EQ(file("DATA/WEAPONS.DAT").size(), 448u);
    EXPECT_GE(file("DATA/OBJECTS.DAT").size(), 3474u);
    EXPECT_EQ(file("DATA/COMOBJ.DAT").size(), 5634u);
    for (auto& s : g().screens) EXPECT_EQ(file("DATA/" + s.name + ".BYT").size(), 64000u);
    for (const char* f : {"DATA/font4x5p.sys", "DATA/font5x6p.sys", "DATA/fontbig.sys"}) {
        const gg_bytes& b = file(f);
        ASSERT_GE(b.size(), 12u);
        // Header words at bytes 2, 6 and 8. After the 12-byte header come records of bpc + 1 bytes
        // each; height 5 and row 1 give bpc 5 and 6-byte records.
        int bpc = rd16(b, 2), height = rd16(b, 6), row = rd16(b, 8);
        EXPECT_EQ(bpc, height * row);
        EXPECT_EQ((b.size() - 12) % size_t(bpc + 1), 0u);
    }
}

static void check_executable() {
    const gg_bytes& exe = file("QZ.EXE");
    // The spell table, found the way the unpacking finds it.
    size_t fbov = 0;
    // The search starts at byte 1, so an fbov of 0 means the marker was not found.
    for (size_t i = 1; i + 5 < exe.size(); i++)
        if (memcmp(&exe[i], "FBOV", 4) == 0) {
            fbov = i;
            break;
        }
    ASSERT_NE(fbov, 0u);
    // The 32-bit value 8 bytes past the marker, plus 0x248, locates a 16-bit word; that word times
    // 16 plus 0x3200 is the table's start, so a word of 0x100 gives 0x4200.
    size_t k_at = rd32(exe, fbov + 8) + 0x248;
    ASSERT_LT(k_at + 2, exe.size());
    size_t table = size_t(rd16(exe, k_at)) * 16 + 0x3200;
    ASSERT_LE(table + 48 * 4, exe.size());
    for (size_t i = 0; i < 48; i++) {
        const gg_spell& s = g().exe.spells[i];
        // Each 4-byte spell record holds category in the top 5 bits of byte 0 and aim in the low
        // 3. Bytes 1 and 2 form a word with runes[0] in bits 10-14 and runes[2] in bits 0-4, and
        // byte 3 is the strength.
        EXPECT_EQ(exe[table + 4 * i] >> 3, s.category);
        EXPECT_EQ(exe[table + 4 * i] & 7, s.aim);
        uint16_t w = rd16(exe, table + 4 * i + 1);
        EXPECT_EQ((w >> 10) & 31, s.runes[0]);
        EXPECT_EQ(w & 31, s.runes[2]);
        EXPECT_EQ(exe[table + 4 * i + 3], s.strength);
    }
    // The model table: the first signature place that holds it.
    size_t found = 0;
    // The first candidate place holding both signature words wins and must equal where the
    // generator put the table.
    for (uint32_t at : GG_MODEL_TABLE_AT)
        if (at + 4 <= exe.size() && rd16(exe, at) == GG_MODEL_SIG0 && rd16(exe, at + 2) == GG_MODEL_SIG1) {
            found = at;
            break;
        }
    ASSERT_EQ(found, g().exe.model_table_at);
    for (int m = 0; m < GG_MODELS; m++) {
        // Model m's 16-bit offset is at found + 2m; that offset plus the code base plus 10 is
        // where its program starts.
        size_t prog = found + GG_MODEL_CODE_BASE + rd16(exe, found + 2 * size_t(m)) + 10;
        ASSERT_LT(prog + 2, exe.size());
        EXPECT_EQ(rd16(exe, prog), 0x0082) << "model " << m << " starts with its vertices";
    }
}

// The minimal folder, check by check; the full-size folder in one test so
// that it is made once.
TEST(GameFolderMinimal, PicturesDecodeAsWritten) {
    // The check reads g() and file(), which follow g_full, so each test sets it before calling.
    g_full = false;
    check_pictures();
}
TEST(GameFolderMinimal, AnimationPagesDecodeAsWritten) {
    g_full = false;
    check_animation_pages();
}
TEST(GameFolderMinimal, StringsDecodeAsWritten) {
    g_full = false;
    check_strings();
}
TEST(GameFolderMinimal, SoundsConvert) {
    g_full = false;
    check_sounds();
}
TEST(GameFolderMinimal, ConversationsBecomeText) {
    g_full = false;
    check_conversations();
}
TEST(GameFolderMinimal, LevelArchiveHoldsNineLevels) {
    g_full = false;
    check_level_archive();
}
TEST(GameFolderMinimal, LevelsHaveRoomsCorridorsAndThings) {
    g_full = false;
    check_level_contents();
}
TEST(GameFolderMinimal, TexturesAndTables) {
    g_full = false;
    check_textures_and_tables();
}
TEST(GameFolderMinimal, ExecutableTables) {
    g_full = false;
    check_executable();
}

TEST(GameFolderFull, EveryFileDecodesAsWritten) {
    // Selects the full-size game; each SCOPED_TRACE below labels failures with the name of the
    // minimal test that runs the same check.
    g_full = true;
    {
        SCOPED_TRACE("PicturesDecodeAsWritten");
        check_pictures();
    }
    {
        SCOPED_TRACE("AnimationPagesDecodeAsWritten");
        check_animation_pages();
    }
    {
        SCOPED_TRACE("StringsDecodeAsWritten");
        check_strings();
    }
    {
        SCOPED_TRACE("SoundsConvert");
        check_sounds();
    }
    {
        SCOPED_TRACE("ConversationsBecomeText");
        check_conversations();
    }
    {
        SCOPED_TRACE("LevelArchiveHoldsNineLevels");
        check_level_archive();
    }
    {
        SCOPED_TRACE("LevelsHaveRoomsCorridorsAndThings");
        check_level_contents();
    }
    {
        SCOPED_TRACE("TexturesAndTables");
        check_textures_and_tables();
    }
    {
        SCOPED_TRACE("ExecutableTables");
        check_executable();
    }
}
