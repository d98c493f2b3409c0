/* qzview: the viewer library's interface for host programs.

   The host loads the library (libqzview.so on Linux), hands it the game's
   folder and a window, and calls it every frame. All functions are plain C
   with fixed-width types and are called from the host's one thread.
   Buffers the library returns are owned by the library; each function says
   how long its pointer stays valid. */
#ifndef QZVIEW_H
#define QZVIEW_H

#include <stdint.h>

#if defined(_WIN32)
#define QZV_API __declspec(dllexport)
#else
#define QZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
