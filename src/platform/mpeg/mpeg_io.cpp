/*
 * Carries bytes between the library's tracked files and FFmpeg, and takes one elementary stream
 * out of an MPEG file with an exact stream offset for its bytes. TrackedIo puts an avio context
 * over a file handle, and its static callbacks turn file failures into FFmpeg codes. EsSource must
 * be opened, then given a stream by Select, before Next hands out packet data in file order. Next,
 * SeekTo and ReadRange share one position: heldOffset_ inside the packet held, nextEs_ as the
 * stream offset of that same byte, and skip_ for bytes still to drop from later packets. A change
 * to one of these must keep the others in step.
 */
#include "platform/mpeg/mpeg_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/files.h"

namespace rix::platform::mpeg {

namespace {

constexpr int IoBufferBytes = 64 * 1024;
// A gap this short is read through rather than sought over.
constexpr int64_t ReadThrough = 256 * 1024;

// System-stream identifiers (the start codes libavformat names them by).
constexpr int32_t FirstAudioId = 0x1C0, LastAudioId = 0x1DF;
constexpr int32_t FirstVideoId = 0x1E0, LastVideoId = 0x1EF;

struct IoState {
    std::once_flag quiet;
};
IoState gIo;

// Set as the demuxer's io_open, so a request for a second file ends with EPERM instead of reaching
// the file system.
int RefuseOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

bool StartCode(const uint8_t *p, uint8_t code)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

}  // namespace

int32_t ErrorHook::Fail(const std::string &text) const
{
    // The pointer is loaded once into a local: a Set from another thread cannot clear it between
    // the test and the call.
    if (const ErrorFunc fn = fn_.load()) fn(text.c_str());
    return 0;
}

void QuietFFmpeg()
{
    std::call_once(gIo.quiet, [] {
        // Only FFmpeg's default level is lowered. Any other level means the host chose one, and it
        // is kept.
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    });
}

int64_t FileWriteTime(const std::string &name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

FileStamp StampOf(const std::string &name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {};
    return {int64_t{st.st_size}, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

uint64_t CurrentThreadId()
{
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// ------------------------------------------------------------ tracked I/O

TrackedIo::~TrackedIo()
{
    // The buffer is freed through the context because libavformat may have replaced the one Open
    // allocated, and avio_context_free leaves it alone. Nothing is flushed here: written bytes
    // still in the buffer reach the file only through Close.
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (handle_ != 0 && FTracked(handle_)) {
        ErrLockGuard lock;
        FClose(handle_);
    }
}

bool TrackedIo::Open(const std::string &name, bool write, std::string &error)
{
    QuietFFmpeg();
    {
        ErrLockGuard lock;
        int32_t h = NoValue;
        if (FOpen(h, name, write ? fmCreate | fmWrite : fmRead) != 0 || h == NoValue) {
            error = (write ? "cannot create " : "cannot open ") + name;
            return false;
        }
        handle_ = h;
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(IoBufferBytes));
    // The context keeps this as its opaque pointer, so the object must stay at its address while
    // io_ lives. Only the callback for the chosen direction is given.
    if (buffer)
        io_ = avio_alloc_context(buffer, IoBufferBytes, write ? 1 : 0, this, write ? nullptr : &ReadPacket,
                                 write ? &WritePacket : nullptr, &Seek);
    if (!io_) {
        // Without a context the buffer is still ours to free. The file handle stays in handle_ for
        // the destructor to close.
        av_free(buffer);
        error = "out of memory";
        return false;
    }
    return true;
}

bool TrackedIo::Close()
{
    bool ok = !failed_;
    if (io_) {
        // The flush runs WritePacket, which can set failed_ only now, so failed_ is tested again
        // after it. The flush also has to come before the handle is closed.
        if (io_->write_flag) avio_flush(io_);
        ok = ok && io_->error == 0 && !failed_;
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (handle_ != 0 && FTracked(handle_)) {
        ErrLockGuard lock;
        FClose(handle_);
        // A close that could not pass the last bytes on leaves a warning.
        ok = ok && WarnNone();
    }
    handle_ = 0;
    return ok;
}

bool TrackedIo::Write(const uint8_t *data, int64_t size)
{
    ErrLockGuard lock;
    if (size <= 0) return true;
    // A failure sticks: after one failed write, later writes of a positive size report false too,
    // and so does Close.
    if (FWrite(handle_, data, size) != 0) failed_ = true;
    return !failed_;
}

int TrackedIo::ReadPacket(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<TrackedIo *>(opaque);
    const int64_t got = FReadAvail(self->handle_, buf, size);
    // An avio read callback must not answer 0, so an empty read is reported as the end of the
    // file.
    return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
}

int TrackedIo::WritePacket(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<TrackedIo *>(opaque);
    return self->Write(buf, size) ? size : AVERROR(EIO);
}

int64_t TrackedIo::Seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<TrackedIo *>(opaque);
    const int64_t size = FSize(self->handle_);
    // AVSEEK_FORCE is a flag mixed into whence and must go before the comparisons. AVSEEK_SIZE
    // asks for the file's length and moves nothing.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    int64_t pos = offset;
    if (whence == SEEK_CUR)
        pos += FPos(self->handle_);
    else if (whence == SEEK_END)
        pos += size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (pos < 0) return AVERROR(EINVAL);
    ErrLockGuard lock;
    return FSeek(self->handle_, pos) == 0 ? pos : AVERROR(EIO);
}

CodecUse::~CodecUse()
{
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

bool CodecUse::Alloc(const AVCodec *codec)
{
    // avcodec_alloc_context3 accepts a null codec and would return a usable context, so a codec
    // that was not found is turned into a null ctx here to make the result false. Whatever was
    // allocated is left to the destructor.
    ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    return ctx && pkt && frame;
}

bool WriteCoded(AVCodecContext *ctx, AVPacket *pkt, TrackedIo &file, std::string &error)
{
    for (;;) {
        const int r = avcodec_receive_packet(ctx, pkt);
        // EAGAIN means the encoder needs more frames first, EOF that it has been drained: either
        // way all packets ready now are written. Call this after each frame sent and once more
        // after the flush.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            error = "cannot code (" + AvErrorText(r) + ")";
            return false;
        }
        const bool written = file.Write(pkt->data, pkt->size);
        av_packet_unref(pkt);
        if (!written) {
            error = "cannot write the file";
            return false;
        }
    }
}

// ------------------------------------------------------ elementary streams

EsSource::EsSource() = default;

EsSource::~EsSource()
{
    av_packet_free(&pkt_);
    // The context does not own the avio context (custom I/O): the file
    // closes it after.
    avformat_close_input(&fc_);
}

int EsSource::Open(const std::string &name, std::string &error)
{
    if (!file_.Open(name, false, error)) return -1;
    pkt_ = av_packet_alloc();
    fc_ = avformat_alloc_context();
    if (!pkt_ || !fc_) {
        error = "out of memory";
        return -1;
    }
    // A file that starts with a pack header or a sequence header is taken
    // by its first bytes; others (audio, with their tags) are probed.
    uint8_t head[4] = {};
    // These bytes are read straight from the handle, before the avio context has read anything.
    // The rewind below is therefore enough to let the demuxer start at byte 0.
    const int64_t got = FReadAvail(file_.Handle(), head, sizeof head);
    {
        ErrLockGuard lock;
        FSeek(file_.Handle(), 0);
    }
    const AVInputFormat *forced = nullptr;
    if (got == 4 && StartCode(head, 0xBA))
        forced = av_find_input_format("mpeg");
    else if (got == 4 && StartCode(head, 0xB3))
        forced = av_find_input_format("mpegvideo");
    fc_->pb = file_.Io();
    fc_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    // Only the MPEG demuxers run, and none opens another file: a playlist or
    // a concatenation list could name any file on the system.
    fc_->format_whitelist = av_strdup("mpeg,mpegvideo,mp3");
    fc_->io_open = &RefuseOpen;
    if (!fc_->format_whitelist) {
        error = "out of memory";
        return -1;
    }
    const int r = avformat_open_input(&fc_, "", forced, nullptr);
    if (r < 0) {
        // On failure the context is freed and the pointer cleared.
        error = "not an MPEG file (" + AvErrorText(r) + ")";
        // Only a lack of memory counts as unreadable here; other failures mean the file is not
        // MPEG.
        return r == AVERROR(ENOMEM) ? -1 : 0;
    }
    const std::string format = fc_->iformat->name;
    if (format == "mpeg")
        kind_ = Container::System;
    else if (format == "mpegvideo")
        kind_ = Container::VideoEs;
    else if (format == "mp3")
        kind_ = Container::AudioEs;
    if (kind_ == Container::None) {
        error = "not an MPEG file (" + format + ")";
        return 0;
    }
    return 1;
}

bool EsSource::Select(EsKind kind, int32_t streamId)
{
    // In a system stream a negative streamId leaves the choice to Next, which takes the first
    // packet whose identifier fits the kind. An elementary stream file has one stream, so there
    // the kind alone decides.
    want_ = kind;
    streamId_ = streamId;
    switch (kind_) {
    case Container::System:
        return true;
    case Container::VideoEs:
        return kind == EsKind::Video && fc_->nb_streams == 1;
    case Container::AudioEs:
        return kind == EsKind::Audio && fc_->nb_streams == 1;
    case Container::None:
        break;
    }
    return false;
}

void EsSource::DropPacket()
{
    av_packet_unref(pkt_);
    heldOffset_ = 0;
}

int EsSource::Next(EsChunk &chunk)
{
    // Goes round until a packet has bytes left to give: it passes over empty packets, those of
    // other streams and those that skip_ uses up whole.
    while (heldOffset_ >= pkt_->size || pkt_->size == 0) {
        DropPacket();
        if (ended_) return 0;
        const int r = av_read_frame(fc_, pkt_);
        if (r == AVERROR_EOF) {
            ended_ = true;
            return 0;
        }
        if (r < 0) {
            // A damaged packet the demuxer cannot read past ends the stream
            // as well: what came before it stays readable.
            ended_ = true;
            return r == AVERROR(EIO) ? -1 : 0;
        }
        int64_t packetEs = pkt_->pos;
        if (kind_ == Container::System) {
            const int32_t id = fc_->streams[pkt_->stream_index]->id;
            if (id >= FirstAudioId && id <= LastAudioId) sawAudio_ = true;
            const bool fits = want_ == EsKind::Video ? id >= FirstVideoId && id <= LastVideoId
                                                     : id >= FirstAudioId && id <= LastAudioId;
            if (streamId_ < 0 && fits) streamId_ = id;
            if (id != streamId_) {
                av_packet_unref(pkt_);
                continue;
            }
            // A system stream's offsets count the chosen stream's payload only. Packets of other
            // streams do not advance nextEs_, and pkt_->pos serves just as the place to seek to.
            packetEs = nextEs_;
        } else if (pkt_->pos < 0) {
            packetEs = nextEs_;
        }
        nextEs_ = packetEs;
        pesPos_ = pkt_->pos;
        pesEs_ = packetEs;
        heldOffset_ = 0;
        // A seek target may lie beyond the packet found. With skip_ at 5000 and packets of 2000
        // bytes, two are dropped whole and the third is given from byte 1000, with nextEs_ moved
        // on by 5000 in all.
        if (skip_ > 0) {
            const int64_t drop = std::min<int64_t>(skip_, pkt_->size);
            heldOffset_ = drop;
            skip_ -= drop;
            nextEs_ += drop;
        }
    }
    // Data points into the held packet, so it is valid only until the reader moves to another
    // packet.
    chunk.Data = pkt_->data + heldOffset_;
    chunk.Size = pkt_->size - heldOffset_;
    chunk.Es = nextEs_;
    chunk.PesPos = pesPos_;
    chunk.PesEs = pesEs_;
    nextEs_ += chunk.Size;
    heldOffset_ = pkt_->size;
    return 1;
}

bool EsSource::SeekTo(const EsMark &m)
{
    DropPacket();
    ended_ = false;
    skip_ = 0;
    const int64_t target = kind_ == Container::System ? m.PesPos : m.Es;
    if (target < 0 || av_seek_frame(fc_, -1, target, AVSEEK_FLAG_BYTE) < 0) return false;
    if (kind_ == Container::System) {
        // The packet found first must be the one the mark names.
        EsChunk c;
        // Next takes a system packet's offset from nextEs_, so it must be set to the mark's packet
        // before the call.
        nextEs_ = m.PesEs;
        const int r = Next(c);
        if (r <= 0 || c.PesPos != m.PesPos) return false;
        const int64_t drop = m.Es - m.PesEs;
        if (drop < 0) return false;
        // Give the packet back from the mark on.
        heldOffset_ = std::min<int64_t>(drop, pkt_->size);
        nextEs_ = m.PesEs + heldOffset_;
        skip_ = drop - heldOffset_;
        return true;
    }
    EsChunk c;
    nextEs_ = m.Es;
    const int r = Next(c);
    // A packet that starts after the mark cannot supply its byte; one that starts before it is
    // trimmed below.
    if (r <= 0 || c.Es > m.Es) return false;
    // An elementary stream file: the stream offset is the file position.
    const int64_t drop = m.Es - c.Es;
    heldOffset_ = std::min<int64_t>(drop, pkt_->size);
    nextEs_ = c.Es + heldOffset_;
    skip_ = drop - heldOffset_;
    return true;
}

bool EsSource::ReadRange(int64_t es, int64_t size, const EsMark &mark, uint8_t *out)
{
    // Any step back seeks, even by one byte, as does a gap over ReadThrough. The position ends
    // just after the range, so neighbouring ranges read in order need no seek. mark must name a
    // packet that starts at or before es. On failure out may be partly filled.
    if (es < nextEs_ || es > nextEs_ + ReadThrough) {
        if (!SeekTo(mark)) return false;
    }
    int64_t have = 0;
    while (have < size) {
        if (heldOffset_ >= pkt_->size) {
            EsChunk c;
            const int r = Next(c);
            if (r <= 0) return false;
            // Next marked the piece as given: take it back.
            heldOffset_ = pkt_->size - c.Size;
            nextEs_ = c.Es;
        }
        const int64_t avail = pkt_->size - heldOffset_;
        // Bytes before es are dropped packet by packet and do not count towards have.
        if (nextEs_ < es) {
            const int64_t drop = std::min(avail, es - nextEs_);
            heldOffset_ += drop;
            nextEs_ += drop;
            continue;
        }
        const int64_t take = std::min(avail, size - have);
        std::memcpy(out + have, pkt_->data + heldOffset_, static_cast<size_t>(take));
        heldOffset_ += take;
        nextEs_ += take;
        have += take;
    }
    return true;
}

}  // namespace rix::platform::mpeg
