// Analog filter: drive stage with saturated feedback, Newton ladder or state-variable filter, high-pass, at 4x.
#include "audio/PlusAnalogFilter.h"

#include <cmath>

#include "dsp/Clamp.h"
#include "dsp/Numeric.h"
#include "dsp/PitchLaw.h"

namespace {

// Parameters of the filter.
constexpr int kMixerDrive = kv25::parameterId("MIXER DRIVE");
constexpr int kFeedbackDrive = kv25::parameterId("FEEDBACK DRIVE");
constexpr int kFilterModel = kv25::parameterId("FILTER MODEL");
constexpr int kKeepLow = kv25::parameterId("KEEP LOW");
constexpr int kHighQuality = kv25::parameterId("HIGH QUALITY");
constexpr int kEnvelopeAmount = kv25::parameterId("FILTER ENV AMOUNT");

constexpr int kOversampling = 4;
constexpr double kTwoPi12Hz = 75.398223686155035;    // 2 pi x 12: the feedback DC blocker's pole
constexpr double kTwoPi100Hz = 628.31853071795865;   // 2 pi x 100: the keep-low smoother's corner
constexpr double kInputScale = 20.0;                  // the core runs at 1/20 of the voice level
constexpr double kDriveLimit = 40.0;                  // the drive stage's saturator input is clamped to +-40
constexpr double kMaxFeedbackDrive = 3000.0;          // 1.35 x 30 x tanh fills the drive stage's +-40
constexpr double kMaxCutoffHz = 20000.0;
constexpr double kCeilingOfRate = 0.43;               // cutoff ceiling as a fraction of the host rate
constexpr double kMaxLadderResonance = 4.35;          // above 4 the ladder self-oscillates

// A one-pole filter coefficient at this rate, or 1 (follow at once) when the rate is unusable.
inline double onePoleStep(double radiansPerSecond, double rate) noexcept {
    const double c = 1.0 - std::exp(-radiansPerSecond / rate);
    return std::isfinite(c) ? c : 1.0;
}

using kv25::clampTo;

// "SVF mode" pin -> response: 3 is the notch, anything above the band-pass, anything below the low-pass.
inline int svfResponse(int32_t pin) noexcept {
    if (pin == 3) return kv25::StateVariableFilter::Notch;
    if (pin > 3) return kv25::StateVariableFilter::BandPass;
    if (pin < 0) return kv25::StateVariableFilter::LowPass;
    return pin;
}

}  // namespace

struct PlusAnalogFilter::BlockConstants {
    double rate4;        // oversampled rate, Hz
    double keepLowStep;  // one-pole step of the 100 Hz keep-low smoother at rate4
    double ladderMaxCutoff;  // 0.2 of rate4
    int iterations;      // Newton updates per oversampled step
    bool ladder;         // ladder model, else the state-variable model
    bool keepLow;
};

PlusAnalogFilter::PlusAnalogFilter() {
    registerPin(kv25::pinId(kv25::analogFilterModule, "Original L"), &originalL_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Original R"), &originalR_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Raw L"), &rawL_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Raw R"), &rawR_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Cutoff"), &cutoff_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Resonance"), &resonance_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Enhanced"), &enhanced_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Cutoff motion"), &cutoffMotion_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Resonance motion"), &resonanceMotion_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "L out"), &outL_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "R out"), &outR_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Voice active"), &voiceActive_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Filter envelope"), &filterEnvelope_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "Highpass cutoff"), &highpassCutoff_);
    registerPin(kv25::pinId(kv25::analogFilterModule, "SVF mode"), &svfMode_);
    parameters_.registerPins(*this, kv25::analogFilterModule);
}

void PlusAnalogFilter::updatePins() {
    if (!started_) {
        const double rate4 = kOversampling * static_cast<double>(hostSampleRate());
        for (Channel& ch : channels_) {
            ch.decimator.build();
            ch.main.prepare(rate4);
            ch.highPass.prepare(rate4);
            ch.highPass.setMode(kv25::StateVariableFilter::HighPass);
        }
        started_ = true;
        resetState();
    }
    const bool active = voiceActive_.getValue() > 0.0f;
    if (voiceActive_.isUpdated() && active) resetState();

    // Latency before streaming: the host hears the new delay before the outputs change.
    reportLatency(enhanced_.getValue() > 0.5f ? kLatency : 0);
    setOutputStreaming(outL_, active);
    setOutputStreaming(outR_, active);
    selectRenderBlock(&PlusAnalogFilter::renderBlock);
    allowSleep(voiceActive_.getValue() <= 0.0f);
}

