// libFuzzer entry of the watch_list target; the entry code is shared with the
// regression test in watch_target.h.
#include "watch_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_watch_list(data, size);
    return 0;
}
