// Oscillator bank voice: drift, pitch law, FM, ring, stacking, 4x decimation, DC blocking and the low side filter.
#include "audio/PlusAnalogBank.h"

#include <initializer_list>

#include "dsp/CurveTables.h"
#include "dsp/Numeric.h"

namespace {

// Parameters read by the bank.
using kv25::parameterId;
constexpr int kOscDrift = parameterId("OSC DRIFT");
constexpr int kFmRoute = parameterId("FM ROUTE");
constexpr int kFmAmount = parameterId("FM AMOUNT");
constexpr int kFmRatio = parameterId("FM RATIO");
constexpr int kRingPair = parameterId("RING PAIR");
constexpr int kRingAmount = parameterId("RING AMOUNT");
constexpr int kRingBalance = parameterId("RING BALANCE");
constexpr int kStackVoices = parameterId("STACK VOICES");
constexpr int kStackDetune = parameterId("STACK DETUNE");
constexpr int kStackSpread = parameterId("STACK SPREAD");
constexpr int kVintage = parameterId("VINTAGE");
constexpr int kStackMix = parameterId("STACK MIX");
constexpr int kGainCompensation = parameterId("GAIN COMPENSATION");
constexpr int kStackKeepLow = parameterId("STACK KEEP LOW");
constexpr int kMotionVoiceOffset = parameterId("MOTION VOICE OFFSET");
constexpr int kFirstFine = parameterId("ANALOG OSC 1 FINE");
static_assert(parameterId("ANALOG OSC 4 FINE") == kFirstFine + 3, "the fine tunings are consecutive");

// FM route r: modulator kFmModulator[r] drives carrier kFmCarrier[r]; ring pair p multiplies kRingA[p] and kRingB[p].
constexpr int kFmModulator[3] = {1, 2, 3};
constexpr int kFmCarrier[3] = {0, 0, 1};
constexpr int kRingA[3] = {0, 0, 2};
constexpr int kRingB[3] = {1, 2, 3};

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMaxLevel = 4.0;  // an oscillator's level: a blend bus of at most 2 times a trim gain of at most 2

// xorshift32 (13, 17, 5); the top 24 bits give a float in [-1, 1).
inline float drawRandom(uint32_t& state) noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(static_cast<double>(state >> 8) * 0x1p-24 * 2.0 - 1.0);
}

inline OscillatorState seededOscillator(uint32_t& random) noexcept {
    const double a = (static_cast<double>(drawRandom(random)) + 1.0) * 0.5;
    const double phase = a - std::floor(a);
    return {phase, 1.0 - 4.0 * std::fabs(phase - 0.5)};  // the triangle's value at that phase
}

// A parameter pin value with the non-finite rule, widened.
inline double pinValue(const kv25::ParameterBlock& block, int id) noexcept { return static_cast<double>(block.value(id)); }

}  // namespace

PlusAnalogBank::PlusAnalogBank() {
    using kv25::pinId;
    using kv25::pinRun;
    constexpr const kv25::ModuleSpec& m = kv25::analogBankModule;
    for (int j = 0; j < kOscillators; ++j) {
        registerPin(pinRun(m, "Pitch 1", "Pitch 4", kOscillators) + j, &pitch_[j]);
        registerPin(pinRun(m, "Shape 1", "Shape 4", kOscillators) + j, &shape_[j]);
    }
    registerPin(pinId(m, "Gate"), &gate_);
    registerPin(pinId(m, "Voice active"), &voiceActive_);
    registerPin(pinId(m, "Mod wheel"), &modWheel_);
    registerPin(pinId(m, "Aftertouch"), &aftertouch_);
    registerPin(pinId(m, "Tempo"), &tempo_);
    for (int k = 0; k < 2 * kOscillators; ++k) registerPin(pinRun(m, "OSC 1 L", "OSC 4 R", 2 * kOscillators) + k, &oscOut_[k]);
    registerPin(pinId(m, "Cutoff motion"), &cutoffMotion_);
    registerPin(pinId(m, "Resonance motion"), &resonanceMotion_);
    registerPin(pinId(m, "Chorus motion"), &chorusMotion_);
    registerPin(pinId(m, "Dimension motion"), &dimensionMotion_);
    registerPin(pinId(m, "Enhanced"), &enhanced_);
    registerPin(pinId(m, "Voice ID"), &voiceId_);
    for (int b = 0; b < kBusCount; ++b) registerPin(pinRun(m, "Motion bus 0", "Motion bus 11", kBusCount) + b, &motionBus_[b]);
    parameters_.registerPins(*this, m);
}

