// songs: the game's choice of music. See songs.h.
#include "songs.h"

#include "base.h"

namespace {

// The module's single state, reset whole by songs_init.
songs_state g_songs;

// At most this many timbres are installed for one song: the MT-32 holds 64,
// so a song that still lacks one after that can never have them all.
constexpr int SONG_TIMBRES_MAX = 64;
// The status value the sequence routine reports while a song plays.
constexpr int STATUS_PLAYING = 1;

bool is_combat(int n) { return n >= SONG_COMBAT_FIRST && n <= SONG_COMBAT_LAST; }
bool is_dungeon(int n) { return n >= SONG_DUNGEON_FIRST && n <= SONG_DUNGEON_LAST; }

// Yields song 2, 3 or 4. Without a random routine it is always 2, and the unsigned modulo keeps a
// negative random value in range.
int random_dungeon() {
    const songs_routines& r = g_songs.routines;
    unsigned v = r.random ? unsigned(r.random()) : 0u;
    return int(v % 3u) + SONG_DUNGEON_FIRST;
}

// The load failed: no sequence, and nothing plays until songs_init again.
bool give_up(const char* why, int n) {
    logf_("songs: song %d %s; music stops\n", n, why);
    songs_unload();
    g_songs.ready = false;
    return false;
}

bool load(int n) {
    const songs_routines& r = g_songs.routines;
    // Holds the 8-character name plus its terminating NUL.
    char name[9];
    songs_file_name(n, g_songs.mt32, name);
    if (!r.file || !r.file(name)) return give_up("cannot be read", n);
    // The old sequence is stopped and released before registering, because a successful register
    // frees the previous song's bytes.
    if (g_songs.handle != -1) {
        if (r.stop) r.stop(g_songs.handle);
        if (r.release) r.release(g_songs.handle);
        g_songs.handle = -1;
    }
    g_songs.handle = r.register_song ? r.register_song() : -1;
    if (g_songs.handle == -1) return give_up("is not a song", n);
    // Asks for missing timbres until the driver answers -1. The request after the 64th install
    // fails the load.
    for (int installed = 0;; installed++) {
        const int t = r.timbre_request ? r.timbre_request(g_songs.handle) : -1;
        if (t == -1) return true;
        if (installed == SONG_TIMBRES_MAX) return give_up("needs more timbres than the synth holds", n);
        // The request packs the bank in the high byte and the patch in the low byte: 0x0105 is
        // bank 1, patch 5.
        if (!r.install || !r.install(t >> 8, t & 0xFF)) return give_up("lacks a timbre of the timbre library", n);
    }
}

}  // namespace

const songs_state& songs_view() { return g_songs; }

void songs_file_name(int n, bool mt32, char out[9]) {
    const char base[9] = "qz00.xmi";
    for (int i = 0; i < 9; i++) out[i] = base[i];
    // For example, n = 11 gives "qz13.xmi", or "az13.xmi" without the MT-32 flag.
    n &= 0xFF;
    out[2] = char('0' + n / 8);
    out[3] = char('0' + n % 8);
    if (!mt32) out[0] = 'a';
}

void songs_init(const songs_routines& routines, bool mt32) {
    // Leaves current and next at 0 and marks no song loaded.
    g_songs = songs_state{};
    g_songs.routines = routines;
    g_songs.mt32 = mt32;
    g_songs.handle = -1;
    g_songs.ready = g_songs.enabled = true;
}

bool songs_play(int n, bool start) {
    if (!g_songs.ready || !g_songs.enabled) return false;
    n &= 0xFF;
    // The current song is not reloaded, only restarted.
    if (n != g_songs.current && !load(n)) return false;
    const songs_routines& r = g_songs.routines;
    if (start && g_songs.handle != -1) {
        if (r.start) r.start(g_songs.handle);
        // Each start resets tempo to 100% and volume to SONG_VOLUME percent, both at once.
        if (r.set_rel_tempo) r.set_rel_tempo(g_songs.handle, 100, 0);
        if (r.set_rel_volume) r.set_rel_volume(g_songs.handle, SONG_VOLUME, 0);
    }
    g_songs.current = uint8_t(n);
    // Clearing next leaves songs_update nothing pending.
    g_songs.next = 0;
    return true;
}

void songs_resume() {
    if (!g_songs.enabled || !g_songs.ready || g_songs.handle == -1) return;
    const songs_routines& r = g_songs.routines;
    // Restarts only a sequence that is not playing, but always reapplies the song volume.
    if (r.status && r.status(g_songs.handle) != STATUS_PLAYING && r.start) r.start(g_songs.handle);
    if (r.set_rel_volume) r.set_rel_volume(g_songs.handle, SONG_VOLUME, 0);
}

int songs_current() { return g_songs.current; }

