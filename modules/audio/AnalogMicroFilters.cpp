// Micro filters: LP1 (two sections), LP2 and HP in series at twice the rate, saturated, decimated by 2.
#include "audio/AnalogMicroFilters.h"
#include "parameters/ModulePins.h"
#include "dsp/Numeric.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/DecimatorLanes.h"
#include "dsp/Numeric.h"
#include "dsp/PitchLaw.h"

namespace {

constexpr double kButterworthQ = 0.70710678118654757;  // 1/sqrt(2)
constexpr double kCeilingFraction = 0.43;              // of the host rate: keeps LP cutoffs clear of 2x Nyquist
constexpr double kFloorHz = 10.0;
constexpr double kSmoothingSeconds = 0.004;

// Q grows with the square of resonance: LP1 reaches 4.7071 per section, LP2 and HP 7.7071.
constexpr double kLp1ResonanceQ = 4.0;
constexpr double kLp2HpResonanceQ = 7.0;

using kv25::micro::finiteOrZero;

}  // namespace

AnalogMicroFilters::AnalogMicroFilters() {
    registerPin(kv25::pinId(kv25::microFiltersModule, "Original L"), &originalL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Original R"), &originalR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Raw L"), &rawL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Raw R"), &rawR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP1 cutoff"), &lp1Cutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP1 resonance"), &lp1Resonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP2 cutoff"), &lp2Cutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "LP2 resonance"), &lp2Resonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "HP cutoff"), &hpCutoff_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "HP resonance"), &hpResonance_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Voice active"), &voiceActive_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "L out"), &outL_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "R out"), &outR_);
    registerPin(kv25::pinId(kv25::microFiltersModule, "Preset reset"), &presetReset_);
    offerVoiceBatch(&AnalogMicroFilters::renderBlock, &AnalogMicroFilters::renderTogether);
}

void AnalogMicroFilters::resetState(MicroFilterState& state) noexcept {
    for (SvfCoefficients* s : {&state.lp1a, &state.lp1b, &state.lp2, &state.hp}) {
        s->ic1[0] = s->ic1[1] = 0.0;
        s->ic2[0] = s->ic2[1] = 0.0;
    }
    for (int c = 0; c < 2; ++c) {
        state.saturator[c].clear();
        state.decimator[c].clear();
        state.previousInput[c] = 0.0;
    }
    state.primed = false;
    state.mono = true;
}

void AnalogMicroFilters::updatePins() {
    if (!started_) {
        state_.sampleRate = hostSampleRate();
        state_.smoothingStep = 1.0 - std::exp(-1.0 / (kSmoothingSeconds * state_.sampleRate));
        state_.decimator[0].build();
        state_.decimator[1].build();
        resetState(state_);
        started_ = true;
    }
    const bool active = voiceActive_.getValue() > 0.0f;
    if ((active && !lastVoiceActive_) || presetReset_.getValue() != lastPresetReset_) resetState(state_);
    lastPresetReset_ = presetReset_.getValue();
    lastVoiceActive_ = active;

    setOutputStreaming(outL_, active);
    setOutputStreaming(outR_, active);
    reportLatency(enhanced_.getValue() > 0.5f ? kLatency : 0);
    selectRenderBlock(&AnalogMicroFilters::renderBlock);
    allowSleep(!active);
}

void AnalogMicroFilters::controls(MicroFilterState& state, float left, float right, const float cutoffs[3],
                                  const float resonances[3], double& inL, double& inR) noexcept {
    coefficients(state, cutoffs, resonances);
    inL = finiteOrZero(left);
    inR = finiteOrZero(right);
    if (state.mono && inL != inR) split(state);
}

void AnalogMicroFilters::coefficients(MicroFilterState& state, const float cutoffs[3], const float resonances[3]) noexcept {
    // Controls: 2^x only when a raw cutoff changes; every smoothed value follows its target by the 4 ms step.
    for (int j = 0; j < MicroFilterState::kFilters; ++j) {
        const double raw = cutoffs[j];
        if (!(state.primed && raw == state.lastRawCutoff[j])) {
            state.lastRawCutoff[j] = raw;
            const double v = std::clamp(kv25::pitchOctaves(std::isfinite(raw) ? raw : 0.5), -16.0, 16.0);
            const double hz = std::min(kv25::hzOfOctaves(v), kCeilingFraction * state.sampleRate);
            state.cutoffTarget[j] = std::max(hz, kFloorHz);
        }
        const double r = std::clamp(finiteOrZero(resonances[j]), 0.0, 1.0);
        if (!state.primed) {
            state.smoothedCutoff[j] = state.cutoffTarget[j];
            state.smoothedResonance[j] = r;
        } else {
            state.smoothedCutoff[j] += (state.cutoffTarget[j] - state.smoothedCutoff[j]) * state.smoothingStep;
            state.smoothedResonance[j] += (r - state.smoothedResonance[j]) * state.smoothingStep;
        }
    }
    state.primed = true;

    const double rate = 2.0 * state.sampleRate;
    const double* rs = state.smoothedResonance;
    state.lp1a.update(state.smoothedCutoff[0], kButterworthQ + kLp1ResonanceQ * (rs[0] * rs[0]), rate);
    state.lp1b.adoptCoefficients(state.lp1a);  // same inputs, same coefficients: one tan
    state.lp2.update(state.smoothedCutoff[1], kButterworthQ + kLp2HpResonanceQ * (rs[1] * rs[1]), rate);
    state.hp.update(state.smoothedCutoff[2], kButterworthQ + kLp2HpResonanceQ * (rs[2] * rs[2]), rate);
}

