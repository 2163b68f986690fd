// The preset flow probe's state reader, its comparison with the bank and its cases, apart from the mode so that
// they can be tested alone.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <vector>

namespace kv25standalone {

inline constexpr double kFlowTolerance = 1e-4;  // a difference of exactly this passes
inline constexpr int kFlowDetailRows = 8;

// The "Param" values (id, val) of a ".vstpreset" image's "Comp" chunk; empty when it can't be read.
std::map<int32_t, double> presetParams(const juce::MemoryBlock& image);

struct CaseComparison {
    int32_t mismatches = 0;
    juce::String detail;  // "number:state/expected " for the first eight, "missing" for an absent value
};
// Row by row over the catalogue, by key.
CaseComparison compareWithBank(const std::map<int32_t, double>& state, const std::map<int32_t, float>& expected);

// The factory indices of the 39 cases: 0 to 34, 43, 159, then 0 twice.
const std::vector<int32_t>& flowCaseList();

}  // namespace kv25standalone
