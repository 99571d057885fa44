// The AVI file services: files, streams and compressing streams over the
// RIFF reader and writer of this folder.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/error.h"
#include "core/files.h"
#include "core/trace.h"
#include "platform/vfw/vfw_internal.h"

namespace rix::platform {

namespace {

// Released when the library is unloaded, before the registries of the
// foundation report what is left.
// The state lives from load to unload; at unload the services end (files
// being written are completed, drivers closed) before the foundation reports
// what is left, and the state of the services and the drivers goes.
VfwState *gVfwState = new VfwState;
struct VfwHolder {
    ~VfwHolder()
    {
        // Closing the compressing streams still calls ICClose, so this runs before ICUnitDone_.
        // Vfw() dereferences the state, so the delete has to come last.
        AVIFileExit();
        ICUnitDone_();
        delete gVfwState;
        gVfwState = nullptr;
    }
};
VfwHolder gVfw;

// Reads four bytes with the lowest first, at any alignment: 28 01 00 00 in hex gives 0x128. Each
// byte is widened to 32 unsigned bits first, so a top byte of 0x80 or more does not shift into the
// sign of an int.
uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Turns a caller's handle into an object, or null when it is not registered. The handle is only
// compared with the registered addresses, so a stale one is not dereferenced. The public file
// calls start from this check.
AviFileObj *LiveFile(PAVIFILE f)
{
    return VfwFileLive(f) ? f : nullptr;
}

AviStreamObj *LiveStream(PAVISTREAM s)
{
    return VfwStreamLive(s) ? s : nullptr;
}

// The file's own close without a report.
void CloseFile(AviFileObj &f)
{
    // A handle of 0 means no file is open. It is set to 0 before FClose, so closing twice, as
    // after a failed AVIFileEndWrite_ followed by AVIFileRelease, does nothing the second time.
    if (!f.file) return;
    ErrLockGuard lock;
    const int32_t h = f.file;
    f.file = 0;
    FClose(h);
}

// Erasing the owning pointer frees the file together with its streams, so no stream of it may be
// used afterwards. The mutex is not recursive: the caller must not hold v.lock here, nor when
// calling the Live checks.
void DestroyFile(AviFileObj *f)
{
    VfwState &v = Vfw();
    std::lock_guard<std::mutex> guard(v.lock);
    v.files.erase(std::remove_if(v.files.begin(), v.files.end(), [f](const auto &p) { return p.get() == f; }),
                  v.files.end());
}

// Frees the stream object alone. AVIStreamRelease closes its driver before this call and gives
// back its source after it.
void DestroyCompressed(AviStreamObj *s)
{
    VfwState &v = Vfw();
    std::lock_guard<std::mutex> guard(v.lock);
    v.compressed.erase(
        std::remove_if(v.compressed.begin(), v.compressed.end(), [s](const auto &p) { return p.get() == s; }),
        v.compressed.end());
}

// Tells which handler codes mean uncompressed frames, for which AVIMakeCompressedStream opens no
// driver. Letter case does not matter, so 'dib ' counts like 'DIB ', and a code of 0 counts too.
bool FullFramesCode(FOURCC fcc)
{
    const FOURCC u = FccUpper(fcc);
    return fcc == 0 || u == mmioFOURCC('D', 'I', 'B', ' ') || u == mmioFOURCC('R', 'A', 'W', ' ') ||
           u == mmioFOURCC('R', 'G', 'B', ' ');
}

// Sets a compressing stream up for its input format.
HRESULT CompressSetFormat(AviStreamObj &c, const void *format, int32_t size)
{
    // The format can be set until the compressor has begun; after that the stream refuses another
    // one.
    if (c.began) return AVIERR_UNSUPPORTED;
    // The bytes are copied before parsing because BIParse leaves pbExtra pointing into them.
    // Parsing the caller's buffer directly would leave inFormat with a dangling pointer after this
    // call.
    c.inBytes.assign(static_cast<const uint8_t *>(format), static_cast<const uint8_t *>(format) + size);
    if (!BIParse(c.inBytes.data(), size, c.inFormat)) return AVIERR_BADFORMAT;
    // Without a driver the format goes to the source unchanged, and began lets CompressWrite
    // accept frames.
    if (c.fullFrames) {
        c.began = true;
        return AVIStreamSetFormat(c.source, 0, format, size);
    }
    const intptr_t in = reinterpret_cast<intptr_t>(&c.inFormat);
    if (ICSendMessage(c.hic, ICM_COMPRESS_QUERY, in, 0) != ICERR_OK) return AVIERR_BADFORMAT;
    // The first request passes no output and asks for the size of the format; the second one below
    // fills it in. An answer shorter than a bitmap header is refused.
    if (ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, 0) < BitmapHeaderBytes) return AVIERR_BADFORMAT;
    c.outFormat = BITMAPINFO{};
    if (ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, reinterpret_cast<intptr_t>(&c.outFormat)) != ICERR_OK)
        return AVIERR_BADFORMAT;
    // The codec data belongs to the driver: the stream keeps a copy.
    c.outExtra.assign(c.outFormat.pbExtra, c.outFormat.pbExtra + c.outFormat.cbExtra);
    // Points the format at the stream's copy, because the later messages and BIStore read the
    // codec data through this pointer.
    c.outFormat.pbExtra = c.outExtra.data();
    AVISTREAMINFO si{};
    AVIStreamInfo(c.source, &si, sizeof si);
    ICCOMPRESSFRAMES frames{};
    frames.lQuality = static_cast<int32_t>(c.options.dwQuality);
    frames.lKeyRate = static_cast<int32_t>(c.options.dwKeyFrameEvery);
    // The rate is unsigned in the options and signed in the message, so it is cut to INT32_MAX to
    // keep it from turning negative.
    if (c.options.dwFlags & AVICOMPRESSF_DATARATE)
        frames.lDataRate = static_cast<int32_t>(std::min<uint32_t>(c.options.dwBytesPerSecond, INT32_MAX));
    frames.dwRate = si.dwRate;
    frames.dwScale = si.dwScale;
    ICSendMessage(c.hic, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<intptr_t>(&frames), sizeof frames);
    if (ICSendMessage(c.hic, ICM_COMPRESS_BEGIN, in, reinterpret_cast<intptr_t>(&c.outFormat)) != ICERR_OK)
        return AVIERR_COMPRESSOR;
    // Set as soon as the driver has begun, before the steps that can still fail, so that
    // AVIStreamRelease sends the matching ICM_COMPRESS_END in those cases too.
    c.began = true;
    // The driver's largest size for one compressed frame becomes the size of the buffer that
    // CompressWrite reuses for each frame.
    const LRESULT most = ICSendMessage(c.hic, ICM_COMPRESS_GET_SIZE, in, reinterpret_cast<intptr_t>(&c.outFormat));
    if (most <= 0) return AVIERR_COMPRESSOR;
    c.outBuffer.resize(static_cast<size_t>(most));
    // The source stream gets the compressed format as flat bytes: header, codec data, then
    // colours. BIStoredSize and BIStore have to agree on that layout.
    std::vector<uint8_t> stored(static_cast<size_t>(BIStoredSize(c.outFormat)));
    BIStore(c.outFormat, stored.data());
    return AVIStreamSetFormat(c.source, 0, stored.data(), static_cast<int32_t>(stored.size()));
}

