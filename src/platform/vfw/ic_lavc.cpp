// The compressor drivers over libavcodec: Cinepak (with the encoder of
// cinepak_enc.cpp), Video 1, Motion JPEG, Huffyuv, FFV1 and MPEG-4 part 2
// compress and decompress; Microsoft RLE and DV only decompress.
//
// Frames reach a driver as packed bitmaps (bottom-up rows padded to 4
// bytes) and leave it the same way: 8 bits with the palette for
// palette-based video, 16 bits (5-5-5) for Video 1 and RLE at 16 bits, else
// 24 bits.  Conversions go through libswscale; between RGB layouts they are
// exact, so the lossless drivers give back the very pixels they took.  Every
// codec runs on the caller's thread.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "core/error.h"
#include "platform/kernel.h"
#include "platform/vfw/cinepak_enc.h"
#include "platform/vfw/ic_driver.h"

namespace rix::platform {

namespace {

// Serves the whole driver table with one class, LavcDriver, steered by the constant CodecSpec that
// Create binds to it. Message sorts the calls into a compressing and a decompressing half, each
// with its own codec context, frame, packet and scaler. The compressing half opens its encoder on
// demand in OpenEncoder, from the input size, the stored frame information and the settings, and
// reuses it while these hold. The decompressing half needs ICM_DECOMPRESS_BEGIN first; each
// ICM_DECOMPRESS then feeds one packet and passes the decoded picture to Deliver.
constexpr int32_t SideMax = 4096;  // the largest image side of the library
constexpr FOURCC Fcc(const char (&s)[5])
{
    return mmioFOURCC(s[0], s[1], s[2], s[3]);
}

enum class Encoder { None, Lavc, Cinepak };

// What sets one codec apart from another. With Encoder::None the fields for compressing are
// unused, as the compress calls refuse before they look at them.
struct CodecSpec {
    AVCodecID id;
    FOURCC tag;  // the compression written
    Encoder encoder;
    uint16_t inBits;  // the depth it compresses (24, or 16 as 5-5-5)
    AVPixelFormat encFormat;
    uint16_t outBits;  // biBitCount of the compressed format
    uint32_t keyRate;  // default frames between key frames
    bool qscale;       // the quality sets the quantiser
    // With 4, an input of 320 by 240 is taken and one of 322 by 240 is refused, since 322 leaves a
    // remainder of 2.
    int32_t align;     // sides a multiple of this
    std::vector<IcSetting> (*settings)();
};

// Settings of the drivers (what ICM_GETSTATE gives out).
enum : size_t { hfyuPredictor = 0 };
// Positions in the list that Ffv1Settings returns; the two must be kept in the same order, which
// is also the order of the saved state block.
enum : size_t { ffv1Coder = 0, ffv1Context = 1 };
enum : size_t { fmp4FourMv = 0, fmp4Decision = 1 };

std::vector<IcSetting> NoSettings()
{
    return {};
}
// Each entry is the default, the least and the greatest value; IcSettings::Set holds new values to
// that range.
std::vector<IcSetting> HfyuSettings()
{
    return {{0, 0, 1}};  // predictor: 0 left, 1 plane
}
std::vector<IcSetting> Ffv1Settings()
{
    return {{0, 0, 1}, {0, 0, 1}};  // coder: 0 Golomb-Rice, 1 range; context: 0 small, 1 large
}
std::vector<IcSetting> Fmp4Settings()
{
    return {{1, 0, 1}, {0, 0, 2}};  // four motion vectors per macroblock; decision 0 simple, 1 bits, 2 rate-distortion
}
std::vector<IcSetting> CvidSettings()
{
    // most strips per frame (1..3 for the players of its time, up to 32);
    // codebook refinement passes.
    return {{CinepakDefaultStrips, 1, 32}, {CinepakDefaultPasses, 1, 8}};
}

// No encoder pixel format, because CinepakEncoder is handed the 24-bit rows as they come. Decoding
// still goes through libavcodec, by the codec id.
const CodecSpec SpecCvid{AV_CODEC_ID_CINEPAK, Fcc("cvid"), Encoder::Cinepak, 24, AV_PIX_FMT_NONE, 24, 15, false, 4,
                         CvidSettings};
const CodecSpec SpecMsvc{
    AV_CODEC_ID_MSVIDEO1, Fcc("CRAM"), Encoder::Lavc, 16, AV_PIX_FMT_RGB555, 16, 15, false, 4, NoSettings};
// A key rate of 1, as every Motion JPEG frame is a picture of its own.
const CodecSpec SpecMjpg{AV_CODEC_ID_MJPEG, Fcc("MJPG"), Encoder::Lavc, 24, AV_PIX_FMT_YUVJ420P, 24, 1, true, 1,
                         NoSettings};
const CodecSpec SpecHfyu{AV_CODEC_ID_HUFFYUV, Fcc("HFYU"), Encoder::Lavc, 24, AV_PIX_FMT_RGB24, 24, 1, false, 1,
                         HfyuSettings};
const CodecSpec SpecFfv1{AV_CODEC_ID_FFV1, Fcc("FFV1"), Encoder::Lavc, 24, AV_PIX_FMT_0RGB32, 24, 1, false, 1,
                         Ffv1Settings};
const CodecSpec SpecFmp4{AV_CODEC_ID_MPEG4, Fcc("FMP4"), Encoder::Lavc, 24, AV_PIX_FMT_YUV420P, 24, 25, true, 2,
                         Fmp4Settings};
const CodecSpec SpecMrle{AV_CODEC_ID_MSRLE, Fcc("MRLE"), Encoder::None, 0, AV_PIX_FMT_NONE, 0, 0, false, 1, NoSettings};
const CodecSpec SpecDv{AV_CODEC_ID_DVVIDEO, Fcc("dvsd"), Encoder::None, 0, AV_PIX_FMT_NONE, 0, 1, false, 1, NoSettings};

enum : int32_t { locLibraries = 1902 };

// The codec libraries load on first use: one that is missing fails the call
// with the loader's message.  A library inside a host does not print; the
// level a host chose is kept.
void RequireLibraries()
{
    std::string why;
    // Checked before the logging calls below, which are library calls themselves.
    for (const char *name : {"libavcodec", "libswscale"})
        if (!CodecLibraryReady(name, why)) ErrRaiseText(ecMessage, why, locLibraries);
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
}

// The two halves share only the description, the spec and the settings, so one instance may hold
// an encoder and a decoder at once. Raw libav pointers are owned here and null when not in use;
// EndCompress and EndDecompress rely on that and may be called at any time, also twice.
class LavcDriver : public IcDriver {
public:
    // Nothing here touches libavcodec: a driver is made when the compressor
    // list is drawn up, and that must not load the codec libraries.
    LavcDriver(const IcDriverDesc &desc, const CodecSpec &spec) : desc_(desc), spec_(spec), settings_(spec.settings())
    {
    }
    ~LavcDriver() override
    {
        EndCompress();
        EndDecompress();
    }

