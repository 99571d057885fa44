// The image codec library the still formats stand on: the JPEG entry points
// (libjpeg-turbo), the XPM entry points (libXpm, with the X11 colour names),
// the message hooks, and beside them the libtiff and libpng interfaces
// (platform/imgcodec/libtiff.h, platform/imgcodec/libpng.h).
//
// Every library reads and writes through the tracked files of the file
// layer, never through its own fopen.  Library messages never leave as a
// longjmp or an exception through the library's own code: each call
// collects the messages the library gives, and only after the call has
// returned are they handed to the hooks the caller installed (warnings
// first, then the error text of a failed call).  A hook may raise; nothing
// of the library is on the stack then.  Library state never outlives an
// entry point, so a raise leaves nothing of it behind.
//
// The hooks belong to the calling thread: each module installs its own
// before the calls it makes.
#pragma once

#include <cstdint>
#include <string>

namespace rix::platform {

// A message of the library, zero-terminated.
using ExternMessageFn = void (*)(const char *text);

// The error routine gets the error text of a failed call; it may raise.
// Nil: the text is dropped and only the failure is returned.
void ExternErrorSet(ExternMessageFn routine);
// The warning routine gets every warning of a call, at most
// CodecMaxWarnings of them (a damaged file can give thousands).
void ExternWarningSet(ExternMessageFn routine);
inline constexpr int32_t CodecMaxWarnings = 4;

// The message routines the still formats install.  A writer's library
// error is an error of category 1 with the library's text, which ends the
// operation.  A reader keeps the text as a warning of category 1 and then
// reports the file with an image error of its own (a damaged file is an
// image error).  Warnings are warnings of category 1.
void CodecErrorRaise(const char *text);
void CodecErrorKeep(const char *text);
void CodecWarning(const char *text);
// Installs the routines of a reader (true) or of a writer.
void CodecUseHooks(bool reading);

// The largest image the readers deliver, in bytes of its pixels, and the
// largest side the libraries are asked to take.  Compressed data can
// describe a large picture in a few bytes (a PNG of a few kilobytes can
// make its decoder fill a gigabyte), so the limit is that of the other
// compressed readers, 256 MiB (a picture of 9000 x 9000 at 24 bits).
inline constexpr int64_t CodecMaxImageBytes = int64_t{1} << 28;
inline constexpr int32_t CodecMaxSide = 1000000;

// ------------------------------------------------------------------ JPEG
//
// All return 0 on success.  Pixels are rows top first without padding:
// one byte of grey per pixel for 1 component, blue, green, red for 3.
// Colour files (YCbCr, RGB, CMYK and YCCK) are delivered as 3 components,
// grey files as 1.

// Fills the size and the components the reader delivers.
int32_t info_JPEG_file(const std::string &name, int32_t *width, int32_t *height, int32_t *components);
// Decodes into pixels, which holds width x height x components bytes for
// the values passed in; a file of another size or number of components is
// refused, never written past the buffer.  The three values are filled.
int32_t read_JPEG_file(const std::string &name, uint8_t *pixels, int32_t *width, int32_t *height, int32_t *components);
// Encodes 24-bit blue, green, red pixels as a baseline JFIF file at quality
// 0..100 (4:2:0, the standard tables scaled by the quality).
int32_t write_JPEG_file(const std::string &name, const uint8_t *pixels, int32_t width, int32_t height, int32_t quality);

// ------------------------------------------------------------------- XPM

// The description record of ReadXpm and WriteXpm.
struct XpmDesc {
    int32_t Width;
    int32_t Height;
    int32_t Unused;
    uint8_t *Pixels;  // width x height x 3 bytes: blue, green, red
    int32_t Zero;     // set to 0 by the callers
};

// Without pixels: fills width and height.  With pixels: the buffer holds
// Width x Height x 3 bytes for the values passed in; a file of another size
// is refused.  Colours are X11 colour names, "#" followed by 3, 6, 9 or 12
// hexadecimal digits, or "None" (transparent, delivered as black).
int32_t ReadXpm(const std::string &name, XpmDesc *desc);
// Writes the 24-bit pixels as an XPM 3 file with "#RRGGBB" colours and as
// few characters per pixel as the number of colours allows.
int32_t WriteXpm(const std::string &name, const XpmDesc *desc);

// The colour of an X11 colour name (case and blanks do not matter) as
// 0x00RRGGBB; false for a name the colour database does not hold.
bool X11ColorByName(const char *name, uint32_t &rgb);

// ------------------------------------------------------------- file layer

// Closes a file a writer made.  The file layer reports a failed final
// flush of its buffer only as a warning; written data that did not reach
// the disk must fail the writer: (6, 4).
void CloseOutputFile(int32_t &file, int32_t location);

}  // namespace rix::platform
