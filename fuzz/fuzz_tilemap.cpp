// libFuzzer entry of the tilemap target; the entry code is shared with the
// regression test in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_tilemap(data, size);
    return 0;
}
