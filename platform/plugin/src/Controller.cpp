// The edit controller: catalogue parameters by number, hidden helpers for MIDI and the program, the sound
// state mirrored from the audio part, and the editor.
#include "Controller.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "EditorView.h"
#include "FaultVariant.h"
#include "ModulesLocation.h"
#include "kvhost/Host.h"
#include "ParameterLayout.h"
#include "PluginIds.h"
#include "base/source/fstring.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "presets/NumberText.h"
#include "presets/PresetContainer.h"

namespace kv25plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Keeps one parameter per listed catalogue row and translates between its normalised value and the
// row's own units for the host, the audio part and an open editor. initialize builds the unit, the
// program list and the parameters; later methods look parameters up by id and cope with a missing
// one. Values arrive through setParamNormalized and setComponentState, which pass them to the
// listener if one is set, while panel edits leave through editRow and sendCommitToken as begin,
// perform, end. setProgramName keeps programName_ and the one entry of the program list in step.
void copyTitle(String128 out, const char* text) { UString(out, 128).fromAscii(text); }

// Sound names are UTF-8; the host's strings are UTF-16.
void copyUtf8Title(String128 out, const std::string& utf8) {
    Steinberg::String text(utf8.c_str());
    text.toWideString(kCP_Utf8);
    out[0] = 0;
    // At most 127 units are copied, so the closing zero still fits in a String128; a longer name
    // is cut.
    text.copyTo16(out, 0, 127);
}

// A catalogue row: id its number, normalised 0..1 linear from minimum to maximum.
class CatalogueParameter : public Parameter {
public:
    explicit CatalogueParameter(int row) : row_(ParameterCatalogue[row]) {
        // The id is the row's number, not its index in the catalogue, so lookups elsewhere go
        // through row.number.
        info.id = static_cast<ParamID>(row_.number);
        copyTitle(info.title, row_.name);
        copyTitle(info.shortTitle, row_.name);
        info.units[0] = 0;
        // The host counts the intervals between positions, not the positions: a row with 5 steps
        // gives 4, a switch with 2 gives 1, and 0 means continuous.
        info.stepCount = row_.steps >= 2 ? row_.steps - 1 : 0;
        info.defaultNormalizedValue = normalisedValue(row_, row_.defaultValue);
        info.flags = ParameterInfo::kCanAutomate;
        info.unitId = kRootUnitId;
        valueNormalized = info.defaultNormalizedValue;
    }

    ParamValue toPlain(ParamValue normalised) const override { return plainValue(row_, normalised); }
    ParamValue toNormalized(ParamValue plain) const override {
        return normalisedValue(row_, static_cast<float>(plain));
    }
    void toString(ParamValue normalised, String128 string) const override {
        const std::string text = formatFloatShortest(plainValue(row_, normalised));
        copyTitle(string, text.c_str());
    }
    bool fromString(const TChar* string, ParamValue& normalised) const override {
        char ascii[128] = {};
        UString(const_cast<TChar*>(string), 128).toAscii(ascii, 128);
        const auto value = parseFloatText(ascii);
        // Text that is no number, or an infinity or NaN, is refused before normalised is written,
        // so the caller's value stays as it was.
        if (!value || !std::isfinite(*value)) return false;
        normalised = normalisedValue(row_, *value);
        return true;
    }

private:
    const CatalogueRow& row_;
};

// The caller owns the result and hands it on to the parameter container. It is not automatable
// unless extraFlags says so.
Parameter* hiddenParameter(const char* title, ParamID id, int32 extraFlags = 0) {
    String128 name;
    copyTitle(name, title);
    return new Parameter(name, id, nullptr, 0.0, 0, ParameterInfo::kIsHidden | extraFlags);
}

// A row refused here gets no parameter: plainValueOfRow then answers with its catalogue default
// and editRow does nothing.
bool listedRow(const CatalogueRow& row) {
    if (kFaults.noParam507 && row.number == 507) return false;
    if (kFaults.noParam500 && row.number == 500) return false;
    return true;
}

}  // namespace

