// The stand-in for NVIDIA's DLSS 5 model library, built as nvngx_dlssnr.dll
// in one folder per variant (bin/ngx_model/<variant>/):
//   full         all five entry points
//   no_init, no_create, no_evaluate, no_release
//                without that NGX entry point
//   no_error     without NVFP4_GetLastError
// It records every call of its NGX entry points as one line: the entry
// point's name, then each argument as name:type=value (pointers and 64-bit
// numbers as 0x and 16 hex digits, wide text after its pointer in quotes,
// non-ASCII characters as \uXXXX), e.g.
//   NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=0x0000000000001234
// It never reads through the pointers it is given, except the data folder's
// text. Every result is NGX_OK until a switch says otherwise.
//
// Its controls, looked up by the tests with GetProcAddress:
#pragma once

#include <cstdint>

constexpr uint32_t NGX_MODEL_CREATE_REFUSED = 0xBAD0000Cu;

// Clears the record and every switch (all results 1, a handle made, text
// "" for the error).
using ngxstandin_reset_fn = void (*)();
// Sets a switch: "init.result", "create.result", "evaluate.result",
// "release.result" (the value that entry point returns); "create.handle" (0:
// CreateFeature writes no handle; otherwise it writes the address of its
// handle object); "create.limit" (only that many CreateFeature calls from
// now on succeed, later ones return NGX_MODEL_CREATE_REFUSED with no
// handle); "error.null" (1: NVFP4_GetLastError returns null). 0 when the
// name is not a switch.
using ngxstandin_switch_fn = int (*)(const char* name, uint32_t value);
// The text NVFP4_GetLastError returns (copied; at most 1023 characters).
using ngxstandin_set_error_fn = void (*)(const char* text);
// The handle CreateFeature writes.
using ngxstandin_handle_fn = void* (*)();
// The number of recorded calls, and call i's line copied into out (cap bytes
// with its NUL); the line's length, or -1 when i is out of range.
using ngxstandin_calls_fn = int (*)();
using ngxstandin_call_fn = int (*)(int i, char* out, int cap);
