// Fuzzes the reader of a font file's family name (table directory, name
// table, name records and their strings).
#include <cstddef>
#include <cstdint>

#include "smoothtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char name[64];
    st_family_name(data, size, name, sizeof name);
    char tiny[3];
    st_family_name(data, size, tiny, sizeof tiny);
    return 0;
}
