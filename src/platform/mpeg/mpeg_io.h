// What the five MPEG libraries share: their error hooks, the file side
// (libavformat reads and writes only through avio callbacks over the
// library's tracked files) and the reader of one elementary stream out of a
// video file, an audio file or a system stream.
//
// The libraries report a failure by calling their error hook with a message
// (the hook may raise through them: every routine here releases what it
// holds by its destructors) and by their result.  No error of ours ever
// travels through FFmpeg's own frames: the avio callbacks hold the error
// lock and answer FFmpeg with its own error codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
}

namespace rix::platform::mpeg {

using ErrorFunc = void (*)(const char *text);

// The error hook of one library: process-wide, as the libraries' own.
class ErrorHook {
public:
    void Set(ErrorFunc fn) { fn_.store(fn); }
    // Gives text to the hook (which may raise) and returns 0, the result of
    // a failed call.
    int32_t Fail(const std::string &text) const;

private:
    std::atomic<ErrorFunc> fn_{nullptr};
};

// FFmpeg prints nothing inside a host: the level a host set stays.
void QuietFFmpeg();

// What the MPEG module asks of the system beside the libraries: a file's
// last-write time (nanoseconds; -1 when it cannot be had) and the calling
// thread's identifier, which names its temporary files.
int64_t FileWriteTime(const std::string &name);
uint64_t CurrentThreadId();

// A file's size and last-write time: whether it is still the file read.
struct FileStamp {
    int64_t Size = -1, Time = -1;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
FileStamp StampOf(const std::string &name);

// The scan of the file a library read last.  Describing a file and then
// opening it reads the file once: the index the description made serves the
// open when the file has not changed in between.
template <class Scan>
class LastScan {
public:
    std::shared_ptr<const Scan> Find(const std::string &name)
    {
        const FileStamp now = StampOf(name);
        std::lock_guard<std::mutex> lock(m_);
        return scan_ && now.Size >= 0 && name_ == name && stamp_ == now ? scan_ : nullptr;
    }
    // stamp is taken before the scan: a file changed while it was read is
    // read again next time.
    void Keep(const std::string &name, const FileStamp &stamp, std::shared_ptr<const Scan> scan)
    {
        std::lock_guard<std::mutex> lock(m_);
        name_ = name;
        stamp_ = stamp;
        scan_ = std::move(scan);
    }

private:
    std::mutex m_;
    std::string name_;
    FileStamp stamp_;
    std::shared_ptr<const Scan> scan_;
};
// FFmpeg's text for an error code.
std::string AvErrorText(int code);

// A tracked file that libavformat reads or writes through avio callbacks.
class TrackedIo {
public:
    TrackedIo() = default;
    TrackedIo(const TrackedIo &) = delete;
    TrackedIo &operator=(const TrackedIo &) = delete;
    ~TrackedIo();

    // Opens name for reading or creates it for writing; false with the
    // message in error.
    bool Open(const std::string &name, bool write, std::string &error);
    // Closes the file; false when what was written could not be completed.
    bool Close();
    AVIOContext *Io() const { return io_; }
    int32_t Handle() const { return handle_; }
    // Writes bytes outside libavformat (the elementary stream encoders).
    bool Write(const uint8_t *data, int64_t size);

private:
    static int ReadPacket(void *opaque, uint8_t *buf, int size);
    static int WritePacket(void *opaque, uint8_t *buf, int size);
    static int64_t Seek(void *opaque, int64_t offset, int whence);