HRESULT CompressWrite(AviStreamObj &c, const void *buffer, int32_t cb, uint32_t flags, int32_t *samplesWritten,
                      int32_t *bytesWritten)
{
    if (!c.began) return AVIERR_BADFORMAT;
    // An uncompressed frame depends on no other, so it is marked as a key frame whatever the
    // caller's flags say.
    if (c.fullFrames)
        return AVIStreamWrite(c.source, 0, 1, buffer, cb, flags | AVIIF_KEYFRAME, samplesWritten, bytesWritten);
    const BITMAPINFOHEADER &h = c.inFormat.bmiHeader;
    // The driver reads a whole picture from the buffer, so a shorter one is refused. At 24 bits, a
    // width of 101 gives rows of 304 bytes, and 100 rows need 30400.
    const int64_t need = BIStride(h.biWidth, h.biBitCount) * BIRows(h);
    if (!buffer || cb < need) return AVIERR_BADSIZE;
    const uint32_t keyEvery = (c.options.dwFlags & AVICOMPRESSF_KEYFRAMES) ? c.options.dwKeyFrameEvery : 0;
    // sinceKey counts the frames from the last key frame on, that one included. With keyEvery 3
    // and key frames given as asked, frame 0 sets it to 1, frames 1 and 2 raise it to 2 and 3, and
    // frame 3 is asked for as a key frame. With keyEvery 0 the request is made for the first frame
    // alone.
    const bool key = c.framesCompressed == 0 || (keyEvery > 0 && c.sinceKey >= static_cast<int32_t>(keyEvery));
    ICCOMPRESS ic{};
    // The driver gets a copy of the header to write into, so the stream's own output format stays
    // as negotiated.
    BITMAPINFOHEADER out = c.outFormat.bmiHeader;
    // On the way in this field holds the room in the buffer; after the call it is read as the size
    // of the compressed frame.
    out.biSizeImage = static_cast<uint32_t>(c.outBuffer.size());
    uint32_t ckid = 0, outFlags = 0;
    ic.dwFlags = key ? ICCOMPRESS_KEYFRAME : 0;
    ic.lpbiOutput = &out;
    ic.lpOutput = c.outBuffer.data();
    ic.lpbiInput = &c.inFormat;
    ic.lpInput = buffer;
    ic.lpckid = &ckid;
    ic.lpdwFlags = &outFlags;
    ic.lFrameNum = c.framesCompressed;
    ic.dwQuality = c.options.dwQuality;
    // Turns bytes per second into a budget for one frame, as rate / scale is the number of frames
    // per second: 300000 bytes at 25 / 1 give 12000. The product is taken in 64 bits so that it
    // can't overflow. Without a data rate, or with a rate of 0, the budget stays 0.
    if ((c.options.dwFlags & AVICOMPRESSF_DATARATE) && c.options.dwBytesPerSecond > 0) {
        AVISTREAMINFO si{};
        AVIStreamInfo(c.source, &si, sizeof si);
        if (si.dwRate > 0)
            ic.dwFrameSize = static_cast<uint32_t>(uint64_t{c.options.dwBytesPerSecond} * si.dwScale / si.dwRate);
    }
    if (ICSendMessage(c.hic, ICM_COMPRESS, reinterpret_cast<intptr_t>(&ic), sizeof ic) != ICERR_OK)
        return AVIERR_COMPRESSOR;
    // A size beyond the buffer is refused here, because the write below would otherwise read past
    // its end.
    if (out.biSizeImage > c.outBuffer.size()) return AVIERR_COMPRESSOR;
    ++c.framesCompressed;
    // What the driver reports decides, not what was asked for. A key frame it makes on its own
    // also restarts the count, and the index flag follows the same answer.
    const bool isKey = (outFlags & AVIIF_KEYFRAME) != 0;
    c.sinceKey = isKey ? 1 : c.sinceKey + 1;
    return AVIStreamWrite(c.source, 0, 1, c.outBuffer.data(), static_cast<int32_t>(out.biSizeImage),
                          isKey ? AVIIF_KEYFRAME : 0, samplesWritten, bytesWritten);
}

