// relyst-cli: the maps tool's program. Everything is in the relyst library;
// see game_maps.h for the modes and relief_tool.h for the relief tool.
#include "game_maps.h"

int main(int argc, char** argv) { return relyst_cli_main(argc, argv); }
