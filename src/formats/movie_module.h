// The operations a movie or sound format module gives the movie layer
// (MviFile).  Each such module defines one constant MovieModule, its format
// descriptor points at it, and the movie layer reaches the module only
// through it.
//
// The movie layer owns the module's per-file record: at open and create it
// allocates RecordSize bytes as a tracked block (named by OpenName or
// CreateName), clears them and passes the block to every call; at close it
// calls Close and frees the block.  A module therefore never allocates or
// frees its own top-level record, but may hang tracked blocks off it that its
// Close frees.
//
// Every operation may fail with ErrRaise; the movie layer lets the error pass
// unchanged.  An operation a format does not have is a null pointer:
//   - ImgLoad null: the file has no images (the layer never calls it);
//   - SndLoad null: the file has no sound (the layer sets Samples to 0);
//   - Create null: the format is not writable;
//   - ImgSave / SndSave null: the format cannot take images / sound.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
#include "rix.h"

namespace rix {

// Bit 0 of the load mode: the image or buffer still holds what was loaded last
// through this handle, so the module may continue from it.
enum : int32_t { mvContinue = 1 };

// Flags of Open.
enum : int32_t { mvQuick = 1 };  // look at the first image only (still load of a GIF)

struct MovieModule {
    int32_t Fmt;             // the FileFmtID the module serves (18 is served by the row of 11)
    int64_t RecordSize;      // bytes of the per-file record the movie layer allocates
    const char *OpenName;    // block name when opened, "DadOrov.MviOpen.mf.WAV"
    const char *CreateName;  // block name when created, "DadOrov.MviCreate.mf.WAV"

    // Fills the fields of info that apply to the file (FFInfo cleared it and
    // sets Fmt, FormatName and the default codec names afterwards).
    void (*Info)(const std::string &name, FmtInfo &info);

    // Reading.  frame is 1-based (0 = the next frame); start is a 0-based
    // sample position; count is the number of sample frames wanted.
    void (*Open)(void *rec, const std::string &name, int32_t flags);
    void (*ImgLoad)(void *rec, Qimg *img, int32_t frame, int32_t mode);
    void (*SndLoad)(void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count);

    // Writing.  Create writes nothing yet: the file is made at the first frame
    // or sound saved.  Each module takes from (rate, interleave, frames) what
    // it needs: FLIC and VOZ the rate, AVI the interleave and rate, MPEG the
    // rate and frame count, WAV and Ogg nothing.
    void (*Create)(void *rec, const std::string &name, double rate, int32_t interleave, int32_t frames);
    void (*ImgSave)(void *rec, Qimg *img);
    void (*SndSave)(void *rec, SndBuf *snd);
    // AVI only: a custom information entry (four-character key, text).
    void (*SetCustomInfo)(void *rec, int32_t key, const std::string &value);

    // Completes and closes the file, freeing what the module hung off rec.
    // Called once for every successful Open or Create.  After a failed Open or
    // Create it is not called: the monitoring frames have already released
    // every block and file acquired during the failing call, and the movie
    // layer frees the record itself.
    void (*Close)(void *rec);

    // The four values every module exposes of its open file.
    int32_t (*FrameCount)(const void *rec);  // frames in the file (written so far when writing)
    int32_t (*CurFrame)(const void *rec);    // the last frame loaded or written, 1-based; 0 before any
    int32_t (*CurSample)(const void *rec);   // sample position after the last sound transfer
    bool (*Writing)(const void *rec);        // open for writing
};

}  // namespace rix
