// The movie layer: one handle over the movie and sound format modules.  It
// chooses the module by format identifier (the module table of the format
// registry), allocates and frees the module's per-file record and passes
// every call on.
#pragma once

#include <cstdint>
#include <string>

#include "engine/format_registry.h"
#include "formats/movie_module.h"
#include "rix.h"

namespace rix {

struct MviFile {
    FileFmtID Fmt;
    const MovieModule *Module;  // null while nothing is open
    void *Rec;                  // the module's record, a tracked block owned by this field
};

// flags: mvQuick looks at the first image only (still loads of GIF files).
void MviOpen(MviFile &mf, const std::string &name, FileFmtID id, int32_t flags = 0);
void MviCreate(MviFile &mf, const std::string &name, double rate, int32_t interleave, int32_t frames);
void MviImgLoad(MviFile &mf, Qimg *img, int32_t frame, int32_t mode);
void MviSndLoad(MviFile &mf, SndBuf *snd, int32_t start, int32_t mode, int32_t count);
void MviSetAviCustomInfo(MviFile &mf, int32_t key, const std::string &value);
void MviImgSave(MviFile &mf, Qimg *img);
void MviSndSave(MviFile &mf, SndBuf *snd);
void MviClose(MviFile &mf);

// The four values of the open file (0 / false while nothing is open).
int32_t MviFrameCount(const MviFile &mf);
int32_t MviCurFrame(const MviFile &mf);
int32_t MviCurSample(const MviFile &mf);
bool MviWriting(const MviFile &mf);

}  // namespace rix
