// JUCE set-up for the plug-in tests: one message thread per test program, an optional private Xvfb, and
// the bundle loaded through JUCE's VST3 format.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv25test {

namespace {

class XvfbServer {
public:
    // Starts Xvfb on a display it picks itself; false when there is no Xvfb.
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid_ == 0) {
            // The server dies with the test, and keeps away from its output (CTest waits for that to close).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ~XvfbServer() { stop(); }

private:
    pid_t pid_ = -1;
};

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

namespace {

struct PresetVisitor : juce::ExtensionsVisitor {
    juce::MemoryBlock image;
    const juce::MemoryBlock* toSet = nullptr;
    bool hadExtension = false;
    bool accepted = false;
    void visitVST3Client(const VST3Client& client) override {
        hadExtension = true;
        if (toSet != nullptr) accepted = client.setPreset(*toSet);
        else image = client.getPreset();
    }
};

}  // namespace

juce::MemoryBlock presetOf(juce::AudioPluginInstance& plugin) {
    PresetVisitor visitor;
    plugin.getExtensions(visitor);
    return visitor.image;
}

bool setPresetOf(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& image) {
    PresetVisitor visitor;
    visitor.toSet = &image;
    plugin.getExtensions(visitor);
    return visitor.accepted;
}

}  // namespace kv25test
