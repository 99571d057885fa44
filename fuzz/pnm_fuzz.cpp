// libFuzzer entry point for the PNM reader (see still_fuzz.h).
#include "still_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzStillLoad(data, size, "pnm", rix::fidPNM);
}
