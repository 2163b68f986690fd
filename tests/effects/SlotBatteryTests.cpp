// Every slot type at every rate and mode: bounded output, exact resets, no residue after a type switch,
// exact silence after the tail, no allocation or lock while processing, and idempotent preparation.
// Built types run their own processing; the others (and 17, 22, 30, 31, which have none) the common steps.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <tuple>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "SlotHarness.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

std::vector<int32_t> batteryTypes() {
    std::vector<int32_t> codes;
    for (int32_t code = kv25::kFirstFxType; code <= kv25::kLastFxType; ++code)
        if (code != 32 && code != 33) codes.push_back(code);  // catalogued, never run: configure maps them to 31
    return codes;
}

using Param = std::tuple<int32_t, double>;

// Each test body runs once per pair of type code and rate, and the bodies loop over the modes
// themselves, so a failure message has to name the mode.
class SlotBattery : public ::testing::TestWithParam<Param> {
protected:
    int32_t type() const { return std::get<0>(GetParam()); }
    double rate() const { return std::get<1>(GetParam()); }
    int32_t modes() const { return kv25::findFxCatalogueEntry(type()).modeCount; }
    // Truncates to whole samples: 0.04 s at 44100 Hz gives 1764.
    int samples(double seconds) const { return static_cast<int>(seconds * rate()); }

    // Four signals back to back. At 48 kHz that is three of 1920 samples at full scale, then 480
    // samples of a 2 kHz square at amplitude 40.
    Stereo harsh() const {
        const int n = samples(0.04);
        Stereo s = kv25test::concat(kv25test::saw(n, rate(), 110.0, 1.0f), kv25test::noise(n, 1.0f, 17));
        s = kv25test::concat(s, kv25test::square(n, rate(), 55.0, 1.0f));
        return kv25test::concat(s, kv25test::square(n / 4, rate(), 2000.0, 40.0f));  // beyond the slot's bound
    }
    Stereo program() const {
        return kv25test::concat(kv25test::noise(samples(0.03), 0.7f, 23), kv25test::saw(samples(0.03), rate(), 220.0, 0.5f));
    }
    // Call this after configure, because the answer is worked out from the current state and
    // settings of the slot. A type without its own processing has no ops and gets a tail of 0, so
    // it must fall silent at once.
    double tail(SlotHarness& h) const {
        const kv25::SlotTypeOps* ops = h.slot().typeOps();
        return ops != nullptr ? ops->tailSeconds(h.slot().typeStateOf(type()), h.slot()) : 0.0;
    }
};

// One slot serves all modes here, so each mode after the first starts in a slot that the previous
// mode has just driven hard.
TEST_P(SlotBattery, StaysFiniteAndBoundedInEveryMode) {
    SlotHarness h(rate());
    const Stereo in = harsh();
    for (int32_t mode = 0; mode < modes(); ++mode) {
        h.configure(type(), mode);
        const Stereo out = h.run(in);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "mode " << mode << " at " << i;
            // The last part of the input stands at 40, so a slot that merely passed it through
            // would fail this check.
            ASSERT_LE(std::fabs(out.left[i]), 32.0f) << "mode " << mode << " at " << i;
            ASSERT_LE(std::fabs(out.right[i]), 32.0f) << "mode " << mode << " at " << i;
        }
    }
}

// The comparison is bit for bit, so whatever state survives reset() and reaches the output, such
// as an old delay line or a random sequence that runs on, fails the test.
TEST_P(SlotBattery, ResetReproducesTheOutputSampleForSample) {
    const Stereo in = program();
    for (int32_t mode = 0; mode < modes(); ++mode) {
        SlotHarness h(rate());
        h.configure(type(), mode);
        const Stereo first = h.run(in);
        h.slot().reset();
        const Stereo second = h.run(in);
        ASSERT_TRUE(kv25test::bitEqual(first, second)) << "mode " << mode;
    }
}

// The reference comes from a slot that never held another type. The used slot runs several other
// types first and must then give the same bits.
TEST_P(SlotBattery, SwitchingTypesLeavesNoResidue) {
    const Stereo in = program();
    for (int32_t mode = 0; mode < modes(); ++mode) {
        SlotHarness fresh(rate());
        fresh.configure(type(), mode);
        const Stereo expected = fresh.run(in);

        SlotHarness used(rate());
        for (int32_t other : {15, 23, 14, 40, 55}) {
            // Skipping the tested type keeps the final configure a real type switch. Without it,
            // type 55 would end the loop on itself and only change its mode.
            if (other == type()) continue;
            used.configure(other, 1);
            used.run(program());
        }
        used.configure(type(), mode);
        ASSERT_TRUE(kv25test::bitEqual(used.run(in), expected)) << "mode " << mode;
    }
}

