// Loading and saving single still images by file name: the format module is
// chosen from the FileFmtID, or from the name's extension when it is NoValue.
#pragma once

#include <cstdint>
#include <string>

#include "engine/format_registry.h"
#include "image/image.h"
#include "image/load_into.h"
#include "rix.h"

namespace rix {

// Loads the first image of the file into img, which receives new pixels (see
// ImgLoadInto for what a failure leaves).  (7, 2) for a format without a
// still loader.
void ImgLoad(const std::string &name, Qimg *img, FileFmtID id);
// Writes img to the file, replacing it.  (7, 9) for an image without pixel
// data, (7, 2) for a format without a still writer.
void ImgSave(const std::string &name, Qimg *img, FileFmtID id);

}  // namespace rix
