// cimg_use: the one way the maps tool includes CImg. No display (no X11),
// no outside image libraries: pictures are read and written by our own PNG
// code, CImg only holds images and runs the filters.
#pragma once

#ifndef cimg_display
#define cimg_display 0
#endif
#ifndef cimg_verbosity
#define cimg_verbosity 0
#endif
#include <CImg.h>

using cimg_library::CImg;
