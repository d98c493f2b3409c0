// exports: the C entry points of libqzview. Each qzv_ function declared in
// include/qzview.h is defined by its module; this file only makes sure the
// shared library pulls them in.
#include "qzview.h"