void PlusAnalogFilter::resetState() noexcept {
    const double dcCoefficient = std::exp(-kTwoPi12Hz / (kOversampling * static_cast<double>(hostSampleRate())));
    for (Channel& ch : channels_) {
        ch.ladder.clearSolution();
        ch.main.clear();
        ch.highPass.clear();
        ch.saturator.clear();
        ch.decimator.clear();
        ch.dc = kv25::DcBlocker{};
        ch.dcCoefficient = dcCoefficient;
        ch.previousInput = 0.0;
        ch.feedback = 0.0;
        ch.keepLow = 0.0;
    }
    for (auto& ring : bypassRing_)
        for (float& v : ring) v = 0.0f;
    bypassIndex_ = 0;
    mono_ = true;
}

struct PlusAnalogFilter::StepGains {
    double feedbackDrive;  // fd
    double feedbackGain;   // A: feedback saturation
    double driveGain;      // C: drive-stage gain
    double normaliser;     // D: drive-stage normaliser
};

// Four oversampled steps per channel, then the decimated values (at 1/20 level).
template <int N>
inline void PlusAnalogFilter::processChannels(const double (&x)[N], const StepGains& gains, const BlockConstants& k,
                                              float (&y)[N]) noexcept {
    double previous[N], keepLow[N], feedback[N], dcCoefficient[N];
    kv25::DcBlocker dcBlock[N];
    for (int c = 0; c < N; ++c) {
        const Channel& ch = channels_[c];
        previous[c] = ch.previousInput;
        keepLow[c] = ch.keepLow;
        feedback[c] = ch.feedback;
        dcBlock[c] = ch.dc;
        dcCoefficient[c] = ch.dcCoefficient;
    }

    for (int step = 1; step <= kOversampling; ++step) {
        for (int c = 0; c < N; ++c) {
            Channel& ch = channels_[c];
            // Linear upsampling between the last input and this one.
            const double xk = previous[c] + (x[c] - previous[c]) * step * 0.25;
            // Flushed like the other double states: decaying in silence it would reach the smallest subnormal
            // and stay there, since the step can no longer shrink it.
            keepLow[c] = kv25::flushBelow(keepLow[c] + (xk - keepLow[c]) * k.keepLowStep, kv25::kFlush25);

            double dc = dcBlock[c].step(feedback[c], dcCoefficient[c]);
            if (std::fabs(dc) <= kv25::kFlush25) dc = dcBlock[c].previousOutput = 0.0;
            const double t = gains.feedbackDrive > 0.0 ? kv25::fastTanh(gains.feedbackGain * dc) : 0.0;

            double u = (xk + 1.35 * gains.feedbackDrive * t) * gains.driveGain;
            if (!std::isfinite(u)) u = 0.0;
            u = clampTo(u, -kDriveLimit, kDriveLimit);
            double s = ch.saturator.process(u) / gains.normaliser;
            if (k.keepLow) s = 0.92 * s + 0.08 * keepLow[c];

            double z;
            if (k.ladder) {
                z = kv25::solveLadder(ch.ladder, s, k.iterations);
            } else {
                z = kv25::fastTanh(kv25::multimodeFilterStep(ch.main, static_cast<float>(s)));
            }
            // The step's guards turn a zero, subnormal or non-finite value into 0 on the way in and out.
            const float o = kv25::multimodeFilterStep(ch.highPass, static_cast<float>(z));
            feedback[c] = o;
            ch.decimator.push(o);
        }
    }

    for (int c = 0; c < N; ++c) {
        Channel& ch = channels_[c];
        ch.previousInput = x[c];
        ch.keepLow = keepLow[c];
        ch.feedback = feedback[c];
        ch.dc = dcBlock[c];
    }
    if constexpr (N == 1) {
        y[0] = channels_[0].decimator.output();
    } else {
        const auto [l, r] = channels_[0].decimator.outputStereo(channels_[1].decimator);
        y[0] = l;
        y[1] = r;
    }
}

