// music: the portable half of the MIDI-out player. See music.h.
#include "music.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "base.h"
#include "textscan.h"

// Written as playlist.txt when that file is missing: a comment line, then one song name per line
// with CRLF endings. The write uses sizeof - 1, so the string's NUL is not written.
const char MUSIC_DEFAULT_PLAYLIST[] =
    "# tarnel music: the songs (data\\music\\NAME.mid) played in the dungeon, in turn. Edit freely.\r\n"
    "QZ02\r\nQZ03\r\nQZ04\r\nQZ05\r\nQZ06\r\nQZ07\r\nQZ10\r\nQZ11\r\nQZ12\r\nQZ13\r\n";

namespace {

constexpr size_t PATH_SIZE = 700;
// Only the first track is read. "MThd" is at 0, the track's "MTrk" tag is at 14, and events start
// at 22, after the tag's 4-byte length, which is never read. 23 bytes leaves room for at least one
// event byte.
constexpr uint64_t MIDI_MIN_BYTES = 23;
constexpr uint64_t MIDI_TRACK_AT = 14;
constexpr uint64_t MIDI_EVENTS_AT = 22;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_CONT = 0xF7;
constexpr uint8_t META = 0xFF;
constexpr uint8_t META_END = 0x2F;
constexpr uint8_t NOTE_ON = 0x90;
constexpr uint8_t CONTROLLER = 0xB0;
// music_sleep_ms sleeps only when more than SLEEP_MIN_MS remain, and wakes SLEEP_MARGIN_MS early.
// For example, 10 ms remaining gives a sleep of 8 ms (at most MUSIC_SLICE_MS), while 4 ms or less
// gives 0.
constexpr double SLEEP_MARGIN_MS = 2;
constexpr double SLEEP_MIN_MS = 4;

// A playlist word that names a song inside the music folder.
bool plain_name(const char* name) {
    // Refuses any separator, a drive colon, or ".." anywhere in the word, even inside a name like
    // "a..b".
    return !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':') && !strstr(name, "..");
}

}  // namespace

int music_playlist(const char* root, char names[MUSIC_SONGS][MUSIC_NAME_SIZE]) {
    char path[PATH_SIZE];
    // A root whose path does not fit the 700-byte buffer gives no songs.
    if (!root || !fmt_path(path, sizeof path, "%s\\music\\playlist.txt", root)) return 0;
    if (!file_exists(path)) {
        make_dirs_for(path);
        // A failed write is only logged. The read below then finds no data, and no songs are
        // returned.
        if (!file_write(path, MUSIC_DEFAULT_PLAYLIST, sizeof MUSIC_DEFAULT_PLAYLIST - 1))
            logf_("music: cannot write %s\n", path);
    }
    // The file's bytes live in the arena only until the reset below. Each name is copied into
    // `names` before that reset.
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    int n = 0;
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    while (f.data && n < MUSIC_SONGS && text_next_line(&all, &line)) {
        text_skip_blanks(&line);
        const char* w = line.p;
        while (line.p < line.end && !text_is_blank(*line.p)) line.p++;
        // Only the first word of a line counts. Blank lines are skipped, and so are lines whose
        // word begins with '#'.
        if (line.p == w || *w == '#') continue;
        text_span word = {w, line.p};
        text_copy_line(&word, names[n], MUSIC_NAME_SIZE);
        // A refused name was already copied into names[n]. Because n is not advanced, the next
        // accepted name overwrites it.
        if (plain_name(names[n]))
            n++;
        else
            logf_("music: the playlist name %s is passed over\n", names[n]);
    }
    arena_reset(mark);
    return n;
}

int music_collect(const uint8_t* d, uint64_t len, music_event* ev, int room) {
    if (!d || len < MIDI_MIN_BYTES || memcmp(d, "MThd", 4) != 0 || memcmp(d + MIDI_TRACK_AT, "MTrk", 4) != 0) return 0;
    uint64_t pos = MIDI_EVENTS_AT;
    uint32_t tick = 0;
    uint8_t status = 0;
    int n = 0;
    while (pos < len && n < room) {
        uint32_t delta;
        if (!midi_read_varlen(d, &pos, len, &delta) || pos >= len) break;
        // The running tick saturates at 0xFFFFFFFF instead of wrapping back to early times.
        tick = uint32_t(uint64_t(tick) + delta > 0xFFFFFFFFu ? 0xFFFFFFFFu : tick + delta);
        uint8_t b = d[pos];
        if (b == SYSEX || b == SYSEX_CONT) {
            pos++;
            uint32_t count;
            // The length is checked against the bytes left before pos moves, so a long length ends
            // the walk instead of passing the end.
            if (!midi_read_varlen(d, &pos, len, &count) || count > len - pos) break;
            pos += count;
            continue;
        }
        if (b == META) {
            // Byte pos+1 is the meta type; the end-of-track meta ends collection.
            if (pos + 1 >= len || d[pos + 1] == META_END) break;
            pos += 2;
            uint32_t count;
            if (!midi_read_varlen(d, &pos, len, &count) || count > len - pos) break;
            pos += count;
            continue;
        }
        if (b >= 0x80) {
            if (b > 0xEF) break;  // another system message: its length is unknown
            status = b;
            pos++;
        } else if (status == 0) {
            break;  // data with no status to run on
        }
        // Statuses 0xC0-0xDF take one data byte; others take two. For example, 0x90 0x3C 0x64
        // packs as msg 0x643C90.
        const int data = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
        if (uint64_t(data) > len - pos) break;
        uint32_t msg = status | (uint32_t(d[pos]) << 8);
        if (data == 2) msg |= uint32_t(d[pos + 1]) << 16;
        pos += uint64_t(data);
        ev[n].tick = tick;
        ev[n].msg = msg;
        n++;
    }
    return n;
}