void PlusAnalogBank::updatePins() {
    if (!prepared_) {
        for (kv25::QuadDecimator4x& d : decimators_) d.build();
        prepared_ = true;
        resetState();
    }
    if (voiceActive_.isUpdated()) {
        const bool active = voiceActive_.getValue() > 0.0f;
        if (active && !lastActive_) resetState();
        lastActive_ = active;
    }
    // "Enhanced" exactly 0.5 renders (the block routine mutes only below 0.5) but neither streams nor sleeps.
    const bool streams = voiceActive_.getValue() > 0.0f && enhanced_.getValue() > 0.5f;
    for (gmpi::AudioOutPin& out : oscOut_) out.setStreaming(streams);
    cutoffMotion_.setStreaming(streams);
    resonanceMotion_.setStreaming(streams);
    chorusMotion_.setStreaming(streams);
    dimensionMotion_.setStreaming(streams);
    reportLatency(enhanced_.getValue() > 0.5f ? kLatency : 0);
    selectRenderBlock(&PlusAnalogBank::renderBlock);
    allowSleep(voiceActive_.getValue() <= 0.0f || enhanced_.getValue() < 0.5f);
}

void PlusAnalogBank::seedVoice() noexcept {
    // Unsigned arithmetic: "Voice ID" + 1 wraps modulo 2^32 instead of overflowing.
    const uint32_t id1 = static_cast<uint32_t>(voiceId_.getValue()) + 1u;
    randomState_ = id1 * 0x9E3779B9u;
    for (int j = 0; j < kOscillators; ++j) {
        for (int s = 0; s < kSubVoices; ++s) {
            carrier_[j][s] = seededOscillator(randomState_);
            modulator_[j][s] = seededOscillator(randomState_);
        }
    }
    const double idPlusOne = static_cast<double>(static_cast<int64_t>(voiceId_.getValue()) + 1);
    for (int j = 0; j < kOscillators; ++j) voiceOffset_[j] = 1.5 * std::sin(idPlusOne * 3.71 + j * 1.21);
    for (int j = 0; j < kOscillators; ++j) driftCurrent_[j] = driftTarget_[j] = 0.0;
    driftCountdown_ = 0;
}

void PlusAnalogBank::resetState() noexcept {
    const double fs = hostSampleRate();
    seedVoice();
    for (kv25::QuadDecimator4x& d : decimators_) d.clear();
    // A 3 Hz one-pole high-pass at the host rate: exp(-2 pi 3 / fs).
    const double dcCoefficient = std::exp(-18.84955592153876 / fs);
    for (DcBlocker& b : dcBlockers_) b = DcBlocker{0.0, 0.0, dcCoefficient};
    stackCount_ = 1;
    stackFade_ = 0.0;
    for (double& s : sideLow_) s = 0.0;
    mono_ = true;
}

