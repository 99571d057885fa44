// The typed value list: rows of up to 16 typed fields, used by the output
// settings dialog to keep its choices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rix {

enum : int32_t { vtInt = 1, vtFloat = 3, vtStr = 4 };
inline constexpr int32_t VListMaxFields = 16;

struct VListField {
    int32_t id;
    int32_t type;
};

struct VList {
    int32_t fieldCount;
    VListField fields[VListMaxFields];
    int32_t count;
    uint8_t **rows;  // each a tracked block of 16 values of 8 bytes
};

VList *VList_Alloc();
void VList_Free(VList *&list);
int32_t VList_FindFieldByID(const VList *list, int32_t id);
void VList_AddField(VList *list, int32_t id, int32_t type);
int32_t VList_Append(VList *list);
int32_t VList_GetCount(const VList *list);
void VList_SetInt(VList *list, int32_t row, int32_t id, int32_t value);
void VList_SetStr(VList *list, int32_t row, int32_t id, std::string_view value);
int32_t VList_GetInt(const VList *list, int32_t row, int32_t id, int32_t def);
std::string VList_GetStr(const VList *list, int32_t row, int32_t id, std::string_view def);
int32_t VList_FindInt(const VList *list, int32_t id, int32_t value, int32_t def);
VList *VList_Prepare2();
int32_t VList_Add2(VList *list, std::string_view text, int32_t number);

}  // namespace rix