void songs_enable(bool on) {
    if (!g_songs.ready) return;
    const songs_routines& r = g_songs.routines;
    // Turning on with no song loaded picks a random dungeon song and plays it. Turning off while
    // nothing is loaded leaves enabled set.
    if (on && !g_songs.enabled) {
        g_songs.enabled = true;
        if (g_songs.handle == -1) {
            g_songs.next = uint8_t(random_dungeon());
            songs_play(g_songs.next, true);
        }
        if (g_songs.handle != -1 && r.start) r.start(g_songs.handle);
    } else if (!on && g_songs.enabled && g_songs.handle != -1) {
        g_songs.enabled = false;
        if (r.stop) r.stop(g_songs.handle);
    }
}

// Counts as on only when enabled with a loaded song, so toggling with nothing loaded turns music
// on and loads a song.
void songs_toggle() { songs_enable(!(g_songs.enabled && g_songs.handle != -1)); }

void songs_next_random() { g_songs.next = uint8_t(random_dungeon()); }

void songs_set_next(int n) { g_songs.next = uint8_t(n); }

bool songs_ended() {
    // No loaded sequence, or no status routine, counts as ended.
    if (g_songs.handle == -1) return true;
    const songs_routines& r = g_songs.routines;
    return !r.status || r.status(g_songs.handle) != STATUS_PLAYING;
}

void songs_restart_if_over() {
    if (!songs_ended()) return;
    // The render song is followed by the last dungeon song rather than by itself.
    songs_play(g_songs.current == SONG_RENDER ? SONG_DUNGEON_LAST : g_songs.current, true);
}

void songs_update(uint32_t time, bool fight, bool restart) {
    if (!g_songs.ready || !g_songs.enabled) return;
    const int current = g_songs.current;
    // Songs 9 and 11 are never cut off: nothing is chosen until they end.
    if ((current == SONG_WHOLE_A || current == SONG_WHOLE_B) && !songs_ended()) return;
    // A combat song ends once SONG_COMBAT_HOLD has passed since the last combat event: with
    // last_combat 1000, from time 3561 on.
    if (is_combat(current) && time > g_songs.last_combat + SONG_COMBAT_HOLD)
        g_songs.next = uint8_t(fight ? SONG_FIGHT_MODE : random_dungeon());
    if (g_songs.next && g_songs.next != current) {
        // Switches between two combat songs wait SONG_SWITCH_GAP: with last_switch 5000, the first
        // allowed time is 7049. Until then the request is dropped by resetting next to current.
        if (is_combat(current) && is_combat(g_songs.next)) {
            if (time > g_songs.last_switch + SONG_SWITCH_GAP) {
                g_songs.last_switch = time;
                songs_play(g_songs.next, true);
            } else {
                g_songs.next = uint8_t(current);
            }
        } else {
            songs_play(g_songs.next, true);
        }
        // Any move into a combat song records its time for the switch gap.
        if (is_combat(g_songs.next)) g_songs.last_switch = time;
        return;
    }
    // With no change pending, an ended song is replaced only when a restart is asked for on a
    // dungeon song or on a song marked in the table, or when no next song was chosen.
    if (!songs_ended()) return;
    // Indexed by current % 16.
    static const bool restarts[16] = {true, true, false, false, false, false, false, false,
                                      false, true, true, true, false, false, true, true};
    if ((restart && (is_dungeon(current) || restarts[current % 16])) || !g_songs.next) {
        g_songs.next = uint8_t(fight ? SONG_FIGHT_MODE : random_dungeon());
        songs_play(g_songs.next, true);
        // Zero lets the next combat switch happen at once.
        g_songs.last_switch = 0;
    }
}

void songs_fight(uint32_t time, int n) {
    g_songs.next = uint8_t(n);
    g_songs.last_combat = time;
}

int songs_engaged(uint32_t time) {
    if (!is_combat(g_songs.current)) g_songs.next = SONG_COMBAT_MIDDLE;
    g_songs.last_combat = time;
    // Returns current - 5 cut to a byte: 6 gives 1, and a dungeon song 2 gives 253.
    return uint8_t(g_songs.current - SONG_COMBAT_FIRST);
}

int songs_blow(uint32_t time, int side, int hits, int total) {
    const int chosen = side == 1 ? SONG_COMBAT_FIRST : SONG_COMBAT_LAST;
    // A total below 0 would divide by zero or less: it counts as heavy blows.
    const int64_t share = int64_t(total) + 1 > 0 ? int64_t(hits) * 64 / (int64_t(total) + 1) : 16;
    g_songs.next = uint8_t(share < 16 ? chosen : SONG_COMBAT_MIDDLE);
    g_songs.last_combat = time;
    // Returns the side's song even when the middle song was requested.
    return chosen;
}

void songs_fight_mode(bool on) {
    if (on) {
        // Turning on never interrupts a combat song; turning off changes only the fight-mode song.
        if (!is_combat(g_songs.current)) g_songs.next = SONG_FIGHT_MODE;
    } else if (g_songs.current == SONG_FIGHT_MODE) {
        g_songs.next = uint8_t(random_dungeon());
    }
}

void songs_unload() {
    const songs_routines& r = g_songs.routines;
    if (g_songs.handle != -1) {
        if (r.stop) r.stop(g_songs.handle);
        if (r.release) r.release(g_songs.handle);
    }
    // Cleared even when nothing was loaded, so songs_ended reports true afterward.
    g_songs.handle = -1;
}
