/*
 * Estimates the time left in a job from its last 50 progress steps. Predict_Start must come first:
 * it clears the ring of steps and the running sums that Predict_GetRemainingEx then updates on
 * each call. Predict_TimeGranulate coarsens a time and needs no predictor.
 */
#include "api/predict.h"

#include <cmath>

#include "core/trace.h"

namespace rix::api {

void Predict_Start(Predictor &p)
{
    TraceScope scope("predict.Predict_Start");
    p.index = 0;
    for (int32_t i = 0; i < PredictSteps; ++i) {
        p.posSteps[i] = 0;
        p.timeSteps[i] = 0;
    }
    p.posSum = 0;
    p.timeSum = 0;
    p.lastPos = 0;
    p.lastTime = 0;
    p.timer = Timer{};
    TimerStart(p.timer);
}

double Predict_GetRemainingEx(Predictor &p, int32_t pos, int32_t total, double time)
{
    TraceScope scope("predict.Predict_GetRemainingEx");
    double result = 0;
    if (total > 0) {
        const int32_t dPos = pos - p.lastPos;
        const double dTime = time - p.lastTime;
        // The slot at index holds the oldest step, or 0 while unused. Swapping it for the new step
        // keeps each sum equal to the total of its array.
        p.posSum = p.posSum - p.posSteps[p.index] + dPos;
        p.timeSum = p.timeSum - p.timeSteps[p.index] + dTime;
        p.posSteps[p.index] = dPos;
        p.timeSteps[p.index] = dTime;
        p.index = WrapAround(p.index + 1, 0, PredictSteps - 1);
        // With 20 units done in 4 seconds and 30 to go, this gives 4 / 20 * 30 = 6. A window
        // without forward movement gives 0.
        if (p.posSum > 0) result = p.timeSum / p.posSum * (static_cast<double>(total) - pos);
        if (!(result >= 0)) result = 0;
    }
    p.lastTime = time;
    p.lastPos = pos;
    return result;
}

double Predict_TimeGranulate(double seconds)
{
    TraceScope scope("predict.Predict_TimeGranulate");
    double step = 1;
    if (seconds > 3600)
        step = 300;
    else if (seconds > 900)
        step = 60;
    else if (seconds > 60)
        step = 5;
    return DivisibleFloat(seconds, step);
}

}  // namespace rix::api