void AnalogMicroFilters::split(MicroFilterState& state) noexcept {
    // The channels part: the right one continues from where the shared (left) evaluation stands.
    for (SvfCoefficients* s : {&state.lp1a, &state.lp1b, &state.lp2, &state.hp}) {
        s->ic1[1] = s->ic1[0];
        s->ic2[1] = s->ic2[0];
    }
    state.decimator[1] = state.decimator[0];
    state.saturator[1] = state.saturator[0];
    state.previousInput[1] = state.previousInput[0];
    state.mono = false;
}

bool AnalogMicroFilters::steadyControls(const MicroFilterState& state, const BlockRun& run, int start, int end) noexcept {
    if (!state.primed) return false;
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (int j = 0; j < MicroFilterState::kFilters; ++j) {
        // The targets held, and each smoothed value where its next step leaves it, bit for bit.
        const double step = state.smoothingStep;
        const double r = std::clamp(finiteOrZero(run.resonance[j][start]), 0.0, 1.0);
        if (bits(state.smoothedCutoff[j] + (state.cutoffTarget[j] - state.smoothedCutoff[j]) * step) != bits(state.smoothedCutoff[j]) ||
            bits(state.smoothedResonance[j] + (r - state.smoothedResonance[j]) * step) != bits(state.smoothedResonance[j]))
            return false;
        // Every raw cutoff the one last seen (so its target holds), every resonance the first one's bits (checked
        // from the first frame on: a whole stretch takes four compares and no tail).
        const float* cutoff = run.cutoff[j];
        const float* resonance = run.resonance[j];
        if (!(static_cast<double>(cutoff[start]) == state.lastRawCutoff[j])) return false;
        if (!kv25::holdsBits(cutoff, start, end, cutoff[start]) || !kv25::holdsBits(resonance, start, end, resonance[start]))
            return false;
    }
    return true;
}

int AnalogMicroFilters::splitFrame(const MicroFilterState& state, const BlockRun& run, int from, int frames) noexcept {
    // Non-finite raw values count as 0, as the inputs take them.
    return state.mono ? kv25::firstParting<true>(run.rawL, run.rawR, from, frames) : frames;
}

void AnalogMicroFilters::pushSample(MicroFilterState& state, const double (&pushL)[2], const double (&pushR)[2],
                                    double inL, double inR) noexcept {
    state.decimator[0].pushEach(pushL);
    if (!state.mono) state.decimator[1].pushEach(pushR);
    state.previousInput[0] = inL;
    state.previousInput[1] = inR;
}

void AnalogMicroFilters::finishSample(MicroFilterState& state, const double (&pushL)[2], const double (&pushR)[2],
                                      double inL, double inR, float& left, float& right) noexcept {
    pushSample(state, pushL, pushR, inL, inR);
    const kv25::detail::DecimatorCore<47>* const decimators[2] = {&state.decimator[0], &state.decimator[1]};
    float values[2];
    const int channels = state.mono ? 1 : 2;
    kv25::decimatorOutputs<47>(decimators, channels, values);
    left = values[0];
    right = values[channels - 1];
}