void PlusAnalogFilter::renderDelayedBypass(int count) noexcept {
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    const float* originalL = originalL_.getBuffer();
    const float* originalR = originalR_.getBuffer();
    int32_t index = bypassIndex_;
    for (int i = 0; i < count; ++i) {
        outL[i] = bypassRing_[0][index];
        outR[i] = bypassRing_[1][index];
        bypassRing_[0][index] = originalL[i];
        bypassRing_[1][index] = originalR[i];
        index = index + 1 == kLatency ? 0 : index + 1;
    }
    bypassIndex_ = index;
}

inline void PlusAnalogFilter::setCoefficients(Channel& ch, const BlockConstants& k, double cutoffHz, double resonance,
                                              double ladderDrive, float highpassHz) noexcept {
    if (k.ladder) {
        double fc = std::isfinite(cutoffHz) ? cutoffHz : 1000.0;
        fc = fc < 5.0 ? 5.0 : fc;
        fc = fc > k.ladderMaxCutoff ? k.ladderMaxCutoff : fc;
        kv25::LadderChannelState& ls = ch.ladder;
        if (fc != ls.cachedCutoff || k.rate4 != ls.cachedRate) {
            ls.g = std::tan(kv25::kPi * fc / k.rate4);
            ls.cachedCutoff = fc;
            ls.cachedRate = k.rate4;
        }
        ls.k = kMaxLadderResonance * clampTo(std::isfinite(resonance) ? resonance : 0.0, 0.0, 1.0);
        ls.drive = clampTo(std::isfinite(ladderDrive) ? ladderDrive : 1.0, 0.1, 16.0);
    } else {
        ch.main.setCutoffResonance(static_cast<float>(cutoffHz), static_cast<float>(resonance));
    }
    ch.highPass.setCutoffResonance(highpassHz, 0.0f);
}

