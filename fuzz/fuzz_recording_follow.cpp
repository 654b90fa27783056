// libFuzzer entry of the recording_follow target; the entry code is shared with the
// regression test in recording_targets.h.
#include "recording_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_recording_follow(data, size);
    return 0;
}
