// Every fixed stage and effect unit at several sample rates: bounded output, silence after the tail, exact
// resets, preparation that can be repeated, no allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "effects/stages/ChorusStage.h"
#include "effects/stages/DimensionStage.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/stages/WarmizerStage.h"
#include "effects/units/BandDynamicsUnits.h"
#include "effects/units/CrystalEcho.h"
#include "effects/units/DynamicsCurve.h"
#include "effects/units/FiveBandEq.h"
#include "effects/units/PeakCompressor.h"
#include "effects/units/PhaseUnits.h"
#include "effects/units/PlateTank.h"
#include "effects/units/ThreeBandDynamics.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/units/FormantBank.h"
#include "effects/units/GrainShifter.h"
#include "effects/units/ToneFilterDesigns.h"
#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotSettings.h"
#include "effects/types/AnalyticShiftType.h"
#include "effects/types/PitchEchoType.h"
#include "effects/units/CircuitChannel.h"
#include "effects/units/CircuitSet.h"
#include "effects/units/CombBank.h"
#include "effects/units/EffectSetUnit.h"
#include "effects/units/ReverbTank.h"
#include "effects/units/ShaperUnit.h"
#include "effects/units/SpaceNetwork.h"
#include "effects/units/SpreadUnits.h"
#include "effects/units/SpringUnit.h"
#include "effects/units/StereoEchoUnit.h"

namespace {

// One stage behind a common face, with two settings to switch between (as the engine's parameters would).
class AnyStage {
public:
    virtual ~AnyStage() = default;
    virtual void prepare(double rate) = 0;
    virtual void reset() = 0;
    virtual void process(float& l, float& r) = 0;
    virtual void configure(bool alternate) = 0;
    virtual double tailSeconds() const = 0;  // after which silence in gives exact silence out
};

// Any unit of the effect-unit contract; the tail is the one the stage states for its settings.
template <kv25::StereoEffectUnit Stage, typename Settings>
class Adapter : public AnyStage {
public:
    Adapter(Settings a, Settings b) : a_(a), b_(b) {}
    void prepare(double rate) override { stage_.prepare(rate, 512); }
    void reset() override { stage_.reset(); }
    void process(float& l, float& r) override { stage_.process(l, r); }
    void configure(bool alternate) override { stage_.setParameters(alternate ? b_ : a_); }
    double tailSeconds() const override {
        // The longer of the two settings' tails: the run switches between them.
        Stage probe;
        probe.setParameters(a_);
        const double a = probe.tailSeconds();
        probe.setParameters(b_);
        return std::max(a, probe.tailSeconds());
    }

private:
    Stage stage_;
    Settings a_, b_;
};

struct StageKind {
    const char* name;
    std::unique_ptr<AnyStage> (*plainMake)() = nullptr;
    std::function<std::unique_ptr<AnyStage>()> factory = {};  // for adapters that carry their set-up
    float peakBound = 8.0f;
    // The per-sample filter units give -0 for silence where a product with a negative coefficient lands on
    // zero: still exact silence, compared by value.
    bool signedZeroSilence = false;
    // Highest rate at which the silence check runs: a tank's tail to exact zero lasts tens of seconds.
    double silenceCheckRate = 192000.0;
    std::unique_ptr<AnyStage> make() const { return plainMake != nullptr ? plainMake() : factory(); }
};

void PrintTo(const StageKind& k, std::ostream* os) { *os << k.name; }

std::unique_ptr<AnyStage> makeWarmizer() {
    // The engine's settings, and a hard, heavily compressed alternative with the tone near its top.
    return std::make_unique<Adapter<kv25::WarmizerStage, kv25::WarmizerSettings>>(
        kv25::WarmizerSettings{0.6f, 0.5f, 0.35f, 7500.0f, true, false},
        kv25::WarmizerSettings{1.0f, 1.0f, 1.0f, 17000.0f, false, true});
}
std::unique_ptr<AnyStage> makeChorus() {
    // The engine's largest feedback (0.6) and the stage's deepest sweep.
    return std::make_unique<Adapter<kv25::ChorusStage, kv25::ChorusSettings>>(
        kv25::ChorusSettings{true, 0.35f, 5.0f, 12.0f, 0.6f, 1.0f},
        kv25::ChorusSettings{true, 8.0f, 20.0f, 35.0f, -0.6f, 0.5f});
}
std::unique_ptr<AnyStage> makeDimension() {
    return std::make_unique<Adapter<kv25::DimensionStage, kv25::DimensionSettings>>(
        kv25::DimensionSettings{true, 0.28f, 2.2f, 14.0f, 0.85f, 1.0f},
        kv25::DimensionSettings{true, 2.0f, 6.0f, 30.0f, 0.0f, 0.6f});
}

// The grain shifter takes its shift, blend and quality with each sample, as the slot hands them over.
class GrainShifterAdapter : public AnyStage {
public:
    void prepare(double rate) override { unit_.prepare(rate, 512); }
    void reset() override { unit_.reset(); }
    void process(float& l, float& r) override {
        if (alternate_) unit_.process(l, r, -12.0f, 1.0f, true);
        else unit_.process(l, r, 7.0f, 0.5f, false);
    }
    void configure(bool alternate) override { alternate_ = alternate; }
    double tailSeconds() const override { return unit_.tailSeconds(); }

private:
    kv25::GrainShifter unit_;
    bool alternate_ = false;
};

// The crystal echo with the Pitch type's default controls and details, two voices; the alternative shifts
// down an octave with a shorter window and high quality. Its lines keep a feedback tail for good, so the
// silence check runs it without feedback.
class CrystalEchoAdapter : public AnyStage {
public:
    CrystalEchoAdapter() {
        const kv25::FxCatalogueEntry& entry = kv25::findFxCatalogueEntry(16);
        for (int i = 0; i < entry.controlCount; ++i) controls_[0][i] = entry.controls[i].defaultValue;
        const kv25::FxDetailTable& table = kv25::detailTableFor(16);
        for (int i = 0; i < table.count; ++i) details_[i] = table.items[i].defaultValue;
        controls_[0][6] = 0.0f;  // FEEDBACK of line A
        details_[3] = 0.0f;      // and of line B
        controls_[1] = controls_[0];
        controls_[1][0] = entry.controls[0].minimum;  // SHIFT / STEPS
        controls_[1][3] = entry.controls[3].minimum;  // WINDOW
    }
    void prepare(double rate) override { unit_.prepare(rate, 512); }
    void reset() override { unit_.reset(); }
    void process(float& l, float& r) override {
        unit_.process(l, r, controls_[alternate_].data(), details_.data(), 2, alternate_);
    }
    void configure(bool alternate) override { alternate_ = alternate ? 1 : 0; }
    // Without feedback: the lines' 6.1 s, then the smear all-passes' ring-down to exact zero.
    double tailSeconds() const override { return 11.0; }

private:
    kv25::CrystalEchoUnit unit_;
    std::array<std::array<float, kv25::kMaxFxControls>, 2> controls_{};
    std::array<float, kv25::kMaxFxDetails> details_{};
    int alternate_ = 0;
};

// A unit set up by its own routine: a mono unit runs once per channel (Units 2), a stereo unit once (Units
// 1). The owner designs again after every preparation, as the slot does; the tail is the longer of the two
// designs' at the rate.
template <typename Unit, int Units>
class SetUpAdapter : public AnyStage {
public:
    using SetUp = void (*)(Unit&, bool alternate, double rate);
    using Step = void (*)(Unit* units, float& l, float& r, bool alternate);
    using Tail = double (*)(const Unit&);  // a tighter tail for the design than the unit's own bound
    SetUpAdapter(SetUp setUp, Step step, Tail tail) : setUp_(setUp), step_(step), tail_(tail) {}
    void prepare(double rate) override {
        rate_ = rate;
        for (Unit& u : units_) u.prepare(rate, 512);
        apply();
    }
    void reset() override {
        for (Unit& u : units_) u.reset();
    }
    void process(float& l, float& r) override { step_(units_.data(), l, r, alternate_); }
    void configure(bool alternate) override {
        alternate_ = alternate;
        if (rate_ > 0.0) apply();
    }
    double tailSeconds() const override {
        double tail = 0.0;
        for (bool alternate : {false, true}) {
            Unit probe;
            probe.prepare(rate_, 512);
            setUp_(probe, alternate, rate_);
            tail = std::max(tail, tail_ != nullptr ? tail_(probe) : probe.tailSeconds());
        }
        return tail;
    }

private:
    void apply() {
        for (Unit& u : units_) setUp_(u, alternate_, rate_);
    }
    std::array<Unit, Units> units_{};
    SetUp setUp_;
    Step step_;
    Tail tail_;
    double rate_ = 0.0;
    bool alternate_ = false;
};

template <typename Unit, int Units>
StageKind setUpKind(const char* name, typename SetUpAdapter<Unit, Units>::SetUp setUp,
                    typename SetUpAdapter<Unit, Units>::Step step, typename SetUpAdapter<Unit, Units>::Tail tail = nullptr) {
    // Resonant designs ring far above the input's level; the bound still catches a loop that runs away.
    return {name, nullptr,
            [setUp, step, tail] { return std::unique_ptr<AnyStage>(new SetUpAdapter<Unit, Units>(setUp, step, tail)); },
            256.0f, true};
}

// Mono units take the same extra arguments on both channels.
#define KV25_MONO_STEP(...) [](auto* u, float& l, float& r, [[maybe_unused]] bool alternate) { \
    l = u[0].process(l __VA_OPT__(,) __VA_ARGS__);                              \
    r = u[1].process(r __VA_OPT__(,) __VA_ARGS__);                              \
}

