// Loading into an image a loader fills anew: the image keeps its own block
// for the new pixels where it has one, and a failing load leaves it as the
// loader found it.
#pragma once

#include <cstring>

#include "core/memory.h"
#include "image/image.h"
#include "rix.h"

namespace rix {

// Runs load(target) for a loader that gives target new pixels (with
// _imgalloc_) and hands the result to img only when it succeeds.  When img
// owns a tracked block, the loader works on that block (moved to target),
// so a reload lands in memory that is already mapped and cached; a failure
// then gives img its block back, with the pixels and size the loader left
// (loaders check their data before they allocate, so this is the state
// before the call unless reading failed halfway).  Otherwise the loader
// works on an empty image and img is not touched by a failure.
template <class Load>
void ImgLoadInto(Qimg *img, Load &&load)
{
    Qimg work{};
    const bool reuse = img && !img->External && MemTracked(img->Data);
    if (reuse) ImgAdopt(&work, img);
    try {
        load(&work);
    } catch (...) {
        if (reuse) {
            // No monitored call here: the error is on its way out.
            std::memcpy(static_cast<void *>(img), &work, sizeof work);
            MemSetOwner(img->Data, reinterpret_cast<void **>(&img->Data));
        }
        throw;
    }
    ImgAdopt(img, &work);
}

}  // namespace rix