    int32_t handle_ = 0;
    AVIOContext *io_ = nullptr;
    bool failed_ = false;  // a write did not reach the file
};

// A codec context with the packet and the frame it works on, freed together.
struct CodecUse {
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    CodecUse() = default;
    CodecUse(const CodecUse &) = delete;
    CodecUse &operator=(const CodecUse &) = delete;
    ~CodecUse();
    // Allocates the three for codec (which may be null: nothing found);
    // false when that fails.
    bool Alloc(const AVCodec *codec);
};

// Writes the packets an encoder has ready to file (the elementary stream
// encoders write no container); false with the message in error.
bool WriteCoded(AVCodecContext *ctx, AVPacket *pkt, TrackedIo &file, std::string &error);

// What a file holds, by its container.
enum class Container { None, VideoEs, AudioEs, System };
enum class EsKind { Video, Audio };

// A piece of the elementary stream: Size bytes at Data, the first of them
// at stream offset Es.  PesPos is the file position of the system-stream
// packet the piece came from and PesEs the stream offset of that packet's
// first byte: together they let a reader come back to any byte.  In an
// elementary stream file the stream offset is the file position.
struct EsChunk {
    const uint8_t *Data = nullptr;
    int64_t Size = 0;
    int64_t Es = 0;
    int64_t PesPos = 0;
    int64_t PesEs = 0;
};

// Where a reader can come back to: the packet holding stream offset Es.
struct EsMark {
    int64_t Es = 0;
    int64_t PesPos = 0;
    int64_t PesEs = 0;
};

// One elementary stream of an MPEG file, read in file order.  libavformat
// finds the container (MPEG video, MPEG audio with its ID3 tags and Xing
// frame passed over, MPEG-1 system or MPEG-2 program stream) and hands over
// the packets unparsed; the libraries split the stream themselves, so every
// frame is known by its exact stream offset.
class EsSource {
public:
    EsSource();
    EsSource(const EsSource &) = delete;
    EsSource &operator=(const EsSource &) = delete;
    ~EsSource();

    // Opens the file and finds its container: 1, 0 when the file is no
    // MPEG file, -1 when it cannot be read (the message in error).
    int Open(const std::string &name, std::string &error);
    Container Kind() const { return kind_; }
    // Takes the first stream of this kind met in the file (the stream
    // identifier is remembered, so a second reader of the same file takes
    // the same stream).  False when the container cannot hold one.
    bool Select(EsKind kind, int32_t streamId = -1);
    int32_t StreamId() const { return streamId_; }
    // Whether a system stream had a packet of an MPEG audio stream among
    // those read so far.
    bool SawAudio() const { return sawAudio_; }

    // The next piece of the stream: 1, 0 at its end, -1 on a read error.
    int Next(EsChunk &chunk);
    // Gives every piece from here to the end to fn; false (with the message
    // in error) on a read error.  end is the stream offset after the last.
    template <class Fn>
    bool ReadToEnd(Fn &&fn, int64_t &end, std::string &error)
    {
        EsChunk c;
        for (;;) {
            const int r = Next(c);
            if (r < 0) {
                error = "cannot read the file";
                return false;
            }
            if (r == 0) return true;
            fn(c);
            end = c.Es + c.Size;
        }
    }
    // Positions the reader so that the next piece starts at m.Es.
    bool SeekTo(const EsMark &m);
    // Reads size bytes from stream offset es into out (which grows as
    // needed), seeking back or far ahead through mark, and passing over a
    // short gap by reading.  False when the stream ends or fails first.
    bool ReadRange(int64_t es, int64_t size, const EsMark &mark, uint8_t *out);

private:
    void DropPacket();

    TrackedIo file_;
    AVFormatContext *fc_ = nullptr;
    AVPacket *pkt_ = nullptr;
    Container kind_ = Container::None;
    EsKind want_ = EsKind::Video;
    int32_t streamId_ = -1;  // system streams: the stream identifier taken
    bool sawAudio_ = false;
    int64_t nextEs_ = 0;  // stream offset of the next byte Next gives
    int64_t skip_ = 0;    // bytes still to drop after a seek
    bool ended_ = false;
    // The packet being given out: bytes from heldOffset_ on are still to come.
    int64_t heldOffset_ = 0;
    int64_t pesPos_ = 0;
    int64_t pesEs_ = 0;
};

}  // namespace rix::platform::mpeg
