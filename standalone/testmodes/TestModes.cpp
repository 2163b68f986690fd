// The modes still to be built end at once with their own exit code and no report.
#include "TestModes.h"

namespace kv25standalone {

#define KV25_MODE_NOT_BUILT(name) \
    int name(juce::AudioPluginFormatManager&, const juce::StringArray&) { return kModeNotBuilt; }
KV25_MODE_NOT_BUILT(runPresetFlowProbe)
#undef KV25_MODE_NOT_BUILT

}  // namespace kv25standalone