    LRESULT Message(uint32_t msg, intptr_t p1, intptr_t p2) override
    {
        // Only a cast: for the messages whose first parameter is not a format, this pointer is not
        // used.
        const auto *in = reinterpret_cast<const BITMAPINFO *>(p1);
        switch (msg) {
        case ICM_ABOUT:
        case ICM_CONFIGURE:
            // Dialogs of their own the drivers do not have.
            return ICERR_UNSUPPORTED;
        case ICM_GETDEFAULTQUALITY:
            if (!(desc_.flags & VIDCF_QUALITY) || !p1) return ICERR_UNSUPPORTED;
            *reinterpret_cast<uint32_t *>(p1) = IcDefaultQuality;
            return ICERR_OK;
        case ICM_GETDEFAULTKEYFRAMERATE:
            if (!p1) return ICERR_BADPARAM;
            *reinterpret_cast<uint32_t *>(p1) = spec_.keyRate;
            return ICERR_OK;
        case ICM_GETSTATE:
            return settings_.Get(p1, p2);
        case ICM_SETSTATE: {
            // New settings take effect with the next encoder opened.
            const LRESULT r = settings_.Set(p1, p2);
            // Set returns at least 8 when it takes a block. The encoder has to go then, because
            // OpenEncoder does not compare settings and would keep one opened with the old values.
            if (r > 0) EndCompress();
            return r;
        }
        case ICM_COMPRESS_QUERY:
            return CompressQuery(in, reinterpret_cast<const BITMAPINFO *>(p2));
        case ICM_COMPRESS_GET_FORMAT:
            return CompressGetFormat(in, reinterpret_cast<BITMAPINFO *>(p2));
        case ICM_COMPRESS_GET_SIZE:
            if (!in) return ICERR_BADPARAM;
            // Cinepak can give its own bound once it is open. The others get four bytes a pixel
            // and 64 KB on top: 320 by 240 gives 307200 + 65536 = 372736.
            if (spec_.encoder == Encoder::Cinepak && OpenEncoder(in))
                return static_cast<LRESULT>(cinepak_->MaxFrameBytes());
            return static_cast<LRESULT>(int64_t{in->bmiHeader.biWidth} * BIRows(in->bmiHeader) * 4 + 65536);
        case ICM_COMPRESS_FRAMES_INFO:
            // Only stored. OpenEncoder reads the rate, quality and data rate when it opens a
            // libavcodec encoder, so this message belongs before the first one that opens it.
            if (p1) frames_ = *reinterpret_cast<const ICCOMPRESSFRAMES *>(p1);
            return ICERR_OK;
        case ICM_COMPRESS_BEGIN:
            return CompressBegin(in);
        case ICM_COMPRESS:
            return Compress(reinterpret_cast<ICCOMPRESS *>(p1));
        case ICM_COMPRESS_END:
            EndCompress();
            return ICERR_OK;
        case ICM_DECOMPRESS_QUERY:
            return DecompressQuery(in);
        case ICM_DECOMPRESS_GET_FORMAT:
            return DecompressGetFormat(in, reinterpret_cast<BITMAPINFO *>(p2));
        case ICM_DECOMPRESS_BEGIN:
            return DecompressBegin(in);
        case ICM_DECOMPRESS:
            return Decompress(reinterpret_cast<const ICDECOMPRESS *>(p1));
        case ICM_DECOMPRESS_END:
            EndDecompress();
            return ICERR_OK;
        default:
            return ICERR_UNSUPPORTED;
        }
    }

private:
    // ------------------------------------------------------------ compressing

