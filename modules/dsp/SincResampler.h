// Band-limited fractional-delay reads of a delay ring through a shared windowed-sinc table.
#pragma once

#include <cstdint>

#include "dsp/SimdPath.h"

namespace kv25 {

inline constexpr int kSincRows = 9;     // cut-off variants
inline constexpr int kSincPhases = 64;  // fractional phases per sample
inline constexpr int kSincTaps = 16;
inline constexpr int kSincTableSize = kSincRows * kSincPhases * kSincTaps;

// Row cut-offs in cycles per sample; the faster the read, the lower the row's cut-off.
inline constexpr double kSincRowCutoffs[kSincRows] = {0.48, 0.4, 0.32, 0.25, 0.2, 0.16, 0.12, 0.1, 0.08};

// Fills table[row][phase][tap] (row-major); each phase is normalised to unity gain at 0 Hz.
void buildSincWindowTable(float* table) noexcept;

// The shared table, built on the first call under thread-safe one-time initialisation.
const float* sincWindowTable() noexcept;

// One channel of a ring as a reader sees it: delay 0 is the sample at writePos.
// count is the slot history's valid count or an echo ring's filled count.
struct ResampleSource {
    const float* ring = nullptr;
    int32_t length = 0;
    int32_t writePos = 0;
    int32_t count = 0;
};

// Row chosen for a playback speed: cut-off 0.45 / max(speed, 1), a NaN speed counting as 1.
int sincRowForSpeed(double speed) noexcept;

// The first of a row's phases, for a reader whose speed changes only at control rate (it looks the row up once).
const float* sincRowCoefficients(int row) noexcept;

// Slot history: a tap reads 0 unless 0 <= tap delay < count.
float windowedResample(double delay, double speed, const ResampleSource& source) noexcept;

// The same read with the taps summed in four interleaved partial sums where none is cut off or wraps: about
// twice as fast, equal to windowedResample within float rounding (not bit for bit).
float windowedResampleQuick(double delay, double speed, const ResampleSource& source) noexcept;
// The same with the row already looked up (sincRowCoefficients(sincRowForSpeed(speed))).
float windowedResampleQuickRow(double delay, const float* row, const ResampleSource& source) noexcept;

// The same read of two rings of one geometry (length, write position, count), e.g. the left and right history:
// the coefficients are looked up once.
void windowedResamplePair(double delay, double speed, const ResampleSource& a, const ResampleSource& b, float& outA,
                          float& outB) noexcept;

// Echo ring: a tap reads 0 unless 1 <= tap delay <= count. The sixteen products are added pairwise, as the
// vector lanes add them: q_j = p_j + p_(j + 8), then ((q0 + q1) + (q2 + q3)) + ((q4 + q5) + (q6 + q7)).
float windowedRingResample(double delay, double speed, const ResampleSource& source) noexcept;

// Many reads at once, each with its own delay: the reads whose sixteen taps all lie in one stretch of the ring
// run side by side in vector lanes, each lane summing in the plain read's order, so every result equals the
// single read bit for bit. At most kSincBatch reads a call.
inline constexpr int kSincBatch = 16;

// Pairs of reads of two rings of one geometry, each read with its own row (sincRowCoefficients of its speed):
// outA[k] and outB[k] equal windowedResamplePair(delays[k], that speed, a, b, ...).
void windowedResamplePairs(const double* delays, const float* const* rows, int count, const ResampleSource& a,
                           const ResampleSource& b, float* outA, float* outB) noexcept;

// The path the pair batches take; tests may set it (only to a path the processor has).
namespace detail {
SimdPath& sincBatchPath() noexcept;
}

// Reads of one echo ring with one row, any count, in sets of up to four side by side: out[k] equals
// windowedRingResample(delays[k], the row's speed, source) bit for bit on every path.
void windowedRingResamples(const double* delays, int count, const float* row, const ResampleSource& source,
                           float* out) noexcept;

namespace detail {
// windowedRingResamples of four reads on the AVX2 path, for a caller built for it that has chosen that path (the
// processor must have AVX2): the same bits.
void ringFourAvx2(const double* delays, const float* row, const ResampleSource& source, float* out) noexcept;
}  // namespace detail

}  // namespace kv25
