// Analog filter: drive stage with saturated feedback, Newton ladder or state-variable filter, high-pass, at 4x.
#include "audio/PlusAnalogFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/Clamp.h"
#include "dsp/DecimatorLanes.h"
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
constexpr float kOutputScale = static_cast<float>(kInputScale);  // its decimated values back at the voice's level
constexpr double kDriveLimit = kv25::DriveLadderChannel::kDriveLimit;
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
    offerVoiceBatch(&PlusAnalogFilter::renderBlock, &PlusAnalogFilter::renderTogether);
}

void PlusAnalogFilter::updatePins() {
    if (!started_) {
        const double rate4 = kOversampling * static_cast<double>(hostSampleRate());
        for (Channel& ch : channels_) {
            ch.decimator.build();
            ch.main.prepare(rate4);
            ch.core.highPass.prepare(rate4);
            ch.core.highPass.setMode(kv25::StateVariableFilter::HighPass);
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
        ch.core.ladder.clearSolution();
        ch.main.clear();
        ch.core.highPass.clear();
        ch.core.saturator.clear();
        ch.decimator.clear();
        ch.core.dc = kv25::DcBlocker{};
        ch.core.dcCoefficient = dcCoefficient;
        ch.previousInput = 0.0;
        ch.core.feedback = 0.0;
        ch.core.keepLow = 0.0;
    }
    for (auto& ring : bypassRing_)
        for (float& v : ring) v = 0.0f;
    bypassIndex_ = 0;
    mono_ = true;
}

// Four oversampled steps per channel, then the decimated values (at 1/20 level) into out.
template <int N>
inline void PlusAnalogFilter::processChannels(const double (&x)[N], const kv25::DriveGains& gains,
                                              const BlockConstants& k) noexcept {
    const kv25::DriveSettings settings{k.keepLowStep, k.iterations, k.keepLow};
    if (k.ladder) {
        // The lanes' entry: a stereo pair runs as one chain in a vector, about the cost of one channel.
        kv25::DriveLadderLane lanes[N];
        for (int c = 0; c < N; ++c) lanes[c] = channels_[c].lane(x[c], gains, settings);
        float out[N][kOversampling];
        kv25::runDriveLadderLanes(lanes, N, out);
        for (int c = 0; c < N; ++c) channels_[c].takeLane(out[c], x[c]);
        return;
    }
    for (int step = 1; step <= kOversampling; ++step) {
        for (int c = 0; c < N; ++c) {
            Channel& ch = channels_[c];
            // Linear upsampling between the last input and this one.
            const double xk = ch.previousInput + (x[c] - ch.previousInput) * step * 0.25;
            const double s = ch.core.drive(xk, gains, settings);
            const double z = kv25::fastTanh(kv25::multimodeFilterStep(ch.main, static_cast<float>(s)));
            ch.decimator.push(ch.core.finish(z));
        }
    }
    for (int c = 0; c < N; ++c) channels_[c].previousInput = x[c];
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
                                              double ladderDrive, float highpassHz, bool highpassChanged) noexcept {
    if (k.ladder) {
        double fc = std::isfinite(cutoffHz) ? cutoffHz : 1000.0;
        fc = fc < 5.0 ? 5.0 : fc;
        fc = fc > k.ladderMaxCutoff ? k.ladderMaxCutoff : fc;
        kv25::LadderChannelState& ls = ch.core.ladder;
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
    // With the corner unchanged the call would find its coefficients current and return.
    if (highpassChanged) ch.core.highPass.setCutoffResonance(highpassHz, 0.0f);
}

struct PlusAnalogFilter::BlockRun {
    BlockConstants k;
    double a;                // smoothing coefficient
    double ceiling;          // cutoff ceiling, Hz
    double mixerTarget, feedbackTarget, amountTarget;
    double mixerDrive, feedbackDrive, amount, cutoffHz, resonance;
    bool highpassKnown;      // the corner below was computed in this block, from the pin's bits
    uint32_t highpassPin;
    float highpassHz;
    bool cutoffKnown;        // the target below was computed in this block, from these octaves' bits
    uint64_t cutoffOctaves;
    double cutoffTargetHz;
    bool mono;
    float* outL;
    float* outR;
    const float* rawL;
    const float* rawR;
    const float* cutoff;
    const float* envelope;
    const float* cutoffMotion;
    const float* resonanceIn;
    const float* resonanceMotion;
    const float* highpass;
};

bool PlusAnalogFilter::beginBlock(BlockRun& run, int count) noexcept {
    float* outL = outL_.getBuffer();
    float* outR = outR_.getBuffer();
    const float* originalL = originalL_.getBuffer();
    const float* originalR = originalR_.getBuffer();

    if (!(voiceActive_.getValue() > 0.0f)) {
        for (int i = 0; i < count; ++i) outL[i] = outR[i] = 0.0f;
        return false;
    }
    if (enhanced_.getValue() < 0.5f) {
        for (int i = 0; i < count; ++i) {
            outL[i] = originalL[i];
            outR[i] = originalR[i];
        }
        return false;
    }

    const float model = parameters_.value(kFilterModel);
    if (model < 0.5f) {
        renderDelayedBypass(count);
        return false;
    }
    ringBlock(count);

    const double fs = static_cast<double>(hostSampleRate());
    run.a = kv25::parameterSmoothingCoefficient(fs, kv25::kAnalogFilterSmoothingSeconds);
    BlockConstants& k = run.k;
    k = BlockConstants{};
    k.rate4 = kOversampling * fs;
    k.keepLowStep = onePoleStep(kTwoPi100Hz, k.rate4);
    k.ladder = model < 1.5f;
    k.keepLow = parameters_.value(kKeepLow) > 0.5f;
    k.iterations = parameters_.value(kHighQuality) > 0.5f ? 8 : 4;
    run.ceiling = kMaxCutoffHz < kCeilingOfRate * fs ? kMaxCutoffHz : kCeilingOfRate * fs;
    k.ladderMaxCutoff = 0.2 * k.rate4;
    if (!k.ladder) {
        const int response = svfResponse(svfMode_.getValue());
        channels_[0].main.setMode(response);
        channels_[1].main.setMode(response);
    }

    // Pins are event-rate: their targets hold for the whole stretch.
    run.mixerTarget = parameters_.value(kMixerDrive);
    // At or below 0 there is no feedback; from about 3000 on the fed-back drive stage is saturated through.
    // Held within, a huge value cannot linger in the smoother for a third of a second.
    run.feedbackTarget = clampTo(static_cast<double>(parameters_.value(kFeedbackDrive)), 0.0, kMaxFeedbackDrive);
    run.amountTarget = parameters_.value(kEnvelopeAmount);
    run.mixerDrive = parameters_.smoothed[kMixerDrive];
    run.feedbackDrive = parameters_.smoothed[kFeedbackDrive];
    run.amount = parameters_.smoothed[kEnvelopeAmount];
    run.cutoffHz = smoothedCutoff_;
    run.resonance = smoothedResonance_;
    run.mono = mono_;
    run.highpassKnown = false;
    run.cutoffKnown = false;

    run.outL = outL;
    run.outR = outR;
    run.rawL = rawL_.getBuffer();
    run.rawR = rawR_.getBuffer();
    run.cutoff = cutoff_.getBuffer();
    run.envelope = filterEnvelope_.getBuffer();
    run.cutoffMotion = cutoffMotion_.getBuffer();
    run.resonanceIn = resonance_.getBuffer();
    run.resonanceMotion = resonanceMotion_.getBuffer();
    run.highpass = highpassCutoff_.getBuffer();
    return true;
}

// Sample i's cutoff in octaves (the envelope amount already smoothed for it) and resonance target.
inline double PlusAnalogFilter::cutoffOctaves(const BlockRun& run, int i) noexcept {
    // 0.1 per octave around 440 Hz; the motion input spans three times the range.
    return 10.0 * (static_cast<double>(run.cutoff[i]) + static_cast<double>(run.envelope[i]) * (0.01 * run.amount - 1.0)) -
           5.0 + 3.0 * static_cast<double>(run.cutoffMotion[i]);
}

inline double PlusAnalogFilter::resonanceTarget(const BlockRun& run, int i) noexcept {
    return 0.5 * static_cast<double>(run.resonanceIn[i]) + 0.5 * static_cast<double>(run.resonanceMotion[i]);
}

// The ring runs on under the filter, so a switch to the legacy model continues without a gap. Only the legacy
// model reads it, so the block's originals go in at once, in runs up to the ring's end; of a block longer than
// the ring only its last kLatency originals stay, so the earlier ones only move the index.
void PlusAnalogFilter::ringBlock(int count) noexcept {
    const float* originals[2] = {originalL_.getBuffer(), originalR_.getBuffer()};
    int32_t index = bypassIndex_;
    const int skipped = std::max(0, count - kLatency);
    index = static_cast<int32_t>((index + skipped) % kLatency);
    for (int i = skipped; i < count;) {
        const int run = std::min(count - i, kLatency - index);
        for (int c = 0; c < 2; ++c) std::copy_n(originals[c] + i, run, bypassRing_[c] + index);
        i += run;
        index = index + run == kLatency ? 0 : index + run;
    }
    bypassIndex_ = index;
}

// A non-finite raw sample counts as silence: kept as the previous input or in the keep-low smoother it would
// silence the channel until the next note. A huge finite one is held at the drive stage's limit (its saturator
// takes at most 40): beyond, it would linger in the keep-low smoother and the previous input for a tenth of a second.
inline double PlusAnalogFilter::channelInput(float raw) noexcept {
    return kv25::hasFullExponent(raw) ? 0.0 : clampTo(static_cast<double>(raw) / kInputScale, -kDriveLimit, kDriveLimit);
}

inline int PlusAnalogFilter::inputSample(BlockRun& run, int i, double (&x)[2]) noexcept {
    x[0] = channelInput(run.rawL[i]);
    // In mono mode only the left channel is computed.
    x[1] = run.mono ? x[0] : channelInput(run.rawR[i]);
    return run.mono ? 1 : 2;
}

namespace {
bool sameBits(double a, double b) noexcept { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

bool PlusAnalogFilter::steadyAfter(const BlockRun& run, int i, int end) noexcept {
    const double a = run.a;
    // Each smoothed value where its next step leaves it, bit for bit.
    if (!sameBits(kv25::smoothParameter(run.amount, run.amountTarget, a), run.amount) ||
        !sameBits(kv25::smoothParameter(run.mixerDrive, run.mixerTarget, a), run.mixerDrive) ||
        !sameBits(kv25::smoothParameter(run.feedbackDrive, run.feedbackTarget, a), run.feedbackDrive))
        return false;
    const double v = cutoffOctaves(run, i);
    if (v == v && !sameBits(run.cutoffHz + (run.cutoffTargetHz - run.cutoffHz) * a, run.cutoffHz)) return false;
    const double r = resonanceTarget(run, i);
    if (r == r && !sameBits(run.resonance + (clampTo(r, 0.0, 1.0) - run.resonance) * a, run.resonance)) return false;
    // The pins as at sample i (from i itself: a whole stretch of sixteen takes four compares and no tail).
    for (const float* pin : {run.cutoff, run.envelope, run.cutoffMotion, run.resonanceIn, run.resonanceMotion, run.highpass})
        if (!kv25::holdsBits(pin, i, end, pin[i])) return false;
    return true;
}

int PlusAnalogFilter::controlSample(BlockRun& run, int i, kv25::DriveGains& gains, double (&x)[2]) noexcept {
    const double a = run.a;

    run.amount = kv25::smoothParameter(run.amount, run.amountTarget, a);
    double v = cutoffOctaves(run, i);
    // A NaN (also inf - inf, or inf x 0 at full envelope amount) holds the smoothed cutoff: it would stay
    // in it for the life of the voice, as resets keep it.
    if (v == v) {
        // The target is a function of v alone: held while v holds (a settled envelope and steady pins).
        if (!run.cutoffKnown || std::bit_cast<uint64_t>(v) != run.cutoffOctaves) {
            run.cutoffKnown = true;
            run.cutoffOctaves = std::bit_cast<uint64_t>(v);
            double f = kv25::hzOfOctaves(clampTo(v, -10.0, 6.0));
            f = f > run.ceiling ? run.ceiling : f;
            run.cutoffTargetHz = f < 10.0 ? 10.0 : f;
        }
        run.cutoffHz += (run.cutoffTargetHz - run.cutoffHz) * a;
    }
    const double r = resonanceTarget(run, i);
    if (r == r) run.resonance += (clampTo(r, 0.0, 1.0) - run.resonance) * a;

    run.mixerDrive = kv25::smoothParameter(run.mixerDrive, run.mixerTarget, a);
    run.feedbackDrive = kv25::smoothParameter(run.feedbackDrive, run.feedbackTarget, a);
    const double d = 0.01 * run.mixerDrive;
    const double fd = 0.01 * run.feedbackDrive;

    const float l = run.rawL[i];
    const float rr = run.rawR[i];
    if (run.mono && !(l == rr)) {  // a NaN counts as different
        channels_[1] = channels_[0];
        run.mono = false;
    }

    // The corner is a function of the pin alone: held while the pin holds.
    const bool highpassChanged = !run.highpassKnown || std::bit_cast<uint32_t>(run.highpass[i]) != run.highpassPin;
    if (highpassChanged) {
        run.highpassKnown = true;
        run.highpassPin = std::bit_cast<uint32_t>(run.highpass[i]);
        run.highpassHz = static_cast<float>(kv25::hzOfOctaves(clampTo(kv25::pitchOctaves(run.highpass[i]), -10.0, 6.0)));
    }
    const float h = run.highpassHz;
    const double ladderDrive = 1.0 + 2.0 * d;  // B
    gains = kv25::DriveGains{fd, 1.0 + 3.0 * d, 1.0 + 4.0 * d, 1.0 + 1.7 * d};

    const int channelCount = run.mono ? 1 : 2;
    for (int c = 0; c < channelCount; ++c) {
        // The right channel's pole follows the same cutoff: the left one's tan serves it.
        if (c == 1) {
            const kv25::LadderChannelState& left = channels_[0].core.ladder;
            kv25::LadderChannelState& right = channels_[1].core.ladder;
            right.g = left.g;
            right.cachedCutoff = left.cachedCutoff;
            right.cachedRate = left.cachedRate;
        }
        setCoefficients(channels_[c], run.k, run.cutoffHz, run.resonance, ladderDrive, h, highpassChanged);

        x[c] = channelInput(c == 0 ? l : rr);
    }
    return channelCount;
}

// The first frame where a mono filter's raw channels part (frames if none, or in stereo already): there
// controlSample copies channel 0 onto 1.
int PlusAnalogFilter::splitFrame(const BlockRun& run, int frames) noexcept {
    return run.mono ? kv25::firstParting(run.rawL, run.rawR, 0, frames) : frames;
}

// The decimated values of the computed channels, back at the voice's level.
inline void PlusAnalogFilter::writeOutput(const BlockRun& run, int i, int channelCount) noexcept {
    const kv25::detail::DecimatorCore<95>* const decimators[2] = {&channels_[0].decimator, &channels_[1].decimator};
    float values[2];
    kv25::decimatorOutputs<95>(decimators, channelCount, values);
    writeValues(run, i, channelCount, values);
}

// The channels' decimated values (channel 1's only in stereo) back at the voice's level.
inline void PlusAnalogFilter::writeValues(const BlockRun& run, int i, int channelCount, const float* values) noexcept {
    run.outL[i] = values[0] * kOutputScale;
    run.outR[i] = values[channelCount - 1] * kOutputScale;
}

void PlusAnalogFilter::endBlock(const BlockRun& run) noexcept {
    parameters_.smoothed[kMixerDrive] = run.mixerDrive;
    parameters_.smoothed[kFeedbackDrive] = run.feedbackDrive;
    parameters_.smoothed[kEnvelopeAmount] = run.amount;
    smoothedCutoff_ = run.cutoffHz;
    smoothedResonance_ = run.resonance;
    mono_ = run.mono;
}

void PlusAnalogFilter::renderFilter(BlockRun& run, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        kv25::DriveGains gains;
        double x[2];
        const int channelCount = controlSample(run, i, gains, x);
        if (channelCount == 1)
            processChannels<1>({x[0]}, gains, run.k);
        else
            processChannels<2>({x[0], x[1]}, gains, run.k);
        writeOutput(run, i, channelCount);
    }
    endBlock(run);
}

void PlusAnalogFilter::renderBlock(int count) noexcept {
    BlockRun run;
    if (beginBlock(run, count)) renderFilter(run, count);
}

void PlusAnalogFilter::renderTogether(gmpi::MpBase2* const* filters, int count, int frames) noexcept {
    // Eight filters at a time; their channels run in runs of the widest lanes (eight mono voices fill them).
    constexpr int kGroup = 8;
    for (int first = 0; first < count; first += kGroup) {
        BlockRun runs[kGroup];
        PlusAnalogFilter* laned[kGroup];
        int n = 0;
        for (int f = first; f < count && f < first + kGroup; ++f) {
            // Offered with renderBlock only, so every instance here is a filter.
            PlusAnalogFilter& filter = *static_cast<PlusAnalogFilter*>(filters[f]);
            BlockRun& run = runs[n];
            if (!filter.beginBlock(run, frames)) continue;
            if (!run.k.ladder) {
                filter.renderFilter(run, frames);
                continue;
            }
            laned[n++] = &filter;
        }
        if (n == 0) continue;
        // The lanes hold their states through stretches of frames. A stretch ends before a mono filter parts into
        // two channels (its lanes change) and before a high-pass corner changes (the lanes hold the high-passes'
        // coefficients): there the next one starts.
        int splitAt[kGroup];
        for (int f = 0; f < n; ++f) splitAt[f] = laned[f]->splitFrame(runs[f], frames);
        for (int start = 0; start < frames;) {
            int end = std::min(frames, start + kv25::DriveLadderFrames::kFrames);
            for (int f = 0; f < n; ++f) {
                if (splitAt[f] > start) end = std::min(end, splitAt[f]);
                const float* highpass = runs[f].highpass;
                for (int i = start + 1; i < end; ++i)
                    if (std::bit_cast<uint32_t>(highpass[i]) != std::bit_cast<uint32_t>(highpass[i - 1])) end = i;
            }
            const int stretch = end - start;

            // The controls of the stretch, filter by filter, into the lanes' frames (a parting at the stretch's
            // first frame happens in its controls, before its lanes are laid out). First each filter's first frame:
            // where every filter's controls then stand still, the later frames take only their inputs, and the
            // lanes the first frame's coefficients.
            constexpr int kRuns = 2 * kGroup / kv25::kMaxDriveLanes;
            kv25::DriveLadderFrames in[kRuns];
            kv25::DriveLadderLane lanes[2 * kGroup];
            double lastX[2 * kGroup];
            int channelCount[kGroup];
            bool steady[kGroup];
            kv25::DriveGains gains[kGroup];
            bool held = true;
            int laneCount = 0;
            for (int f = 0; f < n; ++f) {
                PlusAnalogFilter& filter = *laned[f];
                const BlockConstants& k = runs[f].k;
                double x[2];
                channelCount[f] = filter.controlSample(runs[f], start, gains[f], x);
                steady[f] = steadyAfter(runs[f], start, end);
                held = held && steady[f];
                for (int c = 0; c < channelCount[f]; ++c) {
                    const int lane = laneCount + c;
                    lanes[lane] = filter.channels_[c].lane(0.0, gains[f], {k.keepLowStep, k.iterations, k.keepLow});
                    in[lane / kv25::kMaxDriveLanes].frame[0].setLane(lane % kv25::kMaxDriveLanes, x[c],
                                                                     filter.channels_[c].core.ladder, gains[f]);
                    lastX[lane] = x[c];
                }
                laneCount += channelCount[f];
            }
            for (int f = 0, first = 0; f < n; first += channelCount[f++]) {
                PlusAnalogFilter& filter = *laned[f];
                for (int i = start + 1; i < end; ++i) {
                    double x[2];
                    const int channels = steady[f] ? filter.inputSample(runs[f], i, x) : filter.controlSample(runs[f], i, gains[f], x);
                    for (int c = 0; c < channels; ++c) {
                        const int lane = first + c;
                        kv25::DriveLadderFrames::Frame& frame = in[lane / kv25::kMaxDriveLanes].frame[i - start];
                        if (held)
                            frame.x[lane % kv25::kMaxDriveLanes] = x[c];
                        else
                            frame.setLane(lane % kv25::kMaxDriveLanes, x[c], filter.channels_[c].core.ladder, gains[f]);
                        lastX[lane] = x[c];
                    }
                }
            }
            float out[kRuns][kv25::DriveLadderFrames::kFrames][4][kv25::kMaxDriveLanes];
            for (int r = 0; r * kv25::kMaxDriveLanes < laneCount; ++r) {
                const int inRun = std::min(kv25::kMaxDriveLanes, laneCount - r * kv25::kMaxDriveLanes);
                for (int i = 0; i < stretch; ++i) in[r].frame[i].pad(inRun, !held || i == 0);
                in[r].held = held;
                kv25::runDriveLadderFrames(lanes + r * kv25::kMaxDriveLanes, inRun, in[r], stretch, out[r]);
            }

            // The decimators, sample by sample: every channel's value in one pass over the shared taps.
            kv25::Decimator4x* pushTo[2 * kGroup];
            const kv25::detail::DecimatorCore<95>* decimators[2 * kGroup];
            for (int f = 0, lane = 0; f < n; ++f)
                for (int c = 0; c < channelCount[f]; ++c, ++lane) decimators[lane] = pushTo[lane] = &laned[f]->channels_[c].decimator;
            for (int i = 0; i < stretch; ++i) {
                for (int lane = 0; lane < laneCount; ++lane) {
                    const float (&steps)[4][kv25::kMaxDriveLanes] = out[lane / kv25::kMaxDriveLanes][i];
                    const int l = lane % kv25::kMaxDriveLanes;
                    pushTo[lane]->pushEach({steps[0][l], steps[1][l], steps[2][l], steps[3][l]});
                }
                float values[2 * kGroup];
                kv25::decimatorOutputs<95>(decimators, laneCount, values);
                for (int f = 0, lane = 0; f < n; lane += channelCount[f++])
                    writeValues(runs[f], start + i, channelCount[f], values + lane);
            }
            for (int f = 0, lane = 0; f < n; ++f)
                for (int c = 0; c < channelCount[f]; ++c, ++lane) laned[f]->channels_[c].previousInput = lastX[lane];
            start = end;
        }
        for (int f = 0; f < n; ++f) laned[f]->endBlock(runs[f]);
    }
}