    bool InputAcceptable(const BITMAPINFO *in) const
    {
        if (!in) return false;
        const BITMAPINFOHEADER &h = in->bmiHeader;
        // The height must be positive, which means bottom-up rows; FillFrame finds the top row by
        // counting on that.
        return h.biCompression == BI_RGB && h.biBitCount == spec_.inBits && h.biWidth > 0 && h.biHeight > 0 &&
               h.biWidth <= SideMax && h.biHeight <= SideMax && h.biWidth % spec_.align == 0 &&
               h.biHeight % spec_.align == 0;
    }

    // Opens the encoder for the input's size with the settings in force;
    // the one already open is kept when nothing changed.
    bool OpenEncoder(const BITMAPINFO *in)
    {
        const int32_t w = in->bmiHeader.biWidth, h = in->bmiHeader.biHeight;
        // Rate over scale is the number of frames a second. Both must be set to count; if either
        // is zero, 25 / 1 is used.
        const int64_t rate = frames_.dwRate && frames_.dwScale ? frames_.dwRate : 25;
        const int64_t scale = frames_.dwRate && frames_.dwScale ? frames_.dwScale : 1;
        const int32_t dataRate = frames_.lDataRate;
        if (spec_.encoder == Encoder::Cinepak) {
            // Returns without RequireLibraries, as this encoder is not one of libavcodec's. A
            // change of settings needs no test here, since ICM_SETSTATE drops the encoder.
            if (!cinepak_ || encW_ != w || encH_ != h) {
                cinepak_ = std::make_unique<CinepakEncoder>();
                if (!cinepak_->Open(w, h, static_cast<int32_t>(settings_[0]), static_cast<int32_t>(settings_[1]))) {
                    cinepak_.reset();
                    return false;
                }
                encW_ = w;
                encH_ = h;
            }
            return true;
        }
        // The size and data rate are what an open encoder is matched by. Quality is left out
        // because Compress sets it anew for each frame.
        if (enc_ && encW_ == w && encH_ == h && encRate_ == dataRate) return true;
        // Frees what an earlier opening left, because the pointers are overwritten below.
        EndCompress();
        RequireLibraries();
        const AVCodec *codec = avcodec_find_encoder(spec_.id);
        if (!codec) return false;
        enc_ = avcodec_alloc_context3(codec);
        if (!enc_) return false;
        enc_->width = w;
        enc_->height = h;
        enc_->pix_fmt = spec_.encFormat;
        enc_->codec_tag = spec_.tag;
        enc_->thread_count = 1;
        int num = 1, den = 25;
        // The time base is the length of a frame, so scale goes over rate: 1001 and 30000 give
        // 1001/30000. The limit is there for MPEG-4, which takes no denominator above 65535; a
        // rate of 29970000 over 1000000 comes down to 100/2997.
        av_reduce(&num, &den, scale, rate, 65535);
        enc_->time_base = {num, den};
        enc_->framerate = {den, num};
        // Key frames are asked for by the caller, through the flag that Compress turns into a
        // picture type. The long interval keeps the encoder from adding many of its own.
        enc_->gop_size = 600;
        // B-frames would hold pictures back. Compress expects a packet for each frame it sends and
        // reports an error when there is none.
        enc_->max_b_frames = 0;
        if (spec_.id == AV_CODEC_ID_MJPEG) enc_->color_range = AVCOL_RANGE_JPEG;
        if (spec_.qscale) {
            // MPEG-4 with a data rate lets the encoder's rate control choose the quantiser: 100000
            // bytes a second become 800000 bits. The QSCALE flag stays off then, and Compress
            // tests that flag before it touches the quality.
            if (spec_.id == AV_CODEC_ID_MPEG4 && dataRate > 0) {
                enc_->bit_rate = int64_t{dataRate} * 8;
                enc_->rc_max_rate = 0;
            } else {
                enc_->flags |= AV_CODEC_FLAG_QSCALE;
                // libavcodec wants the quality in lambda units, FF_QP2LAMBDA for each quantiser
                // step. A quality of 7500 is scale 9, so 9 * 118 = 1062.
                enc_->global_quality = FF_QP2LAMBDA * IcQualityToScale(frames_.lQuality, IcDefaultQuality);
            }
        }
        if (spec_.id == AV_CODEC_ID_MPEG4) {
            if (settings_[fmp4FourMv]) enc_->flags |= AV_CODEC_FLAG_4MV;
            enc_->mb_decision = static_cast<int>(settings_[fmp4Decision]);
        }
        AVDictionary *opts = nullptr;
        if (spec_.id == AV_CODEC_ID_HUFFYUV) av_dict_set(&opts, "pred", settings_[hfyuPredictor] ? "plane" : "left", 0);
        if (spec_.id == AV_CODEC_ID_FFV1) {
            av_dict_set(&opts, "coder", settings_[ffv1Coder] ? "range_def" : "rice", 0);
            av_dict_set(&opts, "context", settings_[ffv1Context] ? "1" : "0", 0);
        }
        const int r = avcodec_open2(enc_, codec, &opts);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed here
        // whether the opening worked or not.
        av_dict_free(&opts);
        // The context must not stay behind half open, or the next OpenEncoder could take it for a
        // working one.
        if (r < 0) {
            EndCompress();
            return false;
        }
        encW_ = w;
        encH_ = h;
        encRate_ = dataRate;
        // A copy, because CompressGetFormat hands out a pointer to these bytes and CompressBegin
        // compares them after the encoder may have been closed and opened again.
        extra_.assign(enc_->extradata, enc_->extradata + std::max(0, enc_->extradata_size));
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!frame_ || !pkt_) {
            EndCompress();
            return false;
        }
        // av_frame_get_buffer works out the planes from the format and size, so these are set
        // first. The same frame is then filled again for every picture.
        frame_->format = spec_.encFormat;
        frame_->width = w;
        frame_->height = h;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            EndCompress();
            return false;
        }
        return true;
    }