// The filter units with a moderate design and a hard, resonant alternative.
std::vector<StageKind> filterUnitKinds() {
    using namespace kv25;
    return {
        setUpKind<TapFilterUnit, 2>(
            "TapFilter", [](TapFilterUnit& u, bool b, double) { updateTapFilter(u, b ? 1 : 0, b ? 5000.0f : 800.0f, b ? 1.0f : 0.4f); },
            KV25_MONO_STEP()),
        setUpKind<ToneFilterAUnit, 2>(
            "ToneFilterA", [](ToneFilterAUnit& u, bool b, double) { designResonator(u, b ? 2 : 0, b ? 300.0f : 1000.0f, b ? 0.9f : 0.5f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f)),
        setUpKind<ToneFilterBUnit, 2>(
            "ToneFilterB", [](ToneFilterBUnit& u, bool b, double) { designLadder(u, b ? 2 : 4, b ? 6000.0f : 1000.0f, b ? 0.8f : 0.5f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f)),
        setUpKind<StateCircuitUnit, 2>(
            "StateCircuit",
            [](StateCircuitUnit& u, bool b, double rate) { updateStateCircuit(u, rate, b ? 5 : 0, b ? 4000.0f : 1000.0f, b ? 0.9f : 0.5f); },
            KV25_MONO_STEP(alternate ? 4.0f : 1.0f, alternate ? 0.5f : 0.0f)),
        setUpKind<FormantBankUnit, 2>(
            "FormantBank",
            [](FormantBankUnit& u, bool b, double) { setupFormantBank(u, b ? 0.9f : 0.3f, b ? 1.0f : 0.5f, b ? 0.9f : 0.2f, b ? 1.0f : 0.0f); },
            KV25_MONO_STEP()),
        setUpKind<VocalBandsUnit, 2>(
            "VocalBands",
            [](VocalBandsUnit& u, bool b, double) { setupVocalBands(u, b ? 0.8f : 0.2f, b ? 1.0f : 0.5f, b ? 0.9f : 0.3f, b ? 1.0f : 0.0f); },
            KV25_MONO_STEP()),
        setUpKind<BandFilterUnit, 2>(
            "BandFilter", [](BandFilterUnit& u, bool b, double) { setupSvfBand(u, b ? 2 : 0, b ? 1 : 0, b ? 3000.0f : 1000.0f, b ? 0.9f : 0.5f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f)),
        setUpKind<MorphFilterUnit, 2>(
            "MorphFilter", [](MorphFilterUnit& u, bool b, double) { updateMorphFilter(u, b ? 4000.0f : 1000.0f, b ? 0.9f : 0.5f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f, alternate ? 1.0f : 0.3f)),
        setUpKind<ShelfFilterUnit, 2>(
            "ShelfFilter", [](ShelfFilterUnit& u, bool b, double) { updateShelfFilter(u, b ? 4000.0f : 500.0f, b ? 0.9f : 0.3f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f, alternate ? 1.0f : 0.2f)),
        setUpKind<RingUnit, 2>(
            "Ring", [](RingUnit& u, bool b, double) { setRingCarrier(u, b ? 3000.0f : 200.0f); },
            KV25_MONO_STEP(alternate ? 6.0f : 1.0f)),
        setUpKind<PeakFilterUnit, 2>(
            "PeakFilter", [](PeakFilterUnit& u, bool b, double) { updatePeakUnit(u, b ? 3000.0f : 800.0f, b ? 0.9f : 0.4f, b ? 1.0f : 0.0f, b ? 0.5f : 0.0f); },
            KV25_MONO_STEP()),
        setUpKind<DualBandEqUnit, 1>(
            "DualBandEq",
            [](DualBandEqUnit& u, bool b, double) {
                const float a[8] = {200.0f, 6.0f, 50.0f, 5000.0f, -6.0f, 50.0f, 0.0f, 0.0f};
                const float c[8] = {100.0f, -12.0f, 100.0f, 8000.0f, 12.0f, 20.0f, 1.0f, 1.0f};
                updateDualBand(u, b ? c : a);
            },
            [](DualBandEqUnit* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<ToneSetUnit, 1>(
            "ToneSet",
            [](ToneSetUnit& u, bool b, double) {
                const float a[4] = {1000.0f, 50.0f, 20.0f, 50.0f};
                const float c[4] = {400.0f, 90.0f, 60.0f, 30.0f};
                updateToneFilters(u, b ? c : a, b ? 11 : 3);
            },
            [](ToneSetUnit* u, float& l, float& r, bool) { u->process(l, r); }),
    };
}

// The dynamics, equalizer, phase and plate units: a gentle setting and a hard one.
std::vector<StageKind> sharedUnitKinds() {
    using namespace kv25;
    return {
        setUpKind<DynamicsCurveUnit, 1>(
            "DynamicsCurve",
            [](DynamicsCurveUnit& u, bool b, double) {
                float points[24];
                for (int i = 0; i < 24; ++i) points[i] = b ? 12.0f - static_cast<float>(i) : -3.0f;
                u.option = b;
                setupDynamicsCurve(u, b ? 400.0f : 150.0f, b ? 6000.0f : 2500.0f, b ? 0.5f : 10.0f, b ? 20.0f : 200.0f, points);
            },
            [](DynamicsCurveUnit* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<FiveBandEq, 1>(
            "FiveBandEq",
            [](FiveBandEq& u, bool b, double rate) {
                const float a[15] = {100.0f, 6.0f, 0.7f, 400.0f, -6.0f, 1.0f, 1500.0f, 3.0f, 2.0f, 5000.0f, -3.0f, 0.7f, 9000.0f, 4.0f, 0.7f};
                const float c[15] = {60.0f, 24.0f, 4.0f, 300.0f, 36.0f, 20.0f, 2000.0f, -36.0f, 10.0f, 8000.0f, 18.0f, 15.0f, 15000.0f, -24.0f, 3.0f};
                designFiveBand(u.sections, rate, b ? c : a, 1.0f);
            },
            [](FiveBandEq* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<PeakCompressor, 1>(
            "PeakCompressor",
            [](PeakCompressor& u, bool b, double) {
                setupPeakCompressor(u, b ? -40.0f : -18.0f, b ? 100.0f : 4.0f, b ? 0.01f : 5.0f, b ? 1.0f : 100.0f, b ? 24.0f : 0.0f,
                                    b ? 12.0f : 0.0f, b);
            },
            [](PeakCompressor* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<PlateTank, 1>(
            "PlateTank",
            [](PlateTank& u, bool b, double) {
                PlateTankParameters p;
                if (b) {
                    p.preDelayMs = 60.0f;
                    p.decay = 0.7f;
                    p.damping = 0.2f;
                    p.lowCutHz = 0.0f;
                    p.size = 1.4f;
                    p.modulationDepth = 0.001f;
                }
                setupPlateTank(u, p);
            },
            [](PlateTank* u, float& l, float& r, bool) { u->process(l, r); },
            // The unit's own tail covers its most lasting settings; the run needs only these two.
            [](const PlateTank& u) { return plateTankTailSeconds(u.parameters); }),
        setUpKind<ThreeBandDynamics, 1>(
            "ThreeBandDynamics",
            [](ThreeBandDynamics& u, bool b, double) {
                ThreeBandDynamicsSettings s;
                if (b) {
                    for (ThreeBandDynamicsSettings::Band& band : s.bands) {
                        band.upwardRatio = 4.0f;
                        band.downwardRatio = 20.0f;
                        band.makeupDb = 12.0f;
                    }
                    s.attackMs = 0.1f;
                    s.releaseMs = 5.0f;
                    s.parallel = true;
                }
                setupThreeBandDynamics(u, s);
            },
            [](ThreeBandDynamics* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<GainDynamicsState, 1>(
            "GainDynamics",
            [](GainDynamicsState& u, bool b, double) {
                const float a[8] = {-18.0f, 4.0f, 5.0f, 100.0f, 2.0f, 50.0f, 0.0f, 0.0f};
                const float c[8] = {-50.0f, 100.0f, 0.01f, 1.0f, 0.01f, 1.0f, 24.0f, 24.0f};
                updateGainDynamics(u, b ? c : a);
            },
            [](GainDynamicsState* u, float& l, float& r, bool) { gainDynamicsStep(*u, l, r); }),
        setUpKind<PhaseChorusUnit, 1>(
            "PhaseChorus",
            [](PhaseChorusUnit& u, bool b, double) {
                updatePhaseChorus(u, b ? 20.0f : 7.0f, b ? 10.0f : 2.0f, b ? 8.0f : 0.5f, b ? -90.0f : 30.0f, b ? 1.0f : 0.0f,
                                  b ? 1.0f : 0.0f, b ? 90.0f : 0.0f);
            },
            [](PhaseChorusUnit* u, float& l, float& r, bool) { phaseChorusProcess(*u, l, r); }),
        setUpKind<PhaseNetworkUnit, 1>(
            "PhaseNetwork",
            [](PhaseNetworkUnit& u, bool b, double) { updatePhaseNetwork(u, b ? 3000.0f : 500.0f, b ? 100.0f : 30.0f, b ? 90.0f : 40.0f, b); },
            [](PhaseNetworkUnit* u, float& l, float& r, bool) { phaseNetworkProcess(*u, l, r); }),
        setUpKind<ResonantPhaseUnit, 2>(
            "ResonantPhase",
            [](ResonantPhaseUnit& u, bool b, double) { updateResonantPhase(u, b ? 3000.0f : 500.0f, b ? 95.0f : 40.0f, b ? 24.0f : 0.0f); },
            [](ResonantPhaseUnit* u, float& l, float& r, bool) {
                l = resonantPhaseStep(u[0], l);
                r = resonantPhaseStep(u[1], r);
            }),
    };
}

// A unit that the slot alone runs, handed its inputs as the slot hands them: non-finite as 0, the rest within
// +-32 (a sample of 3e38 would overflow its filters' float states).
class SlotInputAdapter : public AnyStage {
public:
    explicit SlotInputAdapter(std::unique_ptr<AnyStage> inner) : inner_(std::move(inner)) {}
    void prepare(double rate) override { inner_->prepare(rate); }
    void reset() override { inner_->reset(); }
    void process(float& l, float& r) override {
        l = kv25::sanitizeSample(l);
        r = kv25::sanitizeSample(r);
        inner_->process(l, r);
    }
    void configure(bool alternate) override { inner_->configure(alternate); }
    double tailSeconds() const override { return inner_->tailSeconds(); }

private:
    std::unique_ptr<AnyStage> inner_;
};

StageKind slotInput(StageKind kind) {
    kind.factory = [make = kind.factory] { return std::unique_ptr<AnyStage>(new SlotInputAdapter(make())); };
    return kind;
}

// Mapped values as the slot hands them to an engine-set type's update, items in order (item units); the
// rest 0.
kv25::DescriptorValues values(std::initializer_list<float> items) {
    kv25::DescriptorValues v{};
    std::copy(items.begin(), items.end(), v.begin());
    return v;
}

// The Space type's controls and details in a mode without FREEZE (which would hold the tail for ever).
kv25::EffectSlotSettings spaceSettings(int mode) {
    kv25::EffectSlotSettings s = kv25::makeSlotSettings(14);
    s.mode = mode;
    s.controls[kv25::space::kFreeze] = 0.0f;
    return s;
}

// A hard and a gentle design of the engine-set units, each doing its work: default controls of a mode of
// the type that owns the unit, with a few set; a type of several independent processors runs two modes per
// kind.
std::vector<StageKind> engineSetUnitKinds() {
    using namespace kv25;
    std::vector<StageKind> kinds = {
        setUpKind<StereoEchoUnit, 1>(
            "StereoEcho",
            [](StereoEchoUnit& u, bool b, double) {
                // Short lines so that the repeats die away within seconds; the alternative bounces in beats
                // of a fast tempo.
                const DescriptorValues c = b ? values({0.015625f, 0.03125f, 70.0f, 1000.0f, 2.0f, 1.0f, 1.5f})
                                             : values({5.0f, 3.0f, 50.0f, 3000.0f, 3.0f, 1.0f, 1.0f});
                updateStereoEcho(u, c.data(), b ? 3 : 0, 240.0);
            },
            [](StereoEchoUnit* u, float& l, float& r, bool) { u->process(l, r); }),
        setUpKind<CombBank, 2>(
            "CombBank",
            // Damped, and undamped with full drive.
            [](CombBank& u, bool b, double) { setupCombBank(u, b ? 2000.0f : 200.0f, 0.8f, b ? 0.0f : 0.6f, b ? 1.0f : 0.2f); },
            KV25_MONO_STEP()),
        setUpKind<StereoSpreadUnit, 1>(
            "StereoSpread",
            [](StereoSpreadUnit& u, bool b, double) { updateStereoSpread(u, b ? 100.0f : 50.0f, b ? 100.0f : 80.0f, b ? 4.0f : 0.5f, b ? 0.0f : 90.0f); },
            [](StereoSpreadUnit* u, float& l, float& r, bool) { u->process(l, r); }),
        slotInput(setUpKind<OutputStageUnit, 1>(
            "OutputStage",
            [](OutputStageUnit& u, bool b, double) {
                const DescriptorValues c = b ? values({-6.0f, 200.0f, 1.0f, 300.0f, 80.0f, 1.0f})
                                             : values({3.0f, 60.0f, 1.0f, 120.0f, 30.0f, 1.0f});
                updateOutputStage(u, c.data());
            },
            [](OutputStageUnit* u, float& l, float& r, bool) { u->process(l, r); })),
        slotInput(setUpKind<EnsembleUnit, 1>(
            "Ensemble",
            [](EnsembleUnit& u, bool b, double) {
                const DescriptorValues c = b ? values({7.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f})
                                             : values({4.0f, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f});
                updateEnsemble(u, c.data());
            },
            [](EnsembleUnit* u, float& l, float& r, bool) { u->process(l, r); })),
        setUpKind<BandDynamicsUnit, 1>(
            "BandDynamics",
            [](BandDynamicsUnit& u, bool b, double) {
                // Below, above, up %, ratio, gain per band; amount, crossovers, detector times per band, gain
                // attack, input, output, maximum boost and cut.
                const DescriptorValues gentle = values({-40.0f, -20.0f, 50.0f, 4.0f, 3.0f, -35.0f, -15.0f, 30.0f, 3.0f, 0.0f,
                                                        -45.0f, -25.0f, 60.0f, 8.0f, -3.0f, 100.0f, 200.0f, 3000.0f,
                                                        1.0f, 50.0f, 100.0f, 1.0f, 50.0f, 100.0f, 1.0f, 50.0f, 100.0f,
                                                        1.0f, 6.0f, 0.0f, 24.0f, 30.0f});
                const DescriptorValues hard = values({-60.0f, -10.0f, 100.0f, 100.0f, 12.0f, -50.0f, -5.0f, 100.0f, 100.0f, 6.0f,
                                                      -60.0f, -20.0f, 100.0f, 1000.0f, 0.0f, 100.0f, 80.0f, 8000.0f,
                                                      0.1f, 5.0f, 10.0f, 0.1f, 5.0f, 10.0f, 0.1f, 5.0f, 10.0f,
                                                      0.1f, 12.0f, 6.0f, 60.0f, 60.0f});
                updateBandDynamics(u, (b ? hard : gentle).data());
            },
            [](BandDynamicsUnit* u, float& l, float& r, bool alternate) {
                u->levelDetector = alternate ? 1 : 0;  // as type 40 sets it from its mode
                u->process(l, r);
            }),
        setUpKind<ShaperUnit, 1>(
            "Shaper",
            [](ShaperUnit& u, bool b, double) {
                // Drive, auto gain, output, filter on, frequency, Q, kind, stages, after, dark.
                const DescriptorValues c = b ? values({30.0f, 1.0f, -6.0f, 1.0f, 800.0f, 8.0f, 3.0f, 3.0f, 1.0f, 0.0f})
                                             : values({18.0f, 1.0f, -6.0f, 1.0f, 2000.0f, 2.0f, 0.0f, 2.0f, 0.0f, 1.0f});
                updateShaper(u, b ? 7 : 3, c.data(), b);
            },
            [](ShaperUnit* u, float& l, float& r, bool) { u->process(l, r); }),
    };
    // The circuit set's seven modes, two to a kind, and the effect set's nine.
    using CircuitSetUp = SetUpAdapter<CircuitSetUnit, 1>::SetUp;
    static const DescriptorValues kCircuitModes[8] = {
        values({60.0f, 5.0f, 1.0f, 3000.0f, 0.7f, 1.0f, 1.0f}),         // saturation
        values({30.0f, 45.0f, 60.0f, 2000.0f, 0.7f, 1.0f}),             // stereo delay
        values({200.0f, 6.0f, 0.7f, 5000.0f, -6.0f, 1.0f, 0.0f, 0.0f}),  // dual equalizer
        values({1200.0f, 70.0f, 12.0f, 0.0f, 1.0f, 1.0f, 100.0f, 0.0f, 4.0f}),  // resonant filter, circuit code 4
        values({800.0f, 12.0f}),                                         // phase network
        values({-3.0f, 150.0f}),                                         // stereo level
        values({-60.0f, -50.0f, -42.0f, -34.0f, -26.0f, -18.0f, -12.0f, -6.0f, -60.0f, -48.0f, -40.0f, -30.0f, -22.0f,
                -14.0f, -8.0f, -3.0f, -60.0f, -55.0f, -45.0f, -36.0f, -27.0f, -19.0f, -11.0f, -4.0f, 200.0f, 3000.0f,
                5.0f, 100.0f, 0.0f}),                                    // three-band transfer
        values({2500.0f, 50.0f, 18.0f, 2.0f, 0.0f, 6.0f, 80.0f, -3.0f, 4.0f}),  // resonant filter, circuit code 1
    };
    const CircuitSetUp circuitSetUps[4] = {
        [](CircuitSetUnit& u, bool b, double) { updateCircuitSet(u, b ? 1 : 0, kCircuitModes[b ? 1 : 0].data()); },
        [](CircuitSetUnit& u, bool b, double) { updateCircuitSet(u, b ? 3 : 2, kCircuitModes[b ? 3 : 2].data()); },
        [](CircuitSetUnit& u, bool b, double) { updateCircuitSet(u, b ? 5 : 4, kCircuitModes[b ? 5 : 4].data()); },
        [](CircuitSetUnit& u, bool b, double) { updateCircuitSet(u, b ? 3 : 6, kCircuitModes[b ? 7 : 6].data()); },
    };
    const char* circuitNames[4] = {"CircuitSet01", "CircuitSet23", "CircuitSet45", "CircuitSet63"};
    for (int k = 0; k < 4; ++k)
        kinds.push_back(setUpKind<CircuitSetUnit, 1>(circuitNames[k], circuitSetUps[k],
                                                     [](CircuitSetUnit* u, float& l, float& r, bool) { u->process(l, r); }));
    using EffectSetUp = SetUpAdapter<EffectSetUnit, 1>::SetUp;
    static const DescriptorValues kEffectModes[9] = {
        values({3.0f, 24.0f, 1.0f, -6.0f}),  // characteristic drive
        values({100.0f, 6.0f, 0.7f, 400.0f, -6.0f, 1.0f, 1500.0f, 3.0f, 2.0f, 5000.0f, -3.0f, 0.7f, 8000.0f, 4.0f, 0.7f, 100.0f}),
        values({20.0f, 15.0f, 30.0f, 8000.0f, 80.0f, 0.5f, 100.0f, 0.5f, 0.8f, 0.0f, 90.0f, 0.0f, 1.0f}),  // diffusion tank
        values({-50.0f, -20.0f, 2.0f, 4.0f, 0.0f, -45.0f, -15.0f, 2.0f, 3.0f, 0.0f, -40.0f, -10.0f, 1.5f, 6.0f, 0.0f, 100.0f,
                200.0f, 3000.0f, 1.0f, 100.0f, 6.0f, 0.0f, 1.0f, 1.0f, 6.0f}),  // up/down bands
        values({-20.0f, 4.0f, 1.0f, 100.0f, 6.0f, 0.0f, 1.0f}),  // peak dynamics
        values({40.0f, 1.2f, 2.0f, -20.0f}),                    // vowel network
        values({70.0f}),                                        // level mixer
        values({18.0f, 1.0f, -6.0f}),                           // cycle folder
        values({0.8f, 3.0f, 90.0f, 0.0f}),                      // bucket chorus
    };
    const EffectSetUp effectSetUps[5] = {
        [](EffectSetUnit& u, bool b, double) { updateEffectSet(u, b ? 1 : 0, kEffectModes[b ? 1 : 0].data(), b, b); },
        [](EffectSetUnit& u, bool b, double) { updateEffectSet(u, b ? 3 : 2, kEffectModes[b ? 3 : 2].data(), b, b); },
        [](EffectSetUnit& u, bool b, double) { updateEffectSet(u, b ? 5 : 4, kEffectModes[b ? 5 : 4].data(), b, b); },
        [](EffectSetUnit& u, bool b, double) { updateEffectSet(u, b ? 7 : 6, kEffectModes[b ? 7 : 6].data(), b, b); },
        [](EffectSetUnit& u, bool b, double) { updateEffectSet(u, b ? 0 : 8, kEffectModes[b ? 0 : 8].data(), b, b); },
    };
    const char* effectNames[5] = {"EffectSet01", "EffectSet23", "EffectSet45", "EffectSet67", "EffectSet80"};
    for (int k = 0; k < 5; ++k)
        kinds.push_back(setUpKind<EffectSetUnit, 1>(effectNames[k], effectSetUps[k],
                                                    [](EffectSetUnit* u, float& l, float& r, bool) { u->process(l, r); }));
    return kinds;
}

// The circuit channel and its two solvers on their own, at circuit codes the circuit set's controls cannot
// reach as well.
std::vector<StageKind> circuitUnitKinds() {
    using namespace kv25;
    return {
        setUpKind<DiodeStage, 2>(
            "DiodeStage", [](DiodeStage& u, bool b, double) { designDiodeStage(u, b ? 3000.0f : 800.0f, b ? 0.7f : 0.3f); },
            KV25_MONO_STEP(alternate ? 8.0f : 2.0f),
            // The stage states no end (past its self-oscillation it never stops); below it, at these designs,
            // the 3 Hz DC remover settles to exact zero within about 2.3 s.
            [](const DiodeStage&) { return 3.5; }),
        setUpKind<OversampledStage, 2>(
            "OversampledStage",
            [](OversampledStage& u, bool b, double) {
                u.model = b ? 9 : 7;
                u.outputMode = b ? 2 : 0;
                refreshOversampledStage(u, b ? 3000.0f : 800.0f, b ? 0.8f : 0.3f);
            },
            KV25_MONO_STEP()),
        setUpKind<CircuitChannel, 2>(
            "CircuitChannel",
            [](CircuitChannel& u, bool b, double) {
                u.selectCircuit(b ? 3 : 5);
                u.selectResponse(b ? 2 : 0);
                u.configureBands(b ? 2000.0f : 700.0f, b ? 0.8f : 0.4f);
            },
            KV25_MONO_STEP(alternate ? 4.0f : 1.5f, 2)),
    };
}

// A unit whose process reads and writes the slot's history, run over a bare slot's history as the slot
// runs it: the input pair in, the unit writes the history at the position, then the position moves on.
template <typename Unit>
class HistoryAdapter : public AnyStage {
public:
    using SetUp = void (*)(Unit&, bool alternate, const kv25::EffectSlot& host);
    using Step = void (*)(Unit&, float& l, float& r, kv25::EffectSlot& host);
    HistoryAdapter(SetUp setUp, Step step) : setUp_(setUp), step_(step) {}
    void prepare(double rate) override {
        host_->prepare(rate);
        unit_.prepare(rate, 512);
        prepared_ = true;
        setUp_(unit_, alternate_, *host_);
    }
    void reset() override {
        unit_.reset();
        host_->reset();
    }
    void process(float& l, float& r) override {
        step_(unit_, l, r, *host_);
        kv25::EffectSlot& h = *host_;
        if (++h.historyPos == h.historyLength()) h.historyPos = 0;
        if (h.historyFill < h.historyLength() - 1) ++h.historyFill;
    }
    void configure(bool alternate) override {
        alternate_ = alternate;
        if (prepared_) setUp_(unit_, alternate_, *host_);
    }
    double tailSeconds() const override {
        double tail = 0.0;
        for (bool alternate : {false, true}) {
            Unit probe;
            probe.prepare(host_->sampleRate, 512);
            setUp_(probe, alternate, *host_);
            tail = std::max(tail, probe.tailSeconds());
        }
        return tail;
    }

private:
    std::unique_ptr<kv25::EffectSlot> host_ = std::make_unique<kv25::EffectSlot>(std::span<const kv25::SlotTypeOps>{});
    Unit unit_;
    SetUp setUp_;
    Step step_;
    bool alternate_ = false;
    bool prepared_ = false;
};

// The stereo echo over lent rings, as type 45 runs it over the slot's history: what else was kept there
// must never be heard.
class LentEchoAdapter : public AnyStage {
public:
    void prepare(double rate) override {
        // A short loan (the slot lends 6.9 s): the lines cross from it into the unit's own storage at once.
        const std::size_t n = static_cast<std::size_t>(0.05 * rate);
        for (std::vector<float>& ring : rings_) ring.assign(n, 0.0f);
        scribble();
        unit_.attachHistory(rings_[0].data(), rings_[1].data(), static_cast<int32_t>(n));
        unit_.prepare(rate, 512);
        rate_ = rate;
        apply();
    }
    void reset() override {
        scribble();
        unit_.reset();
    }
    void process(float& l, float& r) override { unit_.process(l, r); }
    void configure(bool alternate) override {
        alternate_ = alternate;
        if (rate_ > 0.0) apply();
    }
    double tailSeconds() const override { return tail_; }

private:
    // Another user's signal in the lent rings.
    void scribble() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (std::vector<float>& ring : rings_)
            for (float& x : ring) x = dist(rng);
    }
    void apply() {
        const float c[7] = {alternate_ ? 90.0f : 40.0f, alternate_ ? 20.0f : 70.0f, 30.0f, 1500.0f, 2.0f, 1.0f, 1.0f};
        kv25::updateStereoEcho(unit_, c, alternate_ ? 2 : 0, 120.0);
        tail_ = std::max(tail_, unit_.tailSeconds());
    }
    std::array<std::vector<float>, 2> rings_;
    kv25::StereoEchoUnit unit_;
    double rate_ = 0.0;
    double tail_ = 0.0;
    bool alternate_ = false;
};

std::vector<StageKind> historyUnitKinds() {
    using namespace kv25;
    return {
        {"PitchEcho", nullptr,
         [] {
             return std::unique_ptr<AnyStage>(new HistoryAdapter<PitchEchoUnit>(
                 [](PitchEchoUnit& u, bool b, const EffectSlot& host) {
                     // Time, pitch, feedback, jitter, low and high cut, time offset, detune.
                     const DescriptorValues c = b ? values({30.0f, -5.0f, 35.0f, 4.0f, 100.0f, 12000.0f, 5.0f, 20.0f})
                                                  : values({20.0f, 7.0f, 30.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f});
                     updatePitchEcho(u, c.data(), b ? 1 : 0, static_cast<double>(host.historyLength() - 8));
                 },
                 [](PitchEchoUnit& u, float& l, float& r, EffectSlot& host) { pitchEchoProcess(u, l, r, host); }));
         }},
        {"AnalyticShift", nullptr,
         [] {
             return std::unique_ptr<AnyStage>(new HistoryAdapter<AnalyticShiftUnit>(
                 [](AnalyticShiftUnit& u, bool b, const EffectSlot& host) {
                     // Shift, range, width, direction, feedback, time, balance, blur, mono input, swap sides.
                     const DescriptorValues c = b ? values({-50.0f, 2000.0f, 50.0f, -100.0f, 40.0f, 0.0625f, 50.0f, 60.0f, 1.0f, 1.0f})
                                                  : values({30.0f, 500.0f, 100.0f, 50.0f, 30.0f, 12.0f, 0.0f, 30.0f, 0.0f, 0.0f});
                     updateAnalyticShift(u, c.data(), b ? 1 : 0, 240.0, host.historyLength());
                 },
                 [](AnalyticShiftUnit& u, float& l, float& r, EffectSlot& host) { analyticShiftProcess(u, l, r, host); }));
         }},
        {"StereoEchoLent", nullptr, [] { return std::unique_ptr<AnyStage>(new LentEchoAdapter); }},
    };
}

// The Space reverb's tank, springs and shimmer network, without FREEZE; the step takes the mode's controls
// and details as the Space type hands them over.
std::vector<StageKind> spaceUnitKinds() {
    using namespace kv25;
    return {
        setUpKind<ReverbTank, 1>(
            "ReverbTank", [](ReverbTank&, bool, double) {},
            [](ReverbTank* u, float& l, float& r, bool alternate) {
                static const EffectSlotSettings hall = spaceSettings(space::kHall), distorted = spaceSettings(space::kDistorted);
                const EffectSlotSettings& s = alternate ? distorted : hall;
                u->process(l, r, s.controls.data(), s.mode, alternate, s.details.data());
            },
            nullptr),
        setUpKind<SpringUnit, 1>(
            "Springs", [](SpringUnit&, bool, double) {},
            [](SpringUnit* u, float& l, float& r, bool alternate) {
                static const EffectSlotSettings a = spaceSettings(space::kSpring), b = [] {
                    EffectSlotSettings s = spaceSettings(space::kSpring);
                    s.details[space::kTankDrive] = 12.0f;
                    return s;
                }();
                const EffectSlotSettings& s = alternate ? b : a;
                u->process(l, r, s.controls.data(), s.details.data());
            },
            nullptr),
        setUpKind<SpaceNetwork, 1>(
            "SpaceNetwork",
            [](SpaceNetwork& u, bool b, double) {
                EffectSlotSettings s = spaceSettings(space::kShimmer);
                s.highQuality = b;
                copySpaceNetworkControls(u, s);
            },
            [](SpaceNetwork* u, float& l, float& r, bool) { u->process(l, r); },
            nullptr),
    };
}

#undef KV25_MONO_STEP

std::vector<StageKind> allKinds() {
    std::vector<StageKind> kinds = {
        {"Warmizer", makeWarmizer},
        {"Chorus", makeChorus},
        {"Dimension", makeDimension},
        {"GrainShifter", [] { return std::unique_ptr<AnyStage>(new GrainShifterAdapter); }},
        {"CrystalEcho", [] { return std::unique_ptr<AnyStage>(new CrystalEchoAdapter); }}};
    for (StageKind& k : filterUnitKinds()) kinds.push_back(std::move(k));
    for (StageKind& k : sharedUnitKinds()) {
        if (std::string(k.name) == "PlateTank") k.silenceCheckRate = 44100.0;
        kinds.push_back(std::move(k));
    }
    for (auto* group : {engineSetUnitKinds, circuitUnitKinds, historyUnitKinds, spaceUnitKinds})
        for (StageKind& k : group()) {
            const std::string name = k.name;
            // The diffusion tank's tail; the oversampled stage's unflushed 2 Hz DC remover (12 s); echoes and
            // feedback loops of seconds.
            if (name == "EffectSet23") k.silenceCheckRate = 44100.0;
            if (name == "OversampledStage" || name == "CircuitChannel" || name == "CircuitSet01") k.silenceCheckRate = 44100.0;
            if (name == "PitchEcho" || name == "AnalyticShift") k.silenceCheckRate = 96000.0;
            kinds.push_back(std::move(k));
        }
    return kinds;
}
const std::vector<StageKind> kKinds = allKinds();
const double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

using Param = std::tuple<StageKind, double>;

class StageSuite : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        stage = std::get<0>(GetParam()).make();
        rate = std::get<1>(GetParam());
        stage->configure(false);
        stage->prepare(rate);
    }

    int samples(double seconds) const { return static_cast<int>(seconds * rate); }

    // Noise at the given level, with the settings switched halfway and back at three quarters.
    std::vector<float> run(int n, float level, unsigned seed = 7) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-level, level);
        std::vector<float> out;
        out.reserve(2 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            if (i == n / 2) stage->configure(true);
            if (i == 3 * n / 4) stage->configure(false);
            float l = dist(rng), r = dist(rng);
            stage->process(l, r);
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    }

    std::unique_ptr<AnyStage> stage;
    double rate = 0.0;
};

TEST_P(StageSuite, OutputIsFiniteAndBounded) {
    const std::vector<float> out = run(samples(0.3), 1.0f);
    float peak = 0.0f;
    for (float y : out) {
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LE(peak, std::get<0>(GetParam()).peakBound);
    EXPECT_GT(peak, 0.01f);  // and the stage does pass sound
}

TEST_P(StageSuite, RecoversAtOnceFromNonFiniteInput) {
    run(samples(0.05), 0.5f);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f};
    for (float x : bad) {
        float l = x, r = -x;
        stage->process(l, r);
    }
    // From the next sample on everything is finite again: nothing non-finite was kept as state.
    const std::vector<float> out = run(samples(0.2), 0.5f, 11);
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

TEST_P(StageSuite, SilenceAfterTheTail) {
    if (rate > std::get<0>(GetParam()).silenceCheckRate) GTEST_SKIP() << "a tail this long runs at the lower rates only";
    if (!std::isfinite(stage->tailSeconds())) GTEST_SKIP() << "the unit states no end to its tail: its owner gates it";
    run(samples(0.3), 1.0f);
    const int tail = samples(stage->tailSeconds());
    for (int i = 0; i < tail; ++i) {
        float l = 0.0f, r = 0.0f;
        stage->process(l, r);
    }
    for (int i = 0; i < samples(0.1); ++i) {
        float l = 0.0f, r = 0.0f;
        stage->process(l, r);
        if (std::get<0>(GetParam()).signedZeroSilence) {
            ASSERT_EQ(l, 0.0f) << "sample " << i;
            ASSERT_EQ(r, 0.0f) << "sample " << i;
        } else {
            ASSERT_EQ(std::bit_cast<uint32_t>(l), 0u) << "sample " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(r), 0u) << "sample " << i;
        }
    }
}

TEST_P(StageSuite, ResetReproducesTheOutputBitForBit) {
    stage->reset();
    const std::vector<float> first = run(samples(0.15), 1.0f);
    stage->configure(false);
    stage->reset();
    const std::vector<float> second = run(samples(0.15), 1.0f);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(first[i]), std::bit_cast<uint32_t>(second[i])) << "at " << i;

    // A reset stage and a freshly prepared one are the same stage.
    std::unique_ptr<AnyStage> fresh = std::get<0>(GetParam()).make();
    fresh->configure(false);
    fresh->prepare(rate);
    std::swap(stage, fresh);
    const std::vector<float> third = run(samples(0.15), 1.0f);
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(first[i]), std::bit_cast<uint32_t>(third[i])) << "at " << i;
}

TEST_P(StageSuite, PreparingAgainAtAnyRateEqualsAFreshUnit) {
    const std::vector<float> fresh = run(samples(0.12), 1.0f);
    for (double other : {rate, 2.0 * rate, 0.5 * rate}) {
        std::unique_ptr<AnyStage> again = std::get<0>(GetParam()).make();
        again->configure(false);
        again->prepare(rate);
        std::swap(stage, again);
        run(samples(0.05), 1.0f, 3);  // leave state behind
        stage->configure(false);
        stage->prepare(other);
        stage->prepare(rate);
        const std::vector<float> out = run(samples(0.12), 1.0f);
        ASSERT_EQ(out.size(), fresh.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(fresh[i])) << "via " << other << " at " << i;
    }
}

TEST_P(StageSuite, ProcessingSettingAndResettingAllocateNothing) {
    std::vector<float> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01f * static_cast<float>(i));
    const std::size_t before = kv25test::allocationCount();
    for (int pass = 0; pass < 4; ++pass) {
        stage->configure(pass % 2 == 1);
        for (float x : in) {
            float l = x, r = -x;
            stage->process(l, r);
        }
        stage->reset();
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::to_string(static_cast<int>(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Stages, StageSuite, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kRates)),
                         paramName);

}  // namespace
