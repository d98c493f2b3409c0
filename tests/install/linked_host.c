/* A host built against an install root the way a host's own build does it:
   cc linked_host.c $(pkg-config --cflags --libs qzview). It hands the
   library a game folder, starts it off screen and stops it again; what the
   start-up found is in the library's log lines on standard error. */
#include <stdio.h>

#include <qzview.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: linked_host GAME\n");
        return 2;
    }
    qzv_game_dir(argv[1]);
    int32_t started = qzv_init(NULL, 64, 40);
    printf("linked_host: %s\n", started ? qzv_status() : "the renderer did not start");
    qzv_shutdown();
    return 0;
}
