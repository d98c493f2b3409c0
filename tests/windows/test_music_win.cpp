// The MIDI-out player's Windows body under wine, which has no MIDI device
// here: music_start makes the playlist, reads it and answers false without
// hanging; the other calls are safe whatever state the player is in.
#include <gtest/gtest.h>

#include <string>

#include "base.h"
#include "music.h"
#include "testutil.h"

using qztest::TempDir;

TEST(MusicWin, NoDeviceIsACleanFalse) {
    arena_ensure();
    TempDir root;
    // Without a playlist one is made; with no MIDI output the start fails.
    EXPECT_FALSE(music_start(root.str().c_str(), 0.8f));
    EXPECT_EQ(qztest::read_file(root / "music/playlist.txt"), std::string(MUSIC_DEFAULT_PLAYLIST));
    // The calls after a failed start do nothing harmful, and a second start
    // answers the same.
    music_next();
    music_stop();
    EXPECT_EQ(music_volume(2.0f), 1.0f);
    EXPECT_EQ(music_volume(-1.0f), 0.0f);
    EXPECT_FALSE(music_start(root.str().c_str(), 0.5f));
    music_stop();
    music_stop();
}

TEST(MusicWin, EmptyPlaylistOpensNothing) {
    arena_ensure();
    TempDir root;
    qztest::write_file(root / "music/playlist.txt", "# nothing to play\r\n");
    EXPECT_FALSE(music_start(root.str().c_str(), 1.0f));
    EXPECT_FALSE(music_start(nullptr, 1.0f));
    music_stop();
}
