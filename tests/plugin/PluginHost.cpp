// JUCE set-up for the plug-in tests: one message thread per test program, an optional private Xvfb, and
// the bundle loaded through JUCE's VST3 format.
#include "PluginHost.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace kv25test {

namespace {

class JuceEnvironment : public ::testing::Environment {
public:
    explicit JuceEnvironment(bool withDisplay) : withDisplay_(withDisplay) {}
    void SetUp() override {
        if (withDisplay_) display_ = xvfb_.start();
        if (display_) {
            // A JUCE application sets these up itself; a test program is none. Without a window manager
            // JUCE asks for properties of atoms that do not exist, which the default handler ends the
            // process for.
            XInitThreads();
            XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        }
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override {
        juce_.reset();
        xvfb_.stop();
    }
    bool display() const { return display_; }

private:
    bool withDisplay_;
    bool display_ = false;
    XvfbServer xvfb_;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

JuceEnvironment* environment = nullptr;

}  // namespace

void useJuce(bool withDisplay) {
    if (environment == nullptr) {
        environment = new JuceEnvironment(withDisplay);
        ::testing::AddGlobalTestEnvironment(environment);
    }
}

bool haveDisplay() { return environment != nullptr && environment->display(); }

juce::String pluginBundle() { return KV25_PLUGIN_BUNDLE; }

juce::String faultBundle(const char* name) {
    return juce::String(KV25_PLUGIN_FAULTS_DIR) + "/" + name + "/Korvel2Plus.vst3";
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::String& bundle, juce::String& error) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle);
    for (const auto* type : types) {
        if (type->name != "Korvel2+") continue;
        return format.createInstanceFromDescription(*type, 48000.0, 0, error);
    }
    error = "no description named Korvel2+ in " + bundle;
    return nullptr;
}

juce::HostedAudioProcessorParameter* parameterById(juce::AudioPluginInstance& plugin, int id) {
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (hosted->getParameterID() == juce::String(id)) return hosted;
    return nullptr;
}

}  // namespace kv25test
