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

// The trilinear blend of the vowel tables at (position, structure, variation): the FIR resampled to the rate
// into taps and tapCount, and the first `count` resonator sections designed with their frequency at least
// lowestHz. Shared by the formant bank and the vocal bands.
template <int Sections>
void designFromTables(double rate, float position, float structure, float variation, double (&taps)[kFormantRingLength],
                      int32_t& tapCount, FormantSection (&sections)[Sections], double lowestHz) noexcept {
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

    rate = rate >= 1.0 ? rate : 1.0;
    const double ratio = 48000.0 / rate;  // table taps and gains are at 48 kHz
    double response[24] = {};
    for (int k = 0; k < 8; ++k) {
        const double* row = kFormantTapTable + rows[k] * 24;
        for (int t = 0; t < 24; ++t) response[t] += weights[k] * row[t];
    }
    const int count = std::min(saturatingTrunc(std::ceil(rate * 24.0 / 48000.0)), 128);
    tapCount = std::max(count, 0);
    for (int i = 0; i < tapCount; ++i) {
        const double at = i * ratio;
        const int m = saturatingTrunc(at);
        const double f = at - m;
        const double p0 = (m >= 0 && m < 24) ? response[m] : 0.0;  // the response is 0 beyond tap 23
        const double p1 = (m >= -1 && m + 1 < 24) ? response[m + 1] : 0.0;
        taps[i] = (p0 + (p1 - p0) * f) * ratio;
    }
    for (int i = tapCount; i < 128; ++i) taps[i] = 0.0;

    for (int sec = 0; sec < Sections; ++sec) {
        double v[5] = {};
        for (int k = 0; k < 8; ++k) {
            const double* row = kFormantResonatorTable + (rows[k] * 16 + sec) * 5;
            for (int j = 0; j < 5; ++j) v[j] += weights[k] * row[j];
        }
        const double p = std::clamp(v[0], lowestHz, 0.47 * rate) * 2.0 * kPi / rate;
        const double q = std::exp(-std::max(v[1], 1.0) / rate);
        FormantSection& s = sections[sec];
        s.b0 = v[4] * v[2] * ratio;
        s.b1 = -(std::sin(p) * v[3] + v[2] * std::cos(p)) * v[4] * q * ratio;
        s.a1 = -2.0 * q * std::cos(p);
        s.a2 = q * q;
    }
}

float clampOr(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// The set-up both banks share: the inputs clamped (a non-finite position or structure to `fallback`, a
// non-finite third axis or drive to 0), nothing done when they equal the last ones, else the drive factor
// (1 + drive)^4 and the design from the tables. `lastThird` is the unit's cache of the third axis.
template <typename Unit>
void setUpFromTables(Unit& unit, float& lastThird, float position, float structure, float third, float drive,
                     float fallback, double lowestHz) noexcept {
    position = clampOr(position, 0.0f, 1.0f, fallback);
    structure = clampOr(structure, 0.0f, 1.0f, fallback);
    third = clampOr(third, 0.0f, 0.9f, 0.0f);
    drive = clampOr(drive, 0.0f, 1.0f, 0.0f);
    if (position == unit.cachedPosition && structure == unit.cachedStructure && third == lastThird &&
        drive == unit.cachedDrive) {
        return;
    }
    unit.cachedPosition = position;
    unit.cachedStructure = structure;
    lastThird = third;
    unit.cachedDrive = drive;
    const float d1 = drive + 1.0f;
    unit.drive = d1 * d1 * d1 * d1;
    designFromTables(unit.rate, position, structure, third, unit.taps, unit.tapCount, unit.sections, lowestHz);
}

}  // namespace

void setupFormantBank(FormantBankUnit& bank, float position, float structure, float variation, float drive) noexcept {
    setUpFromTables(bank, bank.cachedVariation, position, structure, variation, drive, 0.5f, 0.0);
}

// The vocal bands are the formant bank's five lowest resonators over the same FIR, with the resonance on the
// variation axis (amplitudes A = J L / 2 and B = J M / 2 of the bank's rows).
void setupVocalBands(VocalBandsUnit& unit, float position, float structure, float resonance, float drive) noexcept {
    setUpFromTables(unit, unit.cachedResonance, position, structure, resonance, drive, 0.0f, 1.0);
}

void clearFormantBank(FormantBankUnit& bank) noexcept {
    for (auto& s : bank.states) s[0] = s[1] = 0.0;
    for (double& r : bank.ring) r = 0.0;
    bank.ringPosition = 0;
}

}  // namespace kv25