// The first index entry holding sample pos (entries sorted by start).
size_t EntryOf(const AviStreamObj &s, int64_t pos)
{
    // Finds the first entry that starts after pos and steps back one. With starts 0, 100 and 250,
    // position 120 stops at the third entry and gives index 1. pos must not lie before the first
    // start, or the subtraction wraps around.
    auto it = std::upper_bound(s.index.begin(), s.index.end(), pos,
                               [](int64_t p, const AviIndexEntry &e) { return p < e.start; });
    return static_cast<size_t>(it - s.index.begin()) - 1;
}

HRESULT ReadSamples(AviStreamObj &s, int32_t start, int32_t samples, void *buffer, int32_t cb, int32_t *bytesOut,
                    int32_t *samplesOut)
{
    // A sample size counts for audio alone. With 0, each chunk is one sample and can't be split;
    // otherwise a read may begin and end inside a chunk.
    const int64_t ss = s.info.fccType == streamtypeAUDIO ? s.info.dwSampleSize : 0;
    // A start outside the stream is no error: the call succeeds with the zero counts that
    // AVIStreamRead has already stored.
    if (start < 0 || start >= s.length) return AVIERR_OK;
    if (ss <= 0) {
        // One sample per chunk.
        int64_t n =
            samples == AVISTREAMREAD_CONVENIENT ? s.length - start : std::min<int64_t>(samples, s.length - start);
        int64_t bytes = 0, got = 0;
        for (int64_t i = start; i < start + n; ++i) {
            const AviIndexEntry &e = s.index[static_cast<size_t>(i)];
            // Only whole chunks are copied. Chunks of 400, 300 and 500 bytes with room for 1000
            // give two samples and 700 bytes, because the third would reach 1200. It is an error
            // when not even the first one fits.
            if (buffer && bytes + e.size > cb) {
                if (got == 0) return AVIERR_BUFFERTOOSMALL;
                break;
            }
            // Without a buffer the loop just adds up the sizes, which tells the caller how much
            // room the same read needs.
            if (buffer && !AviReadAt_(*s.file, e.offset, static_cast<uint8_t *>(buffer) + bytes, e.size))
                return AVIERR_FILEREAD;
            bytes += e.size;
            ++got;
        }
        if (bytesOut) *bytesOut = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
        if (samplesOut) *samplesOut = static_cast<int32_t>(got);
        return AVIERR_OK;
    }
    int64_t n = samples == AVISTREAMREAD_CONVENIENT ? s.length - start : std::min<int64_t>(samples, s.length - start);
    // Cuts the request to the whole samples that fit: 1023 bytes at 4 bytes a sample hold 255.
    if (buffer) n = std::min<int64_t>(n, cb / ss);
    if (n <= 0) return buffer ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
    if (!buffer) {
        if (bytesOut) *bytesOut = static_cast<int32_t>(std::min<int64_t>(n * ss, INT32_MAX));
        if (samplesOut) *samplesOut = static_cast<int32_t>(n);
        return AVIERR_OK;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    size_t i = EntryOf(s, start);
    int64_t pos = start;
    // Walks the chunks and takes from each what is still wanted. With chunks of 100 and 150
    // samples, reading 120 from position 80 skips 80 and takes 20 from the first, then takes 100
    // from the start of the second. An empty chunk gives nothing and is passed over; if the index
    // ends early, the count is short.
    while (done < n && i < s.index.size()) {
        const AviIndexEntry &e = s.index[i];
        const int64_t inChunk = e.size / ss;
        const int64_t skip = pos - e.start;
        const int64_t take = std::min(n - done, inChunk - skip);
        if (take > 0) {
            if (!AviReadAt_(*s.file, e.offset + skip * ss, out + done * ss, take * ss)) return AVIERR_FILEREAD;
            done += take;
            pos += take;
        }
        ++i;
    }
    if (bytesOut) *bytesOut = static_cast<int32_t>(done * ss);
    if (samplesOut) *samplesOut = static_cast<int32_t>(done);
    return AVIERR_OK;
}

}  // namespace

// The state exists until the holder's destructor deletes it; after that this reference must not be
// taken.
VfwState &Vfw()
{
    return *gVfwState;
}

bool VfwFileLive(const AviFileObj *f)
{
    if (!f) return false;
    VfwState &v = Vfw();
    std::lock_guard<std::mutex> guard(v.lock);
    return std::any_of(v.files.begin(), v.files.end(), [f](const auto &p) { return p.get() == f; });
}