    // Leaves frames_ and extra_ alone: the stored frame information is needed by the next opening,
    // and the codec data may still be in use through a format handed out.
    void EndCompress()
    {
        cinepak_.reset();
        if (enc_) avcodec_free_context(&enc_);
        if (frame_) av_frame_free(&frame_);
        if (pkt_) av_packet_free(&pkt_);
        if (swsIn_) sws_freeContext(swsIn_);
        // The libav free calls above clear the pointer they are given; sws_freeContext takes it by
        // value, so it is cleared by hand.
        swsIn_ = nullptr;
        encW_ = encH_ = 0;
        // The next encoder starts from the quality asked for, not from where the size control of
        // the last one ended.
        adaptScale_ = 0;
    }

    LRESULT CompressQuery(const BITMAPINFO *in, const BITMAPINFO *out)
    {
        if (spec_.encoder == Encoder::None) return ICERR_UNSUPPORTED;
        if (!InputAcceptable(in)) return ICERR_BADFORMAT;
        if (out &&
            (FccUpper(out->bmiHeader.biCompression) != FccUpper(spec_.tag) ||
             out->bmiHeader.biWidth != in->bmiHeader.biWidth || out->bmiHeader.biHeight != in->bmiHeader.biHeight))
            return ICERR_BADFORMAT;
        // The encoder is really opened, so what only libavcodec can refuse is found out now. It
        // stays open, and a begin with the same format picks it up at once.
        return OpenEncoder(in) ? ICERR_OK : ICERR_BADFORMAT;
    }

    LRESULT CompressGetFormat(const BITMAPINFO *in, BITMAPINFO *out)
    {
        if (spec_.encoder == Encoder::None) return ICERR_UNSUPPORTED;
        if (!InputAcceptable(in) || !OpenEncoder(in)) return ICERR_BADFORMAT;
        // Without an output the answer is the size of the format: the header and the codec data
        // behind it.
        if (!out) return static_cast<LRESULT>(BitmapHeaderBytes + extra_.size());
        *out = BITMAPINFO{};
        BITMAPINFOHEADER &o = out->bmiHeader;
        o.biSize = static_cast<uint32_t>(BitmapHeaderBytes + extra_.size());
        o.biWidth = in->bmiHeader.biWidth;
        o.biHeight = in->bmiHeader.biHeight;
        o.biPlanes = 1;
        o.biBitCount = spec_.outBits;
        o.biCompression = spec_.tag;
        o.biSizeImage = static_cast<uint32_t>(BIStride(o.biWidth, 24) * o.biHeight);
        out->cbExtra = static_cast<uint32_t>(extra_.size());
        // Points into this driver. The caller must copy the bytes before the driver is closed or
        // another encoder is opened.
        out->pbExtra = extra_.data();
        return ICERR_OK;
    }

    LRESULT CompressBegin(const BITMAPINFO *in)
    {
        if (spec_.encoder == Encoder::None) return ICERR_UNSUPPORTED;
        if (!InputAcceptable(in)) return ICERR_BADFORMAT;
        // Taken before OpenEncoder, which overwrites extra_ when it has to open again. An empty
        // copy means there was no codec data to disagree with.
        const std::vector<uint8_t> before = extra_;
        if (!OpenEncoder(in)) return ICERR_BADFORMAT;
        // The codec data written with the format must be what this encoder uses.
        return extra_ == before || before.empty() ? ICERR_OK : ICERR_BADFORMAT;
    }