FUnknown* Controller::create(void*) { return static_cast<IEditController*>(new Controller); }

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    const tresult base = EditControllerEx1::initialize(context);
    if (base != kResultOk) return base;
    // The editor's panel lives in the modules library; without it the editor stays a plain window.
    if (const auto location = locateModulesLibrary(pluginModuleFolder()))
        modules_ = kvhost::ModuleLibrary::open(location->string(), nullptr);

    String128 name;
    copyTitle(name, "Root");
    addUnit(new Unit(name, kRootUnitId, kNoParentUnitId, kProgramListId));
    copyTitle(name, "Sounds");
    auto* programs = new ProgramList(name, kProgramListId, kRootUnitId);
    programName_ = codec_.startingSound().name;
    copyUtf8Title(name, programName_);
    // This is the only program, at index 0, which is the index setProgramName renames.
    programs->addProgram(name);
    addProgramList(programs);
    // The unit and the program list exist even in this case, but not the program's own parameter.
    if (kFaults.noParameters) return kResultOk;

    for (int i = 0; i < kParameterCount; ++i)
        if (listedRow(ParameterCatalogue[i])) parameters.addParameter(new CatalogueParameter(i));

    Parameter* program = programs->getParameter();
    // The container indexes a parameter by its id when it is added, so the id has to be set before
    // addParameter.
    program->getInfo().id = kProgramParamId;
    program->getInfo().flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange | ParameterInfo::kIsHidden;
    parameters.addParameter(program);
    parameters.addParameter(hiddenParameter("Preset commit token", kCommitTokenParamId));
    parameters.addParameter(hiddenParameter("Preset commit acknowledgement", kCommitAckParamId,
                                            ParameterInfo::kIsReadOnly));
    // One parameter for each channel and slot, because MIDI reaches the plug-in as parameter
    // changes; getMidiControllerAssignment hands out the same ids. Titles count channels from 1,
    // ids from 0.
    for (int channel = 0; channel < kMidiChannels; ++channel) {
        for (int slot = 0; slot < kMidiParamsPerChannel; ++slot) {
            char title[40];
            if (slot == kPitchBendSlot) std::snprintf(title, sizeof title, "MIDI %d pitch bend", channel + 1);
            else if (slot == kChannelPressureSlot) std::snprintf(title, sizeof title, "MIDI %d pressure", channel + 1);
            else std::snprintf(title, sizeof title, "MIDI %d CC %d", channel + 1, slot);
            Parameter* p = hiddenParameter(title, midiParamId(channel, slot));
            if (slot == kPitchBendSlot) p->setNormalized(0.5);  // centre
            parameters.addParameter(p);
        }
    }
    return kResultOk;
}

bool Controller::setProgramName(const std::string& name) {
    // An unchanged name returns false, which spares the host a notice and lets renameProgram skip
    // its message.
    if (name == programName_) return false;
    programName_ = name;
    if (ProgramList* list = getProgramList(kProgramListId)) {
        String128 title;
        copyUtf8Title(title, name);
        list->setProgramName(0, title);
    }
    notifyProgramListChange(kProgramListId, 0);
    return true;
}

void Controller::renameProgram(const std::string& utf8) {
    if (!setProgramName(utf8)) return;
    // The audio part writes the state; without the name there a saved state would reopen under the old one.
    IMessage* message = allocateMessage();
    if (message == nullptr) return;
    message->setMessageID(kProgramNameMessage);
    // The name travels as raw UTF-8 bytes with its length and no closing zero.
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setBinary(kProgramNameAttribute, utf8.data(), static_cast<uint32>(utf8.size()));
    sendMessage(message);
    message->release();
}

tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
    Preset sound;
    // The state is decoded into a local sound first, so one that cannot be read changes no
    // parameter and no name.
    if (!codec_.soundOf(state, sound)) return kResultFalse;
    for (int i = 0; i < kParameterCount; ++i) {
        const CatalogueRow& row = ParameterCatalogue[i];
        // Set on the parameter itself, not through setParamNormalized, so the listener hears
        // nothing until all rows and the name are in place.
        if (Parameter* p = getParameterObject(static_cast<ParamID>(row.number)))
            p->setNormalized(normalisedValue(row, sound.values[static_cast<int32_t>(row.key)]));
    }
    setProgramName(sound.name);
    if (listener_ != nullptr) {
        for (int i = 0; i < kParameterCount; ++i) listener_->showValue(i, plainValueOfRow(i));
        listener_->showProgramName(programName_);
    }
    // Tells the host to read all parameter values again, since they changed without any edit it
    // could have seen.
    if (componentHandler != nullptr) componentHandler->restartComponent(kParamValuesChanged);
    return kResultOk;
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID tag, ParamValue value) {
    // The base class stores the value first, because plainValueOfRow below reads it back from the
    // parameter.
    const tresult result = EditControllerEx1::setParamNormalized(tag, value);
    if (listener_ == nullptr || result != kResultOk) return result;
    if (tag == kCommitAckParamId) {
        // A token of 0 stands for none and is not shown.
        if (const int32_t token = commitTokenOf(value)) listener_->showAcknowledgement(token);
    } else if (const int row = rowOfParamId(tag); row >= 0) {
        listener_->showValue(row, plainValueOfRow(row));
    }
    return result;
}

float Controller::plainValueOfRow(int row) {
    const CatalogueRow& r = ParameterCatalogue[row];
    const Parameter* p = getParameterObject(static_cast<ParamID>(r.number));
    return p != nullptr ? plainValue(r, p->getNormalized()) : r.defaultValue;
}

void Controller::editRow(int row, float value) {
    const CatalogueRow& r = ParameterCatalogue[row];
    const auto id = static_cast<ParamID>(r.number);
    // Checked before beginEdit, so a gesture that is opened is also closed, and a NaN never
    // reaches the host.
    if (getParameterObject(id) == nullptr || !std::isfinite(value)) return;
    const ParamValue normalised = normalisedValue(r, value);
    beginEdit(id);
    // The base class's setter is called directly: this class's own would echo the edit back to the
    // panel that made it.
    EditControllerEx1::setParamNormalized(id, normalised);
    performEdit(id, normalised);
    endEdit(id);
}

void Controller::sendCommitToken(int32_t token) {
    const ParamValue value = normalisedCommitToken(token);
    // The parameter rests at 0, so a token that normalises to 0 or less could not be told from no
    // token.
    if (value <= 0.0 || getParameterObject(kCommitTokenParamId) == nullptr) return;
    beginEdit(kCommitTokenParamId);
    EditControllerEx1::setParamNormalized(kCommitTokenParamId, value);
    performEdit(kCommitTokenParamId, value);
    endEdit(kCommitTokenParamId);
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    if (kFaults.noEditor || name == nullptr || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    return new EditorView(this, kEditorWidth, kFaults.tallEditor ? kEditorHeight + 1 : kEditorHeight);
}

tresult PLUGIN_API Controller::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                           CtrlNumber midiControllerNumber, ParamID& id) {
    // Only the first event bus is mapped, and without parameters there are no ids to give out.
    if (kFaults.noParameters || busIndex != 0 || channel < 0 || channel >= kMidiChannels) return kResultFalse;
    if (midiControllerNumber >= 0 && midiControllerNumber <= 127) {
        // The controller number is itself the slot: channel 0 with controller 7 gets the parameter
        // titled "MIDI 1 CC 7". Pressure and pitch bend lie above 127 and have slots of their own.
        id = midiParamId(channel, midiControllerNumber);
    } else if (midiControllerNumber == kAfterTouch) {
        id = midiParamId(channel, kChannelPressureSlot);
    } else if (midiControllerNumber == kPitchBend) {
        id = midiParamId(channel, kPitchBendSlot);
    } else {
        return kResultFalse;
    }
    return kResultTrue;
}

}  // namespace kv25plugin
