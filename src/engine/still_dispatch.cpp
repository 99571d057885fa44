/*
 * Routes one still image to the format's own Load or Save function, found through its format
 * descriptor. Loading falls back on the movie layer for a format that has no still loader but can
 * open quickly at its first image.
 */
#include "engine/still_dispatch.h"

#include "core/error.h"
#include "engine/movie_layer.h"
#include "image/image.h"

namespace rix {

namespace {

enum : int32_t { locLoadArgs = 1, locLoadFormat = 2, locSaveData = 3, locSaveFormat = 4 };

}  // namespace

void ImgLoad(const std::string &name, Qimg *img, FileFmtID id)
{
    Monitored("DadOrov.ImgLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        if (id == NoValue) id = FFGetID(name, ffRead);
        const FormatDescriptor &fmt = FFFormat(id);
        const bool quick = fmt.QuickStill && fmt.Movie && fmt.Movie->Open && fmt.Movie->ImgLoad;
        if (!fmt.Load && !quick) ErrRaise(ImgErr::InvalidFormat, locLoadFormat);
        // Both ways of loading fill target rather than img, so ImgLoadInto decides what reaches
        // the caller's image.
        ImgLoadInto(img, [&](Qimg *target) {
            if (fmt.Load) {
                fmt.Load(name, target);
                return;
            }
            // The first image of a movie file, opened looking at that image
            // only (GIF).
            MviFile mf{};
            MviOpen(mf, name, id, mvQuick);
            MviImgLoad(mf, target, 0, 0);
            MviClose(mf);
        });
    });
}

void ImgSave(const std::string &name, Qimg *img, FileFmtID id)
{
    Monitored("DadOrov.ImgSave", [&] {
        ErrClear();
        // Checked before the writer is looked up, so an image without pixels never gets as far as
        // the file.
        if (!ImgValid(img)) ErrRaise(ImgErr::DataCorrupted, locSaveData);
        if (id == NoValue) id = FFGetID(name, ffWrite);
        const FormatDescriptor &fmt = FFFormat(id);
        if (!fmt.Save) ErrRaise(ImgErr::InvalidFormat, locSaveFormat);
        fmt.Save(name, img);
    });
}

}  // namespace rix
