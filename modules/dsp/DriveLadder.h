// One channel of the analog filter's oversampled core (drive stage with saturated feedback, Newton ladder,
// high-pass), and the same core for several channels side by side in vector lanes.
#pragma once

#include <cmath>
#include <initializer_list>

#include "dsp/Clamp.h"
#include "dsp/CurveTables.h"
#include "dsp/DcBlocker.h"
#include "dsp/LadderSolver.h"
#include "dsp/Numeric.h"
#include "dsp/SimdPath.h"
#include "dsp/StateVariableFilter.h"

namespace kv25 {

// Per-sample gains of the drive stage.
struct DriveGains {
    double feedbackDrive;  // fd
    double feedbackGain;   // A: feedback saturation
    double driveGain;      // C: drive-stage gain
    double normaliser;     // D: drive-stage normaliser
};

// Per-block settings of one channel.
struct DriveSettings {
    double keepLowStep;  // one-pole step of the 100 Hz keep-low smoother at the oversampled rate
    int iterations;      // Newton updates per oversampled step
    bool keepLow;
};

// Everything one channel carries from step to step, the state-variable model and decimator aside.
struct DriveLadderChannel {
    static constexpr double kDriveLimit = 40.0;  // the saturator's input is clamped to +-40

    LadderChannelState ladder;
    StateVariableFilter highPass;
    AdaaTanh saturator;
    DcBlocker dc;                  // feedback DC blocker
    double dcCoefficient = 0.9996;  // until the first reset sets the 12 Hz pole
    double keepLow = 0.0;           // 100 Hz one-pole of the input
    double feedback = 0.0;          // last oversampled output

    // The drive stage's output for this step's input.
    double drive(double xk, const DriveGains& g, const DriveSettings& k) noexcept {
        // Flushed like the other double states: decaying in silence it would reach the smallest subnormal
        // and stay there, since the step can no longer shrink it.
        keepLow = flushBelow(keepLow + (xk - keepLow) * k.keepLowStep, kFlush25);
        double d = dc.step(feedback, dcCoefficient);
        if (std::fabs(d) <= kFlush25) d = dc.previousOutput = 0.0;
        const double t = g.feedbackDrive > 0.0 ? fastTanh(g.feedbackGain * d) : 0.0;
        double u = (xk + 1.35 * g.feedbackDrive * t) * g.driveGain;
        if (!std::isfinite(u)) u = 0.0;
        u = clampTo(u, -kDriveLimit, kDriveLimit);
        double s = saturator.process(u) / g.normaliser;
        if (k.keepLow) s = 0.92 * s + 0.08 * keepLow;
        return s;
    }

    // The high-pass on the model's output, which the next step feeds back. Its guards turn a zero, subnormal
    // or non-finite value into 0 on the way in and out.
    float finish(double z) noexcept {
        const float o = multimodeFilterStep(highPass, static_cast<float>(z));
        feedback = o;
        return o;
    }

    // One oversampled step through the ladder model.
    float ladderStep(double xk, const DriveGains& g, const DriveSettings& k) noexcept {
        return finish(solveLadder(ladder, drive(xk, g, k), k.iterations));
    }
};

// One channel's share of a host sample for the lanes: the four steps run from `previous` to `x` by linear
// upsampling, previous + (x - previous) x step / 4.
struct DriveLadderLane {
    DriveLadderChannel* channel;
    double previous;
    double x;
    DriveGains gains;
    DriveSettings settings;
};

inline constexpr int kMaxDriveLanes = 8;

// Four ladder steps of up to kMaxDriveLanes channels side by side; out[lane][step] is each step's output.
// Every lane gives the bits four ladderStep calls give: the same operations in the same order, no fused
// multiply-add, values outside the tables' range taken by the scalar functions themselves.
void runDriveLadderLanes(const DriveLadderLane* lanes, int count, float (*out)[4]) noexcept;

// A stretch of host samples for the lanes, lane by lane: each sample's input, ladder coefficients and gains.
struct DriveLadderFrames {
    static constexpr int kFrames = 16;
    struct Frame {
        double x[kMaxDriveLanes], g[kMaxDriveLanes], k[kMaxDriveLanes], drive[kMaxDriveLanes];
        double feedbackDrive[kMaxDriveLanes], feedbackGain[kMaxDriveLanes], driveGain[kMaxDriveLanes],
            normaliser[kMaxDriveLanes];

        // Lane l takes this input, the channel's present ladder coefficients and these gains.
        void setLane(int l, double input, const LadderChannelState& ladder, const DriveGains& gains) noexcept {
            x[l] = input;
            g[l] = ladder.g;
            k[l] = ladder.k;
            drive[l] = ladder.drive;
            feedbackDrive[l] = gains.feedbackDrive;
            feedbackGain[l] = gains.feedbackGain;
            driveGain[l] = gains.driveGain;
            normaliser[l] = gains.normaliser;
        }
        // Lanes from `count` up to the next four repeat the last one: they compute alongside and are never stored.
        void pad(int count, bool withCoefficients = true) noexcept {
            for (int l = count; l % 4 != 0 && l < kMaxDriveLanes; ++l) {
                x[l] = x[count - 1];
                if (withCoefficients)
                    for (double* field : {g, k, drive, feedbackDrive, feedbackGain, driveGain, normaliser}) field[l] = field[count - 1];
            }
        }
    };
    Frame frame[kFrames];
    // The first frame's coefficients and gains serve every frame (their own are not read): the controls stood still.
    bool held = false;
};

// `frameCount` (at most kFrames) host samples of up to kMaxDriveLanes channels, their states held in the lanes from
// the first sample to the last: lanes[l] gives lane l's channel (its states and high-pass coefficients, which hold
// through the stretch), its input before the first sample and its settings (its x and gains are not read), each
// frame its input, coefficients and gains (or the first frame's, where they are held); out[frame][step][lane] each step's output (lanes up to the next four
// past count hold values to discard). The bits and states of
// frameCount runDriveLadderLanes calls, the ladders' coefficients set to each frame's.
void runDriveLadderFrames(const DriveLadderLane* lanes, int count, const DriveLadderFrames& frames, int frameCount,
                          float (*out)[4][kMaxDriveLanes]) noexcept;

namespace detail {
// The path the lanes take, and whether its Avx2 form takes the AVX-512 registers (avx512Allowed at start); tests may
// set them (only to a path the processor has).
SimdPath& driveLadderLanePath() noexcept;
bool& driveLadderLanes512() noexcept;
}  // namespace detail

}  // namespace kv25