bool VfwStreamLive(const AviStreamObj *s)
{
    if (!s) return false;
    VfwState &v = Vfw();
    std::lock_guard<std::mutex> guard(v.lock);
    // A plain stream stays in its file after its last release, so being found is not enough: with
    // no references left, its handle counts as dead.
    for (const auto &f : v.files)
        for (const auto &p : f->streams)
            if (p.get() == s) return s->refs > 0;
    // Compressing streams are erased on their last release, so for them being in the list is proof
    // enough.
    return std::any_of(v.compressed.begin(), v.compressed.end(), [s](const auto &p) { return p.get() == s; });
}

// Raises the letters a to z one byte at a time and leaves digits, spaces and other bytes alone,
// without regard to the locale: 'cvid' becomes 'CVID'.
FOURCC FccUpper(FOURCC fcc)
{
    FOURCC u = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = static_cast<uint8_t>(fcc >> (8 * i));
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        u |= FOURCC{c} << (8 * i);
    }
    return u;
}

// An explicit count wins, cut to 256; then a depth of up to 8 bits gives the full palette, such as
// 16 colours for 4 bits. Bit-field formats store three masks in the place of colours. Other
// formats have none.
int32_t BIColorCount(const BITMAPINFOHEADER &h)
{
    if (h.biClrUsed > 0) return static_cast<int32_t>(std::min<uint32_t>(h.biClrUsed, 256));
    if (h.biBitCount <= 8 && h.biBitCount > 0) return 1 << h.biBitCount;
    if (h.biCompression == BI_BITFIELDS) return 3;
    return 0;
}

// Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits take 120 bits; (120 + 31) / 32
// is 4, so the row has 16 bytes rather than 15. The product is taken in 64 bits to hold large
// widths.
int64_t BIStride(int32_t width, int32_t bits)
{
    return (static_cast<int64_t>(width) * bits + 31) / 32 * 4;
}

