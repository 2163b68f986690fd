// The panel inside the editor: created from the modules library, its edits forwarded as host edits.
#include "PanelSlot.h"

#include <cmath>
#include <dlfcn.h>
#include <cstring>
#include <vector>

#include "Controller.h"
#include "ParameterLayout.h"
#include "gmpi/GuiInterfaces.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "kvhost/X11Window.h"
#include "kvinst/Instrument.h"

namespace kv25plugin {

namespace {

constexpr const char* kPanelModuleId = "BKW Korvel2Plus Panel";
// The host handle the panel's controller sends every preset commit token to.
constexpr int32_t kPresetCommitHandle = 1802639999;
// The panel's parameter that shows the audio part's acknowledgement.
constexpr int32_t kAcknowledgementParameter = 11;
// The host state the panel's "Program name" pin is connected to.
constexpr const char* kProgramNameConnection = "ProgramName";

std::vector<int32_t> engineHandles() {
    std::vector<int32_t> handles;
    for (const CatalogueRow& row : ParameterCatalogue) handles.push_back(static_cast<int32_t>(row.key));
    for (uint32_t fixed : {kvinst::kVoiceModeHandle, kvinst::kVoiceCountHandle, kvinst::kSecondVoiceCountHandle})
        handles.push_back(static_cast<int32_t>(fixed));
    handles.push_back(kPresetCommitHandle);
    return handles;
}

}  // namespace

struct PanelSlot::Parts {
    std::unique_ptr<kvhost::ParameterRouter> router;
    std::unique_ptr<kvhost::ControllerHost> controller;
    std::unique_ptr<kvhost::GuiHost> gui;
    std::unique_ptr<kvhost::X11Window> window;
    Controller* edits = nullptr;
    std::size_t forwarded = 0;  // engine writes of the router passed on so far
    std::string programName;    // the name the host has, as the panel last saw or set it
};

PanelSlot::PanelSlot() : parts_(std::make_unique<Parts>()) {}

PanelSlot::~PanelSlot() {
    if (parts_ == nullptr) return;
    parts_->window.reset();
    if (parts_->gui) parts_->gui->close();
    parts_->gui.reset();
    if (parts_->controller) parts_->controller->close();
}

std::unique_ptr<PanelSlot> PanelSlot::open(Display* display, unsigned long parent, kvhost::ModuleLibrary& modules,
                                           Controller& controller, std::string* error) {
    const kvhost::PluginDecl* entry = modules.manifest().find(kPanelModuleId);
    if (entry == nullptr) {
        if (error) *error = "The modules library has no panel.";
        return nullptr;
    }
    std::unique_ptr<PanelSlot> slot(new PanelSlot);
    Parts& p = *slot->parts_;
    p.edits = &controller;
    p.router = std::make_unique<kvhost::ParameterRouter>(*entry, engineHandles());

    void* created = nullptr;
    if (modules.createInstance(kPanelModuleId, gmpi::MP_SUB_TYPE_CONTROLLER, gmpi::MP_IID_CONTROLLER, &created) == 0 &&
        created != nullptr) {
        p.controller = std::make_unique<kvhost::ControllerHost>(static_cast<gmpi::IMpUnknown*>(created), p.router.get());
        static_cast<gmpi::IMpUnknown*>(created)->release();  // the host holds its own reference
        p.controller->open();
    }
    // The sound as it stands, before the panel shows anything.
    for (int i = 0; i < kParameterCount; ++i) slot->showValue(i, controller.plainValueOfRow(i));
    slot->showProgramName(controller.programName());
    p.forwarded = p.router->engineWrites().size();

    created = nullptr;
    if (modules.createInstance(kPanelModuleId, gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_GUI_PLUGIN2B, &created) != 0 ||
        created == nullptr) {
        if (error) *error = "The panel could not be created.";
        return nullptr;
    }
    auto* gui = static_cast<gmpi::IMpUserInterface2B*>(created);
    p.gui = std::make_unique<kvhost::GuiHost>(gui, *entry, p.router.get());
    gui->release();
    if (p.gui->open() != 0) {
        if (error) *error = "The panel refused its host.";
        return nullptr;
    }
    p.window = kvhost::X11Window::open(display, *p.gui, parent, error);
    if (p.window == nullptr) return nullptr;
    return slot;
}

kvhost::ParameterRouter& PanelSlot::router() { return *parts_->router; }

unsigned long PanelSlot::window() const { return parts_->window ? parts_->window->window() : 0; }

void PanelSlot::showValue(int row, float value) {
    forwardEdits();  // the panel's own edits first: what follows is not one of them
    const CatalogueRow& r = ParameterCatalogue[row];
    if (r.integerValued) parts_->router->setInt(static_cast<int32_t>(r.key), static_cast<int32_t>(std::lround(value)));
    else parts_->router->setFloat(static_cast<int32_t>(r.key), value);
    parts_->forwarded = parts_->router->engineWrites().size();  // not an edit of the panel's
}

void PanelSlot::showAcknowledgement(int32_t token) {
    const int32_t handle = parts_->router->handleOf(kAcknowledgementParameter);
    if (handle >= 0) parts_->router->setInt(handle, token);
}

void PanelSlot::showProgramName(const std::string& utf8) {
    forwardEdits();
    parts_->router->setHostString(kProgramNameConnection, utf8);
    parts_->programName = utf8;  // not a rename of the panel's
}

void PanelSlot::serve() {
    if (parts_->window) parts_->window->processEvents();
    forwardEdits();
}

void PanelSlot::forwardEdits() {
    Parts& p = *parts_;
    // Taken one by one and counted before it goes on, so an edit that comes back through the host is not
    // forwarded twice; a copy, as the router's list may grow meanwhile.
    while (p.forwarded < p.router->engineWrites().size()) {
        const auto [handle, bytes] = p.router->engineWrites()[p.forwarded++];
        if (bytes.size() != 4) continue;
        int32_t asInt = 0;
        float asFloat = 0.0f;
        std::memcpy(&asInt, bytes.data(), 4);
        std::memcpy(&asFloat, bytes.data(), 4);
        if (handle == kPresetCommitHandle) {
            forwardProgramName();  // the panel names the sound before it commits it
            p.edits->sendCommitToken(asInt);
            continue;
        }
        const int row = catalogueIndexOfKey(static_cast<uint32_t>(handle));
        if (row < 0) continue;  // the voice setting follows from the rows themselves
        p.edits->editRow(row, ParameterCatalogue[row].integerValued ? static_cast<float>(asInt) : asFloat);
    }
    forwardProgramName();
}

void PanelSlot::forwardProgramName() {
    Parts& p = *parts_;
    const std::string name = p.router->hostString(kProgramNameConnection);
    if (name == p.programName) return;
    p.programName = name;
    p.edits->renameProgram(name);
}

void PanelSlot::abandon() {
    parts_->window.reset();
    // The panel and its hosts stay alive on purpose, held where the process can still reach them; their code
    // is this module's, so it stays loaded when the host lets the plug-in go.
    static auto* abandoned = new std::vector<std::unique_ptr<Parts>>;
    abandoned->push_back(std::move(parts_));
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&engineHandles), &self) != 0 && self.dli_fname != nullptr)
        ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace kv25plugin
