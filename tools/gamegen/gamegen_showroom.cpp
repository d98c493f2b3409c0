// gamegen_showroom: one level made to show the level's things at once (see
// gamegen_world.h): a big room with doors of every kind in its walls, rows
// of model objects, items, decals and creatures.
#include <vector>

#include "gamegen_world.h"

namespace {

constexpr int ROOM_LO = 20, ROOM_HI = 43;      // the room: x and z 20..43
constexpr int FIRST_STATIC = GG_MOBILE;         // static objects start here
constexpr int CREATURES = 48;
constexpr uint8_t FLOOR_SLOT_WATER = 7, FLOOR_SLOT_LAVA = 8;

struct door_setup {
    uint16_t item;
    uint8_t flags, owner;
    uint16_t link;
};

// Closed kinds 0..7, open kinds 0..7, two locked, two moving (item 463: the
// owner byte's low bits name the kind, bit 3 set = closing), portcullis
// states 1..3 and a hinged door that swings outward.
const door_setup DOORS[] = {
    {320, 0, 0, 0},    {321, 0, 0, 0},    {322, 0, 0, 0},    {323, 0, 0, 0},    {324, 0, 0, 0},
    {325, 0, 0, 0},    {326, 0, 0, 0},    {327, 0, 0, 0},    {328, 0, 0, 0},    {329, 0, 0, 0},
    {330, 0, 0, 0},    {331, 0, 0, 0},    {332, 0, 0, 0},    {333, 0, 0, 0},    {334, 0, 0, 0},
    {335, 0, 0, 0},    {320, 0, 0, 1000}, {323, 0, 0, 1001}, {463, 0, 0x0B, 0}, {463, 0, 0x03, 0},
    {326, 1, 0, 0},    {326, 2, 0, 0},    {326, 3, 0, 0},    {329, 0x10, 0, 0},
};

struct builder {
    gg_level& lv;
    gg_rng rng;
    int next_static = FIRST_STATIC;

    void open(int x, int z, int height) {
        gg_tile& t = lv.tiles[size_t(x + GG_MAP * z)];
        t.type = 1;
        t.height = uint8_t(height);
        t.floor = uint8_t((x + z) % 3);
    }
    bool put(int x, int z, const gg_object& o) {
        if (next_static >= GG_OBJECTS) return false;
        gg_level_put_object(lv, x, z, next_static++, o);
        return true;
    }
    gg_object thing(uint16_t item, int heading) {
        gg_object o;
        o.item = item;
        o.heading = uint8_t(heading & 7);
        o.x = uint8_t(rng.range(1, 6));
        o.y = uint8_t(rng.range(1, 6));
        o.quality = uint8_t(rng.range(1, 63));
        o.owner = uint8_t(rng.range(0, 63));
        return o;
    }
};

}  // namespace