// Reads a stored format field by field, so alignment and byte order of the machine do not matter.
// The result does not own its codec data: pbExtra points into bytes, which must outlive bi.
bool BIParse(const uint8_t *bytes, int64_t size, BITMAPINFO &bi)
{
    bi = BITMAPINFO{};
    if (!bytes || size < BitmapHeaderBytes) return false;
    BITMAPINFOHEADER &h = bi.bmiHeader;
    const uint8_t *p = bytes;
    h.biSize = U32(p);
    h.biWidth = static_cast<int32_t>(U32(p + 4));
    h.biHeight = static_cast<int32_t>(U32(p + 8));
    h.biPlanes = static_cast<uint16_t>(p[12] | (p[13] << 8));
    h.biBitCount = static_cast<uint16_t>(p[14] | (p[15] << 8));
    h.biCompression = U32(p + 16);
    h.biSizeImage = U32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(U32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(U32(p + 28));
    h.biClrUsed = U32(p + 32);
    h.biClrImportant = U32(p + 36);
    // The header's own size is cut to what was stored.
    const int64_t headerSize = std::clamp<int64_t>(h.biSize, BitmapHeaderBytes, size);
    bi.cbExtra = static_cast<uint32_t>(headerSize - BitmapHeaderBytes);
    bi.pbExtra = bytes + BitmapHeaderBytes;
    const int32_t colors = BIColorCount(h);
    for (int32_t i = 0; i < colors; ++i) {
        const int64_t at = headerSize + 4 * int64_t{i};
        // A colour table that ends early is accepted; the missing colours keep the zeros from the
        // reset above.
        if (at + 4 > size) break;
        bi.bmiColors[i] = {p[at], p[at + 1], p[at + 2], p[at + 3]};
    }
    // Codec data without a header size counting it (some writers), before
    // the colour table: everything after the header that is no colour.
    if (bi.cbExtra == 0 && colors == 0 && size > BitmapHeaderBytes)
        bi.cbExtra = static_cast<uint32_t>(size - BitmapHeaderBytes);
    return true;
}

// The exact number of bytes BIStore writes, so callers size their buffer with it. An 8-bit format
// with a full palette and no codec data takes 40 + 4 * 256 = 1064.
int64_t BIStoredSize(const BITMAPINFO &bi)
{
    return BitmapHeaderBytes + bi.cbExtra + 4 * int64_t{BIColorCount(bi.bmiHeader)};
}

void BIStore(const BITMAPINFO &bi, uint8_t *out)
{
    const BITMAPINFOHEADER &h = bi.bmiHeader;
    // The stored header size counts the codec data, whatever biSize held, because BIParse uses it
    // to find where the colours begin.
    Put32(out, static_cast<uint32_t>(BitmapHeaderBytes + bi.cbExtra));
    Put32(out + 4, static_cast<uint32_t>(h.biWidth));
    Put32(out + 8, static_cast<uint32_t>(h.biHeight));
    out[12] = static_cast<uint8_t>(h.biPlanes);
    out[13] = static_cast<uint8_t>(h.biPlanes >> 8);
    out[14] = static_cast<uint8_t>(h.biBitCount);
    out[15] = static_cast<uint8_t>(h.biBitCount >> 8);
    Put32(out + 16, h.biCompression);
    Put32(out + 20, h.biSizeImage);
    Put32(out + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    Put32(out + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    Put32(out + 32, h.biClrUsed);
    Put32(out + 36, h.biClrImportant);
    // Skipped without codec data, where the pointer may be null.
    if (bi.cbExtra) std::memcpy(out + BitmapHeaderBytes, bi.pbExtra, bi.cbExtra);
    uint8_t *c = out + BitmapHeaderBytes + bi.cbExtra;
    for (int32_t i = 0; i < BIColorCount(h); ++i) {
        c[4 * i] = bi.bmiColors[i].rgbBlue;
        c[4 * i + 1] = bi.bmiColors[i].rgbGreen;
        c[4 * i + 2] = bi.bmiColors[i].rgbRed;
        c[4 * i + 3] = bi.bmiColors[i].rgbReserved;
    }
}

void AVIFileInit()
{
    Vfw().initialised = true;
}

// Ends what is still open, users before what they use: frame getters, then compressing streams,
// then files. Each loop looks at the list afresh, since closing one item can remove others.
void AVIFileExit()
{
    VfwState &v = Vfw();
    while (!v.getters.empty()) AVIStreamGetFrameClose(v.getters.back());
    // Compressing streams end their compressors and let go of their sources.
    while (!v.compressed.empty()) {
        AviStreamObj *c = v.compressed.back().get();
        // One release has to be the last one, however many references callers still hold. Going
        // through AVIStreamRelease ends the driver and gives back the source, which may in turn
        // complete and free its file.
        c->refs = 1;
        AVIStreamRelease(c);
    }
    while (!v.files.empty()) {
        AviFileObj *f = v.files.back().get();
        // A file being written is completed while its handle is still open. References that remain
        // don't keep it; such handles fail the Live checks later.
        if (f->writing) AviFinish_(*f);
        CloseFile(*f);
        DestroyFile(f);
    }
    v.initialised = false;
}

void AVISetRiffLimit_(int64_t bytes)
{
    // Smaller limits, zero and negative ones included, are raised to 64 KiB.
    Vfw().riffLimit = std::max<int64_t>(bytes, 64 * 1024);
}

int64_t AVIRiffLimit_()
{
    return Vfw().riffLimit;
}

HRESULT AVIFileOpen(PAVIFILE *ppfile, const char *name, uint32_t mode, const CLSID *handler)
{
    TraceScope scope("VFW.AVIFileOpen");
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (handler && *handler != CLSID_AVIFile) return AVIERR_UNSUPPORTED;
    if (!name || !*name) return AVIERR_FILEOPEN;
    std::unique_ptr<AviFileObj> f;
    try {
        f = std::make_unique<AviFileObj>();
        f->name = name;
        // The file takes its own copy of the limit, so a later AVISetRiffLimit_ does not change
        // it.
        f->riffLimit = Vfw().riffLimit;
        // Creating opens nothing on disk at this point; the object just records the name and that
        // it is for writing.
        if (mode & OF_CREATE) {
            f->writing = true;
        } else {
            int32_t h = 0;
            {
                ErrLockGuard lock;
                if (FOpen(h, f->name, fmRead) != 0) return AVIERR_FILEOPEN;
            }
            f->file = h;
            const HRESULT r = AviReadFile_(*f);
            if (r != AVIERR_OK) {
                // The file is not in the registry yet, so no release would reach it and its handle
                // has to be closed here.
                CloseFile(*f);
                return r;
            }
        }
        VfwState &v = Vfw();
        std::lock_guard<std::mutex> guard(v.lock);
        v.files.push_back(std::move(f));
        *ppfile = v.files.back().get();
        return AVIERR_OK;
    } catch (const std::bad_alloc &) {
        // f is still set when the registry could not grow, because the pointer is moved only after
        // the new room has been allocated.
        if (f) CloseFile(*f);
        return AVIERR_MEMORY;
    }
}

HRESULT AVIFileInfo(PAVIFILE pfile, AVIFILEINFO *info, int32_t size)
{
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    if (!info || size < 0) return AVIERR_BADPARAM;
    AVIFILEINFO i = f->info;
    // The stream count is taken from the list itself, so it also holds for a file to which streams
    // are still being added.
    i.dwStreams = static_cast<uint32_t>(f->streams.size());
    // Copies no more than the caller's size, so a caller with a shorter structure gets its leading
    // fields.
    std::memcpy(info, &i, std::min<size_t>(static_cast<size_t>(size), sizeof i));
    return AVIERR_OK;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM *ppavi, FOURCC fccType, int32_t lParam)
{
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    int32_t seen = 0;
    for (auto &s : f->streams) {
        if (s->info.fccType == 0 || (fccType != 0 && s->info.fccType != fccType)) continue;
        // lParam counts among the matching streams, not among all of them. In a file of video,
        // audio, audio, asking for audio with 1 gives the third stream; a type of 0 matches each
        // typed stream.
        if (seen++ != lParam) continue;
        ++s->refs;
        ++f->refs;
        *ppavi = s.get();
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM *ppavi, const AVISTREAMINFO *info)
{
    TraceScope scope("VFW.AVIFileCreateStream");
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    if (!info) return AVIERR_BADPARAM;
    if (!f->writing || f->ended) return AVIERR_READONLY;
    // The header was laid out when the data began: one more stream fits.
    if (f->moviStarted && f->lateStreams >= 1) return AVIERR_UNSUPPORTED;
    if (f->streams.size() >= 99) return AVIERR_UNSUPPORTED;
    try {
        auto s = std::make_unique<AviStreamObj>();
        s->file = f;
        s->number = static_cast<int32_t>(f->streams.size());
        s->info = *info;
        // The caller's length is dropped: while the file is written, AVIStreamInfo reports the
        // samples counted so far.
        s->info.dwLength = 0;
        // Rates are used as rate / scale, so a scale of 0 would make the frame rate undefined.
        if (s->info.dwScale == 0) s->info.dwScale = 1;
        f->streams.push_back(std::move(s));
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
    // Counted only after the stream has been added, so running out of memory does not use up the
    // one late place.
    if (f->moviStarted) ++f->lateStreams;
    // The stream holds a reference to its file, given back by its last AVIStreamRelease. The
    // caller may therefore release the file first and go on writing.
    ++f->refs;
    *ppavi = f->streams.back().get();
    return AVIERR_OK;
}

HRESULT AVIFileWriteData(PAVIFILE pfile, FOURCC ckid, const void *data, int32_t size)
{
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    if (!f->writing || f->ended) return AVIERR_READONLY;
    if (size < 0 || (size > 0 && !data)) return AVIERR_BADPARAM;
    try {
        AviExtraChunk x{};
        x.ckid = ckid;
        const auto *p = static_cast<const uint8_t *>(data);
        // The bytes are copied, so the caller's buffer is free again after the call.
        x.bytes.assign(p, p + size);
        x.size = static_cast<uint32_t>(size);
        // A LIST begins with its four-byte type; it is noted here to tell lists with the same
        // chunk id apart.
        if (ckid == FOURCC_LIST && size >= 4) x.listType = U32(p);
        // Chunks given before the data are written with the start of the file.
        f->extras.push_back(std::move(x));
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
    return AVIERR_OK;
}

HRESULT AVIFileReadData(PAVIFILE pfile, FOURCC ckid, void *data, int32_t *size)
{
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    if (!size) return AVIERR_BADPARAM;
    if (f->writing) return AVIERR_UNSUPPORTED;
    // Asks for the size alone. The largest chunk with this id is reported, so that a buffer of
    // that size fits whichever one is read: chunks of 20 and 50 bytes give 50.
    if (!data) {
        uint32_t most = 0;
        bool found = false;
        for (const AviExtraChunk &x : f->extras)
            if (x.ckid == ckid) {
                most = std::max(most, x.size);
                found = true;
            }
        *size = found ? static_cast<int32_t>(std::min<uint32_t>(most, INT32_MAX)) : 0;
        return found ? AVIERR_OK : AVIERR_NODATA;
    }
    if (*size < 0) return AVIERR_BADPARAM;
    FOURCC type = 0;
    if (ckid == FOURCC_LIST) {
        if (*size < 4) return AVIERR_BUFFERTOOSMALL;
        // For a LIST the caller puts the wanted list type in the first four bytes of the buffer.
        // It has to be read before the data overwrites it.
        type = U32(static_cast<const uint8_t *>(data));
    }
    for (const AviExtraChunk &x : f->extras) {
        if (x.ckid != ckid || (ckid == FOURCC_LIST && x.listType != type)) continue;
        // The first match is read, cut to the caller's room, and the size returned is the number
        // of bytes copied.
        const int64_t n = std::min<int64_t>(x.size, *size);
        if (!AviReadAt_(*f, x.offset, data, n)) return AVIERR_FILEREAD;
        *size = static_cast<int32_t>(n);
        return AVIERR_OK;
    }
    *size = 0;
    return AVIERR_NODATA;
}

HRESULT AVIFileEndWrite_(PAVIFILE pfile)
{
    AviFileObj *f = LiveFile(pfile);
    if (!f) return AVIERR_BADHANDLE;
    // A file opened for reading has nothing to complete, so this succeeds.
    if (!f->writing) return AVIERR_OK;
    try {
        const HRESULT r = AviFinish_(*f);
        // After a failure the handle is closed at once, but the object stays registered until
        // AVIFileRelease.
        if (r != AVIERR_OK) CloseFile(*f);
        return r;
    } catch (const std::bad_alloc &) {
        f->failed = true;
        CloseFile(*f);
        return AVIERR_MEMORY;
    }
}

void AVIFileSetInterleave_(PAVIFILE pfile, int32_t frames)
{
    // Values below 1 become 1, and a dead handle is ignored.
    if (AviFileObj *f = LiveFile(pfile)) f->interleave = std::max(1, frames);
}

uint32_t AVIFileRelease(PAVIFILE pfile)
{
    TraceScope scope("VFW.AVIFileRelease");
    AviFileObj *f = LiveFile(pfile);
    if (!f) return 0;
    // Streams count as references too, so the file is completed when the last of its users lets
    // go, which need not be the caller that opened it.
    if (--f->refs > 0) return f->refs;
    if (f->writing) {
        // Running out of memory while completing must not skip the close and the removal below, or
        // the file would stay registered with no references.
        try {
            AviFinish_(*f);
        } catch (const std::bad_alloc &) {
        }
    }
    CloseFile(*f);
    DestroyFile(f);
    return 0;
}

HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFO *info, int32_t size)
{
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return AVIERR_BADHANDLE;
    if (!info || size < 0) return AVIERR_BADPARAM;
    AVISTREAMINFO i{};
    if (s->kind == AviStreamKind::Compressed) {
        // A compressing stream keeps no header of its own: it shows that of its source, with the
        // handler replaced by the chosen compressor.
        AVIStreamInfo(s->source, &i, sizeof i);
        i.fccHandler = s->options.fccHandler;
    } else {
        i = s->info;
        // While writing, the length is the samples written plus those still pending; the stored
        // value was set to 0 at creation.
        if (s->file->writing)
            i.dwLength = static_cast<uint32_t>(std::min<int64_t>(s->w.samples + s->w.pendingSamples, UINT32_MAX));
    }
    std::memcpy(info, &i, std::min<size_t>(static_cast<size_t>(size), sizeof i));
    return AVIERR_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, int32_t pos, void *format, int32_t *size)
{
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return AVIERR_BADHANDLE;
    if (!size) return AVIERR_BADPARAM;
    // A compressing stream answers with the format its caller supplied, not with the compressed
    // one, which its source holds.
    const std::vector<uint8_t> &bytes = s->kind == AviStreamKind::Compressed ? s->inBytes : s->format;
    if (!format) {
        *size = static_cast<int32_t>(bytes.size());
        return AVIERR_OK;
    }
    if (*size < 0) return AVIERR_BADPARAM;
    // A short buffer gets the leading part and no error; the size returned tells how much was
    // copied.
    const size_t n = std::min(bytes.size(), static_cast<size_t>(*size));
    if (n > 0) std::memcpy(format, bytes.data(), n);
    *size = static_cast<int32_t>(n);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, int32_t pos, const void *format, int32_t size)
{
    TraceScope scope("VFW.AVIStreamSetFormat");
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return AVIERR_BADHANDLE;
    if (!format || size <= 0) return AVIERR_BADPARAM;
    try {
        if (s->kind == AviStreamKind::Compressed) return CompressSetFormat(*s, format, size);
        AviFileObj &f = *s->file;
        if (!f.writing || f.ended) return AVIERR_READONLY;
        const auto *p = static_cast<const uint8_t *>(format);
        // Until the first data is written the format may be replaced freely, within any room
        // already laid out in the header.
        if (!s->w.dataWritten) {
            // A stream created after the data began has the room reserved for it.
            if (f.moviStarted && s->w.strlReserve == 0 && size > AviLateFormatMax) return AVIERR_BADSIZE;
            // This stream's place in the header is already laid out, so a new format has to fit
            // the space reserved for it.
            if (f.moviStarted && s->w.strlReserve > 0 && AviStrlReserve_(size) > s->w.strlReserve)
                return AVIERR_BADSIZE;
            s->format.assign(p, p + size);
            // Later palette changes are compared with this copy, while format keeps what belongs
            // in the header.
            s->w.lastFormat = s->format;
            return AVIERR_OK;
        }
        // After the data began only the colour table of palette-based video
        // may change: it is written as a palette change.
        BITMAPINFO now{}, before{};
        // Both formats are parsed and must agree in width, height and depth, at no more than 8
        // bits a pixel.
        if (s->info.fccType != streamtypeVIDEO || !BIParse(p, size, now) ||
            !BIParse(s->w.lastFormat.data(), static_cast<int64_t>(s->w.lastFormat.size()), before) ||
            now.bmiHeader.biBitCount > 8 || now.bmiHeader.biWidth != before.bmiHeader.biWidth ||
            now.bmiHeader.biHeight != before.bmiHeader.biHeight ||
            now.bmiHeader.biBitCount != before.bmiHeader.biBitCount)
            return AVIERR_UNSUPPORTED;
        // An identical palette succeeds without writing a change.
        if (std::memcmp(now.bmiColors, before.bmiColors, sizeof now.bmiColors) == 0) return AVIERR_OK;
        const HRESULT r = AviWritePalChange_(*s, now);
        // Updated only once the change is written, so that after a failure the next attempt is
        // still compared with the palette in force.
        if (r == AVIERR_OK) s->w.lastFormat.assign(p, p + size);
        return r;
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
}

int32_t AVIStreamLength(PAVISTREAM pavi)
{
    AviStreamObj *s = LiveStream(pavi);
    // A dead handle gives -1, because 0 is the length of an empty stream.
    if (!s) return -1;
    if (s->kind == AviStreamKind::Compressed) return AVIStreamLength(s->source);
    const int64_t n = s->file->writing ? s->w.samples + s->w.pendingSamples : s->length;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

HRESULT AVIStreamRead(PAVISTREAM pavi, int32_t start, int32_t samples, void *buffer, int32_t cb, int32_t *bytes,
                      int32_t *samplesRead)
{
    // Cleared before the checks, so each early return reports nothing read.
    if (bytes) *bytes = 0;
    if (samplesRead) *samplesRead = 0;
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return AVIERR_BADHANDLE;
    // Reading needs a plain stream of a file opened for reading; neither compressing streams nor
    // files being written can be read back.
    if (s->kind != AviStreamKind::Plain || s->file->writing) return AVIERR_UNSUPPORTED;
    if (cb < 0 || (samples < 0 && samples != AVISTREAMREAD_CONVENIENT)) return AVIERR_BADPARAM;
    return ReadSamples(*s, start, samples, buffer, cb, bytes, samplesRead);
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, int32_t start, int32_t samples, const void *buffer, int32_t cb, uint32_t flags,
                       int32_t *samplesWritten, int32_t *bytesWritten)
{
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return AVIERR_BADHANDLE;
    if (cb < 0 || samples < 0 || (cb > 0 && !buffer)) return AVIERR_BADPARAM;
    try {
        if (s->kind == AviStreamKind::Compressed)
            return CompressWrite(*s, buffer, cb, flags, samplesWritten, bytesWritten);
        AviFileObj &f = *s->file;
        if (!f.writing || f.ended) return AVIERR_READONLY;
        // AVIStreamSetFormat has to come before the first write.
        if (s->format.empty()) return AVIERR_BADFORMAT;
        HRESULT r;
        int64_t n = samples;
        if (s->info.fccType == streamtypeAUDIO) {
            const int64_t ss = s->info.dwSampleSize;
            // With a sample size the byte count decides and the caller's sample count is ignored:
            // 4096 bytes at 4 bytes a sample are 1024 samples.
            if (ss > 0) n = cb / ss;
            r = AviWriteAudio_(*s, buffer, static_cast<uint32_t>(cb), n);
        } else {
            // Only the key frame and no-time flags are passed on, and a chunk counts as at least
            // one sample.
            r = AviWriteChunk_(*s, buffer, static_cast<uint32_t>(cb), flags & (AVIIF_KEYFRAME | AVIIF_NO_TIME),
                               std::max<int64_t>(n, 1));
        }
        if (r != AVIERR_OK) return r;
        if (samplesWritten) *samplesWritten = static_cast<int32_t>(n);
        if (bytesWritten) *bytesWritten = cb;
        return AVIERR_OK;
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
}

uint32_t AVIStreamRelease(PAVISTREAM pavi)
{
    AviStreamObj *s = LiveStream(pavi);
    if (!s) return 0;
    if (--s->refs > 0) return s->refs;
    if (s->kind == AviStreamKind::Compressed) {
        if (s->hic) {
            // The driver is told to end only if it was told to begin; a stream released before its
            // format was set just closes it.
            if (s->began) ICSendMessage(s->hic, ICM_COMPRESS_END, 0, 0);
            ICClose(s->hic);
            s->hic = nullptr;
        }
        // Saved first, because DestroyCompressed frees s. The source is released last, which may
        // complete and free the file.
        AviStreamObj *source = s->source;
        DestroyCompressed(s);
        AVIStreamRelease(source);
        return 0;
    }
    // A plain stream stays with its file until the file goes.
    AVIFileRelease(s->file);
    return 0;
}

bool AVIStreamIsKeyFrame_(PAVISTREAM pavi, int32_t pos)
{
    AviStreamObj *s = LiveStream(pavi);
    // pos is used directly as a place in the index, that is, as a chunk number; one outside the
    // index is simply no key frame.
    if (!s || s->kind != AviStreamKind::Plain || pos < 0 || static_cast<size_t>(pos) >= s->index.size()) return false;
    return (s->index[static_cast<size_t>(pos)].flags & AVIIF_KEYFRAME) != 0;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM *ppsCompressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options,
                                const CLSID *handler)
{
    TraceScope scope("VFW.AVIMakeCompressedStream");
    if (!ppsCompressed) return AVIERR_BADPARAM;
    *ppsCompressed = nullptr;
    AviStreamObj *src = LiveStream(source);
    if (!src) return AVIERR_BADHANDLE;
    if (!options) return AVIERR_BADPARAM;
    if (handler && *handler != CLSID_ICMStream) return AVIERR_UNSUPPORTED;
    // The source must be a plain video stream of a file being written, so compressing streams
    // can't be stacked.
    if (src->kind != AviStreamKind::Plain || !src->file->writing || src->info.fccType != streamtypeVIDEO)
        return AVIERR_UNSUPPORTED;
    try {
        auto c = std::make_unique<AviStreamObj>();
        c->kind = AviStreamKind::Compressed;
        c->options = *options;
        c->fullFrames = FullFramesCode(options->fccHandler);
        if (options->lpParms && options->cbParms > 0) {
            const auto *p = static_cast<const uint8_t *>(options->lpParms);
            // The driver settings are copied and the options pointed at the copy; the format
            // pointer is cleared. Nothing in the stream then refers to the caller's memory.
            c->parms.assign(p, p + options->cbParms);
        }
        c->options.lpParms = c->parms.empty() ? nullptr : c->parms.data();
        c->options.lpFormat = nullptr;
        c->options.cbFormat = 0;
        if (!c->fullFrames) {
            c->hic = ICOpen(ICTYPE_VIDEO, options->fccHandler, ICMODE_COMPRESS);
            if (!c->hic) return AVIERR_NOCOMPRESSOR;
            if (!c->parms.empty())
                ICSendMessage(c->hic, ICM_SETSTATE, reinterpret_cast<intptr_t>(c->parms.data()),
                              static_cast<intptr_t>(c->parms.size()));
        }
        c->source = src;
        // The compressing stream holds its own reference, so the caller may release the source
        // handle and still write frames.
        ++src->refs;
        VfwState &v = Vfw();
        std::lock_guard<std::mutex> guard(v.lock);
        v.compressed.push_back(std::move(c));
        *ppsCompressed = v.compressed.back().get();
        return AVIERR_OK;
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
}

}  // namespace rix::platform
