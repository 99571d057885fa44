// The reading side of the Ogg Vorbis library: libvorbisfile over a tracked
// file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "core/trace.h"
#include "platform/vorbis/vorbis.h"

namespace rix::platform {

namespace {

// What the callbacks read: the tracked file up to End.  It lives in the
// decoder's block after the OggVorbis_File, as long as the decoder.
struct Source {
    int32_t Handle;
    int64_t End;
};

constexpr size_t SourceOffset = (sizeof(OggVorbis_File) + alignof(Source) - 1) / alignof(Source) * alignof(Source);
static_assert(SourceOffset + sizeof(Source) <= OvDecoderBytes, "the source must fit the decoder's block");

Source *SourceOf(OggVorbis_File *vf)
{
    return reinterpret_cast<Source *>(reinterpret_cast<uint8_t *>(vf) + SourceOffset);
}

Source &Of(void *source)
{
    return *static_cast<Source *>(source);
}

size_t ReadFn(void *ptr, size_t size, size_t nmemb, void *source)
{
    // libvorbisfile takes a short read with errno set for a read error: the
    // end of the file must not look like one because of an earlier errno.
    errno = 0;
    const Source &s = Of(source);
    const int64_t pos = FPos(s.Handle);
    if (size == 0 || nmemb == 0 || pos < 0 || pos >= s.End) return 0;
    const int64_t want = std::min(static_cast<int64_t>(size * nmemb), s.End - pos);
    const int64_t got = FReadAvail(s.Handle, ptr, want);
    return static_cast<size_t>(got) / size;
}

int SeekFn(void *source, ogg_int64_t offset, int whence)
{
    const Source &s = Of(source);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = FPos(s.Handle);
    else if (whence == SEEK_END)
        base = s.End;
    else if (whence != SEEK_SET)
        return -1;
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t target = base + offset;
    if (target < 0) return -1;
    ErrLockGuard lock;
    return FSeek(s.Handle, target) == 0 ? 0 : -1;
}

long TellFn(void *source)
{
    const int64_t pos = FPos(Of(source).Handle);
    return pos < 0 ? -1 : static_cast<long>(pos);
}

// No close function: the file is closed by ov_clear_2, after the decoder.
constexpr ov_callbacks TrackedFileCallbacks{ReadFn, SeekFn, nullptr, TellFn};

// The bytes of a chained file libvorbisfile can open.  When it meets a
// later stream of a chain whose headers do not decode, libvorbisfile fails
// the whole open and loses memory on the way; such a file is cut before
// that stream, so that the streams before it play.  A later stream starts
// at the first page of a serial number the stream before does not hold; it
// must begin with its pages of beginning, one of which starts a Vorbis
// stream, and that stream needs its three headers.  A first stream's faults
// are left to libvorbisfile, which reports them.
class ChainCheck {
public:
    ChainCheck()
    {
        ogg_sync_init(&sync_);
        ogg_stream_init(&stream_, 0);
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~ChainCheck()
    {
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
        ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }
    ChainCheck(const ChainCheck &) = delete;
    ChainCheck &operator=(const ChainCheck &) = delete;

    int64_t End(int32_t handle, int64_t size)
    {
        {
            ErrLockGuard lock;
            if (FSeek(handle, 0) != 0) return size;
        }
        int64_t offset = 0;  // of the next page
        for (;;) {
            ogg_page page;
            const long r = ogg_sync_pageseek(&sync_, &page);
            if (r == 0) {
                char *buffer = ogg_sync_buffer(&sync_, ReadBytes);
                const int64_t got = buffer ? FReadAvail(handle, buffer, ReadBytes) : 0;
                if (got <= 0) break;
                ogg_sync_wrote(&sync_, static_cast<long>(got));
                continue;
            }
            if (r < 0) {
                offset -= r;
                continue;
            }
            const int64_t at = offset;
            offset += r;
            if (!Take(page, at)) return linkStart_;
        }
        return Incomplete() ? linkStart_ : size;
    }

private:
    static constexpr int32_t ReadBytes = 64 * 1024;
    static constexpr int32_t MaxSerials = 64;

    // A later stream whose headers are not all there.
    bool Incomplete() const { return links_ > 1 && headersLeft_ > 0; }

    bool Known(long serial) const
    {
        for (int32_t i = 0; i < serials_; ++i)
            if (serial_[i] == serial) return true;
        return false;
    }

    void StartLink(int64_t at)
    {
        ++links_;
        serials_ = 0;
        headersLeft_ = 3;
        vorbis_ = false;
        inBos_ = true;
        linkStart_ = at;
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }

    // Passes the header packets the stream holds to libvorbis; false when
    // one does not decode.
    bool Headers()
    {
        ogg_packet packet;
        while (headersLeft_ > 0) {
            const int r = ogg_stream_packetout(&stream_, &packet);
            if (r == 0) break;
            if (r < 0 || vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return false;
            --headersLeft_;
        }
        return true;
    }

    // Takes the page at offset at; false when it shows that the stream it
    // belongs to cannot be opened.
    bool Take(ogg_page &page, int64_t at)
    {
        const long serial = ogg_page_serialno(&page);
        const bool bos = ogg_page_bos(&page) != 0;
        if (Known(serial)) {
            if (!bos && inBos_) {
                inBos_ = false;
                if (!vorbis_ && links_ > 1) return false;
            }
            if (vorbis_ && serial == vorbisSerial_ && headersLeft_ > 0)
                return (ogg_stream_pagein(&stream_, &page) == 0 && Headers()) || links_ == 1;
            return true;
        }
        if (!(bos && inBos_)) {
            // A new stream: the one before must be complete.
            if (Incomplete()) return false;
            StartLink(at);
            if (!bos) return links_ == 1;
        }
        if (serials_ < MaxSerials) serial_[serials_++] = serial;
        if (vorbis_) return true;
        ogg_stream_reset_serialno(&stream_, static_cast<int>(serial));
        ogg_stream_pagein(&stream_, &page);
        ogg_packet packet;
        if (ogg_stream_packetout(&stream_, &packet) <= 0 || !vorbis_synthesis_idheader(&packet)) return true;
        vorbis_ = true;
        vorbisSerial_ = serial;
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return links_ == 1;
        --headersLeft_;
        return Headers() || links_ == 1;
    }

    ogg_sync_state sync_;
    ogg_stream_state stream_;
    vorbis_info info_;
    vorbis_comment comment_;
    long serial_[MaxSerials] = {};
    int32_t serials_ = 0;
    int32_t links_ = 0;
    int32_t headersLeft_ = 0;
    bool vorbis_ = false;
    bool inBos_ = false;
    long vorbisSerial_ = 0;
    int64_t linkStart_ = 0;
};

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
    Source *source = SourceOf(vf);
    source->Handle = file;
    source->End = ChainCheck().End(file, FSize(file));
    int r = OV_EREAD;
    {
        ErrLockGuard lock;
        if (FSeek(file, 0) == 0) r = ov_open_callbacks(source, vf, initial, ibytes, TrackedFileCallbacks);
    }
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
