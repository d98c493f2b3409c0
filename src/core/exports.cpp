// exports: the shared library's own source. The qzv_ functions of
// include/qzview.h are defined by the core's and the interface's modules,
// which the library takes in whole; the version script qzview.map exports
// them and nothing else.
#include "qzview.h"
