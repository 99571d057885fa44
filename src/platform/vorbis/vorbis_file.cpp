// The reading side of the Ogg Vorbis library: libvorbisfile over a tracked
// file.
#include <cerrno>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"
#include "core/trace.h"
#include "platform/vorbis/vorbis.h"

namespace rix::platform {

namespace {

// The tracked file's number travels as the callbacks' data source; numbers
// start at 1, so the source is never null (which libvorbisfile would take
// for "no file").
void *SourceOf(int32_t handle)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(handle));
}

int32_t HandleOf(void *source)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(source));
}

size_t ReadFn(void *ptr, size_t size, size_t nmemb, void *source)
{
    // libvorbisfile takes a short read with errno set for a read error: the
    // end of the file must not look like one because of an earlier errno.
    errno = 0;
    if (size == 0 || nmemb == 0) return 0;
    const int64_t got = FReadAvail(HandleOf(source), ptr, static_cast<int64_t>(size * nmemb));
    return static_cast<size_t>(got) / size;
}

int SeekFn(void *source, ogg_int64_t offset, int whence)
{
    const int32_t handle = HandleOf(source);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = FPos(handle);
    else if (whence == SEEK_END)
        base = FSize(handle);
    else if (whence != SEEK_SET)
        return -1;
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t target = base + offset;
    if (target < 0) return -1;
    ErrLockGuard lock;
    return FSeek(handle, target) == 0 ? 0 : -1;
}

long TellFn(void *source)
{
    const int64_t pos = FPos(HandleOf(source));
    return pos < 0 ? -1 : static_cast<long>(pos);
}

// No close function: the file is closed by ov_clear_2, after the decoder.
constexpr ov_callbacks TrackedFileCallbacks{ReadFn, SeekFn, nullptr, TellFn};

}  // namespace

int ov_open_2(int32_t &handle, const char *name, OggVorbis_File *vf, const char *initial, long ibytes)
{
    TraceScope scope("Vorbis.ov_open_2");
    handle = NoValue;
    if (!name || !vf) return OV_EFAULT;
    int32_t file = NoValue;
    {
        ErrLockGuard lock;
        if (FOpen(file, name, fmRead) != 0 || file == NoValue) return OV_EREAD;
    }
    const int r = ov_open_callbacks(SourceOf(file), vf, initial, ibytes, TrackedFileCallbacks);
    if (r < 0) {
        // libvorbisfile has released what it built; the file is ours.
        ErrLockGuard lock;
        FClose(file);
        return r;
    }
    handle = file;
    return 0;
}

int ov_clear_2(int32_t handle, OggVorbis_File *vf)
{
    TraceScope scope("Vorbis.ov_clear_2");
    if (vf) ov_clear(vf);
    ErrLockGuard lock;
    FClose(handle);
    return 0;
}

}  // namespace rix::platform
