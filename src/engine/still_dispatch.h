// Loading and saving single still images by file name: the format module is
// chosen from the FileFmtID, or from the name's extension when it is NoValue.
#pragma once

#include <cstdint>
#include <string>

#include <cstring>

#include "core/memory.h"
#include "engine/format_registry.h"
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

// Loads the first image of the file into img, which receives new pixels (see
// ImgLoadInto for what a failure leaves).  (7, 2) for a format without a
// still loader.
void ImgLoad(const std::string &name, Qimg *img, FileFmtID id);
// Writes img to the file, replacing it.  (7, 9) for an image without pixel
// data, (7, 2) for a format without a still writer.
void ImgSave(const std::string &name, Qimg *img, FileFmtID id);

}  // namespace rix
