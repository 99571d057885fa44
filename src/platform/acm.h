// The audio compression manager of the platform: conversion streams between
// wave formats, format suggestions and format-tag names.
//
// PCM to PCM (any rate, any channel count up to acmMaxChannels, 8/16/24/32
// bits, and IEEE float sources) runs through libswresample; the compressed
// formats met in WAV and AVI files (IMA ADPCM, Microsoft ADPCM, u-law, A-law,
// GSM 6.10, MPEG layers II and III) are decoded through libavcodec and then brought
// to the requested PCM format the same way.  Encoding is not offered.
//
// A stream keeps its state from one acmStreamConvert to the next (decoder
// history, resampler filter, output that did not fit), so a sound converted
// piece by piece equals the sound converted in one call.  The convert flags
// mean:
//   ACM_STREAMCONVERTF_START       the first piece of a sound: the stream state is reset;
//   ACM_STREAMCONVERTF_END         the last piece: the decoder and the resampler are
//                                  drained into the destination;
//   ACM_STREAMCONVERTF_BLOCKALIGN  only whole source blocks are used.
// Output that does not fit the destination stays in the stream and comes out
// first at the next call; after an end pass that did not fit, further calls
// with the end flag and no source deliver the rest.  A rate change produces
// floor(frames in x rate out / rate in) frames over a whole sound.  acmStreamSize (source based) tells how
// many destination bytes the next call may produce from a number of source
// bytes, output held in the stream included; for MPEG layer III it is an
// estimate from the stated average data rate.
//
// Stream objects belong to this layer (as they would to the system service),
// not to the library's tracked blocks: acmStreamClose releases them.
#pragma once

#include <cstdint>

#include "rix.h"

namespace rix::platform {

using MMRESULT = uint32_t;

// Results.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;
inline constexpr MMRESULT ACMERR_CANCELED = 515;

// Wave format tags.
inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;  // MPEG layer 1 and 2
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Flags of acmStreamOpen.
inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;
inline constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x00000002;
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;
// Flags of acmStreamSize.
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;
// Flags of acmStreamConvert.
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x00000010;
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x00000020;
// Status bits of a stream header.
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;
// Flags of acmFormatSuggest: which fields of the destination are fixed.
inline constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
inline constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
// Flags of acmFormatTagDetailsA.
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;
inline constexpr uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
// Support bits reported in fdwSupport.
inline constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
inline constexpr uint32_t ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;

inline constexpr int32_t acmMaxChannels = 32;
inline constexpr uint32_t acmMaxRate = 1536000;

struct AcmStream;
using HACMSTREAM = AcmStream *;
using HACMDRIVER = void *;

// The stream header of one conversion (84 bytes on 32-bit systems).
struct ACMSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t *pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t *pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
    uint32_t dwReservedDriver[10];
};

struct ACMFORMATTAGDETAILSA {
    uint32_t cbStruct;
    uint32_t dwFormatTagIndex;
    uint32_t dwFormatTag;
    uint32_t cbFormatSize;
    uint32_t fdwSupport;
    uint32_t cStandardFormats;
    char szFormatTag[48];
};

// Formats are RixWaveFormat headers followed by cbSize bytes of codec data;
// the caller guarantees that those bytes are readable.  had and filter must
// be null; callback and instance are ignored (conversions are synchronous).
MMRESULT acmStreamOpen(HACMSTREAM *phas, HACMDRIVER had, const RixWaveFormat *src, const RixWaveFormat *dst,
                       const void *filter, uintptr_t callback, uintptr_t instance, uint32_t flags);
MMRESULT acmStreamSize(HACMSTREAM has, uint32_t input, uint32_t *output, uint32_t flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, uint32_t flags);
MMRESULT acmStreamClose(HACMSTREAM has, uint32_t flags);
// Suggests the PCM format a source converts to; cbDst is the size of *dst
// (16 bytes at least; the extra size is written when it holds 18).
MMRESULT acmFormatSuggest(HACMDRIVER had, const RixWaveFormat *src, RixWaveFormat *dst, uint32_t cbDst, uint32_t flags);
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA *details, uint32_t flags);

// The tag a format stands for: the sub-format of an extensible format, else
// its own tag.  fmt must hold cbSize readable extra bytes.
uint16_t acmEffectiveTag(const RixWaveFormat *fmt);

}  // namespace rix::platform
