// The recorder interface as a no-op, for the viewer core's Windows tests
// (the recorder itself is not part of them).
#include "qzrec.h"

uint8_t qzrec_start(const char*, int, int, int) { return 0; }
void qzrec_frame(qzrec_readback_fn) {}
int qzrec_seconds_left(void) { return 0; }
uint8_t qzrec_active(void) { return 0; }
const char* qzrec_path(void) { return ""; }
void qzrec_shutdown(void) {}
uint8_t qzrec_clipboard(void*, int, int, qzrec_readback_fn) { return 0; }
