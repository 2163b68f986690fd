// "--list-parameters": the instrument's parameters as tab-separated lines (index, name, unit, id).
#include "TestModes.h"
#include "TestModeSupport.h"

namespace kv25standalone {

juce::String parameterListText(const juce::AudioProcessor& plugin) {
    juce::String text;
    for (auto* p : plugin.getParameters()) {
        const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(p);
        text << juce::String(p->getParameterIndex()) << '\t' << p->getName(256) << '\t' << p->getLabel() << '\t'
             << (hosted ? hosted->getParameterID() : juce::String("?")) << '\n';
    }
    return text;
}

int runListParameters(juce::AudioPluginFormatManager& formats, const juce::StringArray& args) {
    const auto plugin = requiredOption(args, "--plugin");
    const auto report = requiredOption(args, "--report");
    if (!plugin || !report) return kExitSetUp;
    auto instance = loadPluginOption(formats, args);
    if (!instance) return kExitNoPlugin;
    // The list is this mode's result: one that can't be put in place fails the mode and leaves an older file.
    const bool written = writeTextLines(parameterListText(*instance), reportFile(*report));
    instance.reset();
    return written ? kExitPass : kExitFail;
}

}  // namespace kv25standalone