music_song music_song_load(const char* root, const char* name) {
    music_song song;
    char path[PATH_SIZE];
    if (!root || !name || !fmt_path(path, sizeof path, "%s\\music\\%s.mid", root, name)) return song;
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    // Events are gathered in arena scratch of MUSIC_EVENTS, then copied into a malloc block of
    // exactly n. The caller releases that block with music_song_free.
    music_event* ev = f.data ? (music_event*)arena_try_alloc(sizeof(music_event) * MUSIC_EVENTS) : nullptr;
    int n = ev ? music_collect(f.data, f.len, ev, MUSIC_EVENTS) : 0;
    if (n > 0) {
        song.events = (music_event*)malloc(sizeof(music_event) * size_t(n));
        if (song.events) {
            memcpy(song.events, ev, sizeof(music_event) * size_t(n));
            song.count = n;
        }
    }
    arena_reset(mark);
    return song;
}

void music_song_free(music_song* song) {
    free(song->events);
    // Clearing the pointer makes a second free harmless.
    song->events = nullptr;
    song->count = 0;
}

float music_clamp_volume(float volume) {
    if (!(volume > 0)) return 0;  // NaN too
    return volume > 1 ? 1 : volume;
}

uint32_t music_scale(uint32_t msg, float volume) {
    const uint32_t velocity = (msg >> 16) & 0xFF;
    // A note-on with velocity 0 is passed unchanged. Others scale down, but never below 1, so a
    // quiet volume never turns a note into a zero-velocity note-on. For example, 100 x 0.5 gives
    // 50, and 100 x 0.001 gives 1.
    if ((msg & 0xF0) != NOTE_ON || velocity == 0) return msg;
    uint32_t v = uint32_t(std::floor(double(velocity) * music_clamp_volume(volume)));
    if (v < 1) v = 1;
    return (msg & 0xFF00FFFFu) | (v << 16);
}

int music_sleep_ms(double remaining_ms) {
    if (!(remaining_ms > SLEEP_MIN_MS)) return 0;
    const double ms = remaining_ms - SLEEP_MARGIN_MS;
    return ms > MUSIC_SLICE_MS ? MUSIC_SLICE_MS : int(ms);
}

void all_off(const music_io* io) {
    for (uint32_t channel = 0; channel < MUSIC_CHANNELS; channel++)
        io->send(io->user, (CONTROLLER | channel) | (uint32_t(MUSIC_ALL_NOTES_OFF) << 8));
}

void music_play(music_state* s, const music_io* io) {
    for (int i = 0; !s->stop && s->count > 0; i++) {
        // Songs play in turn, and the index wraps to the first after the last.
        if (i >= s->count || i >= MUSIC_SONGS) i = 0;  // after the last name, the first
        const music_song& song = s->songs[i];
        const double start = io->now_ms(io->user);
        // Clearing skip at each song's start means a skip set during the pause between songs does
        // not skip the next one.
        s->skip = false;
        for (int e = 0; e < song.count && !s->stop && !s->skip; e++) {
            // Each event's due time is measured from this song's own start, so waiting never
            // accumulates drift across events.
            const double due = double(song.events[e].tick) * 1000.0 / MUSIC_TICKS_PER_SECOND;
            for (;;) {
                const double remaining = due - (io->now_ms(io->user) - start);
                // Stop and skip are checked between short sleeps, so they take effect within one
                // slice.
                if (remaining <= 0 || s->stop || s->skip) break;
                io->sleep_ms(io->user, music_sleep_ms(remaining));
            }
            if (s->stop || s->skip) break;
            io->send(io->user, music_scale(song.events[e].msg, s->volume));
        }
        // Notes still sounding after a song ends or is skipped are silenced on every channel
        // before the pause, and only stop cuts the pause short.
        all_off(io);
        for (int k = 0; k < MUSIC_PAUSE_SLICES && !s->stop; k++) io->sleep_ms(io->user, MUSIC_SLICE_MS);
    }
}
