// libFuzzer entry of the packets target; the entry code is shared with the
// regression test in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_packets(data, size);
    return 0;
}
