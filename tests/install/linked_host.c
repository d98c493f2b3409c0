/* A host built against an install root the way a host's own build does it:
   cc linked_host.c $(pkg-config --cflags --libs qzview), with the root's
   headers alone. It fills the game-state snapshot the way a host does (the
   header's layout, the size the library expects), hands the library a game
   folder, starts it off screen and stops it again; what the start-up found
   is in the library's log lines on standard error. */
#include <stdio.h>
#include <string.h>

#include <qzview.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: linked_host GAME\n");
        return 2;
    }
    static qzv_snap snap;
    memset(&snap, 0, sizeof snap);
    snap.n_objects = 1;
    snap.objects[0].thing.id = 5;
    snap.objects[0].thing.quantity = 1;
    snap.objects[0].holder = -1;
    snap.objects[0].panel_slot = 11;
    strcpy(snap.objects[0].thing.name, "a sword");
    snap.slots[0].x0 = 242;
    snap.strength = 30;
    strcpy(snap.day_word, "first");
    if ((long)sizeof snap != (long)qzv_snap_size()) {
        fprintf(stderr, "linked_host: the header's snapshot is %ld bytes, the library's %ld\n", (long)sizeof snap,
                (long)qzv_snap_size());
        return 1;
    }
    qzv_game_dir(argv[1]);
    int32_t started = qzv_init(NULL, 64, 40);
    printf("linked_host: %s\n", started ? qzv_status() : "the renderer did not start");
    qzv_shutdown();
    return 0;
}
