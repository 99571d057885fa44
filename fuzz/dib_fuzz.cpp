// libFuzzer entry point for the packed-DIB reader: the bytes are a packed
// bitmap from an untrusted source (a host, a codec's frame).  A bitmap that
// reads must make a bitmap handle, come back from it (as a conversion source
// does, RixSrcSetDIB) and as a packed bitmap again with the same pixels; a
// bitmap that does not read fails with an image or memory error.  Nothing
// may be left over: tracked blocks, graphics objects, global blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/call_frame.h"
#include "core/memory.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "platform/gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace rix;
    const int32_t blocks = MemCount(), objects = platform::gdi::GdiObjectCount(),
                  globals = platform::gdi::GlobalBlockCount();
    Qimg img{}, back{}, again{};
    const int32_t status = api::ApiCall("fuzz.DibToQimg", [&] { DibToQimg(&img, data, static_cast<int64_t>(size)); });
    const int32_t category = api::Api().status.Category;
    if (status != 0 && category != ecImage && category != ecMemory) std::abort();
    if (status == 0) {
        platform::gdi::HBITMAP bitmap = nullptr;
        platform::gdi::HGLOBAL packed = nullptr;
        api::ApiCall("fuzz.Trip", [&] {
            // The platform may refuse a bitmap of its size; one it made reads.
            if (QimgToHBitmap(&img, bitmap) && !HBitmapToQimg(bitmap, &back)) std::abort();
            if (!QimgToDibWin3(&img, packed)) return;
            DibToQimg(&again, static_cast<const uint8_t *>(packed),
                      static_cast<int64_t>(platform::gdi::GlobalSize(packed)));
            const size_t bytes = static_cast<size_t>(int64_t{img.Width} * img.Height * img.BytesPP);
            if (again.Bpp != img.Bpp || std::memcmp(again.Data, img.Data, bytes) != 0) std::abort();
        });
        platform::gdi::DeleteObject(bitmap);
        platform::gdi::GlobalFree(packed);
    }
    ImgFree(&img);
    ImgFree(&back);
    ImgFree(&again);
    if (MemCount() != blocks || platform::gdi::GdiObjectCount() != objects ||
        platform::gdi::GlobalBlockCount() != globals)
        std::abort();
    return 0;
}
