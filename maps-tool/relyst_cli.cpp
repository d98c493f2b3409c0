// relyst-cli: the maps tool's program. Everything is in the relyst library;
// see game_maps.h for the modes and relief_tool.h for the relief tool.
// The arguments reach it as UTF-8 text on both systems: on Windows through a
// wmain, which gets them as the system has them (a narrow main would get them
// in the ANSI code page, where letters beyond it become "?").
#include "game_maps.h"

#ifdef _WIN32
#include "files_win.h"

int wmain(int argc, wchar_t** argv) { return relyst_cli_main(argc, args_utf8(argc, argv)); }
#else
int main(int argc, char** argv) { return relyst_cli_main(argc, argv); }
#endif
