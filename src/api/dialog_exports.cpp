// The dialogs a host can show: the option dialog of an output format and
// the output settings of a conversion record.  Without a display they show
// nothing: they return false at once with a warning recorded.
#include "api/call_frame.h"
#include "dialogs/dialog_state.h"
#include "dialogs/settings_dialog.h"
#include "engine/save_options.h"

namespace rix::api {

namespace {

enum : int32_t { locNoDisplay = 1 };

// Whether a window can be shown; if not, the reason becomes the warning.
bool DialogsAvailable_()
{
    std::string why;
    if (dialogs::DialogToolkit(why)) return true;
    ErrWarnText(ecMessage, why, locNoDisplay);
    return false;
}

RixBool Bool_(bool b)
{
    return b ? RIX_TRUE : RIX_FALSE;
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" RixBool RIXAPI RixCodecDlg(RixRec *rec, int32_t fmt, int32_t width, int32_t height, int32_t bpp)
{
    return ApiCallR("rixmain.RixCodecDlg", RixBool{RIX_FALSE}, [&] {
        ApiLine("RixCodecDlg: fmt=", LogInt(fmt), ", ", LogInt(width), "x", LogInt(height), "x", LogInt(bpp));
        RixRec &r = *ApiRequire(rec);
        // A format without options needs no window.
        if (FFSaveFormatHasOptions(fmt) && !DialogsAvailable_()) return RixBool{RIX_FALSE};
        FFSaveSetFormat(r.vidSave, fmt);
        const bool accepted = FFSaveDlg(r.vidSave, width, height, bpp);
        // An error inside the dialog is the call's failure.
        return Bool_(accepted && ErrNone());
    });
}

extern "C" RixBool RIXAPI RixOutputDlg(RixRec *rec, RixList *list, const char *caption, RixBool editable)
{
    return ApiCallR("rixmain.RixOutputDlg", RixBool{RIX_FALSE}, [&] {
        RixRec &r = *ApiRequire(rec);
        if (!DialogsAvailable_()) return RixBool{RIX_FALSE};
        return Bool_(dialogs::DlgSettings(r, list, caption ? caption : "", editable != 0));
    });
}