gg_level gg_showroom_level(uint64_t seed) {
    gg_level lv;
    builder b{lv, gg_rng(seed ^ 0x5EED5EEDull)};
    for (int i = 0; i < 48; i++) lv.walls[size_t(i)] = uint16_t((i * 37 + 5) % 210);
    for (int i = 0; i < 10; i++) lv.floors[size_t(i)] = uint16_t(i * 5 % 52);
    lv.floors[FLOOR_SLOT_WATER] = 4;   // the generator's water and lava textures
    lv.floors[FLOOR_SLOT_LAVA] = 5;
    lv.floors[9] = 0;  // the ceiling
    // Door kind 4 names picture 20: no such picture, the default opening.
    const uint8_t door_pictures[6] = {0, 1, 2, 3, 20, 5};
    for (int i = 0; i < 6; i++) lv.doors[size_t(i)] = door_pictures[i];
    for (auto& t : lv.tiles) t.wall = uint8_t(b.rng.range(0, 47));

    for (int z = ROOM_LO; z <= ROOM_HI; z++)
        for (int x = ROOM_LO; x <= ROOM_HI; x++) b.open(x, z, 0);
    // Cut corners, a water pool and a lava pool between the rows, and a
    // ramp up to a platform by the west wall.
    lv.tiles[size_t(ROOM_LO + GG_MAP * ROOM_LO)].type = 4;
    lv.tiles[size_t(ROOM_HI + GG_MAP * ROOM_LO)].type = 5;
    lv.tiles[size_t(ROOM_LO + GG_MAP * ROOM_HI)].type = 2;
    lv.tiles[size_t(ROOM_HI + GG_MAP * ROOM_HI)].type = 3;
    for (int z = ROOM_LO + 11; z <= ROOM_LO + 12; z++)
        for (int k = 0; k < 3; k++) {
            lv.tiles[size_t(ROOM_LO + 3 + k + GG_MAP * z)].floor = FLOOR_SLOT_WATER;
            lv.tiles[size_t(ROOM_HI - 1 - k + GG_MAP * z)].floor = FLOOR_SLOT_LAVA;
        }
    for (int x = ROOM_LO; x <= ROOM_LO + 1; x++) {
        lv.tiles[size_t(x + GG_MAP * (ROOM_LO + 11))].type = 6;   // rising toward north
        b.open(x, ROOM_LO + 12, 0);
        lv.tiles[size_t(x + GG_MAP * (ROOM_LO + 12))].height = 1;
        lv.tiles[size_t(x + GG_MAP * (ROOM_LO + 13))].height = 1;
    }

    // Doors in the four walls, each with a corridor tile behind it: north
    // and south doors span along x (headings 0 and 4), west and east along z.
    struct spot {
        int x, z, bx, bz, heading;
    };
    std::vector<spot> spots;
    for (int k = ROOM_LO + 1; k < ROOM_HI; k += 3) {
        spots.push_back({k, ROOM_HI + 1, k, ROOM_HI + 2, 0});
        spots.push_back({k, ROOM_LO - 1, k, ROOM_LO - 2, 4});
        spots.push_back({ROOM_LO - 1, k, ROOM_LO - 2, k, 2});
        spots.push_back({ROOM_HI + 1, k, ROOM_HI + 2, k, 6});
    }
    size_t d = 0;
    for (const door_setup& setup : DOORS) {
        const spot& s = spots[d++];
        b.open(s.x, s.z, 0);
        b.open(s.bx, s.bz, 0);
        lv.tiles[size_t(s.x + GG_MAP * s.z)].door = 1;
        gg_object o;
        o.item = setup.item;
        o.flags = setup.flags;
        o.owner = setup.owner;
        o.link = setup.link;
        o.heading = uint8_t(s.heading);
        o.x = o.y = 3;
        b.put(s.x, s.z, o);
    }
    // A door on a step of 14 (its opening reaches the ceiling), with its
    // corridor at the same height.
    {
        const spot& s = spots[d++];
        b.open(s.x, s.z, 14);
        b.open(s.bx, s.bz, 14);
        lv.tiles[size_t(s.x + GG_MAP * s.z)].door = 1;
        gg_object o;
        o.item = 321;
        o.heading = uint8_t(s.heading);
        o.x = o.y = 3;
        o.z = 14 * 8;
        b.put(s.x, s.z, o);
    }

    // About 300 model objects in the room's southern half: every id drawn
    // as a model, in turn, with every heading and flag value.
    std::vector<uint16_t> model_ids = {17, 18};
    for (uint16_t id = 336; id <= 354; id++) model_ids.push_back(id);
    for (uint16_t id : {356, 365, 366, 367}) model_ids.push_back(id);
    int placed = 0;
    for (int z = ROOM_LO + 1; z <= ROOM_LO + 10; z++)
        for (int x = ROOM_LO + 1; x < ROOM_HI; x++)
            for (int k = 0; k < (((x + z) % 3 == 0) ? 2 : 1); k++) {
                gg_object o = b.thing(model_ids[size_t(placed) % model_ids.size()], placed);
                o.flags = uint8_t(placed % 16);
                if (k == 1) o.x = uint8_t(7 - o.x);
                if (b.put(x, z, o)) placed++;
            }

    // Items in the northern half: pictures, runes, glowing, bright and
    // invisible ones.
    std::vector<uint16_t> item_ids;
    for (uint16_t id = 0; id < 64; id += 3) item_ids.push_back(id);
    for (uint16_t id = 128; id < 192; id += 5) item_ids.push_back(id);
    for (uint16_t id : {224, 232, 240, 255, 148, 151, 173, 279, 297, 298, 186, 191, 301}) item_ids.push_back(id);
    int items = 0;
    for (int z = ROOM_HI - 9; z < ROOM_HI; z++)
        for (int x = ROOM_LO + 1; x < ROOM_HI; x += 2) {
            gg_object o = b.thing(item_ids[size_t(items) % item_ids.size()], items);
            if (items % 17 == 5) o.flags = 0x20;  // invisible
            if (b.put(x, z, o)) items++;
        }
    // Wall decals on the room's edge tiles, each facing its wall.
    std::vector<uint16_t> decals = {357, 358};
    for (uint16_t id = 368; id <= 383; id++) decals.push_back(id);
    for (size_t i = 0; i < decals.size(); i++) {
        int along = ROOM_LO + 2 + int(i);
        // Heading 0 faces north (cos 1), 2 east, 4 south, 6 west.
        const int edge[4][3] = {{along, ROOM_HI, 0}, {ROOM_HI, along, 2}, {along, ROOM_LO, 4}, {ROOM_LO, along, 6}};
        const int* e = edge[i % 4];
        gg_object o = b.thing(decals[i], e[2]);
        o.flags = uint8_t(i % 8);
        o.z = 48;
        b.put(e[0], e[1], o);
    }

    // Creatures (mobile objects 1..48) round the middle, their records as
    // the game keeps them: animation step (bytes 11..12), state (byte 21)
    // and their tile (bytes 22..23: x << 10 | z << 4).
    for (int i = 1; i <= CREATURES; i++) {
        int x = ROOM_LO + 2 + (i * 7) % 20, z = ROOM_LO + 12 + (i * 3) % 10;
        gg_object o;
        o.item = uint16_t(64 + (i * 5) % 64);
        o.heading = uint8_t(i % 8);
        o.x = uint8_t(b.rng.range(0, 7));
        o.y = uint8_t(b.rng.range(0, 7));
        o.quality = uint8_t(b.rng.range(1, 63));
        uint16_t step = uint16_t(b.rng.range(0, 15) << 12);
        o.mobile[3] = uint8_t(step & 255);
        o.mobile[4] = uint8_t(step >> 8);
        o.mobile[13] = uint8_t(i % 3 == 0 ? 12 : i % 5);
        uint16_t tile = uint16_t(x << 10 | z << 4);
        o.mobile[14] = uint8_t(tile & 255);
        o.mobile[15] = uint8_t(tile >> 8);
        gg_level_put_object(lv, x, z, i, o);
    }
    return lv;
}
