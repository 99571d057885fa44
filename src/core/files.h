// Tracked files: every file of the library is registered with a handle
// number, its kind and its name, so that a failing routine closes what it
// opened and open files are named at unload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rix {

inline constexpr int32_t FMaxFiles = 64;

// Mode flags of FOpen and TXTOpen.
enum : int32_t { fmRead = 1, fmWrite = 2, fmCreate = 4, fmAppend = 8 };

// Open a binary or text file; handle receives the new handle number or
// NoValue.  Returns the result code and raises (6, result) when nonzero.
int32_t FOpen(int32_t &handle, std::string_view name, int32_t mode);
int32_t TXTOpen(int32_t &handle, std::string_view name, int32_t mode);

// Transfer exactly count bytes; an unknown handle or count <= 0 does nothing.
int32_t FRead(int32_t handle, void *buffer, int64_t count);
int32_t FWrite(int32_t handle, const void *buffer, int64_t count);
// Reads count pieces of size bytes, stored one after another from position,
// into the rows first, first + stride, ... (stride may be negative) with
// scatter reads; the file is left positioned after them.  A short read gives
// 3, like FRead.
int32_t FReadRows(int32_t handle, int64_t position, uint8_t *first, int64_t stride, int32_t count, int64_t size);
// Reads up to count bytes and returns how many; never reports an error.
int64_t FReadAvail(int32_t handle, void *buffer, int64_t count);
int32_t FSeek(int32_t handle, int64_t position);
int64_t FSize(int32_t handle);  // NoValue for an unknown handle
int64_t FPos(int32_t handle);   // NoValue for an unknown handle

// Writes the text and CR LF.
int32_t TXTWrite(int32_t handle, std::string_view text);
// Reads the next line without its line end (CR LF or LF); false at the end.
bool TXTReadLine(int32_t handle, std::string &line);

// A file created with fmCreate is written under a temporary name in its
// folder; FClose gives it its name when it is complete (every write and the
// close succeeded) and no error is unwinding its writer; otherwise it is
// removed and an older file of that name stays as it was.  A failed write
// at close raises (6, 4) with the system's reason.
void FClose(int32_t handle);
// While on, the calling thread's created files are dropped when closed (an
// aborted conversion closing its outputs).
void FDiscardCreated(bool on);
// Closes a file on an error path: a created file is dropped (an older file
// of its name stays as it was), and nothing is reported.
void FAbandon(int32_t handle) noexcept;
void TXTClose(int32_t handle);
int32_t FDelete(std::string_view name);
void FRename(std::string_view oldName, std::string_view newName);
// Puts the complete file oldName in the place of newName in one step (an
// older newName, whose mode it takes, is replaced; none is fine): (6, 10)
// with the system's reason when it cannot.
void FReplace(std::string_view oldName, std::string_view newName);
bool FExists(std::string_view name);

int32_t FCount();
// A marker of the calling thread's opens: FCloseFrom(marker) closes the files
// this thread opened since the marker was taken.
int64_t FMark();
void FCloseFrom(int64_t marker);
bool FTracked(int32_t handle);
std::string FNameOf(int32_t handle);

// Closes every file still open and returns the report lines (leak report).
std::string FLeakReport();
// Releases the registry itself at unload, after the leak report.
void FileUnitDone();

}  // namespace rix
