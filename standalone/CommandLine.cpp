// The test-mode table, in the order the switches are tested.
#include "CommandLine.h"

#include "testmodes/TestModes.h"

namespace kv25standalone {

namespace {

// Ties each switch to the function that runs its mode; chooseTestMode walks the rows from the top
// and returns a pointer into the table, which lives as long as the program. Row order is therefore
// the priority: given both --self-test and --list-parameters, runListParameters is chosen,
// whichever comes first on the line.
constexpr TestMode kModes[] = {
    {{"--preset-flow-probe", nullptr}, "runPresetFlowProbe", runPresetFlowProbe},
    {{"--micro-filter-probe", nullptr}, "runMicroFilterProbe", runMicroFilterProbe},
    {{"--realtime-probe", "--block-probe"}, "runRealtimeProbe", runRealtimeProbe},
    {{"--device-self-test", nullptr}, "runDeviceSelfTest", runDeviceSelfTest},
    {{"--render-preset", nullptr}, "runRenderPreset", runRenderPreset},
    {{"--list-parameters", nullptr}, "runListParameters", runListParameters},
    {{"--editor-self-test", nullptr}, "runEditorSelfTest", runEditorSelfTest},
    {{"--self-test", nullptr}, "runSelfTest", runSelfTest},
};

}  // namespace

std::span<const TestMode> testModes() {
    return kModes;
}

const TestMode* chooseTestMode(const juce::StringArray& args, std::span<const TestMode> modes) {
    for (const TestMode& mode : modes)
        for (const char* s : mode.switches)
            if (s && args.contains(juce::String(s), false)) return &mode;
    return nullptr;
}

}  // namespace kv25standalone
