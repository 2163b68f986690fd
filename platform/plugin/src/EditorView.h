// The plug-in's editor: an X11 child window of the host's window, served by the host's run loop.
#pragma once

#include <memory>
#include <vector>

#include "Controller.h"
#include "PanelSlot.h"
#include "base/source/fobject.h"
#include "public.sdk/source/common/pluginview.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kv25plugin {

// Shows the instrument panels as a plug-in view on Linux. The host drives it through the view
// calls attached, onSize and removed, and through the run loop's two callbacks, onFDIsSet and
// onTimer. Values, acknowledgements and program names arrive by the private PanelListener base, so
// only code inside the class can hand the view out as a listener.
class EditorView : public Steinberg::CPluginView,
                   public Steinberg::Linux::IEventHandler,
                   public Steinberg::Linux::ITimerHandler,
                   private PanelListener {
public:
    EditorView(Controller* controller, int width, int height);
    ~EditorView() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    void PLUGIN_API onTimer() override;

    // Lists both handler interfaces for queryInterface and sends the reference counting of all
    // bases to the one count in CPluginView.
    OBJ_METHODS(EditorView, CPluginView)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Linux::IEventHandler)
        DEF_INTERFACE(Steinberg::Linux::ITimerHandler)
    END_DEFINE_INTERFACES(CPluginView)
    REFCOUNT_METHODS(CPluginView)

private:
    void drainEvents();
    void closeWindow();
    void showValue(int row, float value) override;
    void showAcknowledgement(int32_t token) override;
    void showProgramName(const std::string& utf8) override;

    Steinberg::IPtr<Controller> controller_;
    // Declared after controller_ and so destroyed before it: each slot holds a plain pointer to
    // the controller.
    std::vector<std::unique_ptr<PanelSlot>> panels_;

    struct X11;
    X11* x_ = nullptr;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
};

}  // namespace kv25plugin
