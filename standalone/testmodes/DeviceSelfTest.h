// The device self-test's pass rule, apart from the mode so that it can be tested alone.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv25standalone {

// The device opened without an error, called back more than twice, and stayed finite and below 1e-7.
bool deviceSelfTestPasses(const juce::String& error, uint32_t callbacks, bool finite, float peak);

}  // namespace kv25standalone
