// The one contract of every effect unit and fixed stage, stated once and checked at compile time.
#pragma once

#include <concepts>

namespace kv25 {

// An effect unit
// - constructs cheaply: no allocation and no table built; every field holds its construction value;
// - `prepare(rate, maxBlock)` sizes its buffers and computes what follows from the rate: the only call that
//   allocates. Calling it again, at any rate, leaves the unit exactly as one call would on a new unit;
// - `reset()` clears the running state (positions, filled counts, filter, follower and modulation states)
//   and keeps sizes, coefficients and settings; it allocates nothing, and the same input afterwards gives
//   the same output sample for sample;
// - takes its parameters at control rate, between samples, through its own set-up call (`setParameters`,
//   an `update...` or `setup...` routine), never from inside `process`;
// - `process(...)` is noexcept and takes no lock, allocates nothing and throws nothing;
// - `tailSeconds()` says how long after the input falls silent its output is exactly silent (with the
//   most lasting settings the unit allows).
// maxBlock is the longest block the owner will hand over; per-sample units may ignore it.
template <typename U>
concept EffectUnit = std::default_initializable<U> && requires(U& unit, const U& constUnit, double rate, int maxBlock) {
    unit.prepare(rate, maxBlock);
    { unit.reset() } noexcept;
    { constUnit.tailSeconds() } noexcept -> std::convertible_to<double>;
};

// A unit whose `process` takes Args (more than the stereo pair when the owner hands it its controls).
template <typename U, typename... Args>
concept EffectUnitProcessing = EffectUnit<U> && requires(U& unit, Args&&... args) {
    { unit.process(static_cast<Args&&>(args)...) } noexcept;
};

// A unit that runs one stereo sample in place, as the fixed stages do.
template <typename U>
concept StereoEffectUnit = EffectUnitProcessing<U, float&, float&>;

}  // namespace kv25
