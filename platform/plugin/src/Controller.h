// The plug-in's edit controller: the parameter list, the program list, MIDI controller mapping, the state
// the host hands over and the editor.
#pragma once

#include <memory>
#include <string>

#include "StateChunk.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

namespace kvhost {
class ModuleLibrary;
}

namespace kv25plugin {

// What an open editor shows of the controller's values (on the host's message thread).
class PanelListener {
public:
    virtual ~PanelListener() = default;
    virtual void showValue(int row, float value) = 0;
    virtual void showAcknowledgement(int32_t token) = 0;
    virtual void showProgramName(const std::string& utf8) = 0;
};

class Controller : public Steinberg::Vst::EditControllerEx1, public Steinberg::Vst::IMidiMapping {
public:
    static Steinberg::FUnknown* create(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // The panel side: an edit of a row in catalogue units, and a commit token on its way to the audio part,
    // whose echo comes back to the listener.
    void editRow(int row, float value);
    void sendCommitToken(int32_t token);
    float plainValueOfRow(int row);
    void setPanelListener(PanelListener* listener) { listener_ = listener; }
    // The modules library the panel comes from; null when it could not be loaded.
    kvhost::ModuleLibrary* modules() const { return modules_.get(); }
    const std::string& programName() const { return programName_; }
    // The panel applied a sound of this name: the program list shows it and the audio part keeps it in its state.
    void renameProgram(const std::string& utf8);

    OBJ_METHODS(Controller, EditControllerEx1)
    DEFINE_INTERFACES
        DEF_INTERFACE(IMidiMapping)
    END_DEFINE_INTERFACES(EditControllerEx1)
    REFCOUNT_METHODS(EditControllerEx1)

private:
    bool setProgramName(const std::string& name);

    StateChunkCodec codec_;
    std::string programName_;
    std::shared_ptr<kvhost::ModuleLibrary> modules_;
    PanelListener* listener_ = nullptr;
};

}  // namespace kv25plugin
