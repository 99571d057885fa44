// The remaining-time predictor: a window of the last 50 progress steps.
#pragma once

#include <cstdint>

#include "core/utils.h"

namespace rix::api {

inline constexpr int32_t PredictSteps = 50;

struct Predictor {
    int32_t index;
    int32_t posSteps[PredictSteps];
    double timeSteps[PredictSteps];
    int32_t posSum;
    double timeSum;
    int32_t lastPos;
    double lastTime;
    Timer timer;
};

void Predict_Start(Predictor &p);
double Predict_GetRemainingEx(Predictor &p, int32_t pos, int32_t total, double time);
double Predict_TimeGranulate(double seconds);

}  // namespace rix::api
