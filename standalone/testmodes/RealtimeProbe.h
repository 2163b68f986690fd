// The realtime and block probes' options and their analysis of the recorded blocks, apart from the mode so that
// they can be tested alone.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace kv25standalone {

struct ProbeOptions {
    bool realtime = false;   // "--realtime-probe" anywhere: the default output device drives the blocks
    bool withEditor = false;
    int notesPerSecond = 20;  // 1..60
    float velocity = 0.8f;    // 0.05..1, in single precision
    int block = 256;          // 64..1024, block runs only
    int voiceThreads = 0;     // "--voice-threads" 1..8: the threads the instrument renders its voices on; 0 (none
                              // given) leaves the plug-in's own setting
};
ProbeOptions probeOptions(const juce::StringArray& args);

struct MissedBlock {
    int32_t blockIndex;
    double audioSeconds;
    double ratio;
};

struct BlockAnalysis {
    double processingSeconds = 0.0;
    double maxRatio = 0.0;
    double p99Ratio = 0.0;
    int32_t misses = 0;  // ratio strictly above 1
    std::vector<MissedBlock> missed;
};
// Each block's processing time over its deadline; the 99th percentile is the sorted ratio at
// min(trunc(n x 0.99), n - 1).
BlockAnalysis analyseBlocks(const double* processing, const double* deadline, int32_t count, int32_t block,
                            double rate);

}  // namespace kv25standalone
