#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/flat_index.h"
#include "core/trace.h"
#include "core/utils.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpen = 201, locTxtOpen = 202, locRead = 203, locWrite = 204, locSeek = 205, locTxtWrite = 206,
    locClose = 207, locDelete = 208, locRename = 209
};

struct FileEntry {
    int32_t handle;
    bool text;
    std::string name;
    std::FILE *file;
    int lastOp;  // 0 none, 1 read, 2 write: stdio needs a seek between the two
};

// The registry lives from load to unload and is never destroyed, so the leak
// report at unload can still read it.
struct FileState {
    std::vector<FileEntry> entries;
    int32_t nextHandle = 1;
    FlatIndex<8> index;  // 256 cells for at most 64 files
    FileState() { entries.reserve(FMaxFiles); }
};
FileState &gFiles = *new FileState;

FileEntry *Find(int32_t handle)
{
    if (handle == 0 || handle == NoValue) return nullptr;
    const int32_t i = gFiles.index.find(static_cast<uint32_t>(handle));
    return i < 0 ? nullptr : &gFiles.entries[static_cast<size_t>(i)];
}

void Remove(int32_t handle)
{
    const int32_t i = gFiles.index.find(static_cast<uint32_t>(handle));
    if (i < 0) return;
    auto &e = gFiles.entries;
    gFiles.index.erase(static_cast<uint32_t>(handle));
    const int32_t last = static_cast<int32_t>(e.size()) - 1;
    if (i != last) {
        e[static_cast<size_t>(i)] = std::move(e[static_cast<size_t>(last)]);
        gFiles.index.assign(static_cast<uint32_t>(e[static_cast<size_t>(i)].handle), i);
    }
    e.pop_back();
}

void Switch(FileEntry &f, int op)
{
    if (f.lastOp != 0 && f.lastOp != op) std::fseek(f.file, 0, SEEK_CUR);
    f.lastOp = op;
}

// Opens a file by the mode flags; returns the result code of the open.
int32_t OpenFile(int32_t &handle, std::string_view name, int32_t mode, bool text)
{
    handle = NoValue;
    ErrSetFileName(name);
    errno = 0;
    const std::string path(name);
    int access = O_RDWR;
    const char *stdioMode = "r+b";
    if (!text && IsFlag(mode, fmRead)) access = O_RDONLY, stdioMode = "rb";
    else if (!text && IsFlag(mode, fmWrite)) access = O_WRONLY, stdioMode = "wb";
    if (text) access = O_RDWR, stdioMode = "r+b";

    int32_t failure = 1;
    int flags = access;
    if (IsFlag(mode, fmCreate)) {
        failure = 2;
        if (access == O_RDONLY) flags = O_RDWR, stdioMode = "r+b";
        flags |= O_CREAT | O_TRUNC;
    } else if (IsFlag(mode, fmAppend)) {
        failure = 7;
    } else if (text) {
        flags = O_RDONLY;
        stdioMode = "rb";
    }
    // A full registry refuses the file before anything is created or truncated.
    if (static_cast<int32_t>(gFiles.entries.size()) >= FMaxFiles) return 11;
    if (path.empty()) return failure;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return failure;
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failure;
    }
    std::FILE *f = fdopen(fd, stdioMode);
    if (!f) {
        ::close(fd);
        return failure;
    }
    if (IsFlag(mode, fmAppend) && !IsFlag(mode, fmCreate) && std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return 5;
    }
    handle = gFiles.nextHandle++;
    const int32_t slot = static_cast<int32_t>(gFiles.entries.size());
    gFiles.entries.push_back({handle, text, path.substr(0, 255), f, 0});
    gFiles.index.assign(static_cast<uint32_t>(handle), slot);
    return 0;
}

void CloseEntry(int32_t handle, int32_t location)
{
    WarnClear();
    FileEntry *f = Find(handle);
    if (!f) return;
    const int rc = std::fclose(f->file);
    Remove(handle);
    if (rc != 0) ErrWarn(ecFile, 8, location);
}

}  // namespace

int32_t FOpen(int32_t &handle, std::string_view name, int32_t mode)
{
    TracePush("Basic.FOpen");
    const int32_t result = OpenFile(handle, name, mode, false);
    ErrRaise(ecFile, result, locOpen);
    TracePop();
    return result;
}

int32_t TXTOpen(int32_t &handle, std::string_view name, int32_t mode)
{
    TracePush("Basic.TXTOpen");
    const int32_t result = OpenFile(handle, name, mode, true);
    ErrRaise(ecFile, result, locTxtOpen);
    TracePop();
    return result;
}

int32_t FRead(int32_t handle, void *buffer, int64_t count)
{
    TracePush("Basic.FRead");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0) {
        Switch(*f, 1);
        if (!buffer || std::fread(buffer, 1, static_cast<size_t>(count), f->file) != static_cast<size_t>(count))
            result = 3;
    }
    ErrRaise(ecFile, result, locRead);
    TracePop();
    return result;
}

int32_t FWrite(int32_t handle, const void *buffer, int64_t count)
{
    TracePush("Basic.FWrite");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0) {
        Switch(*f, 2);
        if (!buffer || std::fwrite(buffer, 1, static_cast<size_t>(count), f->file) != static_cast<size_t>(count))
            result = 4;
    }
    ErrRaise(ecFile, result, locWrite);
    TracePop();
    return result;
}

