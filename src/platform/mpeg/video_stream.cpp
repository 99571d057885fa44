/*
 * Cuts a video elementary stream into coded frames and works out how a decoder would show them.
 * ScanVideo drives it: the source feeds its pieces to a PictureSplitter, whose byte loop finds
 * start codes, gathers the few header bytes after them and opens or closes frames accordingly.
 * Finish must follow the last piece, since the last frame may have no later start code to end it.
 * OrderOf then turns the list of frames into display order and decoder start points. Field-coded
 * frames are the hard case: a second picture stays pending until what follows shows whether it
 * belongs to the open frame.
 */
#include "platform/mpeg/video_stream.h"

#include <algorithm>

namespace rix::platform::mpeg {

namespace {

// Start codes of the video layer.
enum : uint8_t {
    scPicture = 0x00,
    scSliceFirst = 0x01,
    scSliceLast = 0xAF,
    scUserData = 0xB2,
    scSequence = 0xB3,
    scExtension = 0xB5,
    scSequenceEnd = 0xB7,
    scGop = 0xB8
};
// Extension identifiers.
enum : uint8_t { extSequence = 1, extPictureCoding = 8 };
enum : uint8_t { structFrame = 3 };

// Bytes collected after each start code.
constexpr int32_t SequenceBytes = 8, GopBytes = 4, PictureBytes = 2, ExtensionBytes = 6;
// The sequence header with its matrices and extensions is far shorter.
constexpr size_t MaxHeaderBytes = 4096;
// A bit rate field of all ones marks a variable rate.
constexpr int64_t VariableRate = 0x3FFFF;
constexpr int64_t BitRateUnit = 400;
constexpr int64_t VbvUnit = 16 * 1024;

// Reads bits from the front of a header.
class Bits {
public:
    Bits(const uint8_t *p, int32_t n) : p_(p), n_(n) {}
    // Takes count bits, highest first; bits past the end read as 0. From the bytes 2D 01 E0, two
    // reads of 12 bits give 0x2D0 = 720 and 0x1E0 = 480.
    uint32_t Get(int32_t count)
    {
        uint32_t v = 0;
        for (int32_t i = 0; i < count; ++i, ++bit_) {
            const int32_t byte = bit_ >> 3;
            const uint32_t b = byte < n_ ? (p_[byte] >> (7 - (bit_ & 7))) & 1u : 0u;
            v = (v << 1) | b;
        }
        return v;
    }

private:
    const uint8_t *p_;
    int32_t n_;
    int32_t bit_ = 0;
};

constexpr FrameRate Rates[9] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

}  // namespace

FrameRate RateOfCode(int32_t code)
{
    // Num 0 marks an unknown code, which callers test for.
    return code >= 1 && code <= 8 ? Rates[code] : FrameRate{};
}

EsMark PictureSplitter::MarkOf(int64_t at) const
{
    // The piece wanted is the one holding the first byte of the start code, which need not be the
    // newest: a code ending at offset 2001 begins at 1998, so if the newest piece starts at 2000
    // the mark comes from the one before.
    for (int32_t i = recentCount_ - 1; i >= 0; --i) {
        const EsChunk &c = recent_[i];
        if (c.Es <= at) return {at, c.PesPos, c.PesEs};
    }
    // Before the pieces kept: only the stream's first bytes can be.
    return {at, recentCount_ ? recent_[0].PesPos : 0, recentCount_ ? recent_[0].PesEs : 0};
}

void PictureSplitter::Feed(const EsChunk &chunk)
{
    // The new piece must be listed before the byte loop, because MarkOf may look it up. Only the
    // offsets of kept pieces are read later, not their Data.
    if (recentCount_ == 4) {
        std::copy(recent_ + 1, recent_ + 4, recent_);
        --recentCount_;
    }
    recent_[recentCount_++] = chunk;
    const uint8_t *p = chunk.Data;
    for (int64_t i = 0; i < chunk.Size; ++i) {
        const uint8_t b = p[i];
        pos_ = chunk.Es + i;
        // Bytes are stored before start codes are looked for, so Header already ends with the four
        // bytes of the code that closes it; OnStartCode cuts them off.
        if (seqCollect_) {
            if (Sequence.Header.size() < MaxHeaderBytes)
                Sequence.Header.push_back(b);
            else
                seqCollect_ = false;
        }
        if (headLen_ < headWant_) {
            head_[headLen_++] = b;
            if (headLen_ == headWant_) OnHeader();
        }
        // Holds the last four bytes, across pieces too, so a start code split between two pieces
        // is still found.
        state_ = (state_ << 8) | b;
        if ((state_ & 0xFFFFFF00u) == 0x00000100u) {
            // A header cut short by the next start code is damage: dropped.
            headWant_ = headLen_ = 0;
            OnStartCode(b, pos_ - 3);
        }
    }
    pos_ = chunk.Es + chunk.Size;
}

void PictureSplitter::Begin(int64_t at, const EsMark &mark)
{
    open_ = true;
    cur_ = VideoUnit{};
    cur_.Start = mark;
    cur_.Start.Es = at;
    slices_ = false;
    firstField_ = false;
    pending_ = false;
}

// at is the offset just past the frame. A frame without slices or a picture type, or above
// MaxUnitBytes, is dropped; the splitter is left closed either way, so the next sequence, GOP or
// picture code opens a new frame.
void PictureSplitter::End(int64_t at)
{
    // Frames before the first sequence header cannot be decoded.
    if (open_ && slices_ && cur_.Type != 0 && Sequence.Found) {
        cur_.Size = at - cur_.Start.Es;
        if (cur_.Size > 0 && cur_.Size <= MaxUnitBytes) Units.push_back(cur_);
    }
    open_ = false;
    pending_ = false;
}

void PictureSplitter::OnStartCode(uint8_t code, int64_t at)
{
    if (seqCollect_ && code != scExtension && code != scUserData) {
        // The start code just met is not part of the header.
        Sequence.Header.resize(Sequence.Header.size() >= 4 ? Sequence.Header.size() - 4 : 0);
        seqCollect_ = false;
    }
    code_ = code;
    switch (code) {
    case scSequence:
    case scGop:
    case scPicture:
        lastMajor_ = code;
        // Until slices arrive, further headers join the open frame. With a sequence header at 0, a
        // GOP header at 12, a frame picture at 20 and the next picture at 5000, the first frame
        // starts at 0 and its Size is 5000.
        if (open_ && slices_) {
            if (code == scPicture && firstField_ && !pending_) {
                pending_ = true;
                pendingAt_ = at;
                pendingMark_ = MarkOf(at);
                pendingType_ = 0;
                pendingHeader_ = true;
            } else {
                // A picture still pending here got no slices: the frame ends where that picture
                // began, and its bytes join no frame.
                End(pending_ ? pendingAt_ : at);
                Begin(at, MarkOf(at));
            }
        } else if (!open_) {
            Begin(at, MarkOf(at));
        }
        if (code == scSequence && !Sequence.Found && Sequence.Header.empty()) {
            Sequence.Header = {0, 0, 1, scSequence};
            seqCollect_ = true;
        }
        headWant_ = code == scSequence ? SequenceBytes : code == scGop ? GopBytes : PictureBytes;
        break;
    case scExtension:
        headWant_ = ExtensionBytes;
        break;
    case scSequenceEnd:
        // The end code itself is left out of the frames.
        End(pending_ ? pendingAt_ : at);
        break;
    default:
        // Type is 0 until a picture header has been read, so slices before one do not count.
        if (code >= scSliceFirst && code <= scSliceLast && open_ && cur_.Type != 0) {
            if (pending_ && !pendingHeader_) {
                // The picture after the first field came without a coding
                // extension: a frame of its own.
                const EsMark mark = pendingMark_;
                const uint8_t type = pendingType_;
                End(mark.Es);
                Begin(mark.Es, mark);
                cur_.Type = type;
            }
            slices_ = true;
        }
        break;
    }
}

void PictureSplitter::OnHeader()
{
    headWant_ = 0;
    const int32_t n = headLen_;
    headLen_ = 0;
    switch (code_) {
    case scPicture: {
        // The type follows the 10-bit temporal reference: bytes 00 10 give (0x10 >> 3) & 7 = 2, a
        // P picture.
        const uint8_t type = static_cast<uint8_t>((head_[1] >> 3) & 7);
        if (pending_ && pendingHeader_) {
            pendingType_ = type;
            pendingHeader_ = false;
        } else if (open_ && cur_.Type == 0) {
            cur_.Type = type;
        }
        break;
    }
    case scGop:
        if (open_ && cur_.Type == 0) {
            cur_.Gop = true;
            // The closed flag follows the 25-bit time code.
            cur_.Closed = ((head_[3] >> 6) & 1) != 0;
        }
        break;
    case scSequence:
        if (!Sequence.Found) {
            Bits b(head_, n);
            Sequence.Width = static_cast<int32_t>(b.Get(12));
            Sequence.Height = static_cast<int32_t>(b.Get(12));
            b.Get(4);  // aspect ratio
            Sequence.RateCode = static_cast<int32_t>(b.Get(4));
            const int64_t rate = b.Get(18);
            // The 0 makes ScanVideo measure the rate; a field of 10000 gives 10000 * 400 = 4000000
            // bits per second.
            Sequence.BitRate = rate == VariableRate ? 0 : rate * BitRateUnit;
            b.Get(1);  // marker
            Sequence.VbvBits = int64_t{b.Get(10)} * VbvUnit;
            Sequence.Found = Sequence.Width > 0 && Sequence.Height > 0;
            if (!Sequence.Found) Sequence.Header.clear();
            // Only the extension of this first header may add to the values; a GOP or picture
            // header ends the wait.
            seqExt_ = Sequence.Found;
        }
        break;
    case scExtension: {
        const uint8_t id = head_[0] >> 4;
        if (id == extSequence && lastMajor_ == scSequence && seqExt_) {
            seqExt_ = false;
            Bits b(head_, n);
            b.Get(4 + 8 + 1 + 2);  // identifier, profile and level, progressive, chroma format
            // The extension carries the two bits above the header's twelve: 4 in the header and 1
            // here make 4100.
            Sequence.Width |= static_cast<int32_t>(b.Get(2) << 12);
            Sequence.Height |= static_cast<int32_t>(b.Get(2) << 12);
            const int64_t rateExt = b.Get(12);
            b.Get(1);
            Sequence.VbvBits += int64_t{b.Get(8)} * VbvUnit * 1024;
            if (Sequence.BitRate > 0 || rateExt > 0)
                Sequence.BitRate = Sequence.BitRate + (rateExt << 18) * BitRateUnit;
            Sequence.Mpeg2 = true;
        } else if (id == extPictureCoding && lastMajor_ == scPicture) {
            const bool field = (head_[2] & 3) != structFrame;
            if (pending_) {
                if (field) {
                    // The second field: the frame goes on.
                    pending_ = false;
                    // Without this the next picture would be taken for yet another field of the
                    // same frame.
                    firstField_ = false;
                } else {
                    const EsMark mark = pendingMark_;
                    const uint8_t type = pendingType_;
                    // The pending picture is a whole frame, so the open one ends where it began
                    // and the type read earlier goes to the new one.
                    End(mark.Es);
                    Begin(mark.Es, mark);
                    cur_.Type = type;
                }
            } else if (open_ && !slices_) {
                firstField_ = field;
            }
        }
        break;
    }
    default:
        break;
    }
    if (code_ != scSequence && code_ != scExtension) seqExt_ = false;
}

void PictureSplitter::Finish(int64_t end)
{
    // A second picture that never got its slices is left out.
    End(pending_ ? pendingAt_ : end);
}

VideoOrder OrderOf(const std::vector<VideoUnit> &units)
{
    VideoOrder o;
    const int32_t n = static_cast<int32_t>(units.size());
    o.UnitToDisplay.assign(static_cast<size_t>(n), -1);
    o.Need.assign(static_cast<size_t>(n), -1);
    int32_t anchors = 0, held = -1;
    int32_t needNew = -1, needOld = -1;  // of the last two I or P frames
    bool sync = false, closed = false;
    auto show = [&](int32_t u) {
        o.UnitToDisplay[static_cast<size_t>(u)] = static_cast<int32_t>(o.DisplayToUnit.size());
        o.DisplayToUnit.push_back(u);
    };
    for (int32_t u = 0; u < n; ++u) {
        const VideoUnit &v = units[static_cast<size_t>(u)];
        if (v.Gop) closed = v.Closed;
        const uint8_t type = v.Type == picD ? uint8_t{picI} : v.Type;
        if (type == picI) sync = true;
        const bool skip = type == 0 || type > picB || (type == picB && anchors < 2 && !closed) ||
                          (type == picP && anchors == 0 && !sync);
        if (skip) continue;
        if (type == picB) {
            o.Need[static_cast<size_t>(u)] = anchors >= 2 ? needOld : anchors == 1 ? needNew : u;
            show(u);
            continue;
        }
        if (held >= 0) show(held);
        held = u;
        o.Need[static_cast<size_t>(u)] = type == picI ? u : needNew;
        needOld = needNew;
        needNew = o.Need[static_cast<size_t>(u)];
        ++anchors;
    }
    if (held >= 0) show(held);
    return o;
}

bool ScanVideo(EsSource &source, VideoScan &scan, std::string &error)
{
    if (!source.Select(EsKind::Video)) {
        error = "no MPEG video stream";
        return false;
    }
    PictureSplitter split;
    int64_t end = 0;
    if (!source.ReadToEnd([&](const EsChunk &c) { split.Feed(c); }, end, error)) return false;
    split.Finish(end);
    scan.StreamId = source.StreamId();
    scan.SawAudio = source.SawAudio();
    scan.Sequence = std::move(split.Sequence);
    scan.Units = std::move(split.Units);
    if (!scan.Sequence.Found || scan.Units.empty() || RateOfCode(scan.Sequence.RateCode).Num == 0) {
        error = "no decodable MPEG video";
        return false;
    }
    scan.Order = OrderOf(scan.Units);
    // There can be frames and yet none to show, as in a stream of P frames alone.
    if (scan.Order.DisplayToUnit.empty()) {
        error = "no decodable MPEG video";
        return false;
    }
    scan.Bytes = 0;
    for (const VideoUnit &u : scan.Units) scan.Bytes += u.Size;
    // A variable rate (or none stated) is measured.
    const FrameRate fr = RateOfCode(scan.Sequence.RateCode);
    // Coded bits times frame rate over the number of frames: 5000000 bytes in 250 frames at 25 per
    // second give 4000000. The upper bound is the all-ones field, 262143 * 400 = 104857200.
    if (scan.Sequence.BitRate <= 0 || scan.Sequence.BitRate >= VariableRate * BitRateUnit)
        scan.Sequence.BitRate = static_cast<int64_t>(static_cast<double>(scan.Bytes) * 8 * fr.Num /
                                                     (static_cast<double>(fr.Den) * scan.Units.size()));
    return true;
}

}  // namespace rix::platform::mpeg
