// Status, timing and logging exports.
#include <cstring>

#include "api/call_frame.h"
#include "api/predict.h"
#include "api/rixrec.h"
#include "core/utils.h"
#include "platform/kernel.h"
#include "platform/user.h"

namespace rix::api {

namespace {

// Reports a conversion's state, times and last error to the host and switches the trace log on and
// off. State and times are read from the record, errors from the status held by Api().
// RixGetLastError and RixCheckError read that status directly, outside the call wrappers.
// MakeErrorStr words an error for both RixMakeErrorStr and RixCheckError; Category and Detail
// matter to it only for stError, as the other states have fixed sentences.
std::string MakeErrorStr(const RixErrorRec &e)
{
    TraceScope scope("rixmain._RixMakeErrorStr");
    switch (e.Status) {
    case stOk:
        return "Finished successfully.";
    case stBadOutput:
        return "Invalid output file.";
    case stAborted:
        return "Operation aborted by the user.";
    case stError:
        return ErrMessage(e.Category, e.Detail);
    default:
        return "Unknown error.";
    }
}

void CopyText(char *buffer, const std::string &text)
{
    // The extra byte is the terminator. No size is passed, so the caller's buffer must hold the
    // whole text plus one: "Finished successfully." needs 23 bytes.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" int32_t RIXAPI RixGetStatus(RixRec *rec)
{
    // Set outside the lambda so that a call failing on the record still returns 0.
    int32_t result = 0;
    ApiCallKeepStatus("rixmain.RixGetStatus", [&] {
        result = ApiRequire(rec)->state;
        ApiLine("RixGetStatus: ", LogInt(result));
    });
    return result;
}

extern "C" double RIXAPI RixGetElapsedTime(RixRec *rec)
{
    return ApiCallR("rixmain.RixGetElapsedTime", 0.0, [&] {
        const double t = ApiRequire(rec)->videoTime + rec->audioTime;
        ApiLine("RixGetElapsedTime: ", LogFloat(t));
        return t;
    });
}

extern "C" double RIXAPI RixGetRemainingTime(RixRec *rec, int32_t totalFrames, int32_t totalSamples)
{
    return ApiCallR("rixmain.RixGetRemainingTime", 0.0, [&] {
        ApiRequire(rec);
        const double v = Predict_GetRemainingEx(rec->framePredict, rec->doneFrames, totalFrames, rec->videoTime);
        const double a = Predict_GetRemainingEx(rec->samplePredict, rec->doneSamples, totalSamples, rec->audioTime);
        // Video and audio are estimated separately, each from its own predictor, and granulated
        // once as a sum rather than part by part.
        const double t = Predict_TimeGranulate(v + a);
        ApiLine("RixGetRemainingTime: ", LogFloat(t));
        return t;
    });
}

extern "C" void RIXAPI RixMakeTimeStr(double seconds, char *buffer)
{
    ApiCall("rixmain.RixMakeTimeStr", [&] {
        const std::string text = SecToStr(23, seconds);
        CopyText(ApiRequire(buffer), text);
        ApiLine("RixMakeTimeStr: ", text);
    });
}

extern "C" void RIXAPI RixGetLastError(RixErrorRec *errRec)
{
    // A null record is ignored without a log line or a change of status.
    if (!errRec) return;
    errRec->Status = Api().status.Status;
    errRec->Category = Api().status.Category;
    errRec->Detail = Api().status.Detail;
}

extern "C" void RIXAPI RixMakeErrorStr(const RixErrorRec *errRec, char *buffer)
{
    ApiCallKeepStatus("rixmain.RixMakeErrorStr", [&] {
        // Emptied before errRec is checked, so a null errRec leaves an empty string instead of old
        // text.
        ApiRequire(buffer)[0] = '\0';
        const std::string text = MakeErrorStr(*ApiRequire(errRec));
        CopyText(buffer, text);
        ApiLine("RixMakeErrorStr: ", text);
    });
}

extern "C" RixBool RIXAPI RixCheckError(void)
{
    const ApiStatusRec s = Api().status;
    if (s.Status == stOk) return RIX_FALSE;
    // Only stError opens a message box; an aborted run or a bad output file returns RIX_TRUE
    // silently.
    if (s.Status == stError) {
        const RixErrorRec e{s.Status, s.Category, s.Detail};
        platform::ErrorBox(MakeErrorStr(e), "Error");
    }
    return RIX_TRUE;
}

extern "C" void RIXAPI RixLogStart(const char *name)
{
    if (!name || !*name) return;
    std::string file(name);
    // A bare name goes to the application's directory; a name containing a path separator is used
    // as given. No separator is added when joining.
    if (file.find(platform::PathSep) == std::string::npos) file = GetAppDir() + file;
    TraceSetFile(file);
    TraceStart("RIX 2.4.2");
    TraceMemory();
    // Extra logging starts switched off, so RixLogExtra has to be called after RixLogStart to take
    // effect.
    gExtraLog = false;
}

extern "C" void RIXAPI RixLogExtra(RixBool on)
{
    gExtraLog = on != 0;
}

extern "C" void RIXAPI RixLogStop(void)
{
    gExtraLog = false;
    // Must precede TraceStop, while the log can still take the memory lines.
    TraceMemory();
    TraceStop();
}