    // Fills the encoder's frame from the bottom-up input rows.
    bool FillFrame(const BITMAPINFO *in, const uint8_t *src)
    {
        // The encoder may still hold a reference to the buffer of the frame before; this gives the
        // frame a buffer of its own in that case, so that the reference picture is not
        // overwritten.
        if (av_frame_make_writable(frame_) < 0) return false;
        const int32_t w = in->bmiHeader.biWidth, h = in->bmiHeader.biHeight;
        const int64_t stride = BIStride(w, in->bmiHeader.biBitCount);
        // The top row of the picture lies last in the bitmap. For 320 by 240 at 24 bits the stride
        // is 960, and the top row starts at 960 * 239 = 229440.
        const uint8_t *last = src + stride * (h - 1);
        if (spec_.encFormat == AV_PIX_FMT_RGB555) {
            // Row by row, since the order is turned round and the encoder's rows may be padded
            // differently from the bitmap's.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(frame_->data[0] + int64_t{frame_->linesize[0]} * y, last - stride * y, size_t(w) * 2);
            return true;
        }
        // Bitmaps store blue first, hence BGR24. The cached call keeps the context as long as the
        // sizes and formats stay the same.
        swsIn_ = sws_getCachedContext(swsIn_, w, h, AV_PIX_FMT_BGR24, w, h, spec_.encFormat, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
        if (!swsIn_) return false;
        const uint8_t *planes[4] = {last, nullptr, nullptr, nullptr};
        // A negative stride makes swscale walk from the top row back towards the start of the
        // buffer, which flips the picture without a copy.
        const int strides[4] = {-static_cast<int>(stride), 0, 0, 0};
        sws_scale(swsIn_, planes, strides, 0, h, frame_->data, frame_->linesize);
        return true;
    }

    LRESULT Compress(ICCOMPRESS *c)
    {
        if (!c || !c->lpbiInput || !c->lpInput || !c->lpbiOutput || !c->lpOutput) return ICERR_BADPARAM;
        // Usually returns at once with the encoder of ICM_COMPRESS_BEGIN; it opens one if none
        // fits.
        if (!InputAcceptable(c->lpbiInput) || !OpenEncoder(c->lpbiInput)) return ICERR_BADFORMAT;
        const bool key = (c->dwFlags & ICCOMPRESS_KEYFRAME) != 0;
        // biSizeImage goes both ways: the room in the output buffer on entry, the size of the
        // frame on return. The caller has to set it again before every frame.
        const int64_t cap = c->lpbiOutput->biSizeImage;
        if (spec_.encoder == Encoder::Cinepak) {
            int64_t size = 0;
            bool isKey = false;
            const BITMAPINFOHEADER &h = c->lpbiInput->bmiHeader;
            if (!cinepak_->Encode(static_cast<const uint8_t *>(c->lpInput), BIStride(h.biWidth, 24), key, c->dwQuality,
                                  c->dwFrameSize, static_cast<uint8_t *>(c->lpOutput), cap, size, isKey))
                return ICERR_ERROR;
            c->lpbiOutput->biSizeImage = static_cast<uint32_t>(size);
            if (c->lpdwFlags) *c->lpdwFlags = isKey ? AVIIF_KEYFRAME : 0;
            if (c->lpckid) *c->lpckid = 0;
            return ICERR_OK;
        }
        if (!FillFrame(c->lpbiInput, static_cast<const uint8_t *>(c->lpInput))) return ICERR_ERROR;
        // The time base is one frame long, so the frame number serves as the time stamp.
        frame_->pts = c->lFrameNum;
        // Without the flag the encoder chooses the picture type itself.
        frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame_->key_frame = key ? 1 : 0;
        if (enc_->flags & AV_CODEC_FLAG_QSCALE) {
            int32_t scale = IcQualityToScale(c->dwQuality, IcDefaultQuality);
            // A wanted frame size moves the quantiser from frame to frame.
            if (c->dwFrameSize > 0) {
                if (adaptScale_ == 0) adaptScale_ = scale;
                // The size control may only coarsen: the scale for the quality asked for is the
                // finest one used.
                scale = std::max(scale, adaptScale_);
            }
            frame_->quality = FF_QP2LAMBDA * scale;
        }
        if (avcodec_send_frame(enc_, frame_) < 0) return ICERR_ERROR;
        const int r = avcodec_receive_packet(enc_, pkt_);
        if (r < 0) return ICERR_ERROR;
        // A frame that does not fit is not cut; the output buffer and biSizeImage stay as they
        // were.
        if (pkt_->size > cap) {
            av_packet_unref(pkt_);
            return ICERR_BADSIZE;
        }
        std::memcpy(c->lpOutput, pkt_->data, static_cast<size_t>(pkt_->size));
        c->lpbiOutput->biSizeImage = static_cast<uint32_t>(pkt_->size);
        if (c->lpdwFlags) *c->lpdwFlags = (pkt_->flags & AV_PKT_FLAG_KEY) ? AVIIF_KEYFRAME : 0;
        if (c->lpckid) *c->lpckid = 0;
        if (c->dwFrameSize > 0 && (enc_->flags & AV_CODEC_FLAG_QSCALE)) {
            // Sizes go roughly with the inverse of the quantiser: the next one
            // moves halfway (in proportion) towards the size wanted.
            const double ratio = static_cast<double>(pkt_->size) / c->dwFrameSize;
            // Between 0.7 and 1.1 of the wanted size the scale is left alone. With 10000 wanted,
            // 16000 got and scale 9, the ratio is 1.6 and 9 * 1.265 = 11.4 gives 11, plus 1 = 12.
            // The extra 1 moves small scales that rounding would hold still. If 5000 follows, 12 *
            // 0.707 = 8.5 rounds to 8 and is held at 9 for a quality of 7500.
            if (ratio > 1.1 || ratio < 0.7)
                adaptScale_ = std::clamp(static_cast<int32_t>(std::lround(adaptScale_ * std::sqrt(ratio))) +
                                             (ratio > 1.1 ? 1 : 0),
                                         IcQualityToScale(c->dwQuality, IcDefaultQuality), 31);
        }
        av_packet_unref(pkt_);
        return ICERR_OK;
    }

    // ---------------------------------------------------------- decompressing

    bool Decodes(const BITMAPINFO *in) const
    {
        if (!in) return false;
        const BITMAPINFOHEADER &h = in->bmiHeader;
        // A negative height, for top-down rows, is let through; the code below takes the row count
        // from BIRows and not from the field.
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > SideMax || BIRows(h) > SideMax) return false;
        const FOURCC c = FccUpper(h.biCompression);
        bool known = c == FccUpper(spec_.tag) || FccUpper(desc_.handler) == c;
        for (FOURCC a : desc_.aliases) known = known || FccUpper(a) == c;
        // Run-length bitmaps name their compression by number.
        if (spec_.id == AV_CODEC_ID_MSRLE) known = known || h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
        if (!known) return false;
        // Loaded only once the code is known to be this driver's. ICLocate asks one driver after
        // another, and a refusal must neither load the libraries nor fail because one is missing.
        RequireLibraries();
        return avcodec_find_decoder(spec_.id) != nullptr;
    }

