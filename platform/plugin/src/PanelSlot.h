// One instrument panel inside the editor: the panel's GUI module and controller from the modules library,
// wired through the GUI host's parameter router to the plug-in's edit controller, in an X11 window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace kvhost {
class ModuleLibrary;
class ParameterRouter;
}

namespace kv25plugin {

class Controller;

class PanelSlot {
public:
    // The panel in a child window of parent on the display; null with a sentence when it cannot be made.
    static std::unique_ptr<PanelSlot> open(Display* display, unsigned long parent, kvhost::ModuleLibrary& modules,
                                           Controller& controller, std::string* error);
    ~PanelSlot();
    PanelSlot(const PanelSlot&) = delete;
    PanelSlot& operator=(const PanelSlot&) = delete;

    // Events, timers and repaints of the panel's window, then the panel's edits on to the edit controller.
    void serve();
    // An engine value (catalogue units) or the audio part's acknowledgement, on to the panel.
    void showValue(int row, float value);
    void showAcknowledgement(int32_t token);
    // The host's name of the sound, on to the panel's "Program name".
    void showProgramName(const std::string& utf8);
    // Keeps the panel object alive after the window is gone (a fault bundle's leak).
    void abandon();

    unsigned long window() const;
    // What the panel and its controller exchange with the host, for tests.
    kvhost::ParameterRouter& router();

private:
    PanelSlot();
    void forwardEdits();
    void forwardProgramName();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kv25plugin
