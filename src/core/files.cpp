#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/flat_index.h"
#include "core/per_thread.h"
#include "core/trace.h"
#include "core/utils.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locOpen = 201,
    locTxtOpen = 202,
    locRead = 203,
    locWrite = 204,
    locSeek = 205,
    locTxtWrite = 206,
    locClose = 207,
    locDelete = 208,
    locRename = 209
};

// Each file has one buffer of its own.  It holds either bytes read ahead
// (bufLen bytes of the file from bufStart, the position at bufStart + bufPos)
// or bytes written and not yet passed on (dirty: bufPos bytes for bufStart).
// Every transfer names its file offset (pread, pwrite), so a seek only moves
// the position and costs no call of the system.
constexpr int32_t BufBytes = 4096;

struct FileEntry {
    int32_t handle;
    bool text;
    bool canRead;
    bool canWrite;
    std::string name;
    int fd;
    std::unique_ptr<uint8_t[]> buf;
    int64_t bufStart;
    int32_t bufLen;
    int32_t bufPos;
    bool dirty;
    // A created file is written under a temporary name in its folder and
    // takes its own name when it is closed complete; empty when the file is
    // written in place.
    std::string tempName;
    bool failed = false;  // a write failed: the file is not complete
    int writeError = 0;   // errno of the failed write
    uint32_t thread = 0;  // the thread that opened it
    int64_t seq = 0;      // opening order over the whole process

    int64_t pos() const { return bufStart + bufPos; }
    // Empties the buffer and puts the position at p.
    void restart(int64_t p)
    {
        bufStart = p;
        bufLen = bufPos = 0;
        dirty = false;
    }
};

// The registry of the process, under its lock.  Entries stay where they are
// in memory while their file is open, so a thread works on its own files
// without the lock; the lock guards the registry itself.  It lives from load
// to unload, so the leak report at unload can still read it.
struct FileState {
    std::mutex lock;
    std::vector<std::unique_ptr<FileEntry>> entries;
    int32_t nextHandle = 1;
    int64_t nextSeq = 0;
    FlatIndex<8> index;  // 256 cells for at most 64 files
    FileState() { entries.reserve(FMaxFiles); }
};
FileState &gFiles = *new FileState;
using Lock = std::lock_guard<std::mutex>;

thread_local bool tDiscard = false;

FileEntry *Find(int32_t handle)
{
    if (handle == 0 || handle == NoValue) return nullptr;
    Lock guard(gFiles.lock);
    const int32_t i = gFiles.index.find(static_cast<uint32_t>(handle));
    return i < 0 ? nullptr : gFiles.entries[static_cast<size_t>(i)].get();
}

void Remove(int32_t handle)
{
    Lock guard(gFiles.lock);
    const int32_t i = gFiles.index.find(static_cast<uint32_t>(handle));
    if (i < 0) return;
    auto &e = gFiles.entries;
    gFiles.index.erase(static_cast<uint32_t>(handle));
    const int32_t last = static_cast<int32_t>(e.size()) - 1;
    if (i != last) {
        e[static_cast<size_t>(i)] = std::move(e[static_cast<size_t>(last)]);
        gFiles.index.assign(static_cast<uint32_t>(e[static_cast<size_t>(i)]->handle), i);
    }
    e.pop_back();
}

// The mode bits a new file gets: what open(2) would give it (0666 less the
// process's file-creation mask), read once from the kernel without touching
// the mask.
mode_t NewFileMode()
{
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtol(line + 6, nullptr, 8));
            std::fclose(f);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Creates the temporary file a created file is written to: in the same
// folder (so that it can take the name by a rename), hidden, with the same
// extension (so that tools recognise a partial file left by a killed
// process).  Returns the descriptor, or -1 when the folder does not allow it.
int CreateTemp(const std::string &path, std::string &temp)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
    if (ext.size() > 16) ext.clear();
    const std::string stem = base.substr(0, std::min<size_t>(base.size() - ext.size(), 200));
    std::string name = dir + "." + stem + ".rix-XXXXXX" + ext;
    const int fd = ::mkostemps(name.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) return -1;
    temp = name;
    return fd;
}

// Whole transfers at an offset, resumed after a partial one or a signal.
// They return the bytes moved: fewer than asked at the end of the file or on
// an error.
int64_t ReadAt(int fd, void *data, int64_t count, int64_t offset)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t *>(data) + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

bool WriteAt(int fd, const void *data, int64_t count, int64_t offset)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, static_cast<const uint8_t *>(data) + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Passes written bytes on; the position stays where it is.
bool Flush(FileEntry &f)
{
    if (!f.dirty) return true;
    const bool ok = WriteAt(f.fd, f.buf.get(), f.bufPos, f.bufStart);
    f.restart(f.pos());
    if (!ok) {
        f.failed = true;
        f.writeError = errno;
    }
    return ok;
}