int32_t FReadScatter(int32_t handle, int64_t position, uint8_t *const *buffers, int32_t count, int64_t size)
{
    TracePush("Basic.FReadScatter");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0 && size > 0) {
        // Past stdio's buffer straight into the destinations, then stdio is
        // put back at the end of what was read.
        std::fflush(f->file);
        const int fd = fileno(f->file);
        int64_t pos = position;
        constexpr int32_t Batch = 256;
        iovec iov[Batch];
        for (int32_t i = 0; i < count && result == 0; i += Batch) {
            const int32_t n = count - i < Batch ? count - i : Batch;
            for (int32_t k = 0; k < n; ++k) iov[k] = {buffers[i + k], static_cast<size_t>(size)};
            const int64_t want = size * n;
            int64_t done = 0;
            while (done < want) {
                // Resume a partial read inside the batch.
                int32_t first = static_cast<int32_t>(done / size);
                const int64_t skip = done % size;
                iovec save = iov[first];
                iov[first].iov_base = static_cast<uint8_t *>(iov[first].iov_base) + skip;
                iov[first].iov_len -= static_cast<size_t>(skip);
                const ssize_t got = preadv(fd, iov + first, n - first, static_cast<off_t>(pos + done));
                iov[first] = save;
                if (got <= 0) break;
                done += got;
            }
            if (done != want) result = 3;
            pos += want;
        }
        f->lastOp = 0;
        fseeko(f->file, static_cast<off_t>(pos), SEEK_SET);
    }
    ErrRaise(ecFile, result, locRead);
    TracePop();
    return result;
}

int64_t FReadAvail(int32_t handle, void *buffer, int64_t count)
{
    FileEntry *f = Find(handle);
    if (!f || count <= 0 || !buffer) return 0;
    Switch(*f, 1);
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), f->file);
    std::clearerr(f->file);
    return static_cast<int64_t>(n);
}

int32_t FSeek(int32_t handle, int64_t position)
{
    TracePush("Basic.FSeek");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f) {
        f->lastOp = 0;
        if (position < 0 || fseeko(f->file, static_cast<off_t>(position), SEEK_SET) != 0) result = 5;
    }
    ErrRaise(ecFile, result, locSeek);
    TracePop();
    return result;
}

int64_t FSize(int32_t handle)
{
    FileEntry *f = Find(handle);
    if (!f) return NoValue;
    std::fflush(f->file);
    struct stat st{};
    if (fstat(fileno(f->file), &st) != 0) return NoValue;
    return static_cast<int64_t>(st.st_size);
}

int64_t FPos(int32_t handle)
{
    FileEntry *f = Find(handle);
    if (!f) return NoValue;
    return static_cast<int64_t>(ftello(f->file));
}

int32_t TXTWrite(int32_t handle, std::string_view text)
{
    TracePush("Basic.TXTWrite");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f) {
        Switch(*f, 2);
        if (std::fwrite(text.data(), 1, text.size(), f->file) != text.size() || std::fputs("\r\n", f->file) < 0)
            result = 4;
    }
    ErrRaise(ecFile, result, locTxtWrite);
    TracePop();
    return result;
}

bool TXTReadLine(int32_t handle, std::string &line)
{
    line.clear();
    FileEntry *f = Find(handle);
    if (!f) return false;
    Switch(*f, 1);
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(f->file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

void FClose(int32_t handle)
{
    TraceScope scope("Basic.FClose");
    CloseEntry(handle, locClose);
}

void TXTClose(int32_t handle)
{
    TraceScope scope("Basic.TXTClose");
    CloseEntry(handle, locClose);
}

int32_t FDelete(std::string_view name)
{
    TracePush("Basic.FDelete");
    ErrSetFileName(name);
    int32_t result = 0;
    const std::string path(name);
    struct stat st{};
    if (!path.empty() && lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777);
        if (::unlink(path.c_str()) != 0) result = 6;
    }
    ErrRaise(ecFile, result, locDelete);
    TracePop();
    return result;
}

void FRename(std::string_view oldName, std::string_view newName)
{
    TracePush("Basic.FRename");
    ErrSetFileName(oldName);
    ErrClear();
    if (!FExists(oldName) || FExists(newName)) ErrRaise(ecFile, 10, locRename);
    if (std::rename(std::string(oldName).c_str(), std::string(newName).c_str()) != 0) ErrRaise(ecFile, 10, locRename);
    TracePop();
}

bool FExists(std::string_view name)
{
    struct stat st{};
    return !name.empty() && ::stat(std::string(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t FCount() { return static_cast<int32_t>(gFiles.entries.size()); }

void FCloseFrom(int32_t marker)
{
    if (marker < 0) marker = 0;
    for (int32_t i = FCount() - 1; i >= marker; --i) {
        if (i >= FCount()) continue;
        const FileEntry &e = gFiles.entries[static_cast<size_t>(i)];
        if (e.text) TXTClose(e.handle);
        else FClose(e.handle);
    }
}

bool FTracked(int32_t handle) { return Find(handle) != nullptr; }

std::string FNameOf(int32_t handle)
{
    FileEntry *f = Find(handle);
    return f ? f->name : std::string();
}

void FileUnitDone()
{
    delete &gFiles;
}

std::string FLeakReport()
{
    std::string text;
    if (FCount() == 0) return text;
    text += "Files not closed: " + NumStr(FCount(), 100) + "\r\n";
    for (int32_t i = FCount() - 1; i >= 0; --i) {
        const FileEntry &e = gFiles.entries[static_cast<size_t>(i)];
        text += "  " + e.name + "\r\n";
        if (e.text) TXTClose(e.handle);
        else FClose(e.handle);
    }
    return text;
}

}  // namespace rix
