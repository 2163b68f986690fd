// Reading and setting a hosted instance's preset image.
#include "PluginPreset.h"

namespace kv25standalone {

namespace {

// Reaches the hosted instance's VST3 client through a visitor that getExtensions calls back before
// returning; a null toSet reads the preset into image, any other pointer writes it. Without a VST3
// client no callback comes, so image stays empty and accepted false.
struct PresetVisitor : juce::ExtensionsVisitor {
    const juce::MemoryBlock* toSet = nullptr;
    juce::MemoryBlock image;
    bool accepted = false;
    void visitVST3Client(const VST3Client& client) override {
        if (toSet) accepted = client.setPreset(*toSet);
        else image = client.getPreset();
    }
};

}  // namespace

juce::MemoryBlock presetImageOf(juce::AudioPluginInstance& plugin) {
    PresetVisitor visitor;
    plugin.getExtensions(visitor);
    return visitor.image;
}

bool setPresetImage(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& image) {
    PresetVisitor visitor;
    visitor.toSet = &image;
    plugin.getExtensions(visitor);
    return visitor.accepted;
}

}  // namespace kv25standalone
