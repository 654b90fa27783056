// libFuzzer entry of the glyph mapping target; the entry code is shared
// with the regression test in targets.h. Linked with panic_throws.cpp.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        fuzz_glyphs(data, size);
    } catch (const fuzz::Panic &) {
        /* A mapping the walk refuses: the program stops there, by design. */
    }
    return 0;
}
