// Type 46's unit: single-sideband frequency translation through two all-pass chains 90 degrees apart.
#pragma once

#include <cstdint>

namespace kv25 {

class EffectSlot;

// y[n] = c (y[n-2] - x[n]) + x[n-2]: the second-order all-pass of the quadrature chains.
struct QuadratureSection {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

struct AnalyticShiftUnit {
    QuadratureSection chains[2][2][6];  // channel, chain (A, B), section
    double delayedB[2] = {0.0, 0.0};  // chain B's output one sample late
    float dispersion[2][4] = {};
    double coefficients[2][6] = {};  // chain A, chain B
    float signs[2] = {1.0f, -1.0f};  // sideband sign factor per channel
    double sampleRate = 48000.0;
    double phase = 0.0;      // carrier, cycles
    double increment = 0.0;  // cycles per sample
    float feedbackGain = 0.0f;
    float blend = 0.5f;   // feedback sideband
    float colour = 0.0f;  // dispersion amount of the feedback
    uint8_t monoInput = 0;
    uint8_t swapSides = 0;
    float feedbackDelay = 1.0f;  // samples

    void clear() noexcept;
    // The effect-unit contract (EffectUnit.h); its process reads and writes the slot's history.
    void prepare(double rate, int maxBlock = 0) noexcept;  // the coefficient set of the nearest standard rate
    void reset() noexcept { clear(); }
    double tailSeconds() const noexcept;
};

// The standard rate whose coefficient set serves a rate: the smallest |ln(rate / standard)|, ties to the lower.
double quadratureRateFor(double rate) noexcept;
// Stores the rate and copies the coefficients of its standard rate.
void setQuadratureRate(AnalyticShiftUnit& unit, double rate) noexcept;

// c: c1..c10 (shift % of range, range Hz, width %, direction %, feedback %, feedback time, balance %, blur %,
// mono input, swap sides); mode 1 counts the time in beats of the tempo; ringLength the history's.
void updateAnalyticShift(AnalyticShiftUnit& unit, const float* c, int mode, double tempo, int32_t ringLength) noexcept;
void analyticShiftProcess(AnalyticShiftUnit& unit, float& left, float& right, EffectSlot& slot) noexcept;

}  // namespace kv25
