// The host's file lists as the library's own code reads them.
#pragma once

#include <cstdint>
#include <string>

#include "rix.h"

namespace rix::api {

// The number of names in a list (0 for none).
int32_t ListFileCount(const RixList *list);
// The name at index, empty for an index outside the list.
std::string ListFileName(const RixList *list, int32_t index);

}  // namespace rix::api