// Reads up to count bytes at the position and moves past them; returns how
// many there were.  Large reads go straight into the destination.
int64_t ReadSome(FileEntry &f, uint8_t *data, int64_t count)
{
    if (!f.canRead || !Flush(f)) return 0;
    int64_t done = 0;
    while (done < count) {
        if (f.bufPos < f.bufLen) {
            const int64_t n = std::min<int64_t>(count - done, f.bufLen - f.bufPos);
            std::memcpy(data + done, f.buf.get() + f.bufPos, static_cast<size_t>(n));
            f.bufPos += static_cast<int32_t>(n);
            done += n;
            continue;
        }
        f.restart(f.pos());
        if (count - done >= BufBytes) {
            const int64_t n = ReadAt(f.fd, data + done, count - done, f.bufStart);
            f.restart(f.bufStart + n);
            return done + n;
        }
        f.bufLen = static_cast<int32_t>(ReadAt(f.fd, f.buf.get(), BufBytes, f.bufStart));
        if (f.bufLen == 0) break;
    }
    return done;
}

bool WriteAll(FileEntry &f, const uint8_t *data, int64_t count)
{
    if (!f.canWrite) return false;
    // Bytes read ahead are dropped: the file changes under them.
    if (!f.dirty) f.restart(f.pos());
    if (f.bufPos + count > BufBytes) {
        if (!Flush(f)) return false;
        if (count >= BufBytes) {
            const bool ok = WriteAt(f.fd, data, count, f.bufStart);
            f.restart(f.bufStart + count);
            if (!ok) {
                f.failed = true;
                f.writeError = errno;
            }
            return ok;
        }
    }
    std::memcpy(f.buf.get() + f.bufPos, data, static_cast<size_t>(count));
    f.bufPos += static_cast<int32_t>(count);
    f.dirty = true;
    return true;
}

// Opens a file by the mode flags; returns the result code of the open.
int32_t OpenFile(int32_t &handle, std::string_view name, int32_t mode, bool text)
{
    handle = NoValue;
    ErrSetFileName(name);
    errno = 0;
    const std::string path(name);
    int access = O_RDWR;
    if (!text && IsFlag(mode, fmRead))
        access = O_RDONLY;
    else if (!text && IsFlag(mode, fmWrite))
        access = O_WRONLY;

    int32_t failure = 1;
    int flags = access;
    if (IsFlag(mode, fmCreate)) {
        failure = 2;
        if (access == O_RDONLY) flags = O_RDWR;
        flags |= O_CREAT | O_TRUNC;
    } else if (IsFlag(mode, fmAppend)) {
        failure = 7;
    } else if (text) {
        flags = O_RDONLY;
    }
    // A full registry refuses the file before anything is created or truncated.
    {
        Lock guard(gFiles.lock);
        if (static_cast<int32_t>(gFiles.entries.size()) >= FMaxFiles) return 11;
    }
    if (path.empty()) return failure;
    // A created file replaces the old one only when it is complete: it is
    // written under a temporary name.  A name that is a link, or a folder
    // that takes no new file, is written in place as before.
    std::string temp;
    int fd = -1;
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (IsFlag(mode, fmCreate) && !IsFlag(mode, fmAppend) && !(exists && !S_ISREG(old.st_mode))) {
        fd = CreateTemp(path, temp);
        if (fd >= 0) ::fchmod(fd, exists ? (old.st_mode & 07777) : NewFileMode());
    }
    if (fd < 0) {
        if (exists && S_ISDIR(old.st_mode)) {
            errno = EISDIR;
            return failure;
        }
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    }
    if (fd < 0) return failure;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) errno = EISDIR;
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return failure;
    }
    const int how = flags & O_ACCMODE;
    auto entry = std::make_unique<FileEntry>(FileEntry{0, text, how != O_WRONLY, how != O_RDONLY, path.substr(0, 255),
                                                       fd, std::make_unique<uint8_t[]>(BufBytes), 0, 0, 0, false});
    entry->tempName = temp;
    entry->thread = ThreadTag();
    // Appending starts at the end of the file.
    if (IsFlag(mode, fmAppend) && !IsFlag(mode, fmCreate)) entry->bufStart = st.st_size;
    Lock guard(gFiles.lock);
    if (static_cast<int32_t>(gFiles.entries.size()) >= FMaxFiles) {
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return 11;
    }
    handle = gFiles.nextHandle++;
    entry->handle = handle;
    entry->seq = gFiles.nextSeq++;
    const int32_t slot = static_cast<int32_t>(gFiles.entries.size());
    gFiles.entries.push_back(std::move(entry));
    gFiles.index.assign(static_cast<uint32_t>(handle), slot);
    return 0;
}

