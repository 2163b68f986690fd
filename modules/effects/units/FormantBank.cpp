// Formant bank set-up: trilinear blend of the static vowel tables, FIR resampled to the rate, resonator design.
#include "effects/units/FormantBank.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "effects/units/FormantBankData.h"

namespace kv25 {

namespace {


// Whole index (at most maxIndex) and fraction of a table coordinate.
struct Axis {
    int index;
    double fraction;
};

Axis axis(double coordinate, int maxIndex) {
    const int i = std::min(saturatingTrunc(coordinate), maxIndex);
    return {i, coordinate - i};
}

int rowOf(int p, int s, int v) { return (p * kFormantStructures + s) * kFormantVariations + v; }

}  // namespace

void setupFormantBank(FormantBankUnit& bank, float position, float structure, float variation, float drive) noexcept {
    position = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.5f;
    structure = std::isfinite(structure) ? std::clamp(structure, 0.0f, 1.0f) : 0.5f;
    variation = std::isfinite(variation) ? std::clamp(variation, 0.0f, 0.9f) : 0.0f;
    drive = std::isfinite(drive) ? std::clamp(drive, 0.0f, 1.0f) : 0.0f;
    if (position == bank.cachedPosition && structure == bank.cachedStructure && variation == bank.cachedVariation &&
        drive == bank.cachedDrive) {
        return;
    }
    bank.cachedPosition = position;
    bank.cachedStructure = structure;
    bank.cachedVariation = variation;
    bank.cachedDrive = drive;
    const float d1 = drive + 1.0f;
    bank.drive = d1 * d1 * d1 * d1;

    const Axis ap = axis(position * 8.0, 7);
    const Axis as = axis(structure * 2.0, 1);
    Axis av = axis(variation / 0.3, 2);  // steps of 0.3 in the variation
    av.fraction = std::clamp(av.fraction, 0.0, 1.0);
    int rows[8];
    double weights[8];
    int n = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                rows[n] = rowOf(ap.index + a, as.index + b, av.index + c);
                weights[n] = (a ? ap.fraction : 1.0 - ap.fraction) * (b ? as.fraction : 1.0 - as.fraction) *
                             (c ? av.fraction : 1.0 - av.fraction);
                ++n;
            }

    const double rate = bank.rate >= 1.0 ? bank.rate : 1.0;
    const double ratio = 48000.0 / rate;  // table taps and gains are at 48 kHz
    double response[24] = {};
    for (int k = 0; k < 8; ++k) {
        const double* row = kFormantTapTable + rows[k] * 24;
        for (int t = 0; t < 24; ++t) response[t] += weights[k] * row[t];
    }
    const int count = std::min(saturatingTrunc(std::ceil(rate * 24.0 / 48000.0)), 128);
    bank.tapCount = std::max(count, 0);
    for (int i = 0; i < bank.tapCount; ++i) {
        const double at = i * ratio;
        const int m = saturatingTrunc(at);
        const double f = at - m;
        const double p0 = (m >= 0 && m < 24) ? response[m] : 0.0;  // the response is 0 beyond tap 23
        const double p1 = (m >= -1 && m + 1 < 24) ? response[m + 1] : 0.0;
        bank.taps[i] = (p0 + (p1 - p0) * f) * ratio;
    }
    for (int i = bank.tapCount; i < 128; ++i) bank.taps[i] = 0.0;

    for (int sec = 0; sec < 16; ++sec) {
        double v[5] = {};
        for (int k = 0; k < 8; ++k) {
            const double* row = kFormantResonatorTable + (rows[k] * 16 + sec) * 5;
            for (int j = 0; j < 5; ++j) v[j] += weights[k] * row[j];
        }
        const double p = std::clamp(v[0], 0.0, 0.47 * rate) * 2.0 * kPi / rate;
        const double q = std::exp(-std::max(v[1], 1.0) / rate);
        FormantSection& s = bank.sections[sec];
        s.b0 = v[4] * v[2] * ratio;
        s.b1 = -(std::sin(p) * v[3] + v[2] * std::cos(p)) * v[4] * q * ratio;
        s.a1 = -2.0 * q * std::cos(p);
        s.a2 = q * q;
    }
}

void clearFormantBank(FormantBankUnit& bank) noexcept {
    for (auto& s : bank.states) s[0] = s[1] = 0.0;
    for (double& r : bank.ring) r = 0.0;
    bank.ringPosition = 0;
}

}  // namespace kv25