void AnalogMicroFilters::filterSample(MicroFilterState& state, float& left, float& right, const float cutoffs[3],
                                      const float resonances[3]) noexcept {
    double inL, inR;
    controls(state, left, right, cutoffs, resonances, inL, inR);

    // Both lanes always run (the right one idles on the left's values while mono); only the scalar
    // saturator and decimator of the right channel are skipped while mono.
    SvfCoefficients* const chain[4] = {&state.lp1a, &state.lp1b, &state.lp2, &state.hp};
    __m128d ic1[4], ic2[4];
    for (int j = 0; j < 4; ++j) {
        ic1[j] = _mm_loadu_pd(chain[j]->ic1);
        ic2[j] = _mm_loadu_pd(chain[j]->ic2);
    }
    __m128d hpOut[2];
    kv25::micro::chainSteps(kv25::micro::SharedCoefficients<__m128d>{chain}, _mm_set1_pd(state.hp.k), ic1, ic2,
                            _mm_loadu_pd(state.previousInput), _mm_set_pd(inR, inL), hpOut);
    for (int j = 0; j < 4; ++j) {
        _mm_storeu_pd(chain[j]->ic1, ic1[j]);
        _mm_storeu_pd(chain[j]->ic2, ic2[j]);
    }
    // The saturators run after both steps of the sections: their latency then overlaps the filter chain's. The
    // right channel's only in stereo.
    double pushL[2], pushR[2] = {};
    for (int s = 0; s < 2; ++s) pushL[s] = kv25::micro::saturateForDecimator(state.saturator[0], _mm_cvtsd_f64(hpOut[s]));
    if (!state.mono)
        for (int s = 0; s < 2; ++s)
            pushR[s] = kv25::micro::saturateForDecimator(state.saturator[1], _mm_cvtsd_f64(_mm_unpackhi_pd(hpOut[s], hpOut[s])));
    finishSample(state, pushL, pushR, inL, inR, left, right);
}

bool AnalogMicroFilters::beginBlock(BlockRun& run, int count) noexcept {
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    if (!(voiceActive_.getValue() > 0.0f)) {
        std::fill(outL, outL + count, 0.0f);
        std::fill(outR, outR + count, 0.0f);
        return false;
    }
    if (enhanced_.getValue() < 0.5f) {
        std::copy(originalL_.getBuffer(), originalL_.getBuffer() + count, outL);
        std::copy(originalR_.getBuffer(), originalR_.getBuffer() + count, outR);
        return false;
    }
    run = BlockRun{rawL_.getBuffer(),
                   rawR_.getBuffer(),
                   {lp1Cutoff_.getBuffer(), lp2Cutoff_.getBuffer(), hpCutoff_.getBuffer()},
                   {lp1Resonance_.getBuffer(), lp2Resonance_.getBuffer(), hpResonance_.getBuffer()},
                   outL,
                   outR};
    return true;
}

void AnalogMicroFilters::renderBlock(int count) noexcept {
    BlockRun run;
    if (beginBlock(run, count)) renderFilter(run, count);
}

void AnalogMicroFilters::renderFilter(const BlockRun& run, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        float l = run.rawL[i], r = run.rawR[i];
        const float c[3] = {run.cutoff[0][i], run.cutoff[1][i], run.cutoff[2][i]};
        const float q[3] = {run.resonance[0][i], run.resonance[1][i], run.resonance[2][i]};
        filterSample(state_, l, r, c, q);
        run.outL[i] = l;
        run.outR[i] = r;
    }
}

