// The main window's construction.
#include "MainWindow.h"

#include "MainComponent.h"

namespace kv25standalone {

// Creates the program's fixed-size window and puts the main component in it. createMainWindow
// applies the window style, hands over the content, shows the window and then gives its native
// handle to the component; closing only asks the application to quit.
Window::Window()
    : juce::DocumentWindow("Korvel2+", juce::Colour(0xff1a1b1b),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true) {}

void Window::closeButtonPressed() {
    if (auto* app = juce::JUCEApplication::getInstance()) app->systemRequestedQuit();
}

void configureFixedWindow(juce::DocumentWindow& window) {
    window.setUsingNativeTitleBar(true);
    window.setResizable(false, false);
}

std::unique_ptr<Window> createMainWindow(juce::AudioPluginFormatManager& formats) {
    return createMainWindow(std::make_unique<MainComponent>(formats));
}

std::unique_ptr<Window> createMainWindow(std::unique_ptr<MainComponent> content) {
    auto window = std::make_unique<Window>();
    configureFixedWindow(*window);
    // The window now owns the component and takes its size, which the centring below reads back.
    window->setContentOwned(content.release(), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    // Done last because switching to the native title bar recreates the native window, so an
    // earlier handle would be stale.
    if (auto* main = dynamic_cast<MainComponent*>(window->getContentComponent()))
        if (auto* peer = window->getPeer())
            main->attachMainWindow(static_cast<HWND>(peer->getNativeHandle()));
    return window;
}

}  // namespace kv25standalone
