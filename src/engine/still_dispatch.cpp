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
        if (!img) ErrRaise(ecImage, 6, locLoadArgs);
        if (id == NoValue) id = FFGetID(name, ffRead);
        const FormatModule &m = FFModule(id);
        const bool gif = id == fidGIF && m.movie && m.movie->Open && m.movie->ImgLoad;
        if (!m.load && !gif) ErrRaise(ecImage, 2, locLoadFormat);
        ImgLoadInto(img, [&](Qimg *target) {
            if (m.load) {
                m.load(name, target);
                return;
            }
            // The first image of a GIF file: opened looking at that image only.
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
        if (!ImgValid(img)) ErrRaise(ecImage, 9, locSaveData);
        if (id == NoValue) id = FFGetID(name, ffWrite);
        const FormatModule &m = FFModule(id);
        if (!m.save) ErrRaise(ecImage, 2, locSaveFormat);
        m.save(name, img);
    });
}

}  // namespace rix
