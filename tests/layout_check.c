/* Byte offsets of the records that hosts exchange by address.  A 32-bit
 * build must match the published layouts exactly; a 64-bit build differs only
 * by the wider pointer fields. */
#include <stddef.h>

#include "rix.h"

/* Turns each layout rule into a compile-time check: a false condition asks for an array of size
   -1, which the compiler has to reject, so building the file is the whole test. Offsets are 32-bit
   figures, with PX added where a pointer field comes earlier in the record; PX is 0 with 4-byte
   pointers and 4 with 8-byte ones. Checks without PX demand the same figure in both builds. On
   32-bit x86 the callback's calling convention is compared as well. */
#define CHECK(name, cond) typedef char layout_##name[(cond) ? 1 : -1]
#define PX                ((int)sizeof(void *) - 4) /* extra bytes of one pointer field */

CHECK(err_size, sizeof(RixErrorRec) == 12);

CHECK(qimg_data, offsetof(Qimg, Data) == 0);
/* The pointer comes first, so every later field moves by the same amount: Size is at 4 in a 32-bit
   build and at 8 in a 64-bit one. */
CHECK(qimg_size, offsetof(Qimg, Size) == 4 + PX);
CHECK(qimg_width, offsetof(Qimg, Width) == 8 + PX);
CHECK(qimg_height, offsetof(Qimg, Height) == 12 + PX);
CHECK(qimg_bytespp, offsetof(Qimg, BytesPP) == 16 + PX);
CHECK(qimg_bpp, offsetof(Qimg, Bpp) == 20 + PX);
CHECK(qimg_palette, offsetof(Qimg, Palette) == 24 + PX);
CHECK(qimg_external, offsetof(Qimg, External) == 792 + PX);
CHECK(qimg_total, sizeof(Qimg) == 796 + PX);

/* Natural alignment of the 4-byte rate field would round the size up to 20, so 18 holds only while
   the record is packed. */
CHECK(wave_size, sizeof(RixWaveFormat) == 18);
CHECK(wave_rate, offsetof(RixWaveFormat, nSamplesPerSec) == 4);
CHECK(wave_align, offsetof(RixWaveFormat, nBlockAlign) == 12);
CHECK(wave_bits, offsetof(RixWaveFormat, wBitsPerSample) == 14);
CHECK(snd_alloc, offsetof(SndBuf, AllocSize) == 4 + PX);
CHECK(snd_samples, offsetof(SndBuf, Samples) == 8 + PX);
CHECK(snd_format, offsetof(SndBuf, Format) == 12 + PX);
/* 12 + 18 = 30: the size of RixWaveFormat fits exactly behind the Format offset, with no padding
   at the end. */
CHECK(snd_total, sizeof(SndBuf) == 30 + PX);

/* An odd offset for a field of 4 bytes is possible only in a packed record. */
CHECK(ts_size, offsetof(TextStyle, FontSize) == 33);
CHECK(ts_style, offsetof(TextStyle, FontStyle) == 37);
CHECK(ts_offx, offsetof(TextStyle, OffsetX) == 41);
CHECK(ts_charset, offsetof(TextStyle, CharSet) == 61);
CHECK(ts_effect, offsetof(TextStyle, Effect) == 65);
CHECK(ts_back, offsetof(TextStyle, BackColor) == 69);
CHECK(ts_transp, offsetof(TextStyle, Transparent) == 81);
CHECK(ts_extx, offsetof(TextStyle, ExtentX) == 93);
CHECK(ts_total, sizeof(TextStyle) == 101);

CHECK(fi_format, offsetof(RixFileInfo, FormatName) == 264);
CHECK(fi_filesize, offsetof(RixFileInfo, FileSize) == 392);
CHECK(fi_hasvideo, offsetof(RixFileInfo, HasVideo) == 400);
CHECK(fi_vcodec, offsetof(RixFileInfo, VideoCodec) == 408);
CHECK(fi_frames, offsetof(RixFileInfo, FrameCount) == 536);
/* 540 is no multiple of 8, so a target that aligns 8-byte fields to 8 would push Duration to 544
   without packing. */
CHECK(fi_duration, offsetof(RixFileInfo, Duration) == 540);
CHECK(fi_vbytes, offsetof(RixFileInfo, VideoBytes) == 548);
CHECK(fi_rate, offsetof(RixFileInfo, FrameRate) == 556);
CHECK(fi_width, offsetof(RixFileInfo, Width) == 564);
CHECK(fi_bitspp, offsetof(RixFileInfo, BitsPerPixel) == 576);
CHECK(fi_hasaudio, offsetof(RixFileInfo, HasAudio) == 580);
CHECK(fi_acodec, offsetof(RixFileInfo, AudioCodec) == 588);
CHECK(fi_samples, offsetof(RixFileInfo, SampleCount) == 716);
CHECK(fi_sdur, offsetof(RixFileInfo, SndDuration) == 720);
CHECK(fi_sbytes, offsetof(RixFileInfo, SndBytes) == 728);
CHECK(fi_srate, offsetof(RixFileInfo, SampleRate) == 736);
CHECK(fi_chan, offsetof(RixFileInfo, Channels) == 744);
CHECK(fi_align, offsetof(RixFileInfo, BlockAlign) == 752);
CHECK(fi_total, sizeof(RixFileInfo) == 756);

CHECK(ci_codec, offsetof(RixCodecInfo, codec) == 8);
CHECK(ci_name, offsetof(RixCodecInfo, name) == 20);
CHECK(ci_qused, offsetof(RixCodecInfo, qualityUsed) == 148);
CHECK(ci_dused, offsetof(RixCodecInfo, dataRateUsed) == 164);
CHECK(ci_kused, offsetof(RixCodecInfo, keyFrameUsed) == 180);
CHECK(ci_kmax, offsetof(RixCodecInfo, keyFrameMax) == 192);
CHECK(ci_total, sizeof(RixCodecInfo) == 196);
CHECK(fr_total, sizeof(RixFormatRow) == 288);

#if defined(__i386__)
/* Callbacks and exports use stdcall on 32-bit x86. */
typedef void(__attribute__((stdcall)) * stdcall_source)(RixRec *, int32_t);
/* Returning s without a cast makes the compiler report a RixVideoSource whose parameters or
   calling convention differ from the stdcall type above. */
static RixVideoSource check_cc(stdcall_source s)
{
    return s;
}
CHECK(ptr4, sizeof(void *) == 4);
#endif

/* The separate prototype satisfies compilers set to warn about external functions defined without
   one. */
int layout_check_unused(void);
int layout_check_unused(void)
{
#if defined(__i386__)
    /* Calling check_cc keeps the static function in use; a null pointer comes back as null, so the
       result is 1. */
    return check_cc(0) == 0;
#else
    return 0;
#endif
}