void PlusAnalogBank::renderBlock(int count) noexcept {
    float* osc[2 * kOscillators];
    for (int k = 0; k < 2 * kOscillators; ++k) osc[k] = oscOut_[k].getBuffer();
    float* const cutoffOut = cutoffMotion_.getBuffer();
    float* const resonanceOut = resonanceMotion_.getBuffer();
    float* const chorusOut = chorusMotion_.getBuffer();
    float* const dimensionOut = dimensionMotion_.getBuffer();

    if (enhanced_.getValue() < 0.5f || voiceActive_.getValue() <= 0.0f) {
        for (float* out : osc) std::fill(out, out + count, 0.0f);
        for (float* out : {cutoffOut, resonanceOut, chorusOut, dimensionOut}) std::fill(out, out + count, 0.0f);
        return;
    }

    const float* pitchIn[kOscillators];
    for (int j = 0; j < kOscillators; ++j) pitchIn[j] = pitch_[j].getBuffer();
    const float* bus[12];
    for (int b = 0; b < 12; ++b) bus[b] = motionBus_[b].getBuffer();

    // Per-call constants.
    const double fs = hostSampleRate();
    const double c8 = kv25::parameterSmoothingCoefficient(fs, kv25::kAnalogBankSmoothingSeconds);
    const double cLow = 1.0 - std::exp(-628.3185307179587 / fs);  // 100 Hz: 2 pi 100 / fs
    const double cDrift = 1.0 - std::exp(-1.0 / (0.7 * fs));        // 0.7 s drift glide
    const double rate4 = kOversampling * fs;
    const int32_t driftPeriod = kv25::saturatingTrunc(0.31 * fs);  // new drift targets every 0.31 s
    const int route = std::clamp(kv25::saturatingTrunc(pinValue(parameters_, kFmRoute)), 0, 2);
    const int pair = std::clamp(kv25::saturatingTrunc(pinValue(parameters_, kRingPair)), 0, 2);
    const int fmMod = kFmModulator[route];
    const int fmCar = kFmCarrier[route];
    const int ringA = kRingA[pair];
    const int ringB = kRingB[pair];
    const double fmRatio = pinValue(parameters_, kFmRatio);
    const double balance = 0.01 * pinValue(parameters_, kRingBalance);
    // Outside 0..1 one factor is NaN; the sum then reaches the decimator as 0.
    const double ringGainA = std::sqrt(2.0 * (1.0 - balance));
    const double ringGainB = std::sqrt(2.0 * balance);
    const int32_t wantedStack = std::clamp(kv25::saturatingRound(pinValue(parameters_, kStackVoices)), 1, kMaxStack);
    const bool gainCompensation = pinValue(parameters_, kGainCompensation) > 0.5;
    const bool keepLow = pinValue(parameters_, kStackKeepLow) > 0.5;
    const double motionVoiceOffset = pinValue(parameters_, kMotionVoiceOffset);
    alignas(16) double fine[kOscillators];
    int shape[kOscillators];
    for (int j = 0; j < kOscillators; ++j) {
        fine[j] = static_cast<double>(parameters_.raw(kFirstFine + j));  // used as it comes
        shape[j] = std::clamp(shape_[j].getValue(), 0, 3);
    }
    const int fmModShape = shape[fmMod];

    // The smoothed parameters, advanced together once per sample (they are independent); held in locals.
    enum { smDrift, smFm, smRing, smDetune, smSpread, smVintage, smMix, kSmoothedCount };
    constexpr int kSmoothedIds[kSmoothedCount] = {kOscDrift, kFmAmount, kRingAmount, kStackDetune,
                                                  kStackSpread, kVintage, kStackMix};
    // Each target is held within what the voice can use, so that a huge value cannot linger in its smoother:
    // cents beyond the pitch clamp's 28 octaves (33600), FM amounts beyond the depth clamp with buses in
    // -1..1, spreads beyond the position clamp, and ring depth and stack mix outside 0..1 (100).
    constexpr double kSmoothedLimit[kSmoothedCount][2] = {{-33600.0, 33600.0}, {-200.0, 200.0}, {0.0, 100.0},
                                                          {-33600.0, 33600.0}, {-200.0, 200.0}, {-2.24e6, 2.24e6},
                                                          {0.0, 100.0}};
    double target[kSmoothedCount], sm[kSmoothedCount];
    for (int n = 0; n < kSmoothedCount; ++n) {
        target[n] = std::clamp(pinValue(parameters_, kSmoothedIds[n]), kSmoothedLimit[n][0], kSmoothedLimit[n][1]);
        sm[n] = parameters_.smoothed[kSmoothedIds[n]];
    }

    // Hot voice state in locals.
    OscillatorState car[kOscillators][kSubVoices];
    OscillatorState mod[kOscillators][kSubVoices];
    std::copy(&carrier_[0][0], &carrier_[0][0] + kOscillators * kSubVoices, &car[0][0]);
    std::copy(&modulator_[0][0], &modulator_[0][0] + kOscillators * kSubVoices, &mod[0][0]);
    alignas(16) double driftCurrent[kOscillators];
    alignas(16) double driftTarget[kOscillators];
    std::copy(driftCurrent_, driftCurrent_ + kOscillators, driftCurrent);
    std::copy(driftTarget_, driftTarget_ + kOscillators, driftTarget);
    uint32_t random = randomState_;
    int32_t countdown = driftCountdown_;
    int32_t stackCount = stackCount_;
    double stackFade = stackFade_;
    bool mono = mono_;
    // DC blockers and side low parts two oscillators per vector: [channel][oscillators 0, 1 or 2, 3].
    DcBlockerPair dc[2][2];
    for (int ch = 0; ch < 2; ++ch)
        for (int pr = 0; pr < 2; ++pr) dc[ch][pr] = DcBlockerPair::load(dcBlockers_[4 * pr + ch], dcBlockers_[4 * pr + 2 + ch]);
    __m128d sideLow[2] = {_mm_loadu_pd(sideLow_), _mm_loadu_pd(sideLow_ + 2)};

    for (int i = 0; i < count; ++i) {
        // Drift: new targets every driftPeriod + 1 samples, approached with a 0.7 s time constant.
        if (countdown <= 0) {
            countdown = driftPeriod;
            for (double& t : driftTarget) t = static_cast<double>(drawRandom(random));
        } else {
            --countdown;
        }
        // Stored as vectors, so that the pitch law's vector loads take them straight from the stores.
        for (int j = 0; j < kOscillators; j += 2) {
            const __m128d current = _mm_load_pd(driftCurrent + j);
            const __m128d step = _mm_mul_pd(_mm_sub_pd(_mm_load_pd(driftTarget + j), current), _mm_set1_pd(cDrift));
            _mm_store_pd(driftCurrent + j, _mm_add_pd(current, step));
        }

        for (int n = 0; n < kSmoothedCount; ++n) sm[n] = kv25::smoothParameter(sm[n], target[n], c8);
        const double fmDepth = std::clamp(0.01 * sm[smFm] + static_cast<double>(bus[7][i]), 0.0, 1.0);
        const bool fmOn = fmDepth > 1e-6;
        const double ringDepth = 0.01 * sm[smRing];
        const bool ringOn = ringDepth > 1e-6;

        // Stack count and fade: a new count is taken only once the old stack has faded out.
        const int32_t wanted = bus[10][i] > 0.5f ? wantedStack : 1;
        if (wanted != stackCount && stackFade < 1e-4) stackCount = wanted;
        const double fadeTarget = (wanted == stackCount && stackCount > 1) ? 0.01 * sm[smMix] : 0.0;
        stackFade += (fadeTarget - stackFade) * c8;

        // Pitch law: control c is 440 x 2^(10c - 5) Hz, plus vintage offset, drift and fine tuning in cents.
        const double vintage = 0.01 * sm[smVintage];
        // Two oscillators per vector, each lane as the scalar law would compute it.
        alignas(16) double freq[kOscillators];
        // Pairs built in registers: two scalar stores read back as one vector would stall the load.
        auto pairOf = [](const float* a, const float* b) {
            return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b)));
        };
        for (int j = 0; j < kOscillators; j += 2) {
            // A non-finite control counts as 0.5 (v - v is 0 exactly for a finite v).
            const __m128d c = pairOf(pitchIn[j] + i, pitchIn[j + 1] + i);
            const __m128d finiteC = _mm_cmpeq_pd(_mm_sub_pd(c, c), _mm_setzero_pd());
            const __m128d controlC = _mm_or_pd(_mm_and_pd(finiteC, c), _mm_andnot_pd(finiteC, _mm_set1_pd(0.5)));
            const __m128d control = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(10.0), controlC), _mm_set1_pd(5.0));
            const __m128d cents = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(vintage), _mm_loadu_pd(voiceOffset_ + j)),
                                                        _mm_mul_pd(_mm_set1_pd(sm[smDrift]), _mm_load_pd(driftCurrent + j))),
                                             _mm_load_pd(fine + j));
            const __m128d x = _mm_add_pd(control, _mm_div_pd(cents, _mm_set1_pd(1200.0)));
            // clamp to [-16, 12] keeping a NaN: max and min answer their second operand when unordered.
            const __m128d clamped = _mm_min_pd(_mm_set1_pd(12.0), _mm_max_pd(_mm_set1_pd(-16.0), x));
            _mm_store_pd(freq + j, _mm_mul_pd(_mm_set1_pd(440.0), kv25::fastExp2Pair(clamped)));
        }

        // The pan law's domain is -1..1; a NaN or an infinity keeps its written effect (silence).
        double h = 0.5 * static_cast<double>(bus[6][i]);
        if (std::fabs(h) > 1.0 && std::isfinite(h)) h = std::copysign(1.0, h);
        const double mainLeft = std::sqrt(1.0 - h);
        const double mainRight = std::sqrt(1.0 + h);
        const bool stacked = stackFade > 1e-6;
        double mainGain = 1.0, stackGain = 0.0;
        double ratio[kSubVoices] = {1.0};
        double leftGain[kMaxStack] = {}, rightGain[kMaxStack] = {};
        if (stacked) {
            const double theta = stackFade * kHalfPi;
            mainGain = std::cos(theta);
            stackGain = std::sin(theta);
            const double comp = gainCompensation ? 1.0 / std::sqrt(static_cast<double>(stackCount)) : 1.0;
            for (int k = 0; k < stackCount; ++k) {
                const double u = stackCount == 1 ? 0.0 : 2.0 * k / (stackCount - 1) - 1.0;
                ratio[k + 1] = kv25::fastExp2(u * sm[smDetune] / 1200.0);
                const double position = std::clamp(u * 0.01 * sm[smSpread] + h, -1.0, 1.0);
                leftGain[k] = std::sqrt(1.0 - position) * comp;
                rightGain[k] = std::sqrt(1.0 + position) * comp;
            }
        }
        const int subVoices = stacked ? 1 + stackCount : 1;

        if (mono && (stacked || !(h == 0.0))) {
            decimators_[1] = decimators_[0];
            dc[1][0] = dc[0][0];
            dc[1][1] = dc[0][1];
            mono = false;
        }

        // Per sub-voice increments that stay fixed over the four oversampled steps.
        alignas(16) double dt[kSubVoices][kOscillators];
        double fmFreq[kSubVoices], fmDt[kSubVoices];
        const __m128d rate4Pair = _mm_set1_pd(rate4);
        for (int s = 0; s < subVoices; ++s) {
            const __m128d r = _mm_set1_pd(ratio[s]);
            for (int j = 0; j < kOscillators; j += 2)
                _mm_store_pd(dt[s] + j, phaseIncrementPair(_mm_mul_pd(r, _mm_load_pd(freq + j)), rate4Pair));
            fmFreq[s] = fmRatio * ratio[s] * freq[fmMod];
            fmDt[s] = phaseIncrement(fmFreq[s], rate4);
        }

        // The four oversampled steps of sub-voice s, oscillator by oscillator (their states are independent):
        // FM on the route's carrier, then the ring pair, step by step.
        auto renderSubVoice = [&](int s, double (&y)[kOversampling][kOscillators]) {
            for (int j = 0; j < kOscillators; ++j) {
                // Two oscillators of one shape (not the sine) and neither the FM carrier: one lane each.
                if (j % 2 == 0 && shape[j] == shape[j + 1] && shape[j] != 0 && !(fmOn && (fmCar == j || fmCar == j + 1))) {
                    const __m128d a = _mm_loadu_pd(&car[j][s].phase), b = _mm_loadu_pd(&car[j + 1][s].phase);
                    __m128d phase = _mm_unpacklo_pd(a, b), integrator = _mm_unpackhi_pd(a, b);
                    const __m128d inc = _mm_loadu_pd(&dt[s][j]);
                    const __m128d half = _mm_set1_pd(0.5);
                    for (int k = 0; k < kOversampling; ++k) {
                        __m128d v;
                        switch (shape[j]) {
                        case 1: v = renderShapePair<1>(phase, integrator, inc); break;
                        case 2: v = renderShapePair<2>(phase, integrator, inc); break;
                        default: v = renderShapePair<3>(phase, integrator, inc); break;
                        }
                        _mm_store_pd(&y[k][j], _mm_mul_pd(half, v));
                    }
                    _mm_storeu_pd(&car[j][s].phase, _mm_unpacklo_pd(phase, integrator));
                    _mm_storeu_pd(&car[j + 1][s].phase, _mm_unpackhi_pd(phase, integrator));
                    ++j;
                    continue;
                }
                // Local copies: written through y, the arrays' doubles could alias the states and keep them in memory.
                OscillatorState st = car[j][s];
                if (fmOn && j == fmCar) {
                    OscillatorState ms = mod[j][s];
                    for (int k = 0; k < kOversampling; ++k) {
                        const double m = renderAtIncrement(ms, fmDt[s], fmModShape, 0.5);
                        const double f = ratio[s] * freq[j] + 4.0 * fmDepth * fmFreq[s] * m;
                        const double inc = phaseIncrement(f > 0.01 ? f : 0.01, rate4);  // also a NaN becomes 0.01 Hz
                        y[k][j] = 0.5 * renderAtIncrement(st, inc, shape[j], 0.5);
                    }
                    mod[j][s] = ms;
                } else {
                    const double inc = dt[s][j];
                    switch (shape[j]) {
                    case 0: for (auto& row : y) row[j] = 0.5 * renderShape<0>(st, inc, 0.5); break;
                    case 1: for (auto& row : y) row[j] = 0.5 * renderShape<1>(st, inc, 0.5); break;
                    case 2: for (auto& row : y) row[j] = 0.5 * renderShape<2>(st, inc, 0.5); break;
                    default: for (auto& row : y) row[j] = 0.5 * renderShape<3>(st, inc, 0.5); break;
                    }
                }
                car[j][s] = st;
            }
            if (ringOn) {
                for (int k = 0; k < kOversampling; ++k) {
                    const double ya = y[k][ringA], yb = y[k][ringB];
                    const double p = 2.0 * ya * yb * ringDepth;
                    y[k][ringA] = ringGainA * p + (1.0 - ringDepth) * ya;
                    y[k][ringB] = ringGainB * p + (1.0 - ringDepth) * yb;
                }
            }
        };

        alignas(16) double x[kOversampling][kOscillators];
        renderSubVoice(0, x);
        // Stacked sub-voices summed per channel; (stack gain x acc + main gain x x x pan gain) x level.
        alignas(16) double left[kOversampling][kOscillators], right[kOversampling][kOscillators];
        if (stacked) {
            double accL[kOversampling][kOscillators] = {}, accR[kOversampling][kOscillators] = {};
            for (int s = 1; s < subVoices; ++s) {
                alignas(16) double y[kOversampling][kOscillators];
                renderSubVoice(s, y);
                for (int j = 0; j < kOscillators; ++j) {
                    for (int k = 0; k < kOversampling; ++k) {
                        accL[k][j] += leftGain[s - 1] * y[k][j];
                        accR[k][j] += rightGain[s - 1] * y[k][j];
                    }
                }
            }
            for (int j = 0; j < kOscillators; ++j) {
                for (int k = 0; k < kOversampling; ++k) {
                    left[k][j] = stackGain * accL[k][j] + mainGain * x[k][j] * mainLeft;
                    right[k][j] = stackGain * accR[k][j] + mainGain * x[k][j] * mainRight;
                }
            }
        } else {
            // Stack gain 0 and main gain 1: the same values without the empty sums; the right one only once split.
            for (int j = 0; j < kOscillators; ++j)
                for (int k = 0; k < kOversampling; ++k) left[k][j] = x[k][j] * mainLeft;
            if (!mono) {
                for (int j = 0; j < kOscillators; ++j)
                    for (int k = 0; k < kOversampling; ++k) right[k][j] = x[k][j] * mainRight;
            }
        }
        // Level, then a non-finite value becomes 0 (v - v is 0 exactly for a finite v), four oscillators per row.
        // The level products in float, as the buses come, then widened.
        const __m128 common = _mm_set1_ps(bus[11][i]);
        const __m128d lv01 = _mm_cvtps_pd(_mm_mul_ps(_mm_unpacklo_ps(_mm_load_ss(bus[0] + i), _mm_load_ss(bus[1] + i)), common));
        const __m128d lv23 = _mm_cvtps_pd(_mm_mul_ps(_mm_unpacklo_ps(_mm_load_ss(bus[2] + i), _mm_load_ss(bus[3] + i)), common));
        auto finite = [](__m128d v) { return _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd())); };
        // A finite level beyond the largest the motion module makes (a blend bus of 2 times a trim gain of 2) is
        // held there: a huge one would linger in the decimators and DC blockers for seconds. A non-finite level
        // still silences the sample.
        auto bounded = [](__m128d v) {
            const __m128d isFinite = _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd());
            const __m128d held = _mm_min_pd(_mm_set1_pd(kMaxLevel), _mm_max_pd(_mm_set1_pd(-kMaxLevel), v));
            return _mm_or_pd(_mm_and_pd(isFinite, held), _mm_andnot_pd(isFinite, v));
        };
        const __m128d level01 = bounded(lv01), level23 = bounded(lv23);
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
            kv25::QuadDecimator4x& d = decimators_[ch];
            const double (&in)[kOversampling][kOscillators] = ch == 0 ? left : right;
            for (int k = 0; k < kOversampling; ++k) {
                const __m128d v01 = _mm_mul_pd(_mm_load_pd(&in[k][0]), level01);
                const __m128d v23 = _mm_mul_pd(_mm_load_pd(&in[k][2]), level23);
                d.push(finite(v01), finite(v23));
            }
        }

        // Back to the host rate, as floats, then DC blocking; the side signal loses its content below about
        // 100 Hz. While mono the side is 0 and its low part stays 0, so both outputs are the blocked left value.
        __m128d decimated[2][2];
        auto toFloat = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
            decimators_[ch].outputPairs(decimated[ch][0], decimated[ch][1]);
            for (__m128d& v : decimated[ch]) v = toFloat(v);
        }
        auto write = [&](int j, __m128d l, __m128d r) {
            const __m128 fl = _mm_cvtpd_ps(l), fr = _mm_cvtpd_ps(r);
            osc[2 * j][i] = _mm_cvtss_f32(fl);
            osc[2 * j + 1][i] = _mm_cvtss_f32(fr);
            osc[2 * j + 2][i] = _mm_cvtss_f32(_mm_shuffle_ps(fl, fl, 1));
            osc[2 * j + 3][i] = _mm_cvtss_f32(_mm_shuffle_ps(fr, fr, 1));
        };
        if (mono) {
            for (int pr = 0; pr < 2; ++pr) {
                const __m128d y = dc[0][pr].process(decimated[0][pr]);
                write(2 * pr, y, y);
            }
        } else {
            const __m128d half = _mm_set1_pd(0.5);
            for (int pr = 0; pr < 2; ++pr) {
                const __m128d l = dc[0][pr].process(decimated[0][pr]);
                const __m128d r = dc[1][pr].process(decimated[1][pr]);
                const __m128d mid = _mm_mul_pd(half, _mm_add_pd(l, r));
                __m128d side = _mm_mul_pd(half, _mm_sub_pd(l, r));
                if (keepLow) {
                    sideLow[pr] = _mm_add_pd(sideLow[pr], _mm_mul_pd(_mm_sub_pd(side, sideLow[pr]), _mm_set1_pd(cLow)));
                    side = _mm_sub_pd(side, sideLow[pr]);
                }
                write(2 * pr, _mm_add_pd(mid, side), _mm_sub_pd(mid, side));
            }
        }

        const double offset = bus[10][i] > 0.5f ? motionVoiceOffset * driftCurrent[0] * 0.0003 : 0.0;
        cutoffOut[i] = static_cast<float>(offset) + bus[4][i];
        resonanceOut[i] = bus[5][i];
        chorusOut[i] = bus[8][i];
        dimensionOut[i] = bus[9][i];
    }

    std::copy(&car[0][0], &car[0][0] + kOscillators * kSubVoices, &carrier_[0][0]);
    std::copy(&mod[0][0], &mod[0][0] + kOscillators * kSubVoices, &modulator_[0][0]);
    std::copy(driftCurrent, driftCurrent + kOscillators, driftCurrent_);
    std::copy(driftTarget, driftTarget + kOscillators, driftTarget_);
    randomState_ = random;
    driftCountdown_ = countdown;
    stackCount_ = stackCount;
    stackFade_ = stackFade;
    mono_ = mono;
    for (int ch = 0; ch < 2; ++ch)
        for (int pr = 0; pr < 2; ++pr) dc[ch][pr].store(dcBlockers_[4 * pr + ch], dcBlockers_[4 * pr + 2 + ch]);
    _mm_storeu_pd(sideLow_, sideLow[0]);
    _mm_storeu_pd(sideLow_ + 2, sideLow[1]);
    for (int n = 0; n < kSmoothedCount; ++n) parameters_.smoothed[kSmoothedIds[n]] = sm[n];
}