void AnalogMicroFilters::renderTogether(gmpi::MpBase2* const* filters, int count, int frames) noexcept {
    // Eight filters at a time; their channels run in runs of the widest lanes, which hold their states through a
    // stretch of frames. A stretch ends where a voice parts into two channels: its lanes change there.
    constexpr int kGroup = 8;
    constexpr int kStretch = kv25::MicroFilterFrames::kFrames;
    constexpr int kRuns = 2 * kGroup / kv25::kMaxMicroFilterLanes;
    for (int first = 0; first < count; first += kGroup) {
        BlockRun runs[kGroup];
        MicroFilterState* laned[kGroup];
        AnalogMicroFilters* alone = nullptr;
        int n = 0;
        for (int f = first; f < count && f < first + kGroup; ++f) {
            // Offered with renderBlock only, so every instance here is a micro filter.
            AnalogMicroFilters& filter = *static_cast<AnalogMicroFilters*>(filters[f]);
            if (filter.beginBlock(runs[n], frames)) {
                alone = &filter;
                laned[n++] = &filter.state_;
            }
        }
        // One voice fills no vector: its own two-lane form is quicker.
        if (n == 1) {
            alone->renderFilter(runs[0], frames);
            continue;
        }
        int splitAt[kGroup];
        for (int f = 0; f < n; ++f) splitAt[f] = splitFrame(*laned[f], runs[f], 0, frames);
        // A voice whose controls hold through the whole block holds them through each of its stretches (held
        // controls leave its state as it stands, whatever its neighbours do): one check a block.
        bool blockHeld[kGroup];
        for (int f = 0; f < n; ++f) blockHeld[f] = steadyControls(*laned[f], runs[f], 0, frames);
        for (int start = 0; start < frames && n > 0;) {
            int end = std::min(frames, start + kStretch);
            for (int f = 0; f < n; ++f) {
                if (splitAt[f] == start) {
                    split(*laned[f]);
                    splitAt[f] = frames;
                }
                end = std::min(end, splitAt[f]);
            }
            const int stretch = end - start;

            // The controls of the stretch, lane by lane: each voice's channels share their sections. Where every
            // voice's controls stand still the coefficients are set once.
            bool held = true;
            for (int f = 0; f < n && held; ++f) held = blockHeld[f] || steadyControls(*laned[f], runs[f], start, end);
            kv25::MicroFilterLane lanes[2 * kGroup];
            kv25::MicroFilterFrames in[kRuns];
            int laneCount = 0;
            for (int f = 0; f < n; ++f) {
                MicroFilterState& st = *laned[f];
                SvfCoefficients* const sections[4] = {&st.lp1a, &st.lp1b, &st.lp2, &st.hp};
                const int channels = st.mono ? 1 : 2;
                const BlockRun& run = runs[f];
                const float* const raw[2] = {run.rawL, run.rawR};
                for (int ch = 0; ch < channels; ++ch) {
                    const int lane = laneCount + ch;
                    lanes[lane] = {{sections[0], sections[1], sections[2], sections[3]}, &st.saturator[ch], ch,
                                   st.previousInput[ch], 0.0};
                    if (!held) continue;
                    // Held: the first frame carries the coefficients, the rest only their inputs.
                    kv25::MicroFilterFrames& to = in[lane / kv25::kMaxMicroFilterLanes];
                    const int l = lane % kv25::kMaxMicroFilterLanes;
                    to.frame[0].setLane(l, sections, finiteOrZero(raw[ch][start]));
                    for (int i = 1; i < stretch; ++i) to.frame[i].x[l] = finiteOrZero(raw[ch][start + i]);
                }
                for (int i = 0; i < stretch && !held; ++i) {
                    // A voice held through the block stands at its fixed point: the step would leave every smoothed
                    // value and (by the cache) every coefficient as it is.
                    if (!blockHeld[f]) {
                        const float c[3] = {run.cutoff[0][start + i], run.cutoff[1][start + i], run.cutoff[2][start + i]};
                        const float q[3] = {run.resonance[0][start + i], run.resonance[1][start + i],
                                            run.resonance[2][start + i]};
                        coefficients(st, c, q);
                    }
                    for (int ch = 0; ch < channels; ++ch) {
                        const int lane = laneCount + ch;
                        in[lane / kv25::kMaxMicroFilterLanes].frame[i].setLane(lane % kv25::kMaxMicroFilterLanes, sections,
                                                                               finiteOrZero(raw[ch][start + i]));
                    }
                }
                laneCount += channels;
            }
            double out[kRuns][kStretch][2][kv25::kMaxMicroFilterLanes];
            for (int r = 0; r * kv25::kMaxMicroFilterLanes < laneCount; ++r) {
                const int inRun = std::min(kv25::kMaxMicroFilterLanes, laneCount - r * kv25::kMaxMicroFilterLanes);
                for (int i = 0; i < stretch; ++i) in[r].frame[i].pad(inRun, !held || i == 0);
                in[r].held = held;
                kv25::runMicroFilterFrames(lanes + r * kv25::kMaxMicroFilterLanes, inRun, in[r], stretch, out[r]);
            }

            // The decimators, sample by sample, every channel's value in one pass over the shared taps; each voice's
            // inputs before the next stretch are its last frame's.
            kv25::Decimator2x* pushTo[2 * kGroup];
            const kv25::detail::DecimatorCore<47>* decimators[2 * kGroup];
            const double* steps[2 * kGroup][2];  // each lane's two steps of the stretch's first frame
            int leftLane[kGroup], rightLane[kGroup];
            for (int f = 0, lane = 0; f < n; ++f) {
                MicroFilterState& st = *laned[f];
                leftLane[f] = lane;
                for (int c = 0; c < (st.mono ? 1 : 2); ++c, ++lane) {
                    decimators[lane] = pushTo[lane] = &st.decimator[c];
                    for (int k = 0; k < 2; ++k)
                        steps[lane][k] = &out[lane / kv25::kMaxMicroFilterLanes][0][k][lane % kv25::kMaxMicroFilterLanes];
                }
                rightLane[f] = lane - 1;
                st.previousInput[0] = finiteOrZero(runs[f].rawL[end - 1]);
                st.previousInput[1] = finiteOrZero(runs[f].rawR[end - 1]);
            }
            constexpr int kFrameStride = 2 * kv25::kMaxMicroFilterLanes;  // doubles from one frame's steps to the next
            for (int i = 0; i < stretch; ++i) {
                for (int lane = 0; lane < laneCount; ++lane)
                    pushTo[lane]->pushEach({steps[lane][0][i * kFrameStride], steps[lane][1][i * kFrameStride]});
                float values[2 * kGroup];
                kv25::decimatorOutputs<47>(decimators, laneCount, values);
                const int at = start + i;
                for (int f = 0; f < n; ++f) {
                    runs[f].outL[at] = values[leftLane[f]];
                    runs[f].outR[at] = values[rightLane[f]];
                }
            }
            start = end;
        }
    }
}
