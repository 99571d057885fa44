// MPEG-1 and MPEG-2 video elementary streams as the video libraries see
// them: the stream cut into coded frames by its start codes (each frame with
// the sequence and GOP headers before it, the two fields of a field-coded
// frame together), the first sequence header, and the order in which a
// decoder started at the beginning of the stream shows the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mpeg/mpeg_io.h"

namespace rix::platform::mpeg {

// Picture coding types.
enum : uint8_t { picI = 1, picP = 2, picB = 3, picD = 4 };

// A coded frame: Size bytes of the stream from Start.Es.
struct VideoUnit {
    EsMark Start;
    int64_t Size = 0;
    uint8_t Type = 0;
    bool Gop = false;     // a GOP header comes first in it
    bool Closed = false;  // that GOP is closed: its B frames look back at nothing before it
};

struct SequenceInfo {
    bool Found = false;
    int32_t Width = 0, Height = 0;
    int32_t RateCode = 0;
    int64_t BitRate = 0;  // bits per second as stated; 0 for a variable rate
    int64_t VbvBits = 0;  // decoder buffer size
    bool Mpeg2 = false;
    // The header with its extensions, as a decoder set up at a seek needs it.
    std::vector<uint8_t> Header;
};

// The largest coded frame taken; a longer run without a frame start is damage.
inline constexpr int64_t MaxUnitBytes = 16 * 1024 * 1024;

// Cuts the stream fed piece by piece into coded frames.
class PictureSplitter {
public:
    void Feed(const EsChunk &chunk);
    // The stream ended at offset end.
    void Finish(int64_t end);

    SequenceInfo Sequence;
    std::vector<VideoUnit> Units;

private:
    void OnStartCode(uint8_t code, int64_t at);
    void OnHeader();  // the bytes after a start code are in
    void Begin(int64_t at, const EsMark &mark);
    void End(int64_t at);
    EsMark MarkOf(int64_t at) const;

    uint32_t state_ = 0xFFFFFFFF;  // the last bytes seen
    int64_t pos_ = 0;              // stream offset of the next byte
    // The pieces the last bytes came from (a start code may span three).
    EsChunk recent_[4];
    int32_t recentCount_ = 0;

    // The header being collected after a start code.
    uint8_t code_ = 0;
    uint8_t head_[8] = {};
    int32_t headLen_ = 0;
    int32_t headWant_ = 0;
    uint8_t lastMajor_ = 0;  // the last sequence, GOP or picture start code

    // The frame being collected.
    bool open_ = false;
    VideoUnit cur_;
    bool slices_ = false;
    bool firstField_ = false;  // a field picture waiting for its second field
    // A picture met after the slices of a first field: the second field, or
    // the start of the next frame once its coding extension says so.
    bool pending_ = false;
    int64_t pendingAt_ = 0;
    EsMark pendingMark_;
    uint8_t pendingType_ = 0;
    bool pendingHeader_ = false;  // the pending picture's header is being read

    // The first sequence header, collected for the decoder, and whether its
    // extension may still follow.
    bool seqCollect_ = false;
    bool seqExt_ = false;
};

// The display order of a stream decoded from its start.  A decoder shows a B
// frame at once and an I or P frame when the next I or P frame arrives; it
// passes over B frames that lack their earlier reference in an open GOP and
// P frames before the first I frame.
struct VideoOrder {
    std::vector<int32_t> DisplayToUnit;
    std::vector<int32_t> UnitToDisplay;  // -1: never shown
    // The unit a decoder must start at (with an empty state) so that the
    // unit decodes exactly as in a decode from the start.
    std::vector<int32_t> Need;
};
VideoOrder OrderOf(const std::vector<VideoUnit> &units);

// Everything a scan of the file's video finds.
struct VideoScan {
    SequenceInfo Sequence;
    std::vector<VideoUnit> Units;
    VideoOrder Order;
    int32_t StreamId = -1;
    bool SawAudio = false;
    int64_t Bytes = 0;  // of the video stream
};
// Reads the video stream of an open source to its end; false with the
// message in error when it holds no decodable MPEG video.
bool ScanVideo(EsSource &source, VideoScan &scan, std::string &error);

// Frames per second of a frame-rate code (0 for codes outside 1..8).
struct FrameRate {
    int32_t Num = 0, Den = 1;
};
FrameRate RateOfCode(int32_t code);

}  // namespace rix::platform::mpeg