    // The depth frames are delivered at.
    uint16_t OutBits(const BITMAPINFO *in) const
    {
        const uint16_t bits = in->bmiHeader.biBitCount;
        switch (spec_.id) {
        case AV_CODEC_ID_MSRLE:
            // Run-length video of 4 bits is delivered at 8, with a palette; depths above 8 other
            // than 16 go out at 24.
            return bits <= 8 ? 8 : (bits == 16 ? 16 : 24);
        case AV_CODEC_ID_MSVIDEO1:
            return bits == 8 ? 8 : 16;
        case AV_CODEC_ID_CINEPAK:
            return bits == 8 ? 8 : 24;
        default:
            return 24;
        }
    }

    LRESULT DecompressQuery(const BITMAPINFO *in) const { return Decodes(in) ? ICERR_OK : ICERR_BADFORMAT; }

    LRESULT DecompressGetFormat(const BITMAPINFO *in, BITMAPINFO *out) const
    {
        if (!Decodes(in)) return ICERR_BADFORMAT;
        // The 1024 bytes are the palette, 256 entries of four bytes.
        if (!out) return static_cast<LRESULT>(BitmapHeaderBytes + (OutBits(in) == 8 ? 1024 : 0));
        *out = BITMAPINFO{};
        BITMAPINFOHEADER &o = out->bmiHeader;
        o.biSize = BitmapHeaderBytes;
        o.biWidth = in->bmiHeader.biWidth;
        // Delivered rows are bottom-up, so the height given out is the row count even where the
        // input's is negative.
        o.biHeight = static_cast<int32_t>(BIRows(in->bmiHeader));
        o.biPlanes = 1;
        o.biBitCount = OutBits(in);
        o.biCompression = BI_RGB;
        o.biSizeImage = static_cast<uint32_t>(BIStride(o.biWidth, o.biBitCount) * o.biHeight);
        if (o.biBitCount == 8) {
            o.biClrUsed = 256;
            std::memcpy(out->bmiColors, in->bmiColors, sizeof out->bmiColors);
        }
        return ICERR_OK;
    }

