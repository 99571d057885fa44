#include "api/call_frame.h"

namespace rix::api {

ApiState gApi;

void SetApiStatus(int32_t code)
{
    gApi.status.Status = code;
    gApi.status.Category = ErrCategory();
    gApi.status.Detail = ErrDetail();
}

void ClearApiStatus()
{
    SetApiStatus(stOk);
}

void CatchApiException()
{
    if (ErrNone()) {
        SetApiStatus(stException);
        if (gApi.extraLog) TraceWrite("Exception");
    }
}

int32_t GetApiStatus()
{
    gApi.status.Category = ErrCategory();
    gApi.status.Detail = ErrDetail();
    if (!ErrNone()) gApi.status.Status = stError;
    return gApi.status.Status;
}

}  // namespace rix::api
