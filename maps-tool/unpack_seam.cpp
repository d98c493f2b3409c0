// unpack_seam: see unpack_seam.h. QZ_HAVE_EXTRACT is set by the build when
// the library's unpacking module is part of qzdata.
#include "unpack_seam.h"

#include <cstdio>

#if QZ_HAVE_EXTRACT
#include "extract.h"
#endif

int unpack_game_files(const char* root, const char* game) {
#if QZ_HAVE_EXTRACT
    return extract_missing(root, game);
#else
    (void)root;
    fprintf(stderr, "relyst-cli: this build has no unpacking of the game's files (%s); use --qzr DATA\n", game);
    fflush(stderr);
    return -1;
#endif
}
