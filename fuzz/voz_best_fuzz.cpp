// libFuzzer entry point for the VOZ BEST decoder alone (voz_strip_fuzz.h).
#include "formats/voz_codec.h"
#include "voz_strip_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VozFuzzStrip(data, size, rix::HVDCBestDecode);
}
