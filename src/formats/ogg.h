// Ogg Vorbis sound (FileFmtID 19).
//
// The module is not built yet: its descriptor holds the table rows and the
// writer depths, and a file of the format is answered as an unknown format.
#pragma once

#include "formats/format.h"

namespace rix {

inline constexpr FormatDescriptor OggFormat{
    .Id = fidOGG,
    .Read = {19, ffSound | ffAudio, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
    .Write = {17, ffSound | ffAudio, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
    .Depths = FmtNoImages,
    .Kind = FmtKind::Movie,
};

}  // namespace rix
