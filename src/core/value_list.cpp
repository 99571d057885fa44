/*
 * Keeps a table whose columns are typed fields found by id and whose rows are found by a 0-based
 * index. Each row is its own block of 8-byte slots, reached through the resizable rows array; an
 * integer or float sits in its slot, while a text slot points to a separate block that the list
 * owns. Setters and getters first look up the field, then check the row, then the type: an unknown
 * row or id is ignored or yields the default, but a wrong type raises an error.
 */
#include "core/value_list.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/utils.h"

namespace rix {

namespace {

enum : int32_t { locAlloc = 301, locAppend = 302, locRows = 303, locField = 304, locType = 305, locStr = 306 };
// Every row has room for the maximum number of fields from the start, so adding a field later
// needs no resizing of rows.
constexpr int32_t RowBytes = 8 * VListMaxFields;

// Nothing is checked here; callers must have made sure that row and field exist.
uint8_t *Slot(const VList *l, int32_t row, int32_t field)
{
    return l->rows[row] + 8 * field;
}

// Returns a reference so that the allocator and MemFreeP update the slot itself. The slot is also
// the recorded owner, and its address holds while the rows array is resized, because the row
// blocks stay in place.
char *&StrAt(const VList *l, int32_t row, int32_t field)
{
    return *reinterpret_cast<char **>(Slot(l, row, field));
}

// Sets one value to the reset value of its field's type.
void ResetValue(const VList *l, int32_t row, int32_t field)
{
    uint8_t *p = Slot(l, row, field);
    // Clearing all 8 bytes gives a text field its null pointer and blanks the half of the slot an
    // integer does not use.
    std::memset(p, 0, 8);
    if (l->fields[field].type == vtInt) {
        const int32_t v = NoValue;
        std::memcpy(p, &v, 4);
    } else if (l->fields[field].type == vtFloat) {
        const double v = NoValue;
        std::memcpy(p, &v, 8);
    }
}

bool Valid(const VList *l, int32_t row)
{
    return l && row >= 0 && row < l->count;
}

}  // namespace

VList *VList_Alloc()
{
    return Monitored("ValueList.VList_Alloc", [&] {
        VList *l = nullptr;
        // The kind must be mkNew: l is a local variable whose address can recur, and a resizing
        // request could then take over the block of an earlier list.
        _memalloc_(reinterpret_cast<void **>(&l), sizeof(VList), locAlloc, mkNew, "ValueList.VList_Alloc.listP");
        std::memset(l, 0, sizeof(VList));
        return l;
    });
}

// Releases from the inside out, since each address is read from the block freed after it: texts,
// their row, the rows array, then the list. The caller's variable ends up null.
void VList_Free(VList *&list)
{
    Monitored("ValueList.VList_Free", [&] {
        if (!list) return;
        for (int32_t r = 0; r < list->count; ++r) {
            for (int32_t f = 0; f < list->fieldCount; ++f)
                if (list->fields[f].type == vtStr) MemFreeP(StrAt(list, r, f));
            MemFreeP(list->rows[r]);
        }
        MemFreeP(list->rows);
        MemFreeP(list);
    });
}

int32_t VList_FindFieldByID(const VList *list, int32_t id)
{
    if (!list) return NoValue;
    for (int32_t f = 0; f < list->fieldCount; ++f)
        if (list->fields[f].id == id) return f;
    return NoValue;
}

// A repeated id raises an error, while a new field beyond VListMaxFields is silently dropped. Rows
// that already exist get the field's reset value.
void VList_AddField(VList *list, int32_t id, int32_t type)
{
    Monitored("ValueList.VList_AddField", [&] {
        if (!list) return;
        if (VList_FindFieldByID(list, id) >= 0) ErrRaise(GenErr::InvalidType, locField);
        if (list->fieldCount >= VListMaxFields) return;
        const int32_t f = list->fieldCount++;
        list->fields[f] = {id, type};
        for (int32_t r = 0; r < list->count; ++r) ResetValue(list, r, f);
    });
}

int32_t VList_Append(VList *list)
{
    return Monitored("ValueList.VList_Append", [&]() -> int32_t {
        if (!list) return NoValue;
        _memalloc_(reinterpret_cast<void **>(&list->rows), int64_t{sizeof(uint8_t *)} * (list->count + 1), locRows,
                   mkResize, "ValueList.VList_Append.rows");
        uint8_t *item = nullptr;
        _memalloc_(reinterpret_cast<void **>(&item), RowBytes, locAppend, mkNew, "ValueList.VList_Append.itemP");
        std::memset(item, 0, RowBytes);
        // The count grows only after both allocations have succeeded, so a failure leaves the list
        // with its former rows.
        const int32_t row = list->count++;
        list->rows[row] = item;
        for (int32_t f = 0; f < list->fieldCount; ++f) ResetValue(list, row, f);
        return row;
    });
}

int32_t VList_GetCount(const VList *list)
{
    return list ? list->count : 0;
}

void VList_SetInt(VList *list, int32_t row, int32_t id, int32_t value)
{
    Monitored("ValueList.VList_SetInt", [&] {
        const int32_t f = VList_FindFieldByID(list, id);
        if (!Valid(list, row) || f < 0) return;
        if (list->fields[f].type != vtInt) ErrRaise(GenErr::InvalidType, locType);
        std::memcpy(Slot(list, row, f), &value, 4);
    });
}

void VList_SetStr(VList *list, int32_t row, int32_t id, std::string_view value)
{
    Monitored("ValueList.VList_SetStr", [&] {
        const int32_t f = VList_FindFieldByID(list, id);
        if (!Valid(list, row) || f < 0) return;
        if (list->fields[f].type != vtStr) ErrRaise(GenErr::InvalidType, locType);
        char *&text = StrAt(list, row, f);
        // The old text is freed before the new one is copied, so value must not view the text
        // being replaced. The slot is null in between and reads as empty if the allocation fails.
        MemFreeP(text);
        _memalloc_(reinterpret_cast<void **>(&text), static_cast<int64_t>(value.size()) + 1, locStr, mkText,
                   "ValueList.VList_SetStr.valueP^.vStrP");
        std::memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
    });
}

// The default covers an unknown row or id only; a field that was never set returns NoValue.
int32_t VList_GetInt(const VList *list, int32_t row, int32_t id, int32_t def)
{
    return Monitored("ValueList.VList_GetInt", [&] {
        const int32_t f = VList_FindFieldByID(list, id);
        if (!Valid(list, row) || f < 0) return def;
        if (list->fields[f].type != vtInt) ErrRaise(GenErr::InvalidType, locType);
        int32_t v = 0;
        std::memcpy(&v, Slot(list, row, f), 4);
        return v;
    });
}

// A text that was never set comes back empty, not as def.
std::string VList_GetStr(const VList *list, int32_t row, int32_t id, std::string_view def)
{
    return Monitored("ValueList.VList_GetStr", [&] {
        const int32_t f = VList_FindFieldByID(list, id);
        if (!Valid(list, row) || f < 0) return std::string(def);
        if (list->fields[f].type != vtStr) ErrRaise(GenErr::InvalidType, locType);
        const char *text = StrAt(list, row, f);
        return text ? std::string(text) : std::string();
    });
}

// Returns the first matching row. The default passed down, value - 1, differs from the value
// sought, so a missing field cannot count as a match: looking for 5, it yields 4.
int32_t VList_FindInt(const VList *list, int32_t id, int32_t value, int32_t def)
{
    if (!list) return def;
    for (int32_t r = 0; r < list->count; ++r)
        if (VList_GetInt(list, r, id, value - 1) == value) return r;
    return def;
}

// Makes a list with a text under id 0 and an integer under id 1, the layout VList_Add2 fills. The
// caller releases it with VList_Free.
VList *VList_Prepare2()
{
    VList *l = VList_Alloc();
    VList_AddField(l, 0, vtStr);
    VList_AddField(l, 1, vtInt);
    return l;
}

// For a null list the append returns NoValue, both setters then do nothing, and NoValue is passed
// on.
int32_t VList_Add2(VList *list, std::string_view text, int32_t number)
{
    const int32_t row = VList_Append(list);
    VList_SetStr(list, row, 0, text);
    VList_SetInt(list, row, 1, number);
    return row;
}

}  // namespace rix