// Closes a file.  A created file that is complete takes its name; one whose
// writes failed, or that is closed while an error unwinds the routines that
// wrote it, is removed and the old file of that name stays as it was.  A
// write that fails at close (the last bytes, or the file system's own
// flush) is an error of the file with the reason the system gave.
void CloseEntry(int32_t handle, int32_t location)
{
    WarnClear();
    FileEntry *f = Find(handle);
    if (!f) return;
    const bool writing = f->canWrite;
    errno = 0;
    bool ok = Flush(*f) && !f->failed;
    int reason = f->failed ? f->writeError : errno;
    if (::close(f->fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    const std::string temp = f->tempName, name = f->name;
    Remove(handle);
    if (!temp.empty()) {
        const bool keep = ok && !ErrReleasing() && !tDiscard;
        if (keep && ::rename(temp.c_str(), name.c_str()) != 0) {
            ok = false;
            reason = errno;
        }
        if (!keep || !ok) ::unlink(temp.c_str());
    }
    if (ok) return;
    ErrSetFileName(name);
    ErrSetFileReason(reason);
    if (writing)
        ErrReport(FileErr::Write, location);
    else
        ErrWarn(FileErr::Close, location);
}

}  // namespace

int32_t FOpen(int32_t &handle, std::string_view name, int32_t mode)
{
    TracePush("Basic.FOpen");
    const int32_t result = OpenFile(handle, name, mode, false);
    if (result != 0) ErrSetFileReason(result == 11 ? 0 : errno);
    ErrRaise(ecFile, result, locOpen);
    TracePop();
    return result;
}

int32_t TXTOpen(int32_t &handle, std::string_view name, int32_t mode)
{
    TracePush("Basic.TXTOpen");
    const int32_t result = OpenFile(handle, name, mode, true);
    if (result != 0) ErrSetFileReason(result == 11 ? 0 : errno);
    ErrRaise(ecFile, result, locTxtOpen);
    TracePop();
    return result;
}

int32_t FRead(int32_t handle, void *buffer, int64_t count)
{
    TracePush("Basic.FRead");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0 && (!buffer || ReadSome(*f, static_cast<uint8_t *>(buffer), count) != count)) result = 3;
    ErrRaise(ecFile, result, locRead);
    TracePop();
    return result;
}

int32_t FWrite(int32_t handle, const void *buffer, int64_t count)
{
    TracePush("Basic.FWrite");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0 && (!buffer || !WriteAll(*f, static_cast<const uint8_t *>(buffer), count))) {
        result = 4;
        ErrSetFileName(f->name);
        ErrSetFileReason(f->failed ? f->writeError : EBADF);
    }
    ErrRaise(ecFile, result, locWrite);
    TracePop();
    return result;
}

int32_t FReadRows(int32_t handle, int64_t position, uint8_t *first, int64_t stride, int32_t count, int64_t size)
{
    TracePush("Basic.FReadRows");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && count > 0 && size > 0) {
        // Straight from the file into the rows, in batches of one scatter
        // read each; the position ends after the last piece.
        if (!f->canRead || !Flush(*f) || !first) result = 3;
        constexpr int32_t Batch = 1024;  // the most one call takes (IOV_MAX)
        iovec iov[Batch];
        int64_t pos = position;
        for (int32_t i = 0; i < count && result == 0; i += Batch) {
            const int32_t n = count - i < Batch ? count - i : Batch;
            for (int32_t k = 0; k < n; ++k) iov[k] = {first + (int64_t{i} + k) * stride, static_cast<size_t>(size)};
            const int64_t want = size * n;
            int64_t done = 0;
            while (done < want) {
                // Resume a partial read inside the batch.
                const int32_t at = static_cast<int32_t>(done / size);
                const int64_t skip = done % size;
                const iovec keep = iov[at];
                iov[at].iov_base = static_cast<uint8_t *>(iov[at].iov_base) + skip;
                iov[at].iov_len -= static_cast<size_t>(skip);
                const ssize_t got = preadv(f->fd, iov + at, n - at, static_cast<off_t>(pos + done));
                iov[at] = keep;
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += got;
            }
            if (done != want) result = 3;
            pos += want;
        }
        f->restart(pos);
    }
    ErrRaise(ecFile, result, locRead);
    TracePop();
    return result;
}