TEST_P(SlotBattery, SilenceInGivesExactSilenceOutAfterTheTail) {
    for (int32_t mode = 0; mode < modes(); ++mode) {
        SlotHarness h(rate());
        h.configure(type(), mode);
        h.run(program());
        // A type that sounds on silence by design (hiss, clicks, a held loop) says so with an endless tail; its
        // own tests check the settings under which it falls silent.
        if (!std::isfinite(tail(h))) continue;
        // The length is finite here only because endless tails were skipped above; converting an
        // infinite length to int would be undefined. At 48 kHz a tail of 0.5 s means 24000
        // unchecked samples, then 960 that must be exactly zero.
        h.silence(samples(tail(h)));
        const Stereo out = h.silence(samples(0.02));
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out.left[i], 0.0f) << "mode " << mode << " at " << i;
            ASSERT_EQ(out.right[i], 0.0f) << "mode " << mode << " at " << i;
        }
    }
}

TEST_P(SlotBattery, ProcessConfigureAndResetAllocateAndLockNothing) {
    SlotHarness h(rate());
    const Stereo in = program();
    h.configure(type(), 0);
    // One run before the counters are read keeps the cost of first use out of the measurement.
    h.run(in);
    kv25::EffectSlotSettings moved = kv25::makeSlotSettings(type());
    const kv25::FxCatalogueEntry& entry = kv25::findFxCatalogueEntry(type());
    for (int32_t i = 0; i < entry.controlCount; ++i) moved.controls[i] = entry.controls[i].maximum;
    // Both counts are taken after the input, the harness and the settings exist, since building
    // those may allocate.
    const std::size_t allocations = kv25test::allocationCount();
    const std::size_t locks = kv25test::lockCount();
    for (int32_t mode = 0; mode < modes(); ++mode) {
        moved.mode = mode;
        h.slot().configure(type(), moved);  // a restart
        // The slot is driven directly because SlotHarness::run builds an output buffer, which
        // would itself be counted.
        for (std::size_t i = 0; i < in.size(); ++i) {
            float l = in.left[i], r = in.right[i];
            h.slot().process(l, r);
            if (i == in.size() / 2) h.slot().configure(type(), kv25::makeSlotSettings(type()));  // a glide
        }
        h.slot().reset();
    }
    EXPECT_EQ(kv25test::allocationCount(), allocations);
    EXPECT_EQ(kv25test::lockCount(), locks);
}

// No configure follows the prepare calls, so prepare has to keep the type, mode and settings while
// clearing all signal state.
TEST_P(SlotBattery, PreparingAgainAtAnyRateEqualsAFreshSlot) {
    const Stereo in = program();
    SlotHarness fresh(rate());
    fresh.configure(type(), modes() - 1);
    const Stereo expected = fresh.run(in);

    SlotHarness again(rate());
    again.configure(type(), modes() - 1);
    again.run(in);
    again.slot().prepare(rate());
    again.slot().prepare(rate());
    // For a 48 kHz case the sequence is 48000 twice, 96000, 24000 and 48000 again, so nothing
    // sized or tuned for another rate may remain.
    again.slot().prepare(rate() * 2.0);
    again.slot().prepare(rate() / 2.0);
    again.slot().prepare(rate());
    ASSERT_TRUE(kv25test::bitEqual(again.run(in), expected));
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique.
// Code and rate make them so; the key is only there for the reader.
std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    const int32_t code = std::get<0>(info.param);
    std::string key = kv25::findFxCatalogueEntry(code).key;
    for (char& c : key)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return "Type" + std::to_string(code) + "_" + key + "_" + std::to_string(static_cast<int>(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Types, SlotBattery,
                         ::testing::Combine(::testing::ValuesIn(batteryTypes()), ::testing::ValuesIn(kv25test::kSlotRates)),
                         paramName);

// The registry itself: ascending codes, each once, each a code the slot keeps.
TEST(SlotTypeRegistry, RowsAreOrderedAndUnique) {
    // Starting from 0 and demanding a strictly larger code each time proves both the order and the
    // absence of duplicates.
    int32_t previous = 0;
    for (const kv25::SlotTypeOps& ops : kv25::slotTypeRegistry()) {
        EXPECT_GT(ops.code, previous);
        EXPECT_TRUE(ops.code >= 14 && ops.code <= 55 && ops.code != 32 && ops.code != 33) << ops.code;
        EXPECT_NE(ops.code, 17);  // 17, 22, 30 and 31 run only the common steps
        EXPECT_NE(ops.code, 22);
        EXPECT_NE(ops.code, 30);
        EXPECT_NE(ops.code, 31);
        EXPECT_EQ(ops.update != nullptr, ops.code >= 34) << ops.code;
        // Compares addresses: the lookup must return the registry's own row, not an equal copy.
        EXPECT_EQ(kv25::findSlotType(ops.code), &ops);
        previous = ops.code;
    }
    // 13 lies just below the first code, while 17 lies inside the range but has no row.
    EXPECT_EQ(kv25::findSlotType(13), nullptr);
    EXPECT_EQ(kv25::findSlotType(17), nullptr);
}

}  // namespace

namespace {
// The lock counter sees the locks a standard mutex takes, so a zero difference above means something.
TEST(SlotBatteryTools, LockCounterSeesAMutex) {
    std::mutex m;
    const std::size_t before = kv25test::lockCount();
    m.lock();
    m.unlock();
    EXPECT_GT(kv25test::lockCount(), before);
}
}  // namespace
