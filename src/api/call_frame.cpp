/*
 * Keeps the calling thread's last call status, which a recorded error overrides when it is read.
 */
#include "api/call_frame.h"

#include "core/per_thread.h"

namespace rix::api {

std::atomic<bool> gExtraLog{false};

ApiState &Api()
{
    return PerThread<ApiState>::Get();
}

void SetApiStatus(int32_t code)
{
    Api().status.Status = code;
    Api().status.Category = ErrCategory();
    Api().status.Detail = ErrDetail();
}

void ClearApiStatus()
{
    SetApiStatus(stOk);
}

void CatchApiException()
{
    // With an error recorded, the status stays untouched here and GetApiStatus later makes it
    // stError; a bare ApiNilArgument gives 999.
    if (ErrNone()) {
        SetApiStatus(stException);
        if (gExtraLog) TraceWrite("Exception");
    }
}

int32_t GetApiStatus()
{
    Api().status.Category = ErrCategory();
    Api().status.Detail = ErrDetail();
    if (!ErrNone()) Api().status.Status = stError;
    return Api().status.Status;
}

}  // namespace rix::api