int64_t FReadAvail(int32_t handle, void *buffer, int64_t count)
{
    FileEntry *f = Find(handle);
    if (!f || count <= 0 || !buffer) return 0;
    return ReadSome(*f, static_cast<uint8_t *>(buffer), count);
}

int32_t FSeek(int32_t handle, int64_t position)
{
    TracePush("Basic.FSeek");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f) {
        if (position < 0) {
            result = 5;
        } else if (f->dirty) {
            if (!Flush(*f)) result = 4;
            f->restart(position);
        } else if (position >= f->bufStart && position <= f->bufStart + f->bufLen) {
            // Inside the bytes read ahead: they stay.
            f->bufPos = static_cast<int32_t>(position - f->bufStart);
        } else {
            f->restart(position);
        }
    }
    ErrRaise(ecFile, result, locSeek);
    TracePop();
    return result;
}

int64_t FSize(int32_t handle)
{
    FileEntry *f = Find(handle);
    if (!f) return NoValue;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return NoValue;
    // Bytes still in the buffer belong to the file already.
    const int64_t end = f->dirty ? f->pos() : 0;
    return std::max(static_cast<int64_t>(st.st_size), end);
}

int64_t FPos(int32_t handle)
{
    FileEntry *f = Find(handle);
    if (!f) return NoValue;
    return f->pos();
}

int32_t TXTWrite(int32_t handle, std::string_view text)
{
    TracePush("Basic.TXTWrite");
    int32_t result = 0;
    FileEntry *f = Find(handle);
    if (f && (!WriteAll(*f, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size())) ||
              !WriteAll(*f, reinterpret_cast<const uint8_t *>("\r\n"), 2)))
        result = 4;
    ErrRaise(ecFile, result, locTxtWrite);
    TracePop();
    return result;
}

bool TXTReadLine(int32_t handle, std::string &line)
{
    line.clear();
    FileEntry *f = Find(handle);
    if (!f) return false;
    bool any = false;
    uint8_t c = 0;
    while (ReadSome(*f, &c, 1) == 1) {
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

void FDiscardCreated(bool on)
{
    tDiscard = on;
}

void FAbandon(int32_t handle) noexcept
{
    const bool was = tDiscard;
    tDiscard = true;
    try {
        ErrLockGuard lock;
        CloseEntry(handle, locClose);
    } catch (...) {
    }
    tDiscard = was;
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
    struct stat st {};
    if (!path.empty() && lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777);
        if (::unlink(path.c_str()) != 0) {
            result = 6;
            ErrSetFileReason(errno);
        }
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
    if (!FExists(oldName) || FExists(newName)) ErrRaise(FileErr::Rename, locRename);
    if (std::rename(std::string(oldName).c_str(), std::string(newName).c_str()) != 0)
        ErrRaise(FileErr::Rename, locRename);
    TracePop();
}

void FReplace(std::string_view oldName, std::string_view newName)
{
    TracePush("Basic.FReplace");
    ErrSetFileName(oldName);
    const std::string from(oldName), to(newName);
    struct stat old {};
    if (::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(from.c_str(), old.st_mode & 07777);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ErrSetFileReason(errno);
        ErrRaise(FileErr::Rename, locRename);
    }
    TracePop();
}

bool FExists(std::string_view name)
{
    struct stat st {};
    return !name.empty() && ::stat(std::string(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t FCount()
{
    Lock guard(gFiles.lock);
    return static_cast<int32_t>(gFiles.entries.size());
}

int64_t FMark()
{
    Lock guard(gFiles.lock);
    return gFiles.nextSeq;
}

void FCloseFrom(int64_t marker)
{
    // The calling thread's files opened since the marker, newest first.
    const uint32_t thread = ThreadTag();
    std::vector<std::pair<int64_t, int32_t>> later;
    {
        Lock guard(gFiles.lock);
        for (const auto &e : gFiles.entries)
            if (e->thread == thread && e->seq >= marker) later.emplace_back(e->seq, e->handle);
    }
    std::sort(later.begin(), later.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    for (const auto &entry : later) FClose(entry.second);
}

bool FTracked(int32_t handle)
{
    return Find(handle) != nullptr;
}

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
    std::vector<std::pair<int64_t, std::pair<int32_t, std::string>>> held;
    {
        Lock guard(gFiles.lock);
        for (const auto &e : gFiles.entries) held.push_back({e->seq, {e->handle, e->name}});
    }
    if (held.empty()) return text;
    std::sort(held.begin(), held.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    text += "Files not closed: " + NumStr(static_cast<int32_t>(held.size()), 100) + "\r\n";
    for (const auto &h : held) {
        text += "  " + h.second.second + "\r\n";
        FClose(h.second.first);
    }
    return text;
}

}  // namespace rix