    LRESULT DecompressBegin(const BITMAPINFO *in)
    {
        // A second begin starts afresh, and a refused one leaves no decoder behind.
        EndDecompress();
        if (!Decodes(in)) return ICERR_BADFORMAT;
        const AVCodec *codec = avcodec_find_decoder(spec_.id);
        dec_ = avcodec_alloc_context3(codec);
        dpkt_ = av_packet_alloc();
        dframe_ = av_frame_alloc();
        // One test for all three, as EndDecompress frees those that were made and skips the
        // others.
        if (!dec_ || !dpkt_ || !dframe_) {
            EndDecompress();
            return ICERR_MEMORY;
        }
        const BITMAPINFOHEADER &h = in->bmiHeader;
        // Microsoft RLE and Video 1 data do not carry the picture size, so the decoder must be
        // told before it is opened. The depth below matters as well: it decides between palette
        // and direct colour for these two.
        dec_->width = h.biWidth;
        dec_->height = static_cast<int>(BIRows(h));
        dec_->codec_tag = h.biCompression;
        dec_->bits_per_coded_sample = h.biBitCount;
        dec_->thread_count = 1;
        dec_->max_pixels = int64_t{SideMax} * SideMax;
        if (in->cbExtra > 0 && in->pbExtra) {
            // Allocated with libavutil because avcodec_free_context frees it. The zeroed padding
            // is required, as libavcodec's bit readers may read past the end of the data.
            dec_->extradata = static_cast<uint8_t *>(av_mallocz(in->cbExtra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!dec_->extradata) {
                EndDecompress();
                return ICERR_MEMORY;
            }
            std::memcpy(dec_->extradata, in->pbExtra, in->cbExtra);
            dec_->extradata_size = static_cast<int>(in->cbExtra);
        }
        if (avcodec_open2(dec_, codec, nullptr) < 0) {
            EndDecompress();
            return ICERR_BADFORMAT;
        }
        // A new decoder knows no colours yet, so the first packet has to bring the palette even if
        // it equals the last one sent.
        paletteSent_ = false;
        drained_ = false;
        return ICERR_OK;
    }

    void EndDecompress()
    {
        if (dec_) avcodec_free_context(&dec_);
        if (dpkt_) av_packet_free(&dpkt_);
        if (dframe_) av_frame_free(&dframe_);
        if (swsOut_) sws_freeContext(swsOut_);
        swsOut_ = nullptr;
    }

    // Palette-based video gets its colour table with the packet when it changed.
    bool AttachPalette(const BITMAPINFO *in)
    {
        if (in->bmiHeader.biBitCount > 8) return true;
        std::array<uint32_t, 256> pal{};
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD &q = in->bmiColors[i];
            // The decoder takes each entry as a 32-bit number with alpha on top: red 255, green
            // 128, blue 0 become 0xFFFF8000.
            pal[static_cast<size_t>(i)] =
                0xFF000000u | (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
        }
        if (paletteSent_ && pal == lastPalette_) return true;
        // The table travels on the packet, so this must run after av_new_packet has set the packet
        // up and before it is sent.
        uint8_t *side = av_packet_new_side_data(dpkt_, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (!side) return false;
        std::memcpy(side, pal.data(), AVPALETTE_SIZE);
        // Remembered only once attached, so a failed allocation is not taken for a palette sent.
        lastPalette_ = pal;
        paletteSent_ = true;
        return true;
    }

    bool Deliver(const BITMAPINFO *outFormat, uint8_t *out)
    {
        const int32_t w = outFormat->bmiHeader.biWidth, h = outFormat->bmiHeader.biHeight;
        const uint16_t bits = outFormat->bmiHeader.biBitCount;
        // Nothing here scales: a picture of another size than the output format is refused before
        // a byte is written.
        if (dframe_->width != w || dframe_->height != h) return false;
        const int64_t stride = BIStride(w, bits);
        const auto fmt = static_cast<AVPixelFormat>(dframe_->format);
        uint8_t *last = out + stride * (h - 1);
        // The pixels without the row padding, which is left unwritten: 321 pixels at 24 bits are
        // 963 bytes in a row of 964.
        const int64_t rowBytes = int64_t{w} * bits / 8;
        if ((bits == 8 && fmt == AV_PIX_FMT_PAL8) || (bits == 16 && fmt == AV_PIX_FMT_RGB555) ||
            (bits == 24 && fmt == AV_PIX_FMT_BGR24)) {
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(last - stride * y, dframe_->data[0] + int64_t{dframe_->linesize[0]} * y,
                            static_cast<size_t>(rowBytes));
            return true;
        }
        // Reducing a picture to 256 colours is not offered; 8-bit output works only when the
        // decoder itself delivers palette pixels.
        if (bits == 8) return false;
        const AVPixelFormat want = bits == 16 ? AV_PIX_FMT_RGB555 : AV_PIX_FMT_BGR24;
        swsOut_ = sws_getCachedContext(swsOut_, w, h, fmt, w, h, want, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!swsOut_) return false;
        uint8_t *planes[4] = {last, nullptr, nullptr, nullptr};
        const int strides[4] = {-static_cast<int>(stride), 0, 0, 0};
        sws_scale(swsOut_, dframe_->data, dframe_->linesize, 0, h, planes, strides);
        return true;
    }

    LRESULT Decompress(const ICDECOMPRESS *d)
    {
        // dec_ is null until ICM_DECOMPRESS_BEGIN has succeeded, so a decompress call without it
        // ends here.
        if (!d || !dec_ || !d->lpbiOutput || !d->lpOutput) return ICERR_BADPARAM;
        int r;
        if (d->lpInput) {
            if (av_new_packet(dpkt_, static_cast<int>(d->cbInput)) < 0) return ICERR_MEMORY;
            std::memcpy(dpkt_->data, d->lpInput, d->cbInput);
            if (!(d->dwFlags & ICDECOMPRESS_NOTKEYFRAME)) dpkt_->flags |= AV_PKT_FLAG_KEY;
            if (d->lpbiInput && !AttachPalette(d->lpbiInput)) {
                av_packet_unref(dpkt_);
                return ICERR_MEMORY;
            }
            r = avcodec_send_packet(dec_, dpkt_);
            // The decoder keeps its own reference to what it needs, and dpkt_ must be empty for
            // the next call.
            av_packet_unref(dpkt_);
            if (r < 0 && r != AVERROR(EAGAIN)) return ICERR_ERROR;
        } else if (!drained_) {
            // No input means the end of the stream: the empty packet is sent once, and every such
            // call then fetches one picture the decoder still holds. The decoder takes no more
            // data until the next begin.
            avcodec_send_packet(dec_, nullptr);
            drained_ = true;
        }
        r = avcodec_receive_frame(dec_, dframe_);
        // No picture from this call, either because the decoder wants more data first or because
        // it is drained. The output is untouched, so the caller can keep showing the last one.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ICERR_DONTDRAW;
        if (r < 0) return ICERR_ERROR;
        const bool ok = Deliver(d->lpbiOutput, static_cast<uint8_t *>(d->lpOutput));
        // Released whether or not the picture could be delivered.
        av_frame_unref(dframe_);
        return ok ? ICERR_OK : ICERR_ERROR;
    }

    // References, so both must outlive the driver; they are bound to the constant tables of this
    // unit.
    const IcDriverDesc &desc_;
    const CodecSpec &spec_;
    IcSettings settings_;
    ICCOMPRESSFRAMES frames_{};
    // Compressing.
    AVCodecContext *enc_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    SwsContext *swsIn_ = nullptr;
    std::unique_ptr<CinepakEncoder> cinepak_;
    int32_t encW_ = 0, encH_ = 0, encRate_ = 0;
    // Zero means that size control has not started; Compress then begins with the scale of the
    // frame's quality.
    int32_t adaptScale_ = 0;
    std::vector<uint8_t> extra_;
    // Decompressing.
    AVCodecContext *dec_ = nullptr;
    AVPacket *dpkt_ = nullptr;
    AVFrame *dframe_ = nullptr;
    SwsContext *swsOut_ = nullptr;
    std::array<uint32_t, 256> lastPalette_{};
    bool paletteSent_ = false;
    bool drained_ = false;
};

// With the spec as a template argument each codec gets a plain function, which is what the create
// pointer of the table needs. The mode is ignored, as one driver serves both directions.
template <const CodecSpec &Spec>
std::unique_ptr<IcDriver> Create(const IcDriverDesc &desc, uint32_t)
{
    return std::make_unique<LavcDriver>(desc, Spec);
}

constexpr FOURCC AliasesMsvc[] = {Fcc("MSVC"), Fcc("WHAM")};
// The table holds only spans over these arrays, so they need static storage.
constexpr FOURCC AliasesMp4[] = {Fcc("XVID"), Fcc("DIVX"), Fcc("DX50"), Fcc("MP4V"), Fcc("M4S2"), Fcc("FMP4")};
// Run-length bitmaps name their compression by number (1 and 2).
constexpr FOURCC AliasesMrle[] = {Fcc("RLE "), Fcc("RLE8"), Fcc("RLE4"), BI_RLE8, BI_RLE4};
constexpr FOURCC AliasesDv[] = {Fcc("dv25"), Fcc("dvsl"), Fcc("dvhd"), Fcc("dv50"), Fcc("CDVC"), Fcc("CDVH")};

// The order matters: ICInfo numbers the drivers by position, and the last resort of ICLocate takes
// the first one that accepts the format. A new entry in the middle shifts the numbers after it.
const IcDriverDesc Drivers[] = {
    {Fcc("cvid"), "Cinepak", "Cinepak Codec", VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_CRUNCH, {}, Create<SpecCvid>},
    {Fcc("MSVC"), "MS Video 1", "Microsoft Video 1", VIDCF_TEMPORAL, AliasesMsvc, Create<SpecMsvc>},
    {Fcc("MJPG"), "MJPEG", "Motion JPEG", VIDCF_QUALITY | VIDCF_CRUNCH, {}, Create<SpecMjpg>},
    {Fcc("HFYU"), "Huffyuv", "Huffyuv lossless video", 0, {}, Create<SpecHfyu>},
    // FFV1 frames between key frames go on from the coder state of the frame before.
    {Fcc("FFV1"), "FFV1", "FFV1 lossless video", VIDCF_TEMPORAL, {}, Create<SpecFfv1>},
    {Fcc("FMP4"), "MPEG-4", "MPEG-4 part 2 video", VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_CRUNCH, AliasesMp4,
     Create<SpecFmp4>},
    {Fcc("MRLE"), "MS RLE", "Microsoft RLE", VIDCF_TEMPORAL, AliasesMrle, Create<SpecMrle>},
    {Fcc("dvsd"), "DV", "DV video", 0, AliasesDv, Create<SpecDv>},
};

}  // namespace

std::span<const IcDriverDesc> IcDriverTable()
{
    return Drivers;
}

}  // namespace rix::platform
