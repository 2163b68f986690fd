// The program's entry: interface language, colour scheme, the VST3 format, then one test mode or the main window.
#include <juce_gui_basics/juce_gui_basics.h>

#include "CommandLine.h"
#include "Languages.h"
#include "MainWindow.h"

namespace kv25standalone {

// Language and colours are set before a test mode or the window can build a component, and the
// plugin format is registered before either receives the format manager. Then the start splits: a
// test mode runs to its end inside initialise and supplies the exit code, otherwise the window
// opens and the message loop carries on.
class Application : public juce::JUCEApplication {
public:
    ~Application() override { mainWindow.reset(); }
    const juce::String getApplicationName() override { return "Korvel2+"; }
    const juce::String getApplicationVersion() override { return "2.5.4"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override {
        installLanguage(displayLanguage());
        auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
        look.setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff1a1b1b));
        look.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff282a29));
        look.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd6b883));
        look.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff232524));
        look.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff63645f));
        formatManager.addFormat(new juce::VST3PluginFormat());
        const juce::StringArray args = getCommandLineParameterArray();
        if (const TestMode* mode = chooseTestMode(args)) {
            setApplicationReturnValue(mode->entry(formatManager, args));
            quit();
            // Without this return the main window would still be created, since quit() only asks
            // the message loop to stop.
            return;
        }
        mainWindow = createMainWindow(formatManager);
    }

    void shutdown() override { mainWindow.reset(); }

private:
    juce::AudioPluginFormatManager formatManager;
    // Declared after formatManager, so it is destroyed before the manager it was created with.
    std::unique_ptr<Window> mainWindow;
};

}  // namespace kv25standalone

START_JUCE_APPLICATION(kv25standalone::Application)