void PlusAnalogFilter::renderBlock(int count) noexcept {
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    const float* originalL = originalL_.getBuffer();
    const float* originalR = originalR_.getBuffer();

    if (!(voiceActive_.getValue() > 0.0f)) {
        for (int i = 0; i < count; ++i) outL[i] = outR[i] = 0.0f;
        return;
    }
    if (enhanced_.getValue() < 0.5f) {
        for (int i = 0; i < count; ++i) {
            outL[i] = originalL[i];
            outR[i] = originalR[i];
        }
        return;
    }

    const float model = parameters_.value(kFilterModel);
    if (model < 0.5f) {
        renderDelayedBypass(count);
        return;
    }
    int32_t index = bypassIndex_;

    const double fs = static_cast<double>(hostSampleRate());
    const double a = kv25::parameterSmoothingCoefficient(fs, kv25::kAnalogFilterSmoothingSeconds);
    BlockConstants k{};
    k.rate4 = kOversampling * fs;
    k.keepLowStep = onePoleStep(kTwoPi100Hz, k.rate4);
    k.ladder = model < 1.5f;
    k.keepLow = parameters_.value(kKeepLow) > 0.5f;
    k.iterations = parameters_.value(kHighQuality) > 0.5f ? 8 : 4;
    const double ceiling = kMaxCutoffHz < kCeilingOfRate * fs ? kMaxCutoffHz : kCeilingOfRate * fs;
    k.ladderMaxCutoff = 0.2 * k.rate4;
    if (!k.ladder) {
        const int response = svfResponse(svfMode_.getValue());
        channels_[0].main.setMode(response);
        channels_[1].main.setMode(response);
    }

    // Pins are event-rate: their targets hold for the whole stretch.
    const double mixerTarget = parameters_.value(kMixerDrive);
    // At or below 0 there is no feedback; from about 3000 on the fed-back drive stage is saturated through.
    // Held within, a huge value cannot linger in the smoother for a third of a second.
    const double feedbackTarget = clampTo(static_cast<double>(parameters_.value(kFeedbackDrive)), 0.0, kMaxFeedbackDrive);
    const double amountTarget = parameters_.value(kEnvelopeAmount);
    double mixerDrive = parameters_.smoothed[kMixerDrive];
    double feedbackDrive = parameters_.smoothed[kFeedbackDrive];
    double amount = parameters_.smoothed[kEnvelopeAmount];
    double cutoffHz = smoothedCutoff_;
    double resonance = smoothedResonance_;
    bool mono = mono_;

    const float* rawL = rawL_.getBuffer();
    const float* rawR = rawR_.getBuffer();
    const float* cutoff = cutoff_.getBuffer();
    const float* envelope = filterEnvelope_.getBuffer();
    const float* cutoffMotion = cutoffMotion_.getBuffer();
    const float* resonanceIn = resonance_.getBuffer();
    const float* resonanceMotion = resonanceMotion_.getBuffer();
    const float* highpass = highpassCutoff_.getBuffer();

    for (int i = 0; i < count; ++i) {
        // The ring runs on under the filter, so a switch to the legacy model continues without a gap.
        bypassRing_[0][index] = originalL[i];
        bypassRing_[1][index] = originalR[i];
        index = index + 1 == kLatency ? 0 : index + 1;

        amount = kv25::smoothParameter(amount, amountTarget, a);
        // 0.1 per octave around 440 Hz; the motion input spans three times the range.
        double v = 10.0 * (static_cast<double>(cutoff[i]) + static_cast<double>(envelope[i]) * (0.01 * amount - 1.0)) -
                   5.0 + 3.0 * static_cast<double>(cutoffMotion[i]);
        // A NaN (also inf - inf, or inf x 0 at full envelope amount) holds the smoothed cutoff: it would stay
        // in it for the life of the voice, as resets keep it.
        if (v == v) {
            double f = kv25::hzOfOctaves(clampTo(v, -10.0, 6.0));
            f = f > ceiling ? ceiling : f;
            f = f < 10.0 ? 10.0 : f;
            cutoffHz += (f - cutoffHz) * a;
        }
        double r = 0.5 * static_cast<double>(resonanceIn[i]) + 0.5 * static_cast<double>(resonanceMotion[i]);
        if (r == r) resonance += (clampTo(r, 0.0, 1.0) - resonance) * a;

        mixerDrive = kv25::smoothParameter(mixerDrive, mixerTarget, a);
        feedbackDrive = kv25::smoothParameter(feedbackDrive, feedbackTarget, a);
        const double d = 0.01 * mixerDrive;
        const double fd = 0.01 * feedbackDrive;

        const float l = rawL[i];
        const float rr = rawR[i];
        if (mono && !(l == rr)) {  // a NaN counts as different
            channels_[1] = channels_[0];
            mono = false;
        }

        const float h = static_cast<float>(kv25::hzOfOctaves(clampTo(kv25::pitchOctaves(highpass[i]), -10.0, 6.0)));
        const double ladderDrive = 1.0 + 2.0 * d;  // B
        const StepGains gains{fd, 1.0 + 3.0 * d, 1.0 + 4.0 * d, 1.0 + 1.7 * d};

        const int channelCount = mono ? 1 : 2;
        double x[2];
        for (int c = 0; c < channelCount; ++c) {
            setCoefficients(channels_[c], k, cutoffHz, resonance, ladderDrive, h);

            // A non-finite raw sample counts as silence: kept as the previous input or in the keep-low
            // smoother it would silence the channel until the next note.
            const float raw = c == 0 ? l : rr;
            // A huge finite one is held at the drive stage's limit (its saturator takes at most 40): beyond, it
            // would linger in the keep-low smoother and the previous input for a tenth of a second.
            x[c] = kv25::hasFullExponent(raw) ? 0.0 : clampTo(static_cast<double>(raw) / kInputScale, -kDriveLimit, kDriveLimit);
        }

        constexpr float kOutputScale = static_cast<float>(kInputScale);
        if (mono) {
            float y[1];
            processChannels<1>({x[0]}, gains, k, y);
            outL[i] = outR[i] = y[0] * kOutputScale;
        } else {
            float y[2];
            processChannels<2>({x[0], x[1]}, gains, k, y);
            outL[i] = y[0] * kOutputScale;
            outR[i] = y[1] * kOutputScale;
        }
    }

    bypassIndex_ = index;
    parameters_.smoothed[kMixerDrive] = mixerDrive;
    parameters_.smoothed[kFeedbackDrive] = feedbackDrive;
    parameters_.smoothed[kEnvelopeAmount] = amount;
    smoothedCutoff_ = cutoffHz;
    smoothedResonance_ = resonance;
    mono_ = mono;
}
