// The ensemble's per-sample lane work: its LFO sines' arguments and the sines themselves, and the voices' phase
// steps, side by side in vector lanes. Each lane does the scalar operations in the scalar order, so every path
// gives the bits of the scalar form; the path is chosen at start (AVX2 where the processor has it).
#pragma once

#include <cstdint>

#include "dsp/SimdPath.h"

namespace kv25::detail {

// A sample's sines, in lists packed one after the other: the shaped LFOs' at [0, shapedCount), the voices' own
// LFOs' after them, then the second LFO's; count (a multiple of 4) entries in all, those past the last list
// zero. Lane r is voice r % n on side r / n as the history reads go (the lanes past the last voice those of
// voice 0). The second list has an entry per lane, written in whole vectors to the lanes' count; the shaped
// and own lists hold each distinct voice and phase offset once (a voice whose two sides share an offset takes
// one sine of each), and a lane finds its sines through shapedAt and ownAt.
struct EnsembleSineBatch {
    static constexpr int kMax = 12;  // per list
    alignas(32) double shapedShare[kMax];
    alignas(32) double shapedOffset[kMax];
    alignas(32) double ownOffsetShare[kMax];
    alignas(32) float secondVoicePart[kMax];
    alignas(32) float secondSidePart[kMax];
    int ownVoice[kMax];
    int shapedCount, ownCount, secondCount, count;
    // Per lane: the places of its shaped and own sines in the batch; the voice's share of the spread and
    // weights (v / (n - 1)), its voice and, for the tri-chorus, the place of its DEPTH detail.
    alignas(32) int32_t shapedAt[kMax];
    alignas(32) int32_t ownAt[kMax];
    alignas(32) float spanShare[kMax];
    alignas(32) int32_t voice[kMax];
    alignas(32) int32_t depthDetail[kMax];
};

// What a sample's delays take besides the sines: the controls and details as the voices read them.
struct EnsembleDelayInputs {
    const float* details;   // the slot's detail values
    const float* drift;     // the voices' drift values, 8 (the last two unused)
    const float* shapedLfo; // per lane, the shaped LFO where the shape is not a sine (else null)
    bool ownSines;          // the shape mixes in the voices' own LFOs
    bool detailDepth;       // DEPTH scales by the voice's DEPTH detail (tri-chorus), else depth below
    float depthControl, depth, driftDetail, spreadDepth, centreMs, secondDepth, samplesPerMs;
    double last;     // the last delay, in samples, a linear read takes
    int32_t newest;  // the last tap index written
};

// A sample's delays and their reads' positions, per lane: the delay in ms, in samples, its tap index and
// fraction, and (bit r) whether both taps lie side by side in the written ring.
struct EnsembleReads {
    alignas(32) float delayMs[EnsembleSineBatch::kMax];
    alignas(32) double delay[EnsembleSineBatch::kMax];
    alignas(32) int32_t index[EnsembleSineBatch::kMax];
    alignas(32) float fraction[EnsembleSineBatch::kMax];
    unsigned lean;
};

// A lean run's samples worked out ahead (at most kRun of them), each list sample by sample: the inputs are the
// state each sample's voices take (its LFO phases, the voices' own phases and drift values, and per lane the
// shaped LFO where the shape is not a sine); the outputs per lane its delay in ms and in samples, and the linear
// read's tap and fraction (a delay beyond the linear read's reach takes kBeyond, which no written ring holds),
// and per sample the farthest tap. The lanes past the voices' are not worked out.
struct EnsembleRun {
    static constexpr int kRun = 32;
    static constexpr int32_t kBeyond = 0x3fffffff;
    int count;
    alignas(32) double lfo0[kRun];
    alignas(32) double lfo1[kRun];
    alignas(32) double voicePhase[6][kRun];
    alignas(32) float drift[6][kRun];
    alignas(32) float shapedLfo[EnsembleSineBatch::kMax][kRun];
    alignas(32) float delayMs[EnsembleSineBatch::kMax][kRun];
    alignas(32) float delay[EnsembleSineBatch::kMax][kRun];
    alignas(32) int32_t index[EnsembleSineBatch::kMax][kRun];
    alignas(32) float fraction[EnsembleSineBatch::kMax][kRun];
    alignas(32) int32_t farthest[kRun];
};

// The outputs of run's samples for the voices' lanes [0, batch.secondCount) (in.newest is not read): each
// sample's lanes as ensembleDelays gives them (the sines and delays lane by lane).
void ensembleRunSse2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept;
void ensembleRunAvx2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept;
// The same with the sines sixteen to a vector (the same bits).
void ensembleRunAvx512(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, EnsembleRun& run) noexcept;

// sines[0, batch.count) for this sample's LFO phases and the voices' own phases, and past them the second
// list's whole vectors; sines holds at least shapedCount + ownCount + secondCount + 4 entries (a vector may
// write past a list's end before the next list is written).
void ensembleSinesSse2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept;
void ensembleSinesAvx2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                       float* sines) noexcept;

// The delays of lanes [0, lanes) (a multiple of 4, past the voices' lanes those of no voice) from this
// sample's sines.
void ensembleDelaysSse2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, const float* sines, int lanes,
                        EnsembleReads& out) noexcept;
void ensembleDelaysAvx2(const EnsembleSineBatch& batch, const EnsembleDelayInputs& in, const float* sines, int lanes,
                        EnsembleReads& out) noexcept;

// ensembleDelaysAvx2 of this sample's sines for eight lanes (three or four voices) whose shaped and own lists
// hold at most eight entries each, the sines kept in registers; no list of sines is written.
void ensembleVoicesAvx2(const EnsembleSineBatch& batch, double lfo0, double lfo1, const double* voicePhase,
                        const EnsembleDelayInputs& in, EnsembleReads& out) noexcept;
// Whether ensembleVoicesAvx2 takes a batch of that many lanes.
inline bool ensembleVoicesFit(const EnsembleSineBatch& batch, int lanes) noexcept {
    return lanes == 8 && batch.shapedCount <= 8 && batch.ownCount <= 8;
}

// phase[v] += step[v], less its floor, for v < count (of 6); the others are left as they are.
void ensembleAdvanceSse2(double* phase, const double* step, int count) noexcept;
void ensembleAdvanceAvx2(double* phase, const double* step, int count) noexcept;

// For each of run's count samples, the phases before it (run.voicePhase) and ensembleAdvance's step of them.
void ensembleAdvanceRunSse2(double* phase, const double* step, int count, int samples, EnsembleRun& run) noexcept;
void ensembleAdvanceRunAvx2(double* phase, const double* step, int count, int samples, EnsembleRun& run) noexcept;

// The path the ensemble takes (tests set it to each the processor has), and on AVX2 whether a lean run's sines
// take 512-bit vectors (avx512Allowed at start; tests may clear it).
SimdPath& ensembleLanePath() noexcept;
bool& ensembleRun512() noexcept;

}  // namespace kv25::detail
