// GUI host: a manifest-driven parameter router, GUI module and controller hosting, timers with a clock seam, popups.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmpi/GuiInterfaces.h"
#include "kvhost/Manifest.h"

namespace kvhost {

class GuiHost;
class ControllerHost;

// Host-owned parameter storage. The parameters of one manifest entry get handles that never collide with the
// engine's handles; GUI pins, controllers and the engine that name a parameter are kept in step synchronously,
// and a write that does not change the stored bytes goes nowhere.
class ParameterRouter {
public:
    enum class Datatype { Float, Int, Bool, String };

    // engineHandles: the engine's parameter handles (all 4-byte values); module parameters avoid them.
    ParameterRouter(const PluginDecl& entry, std::vector<int32_t> engineHandles);
    ~ParameterRouter();
    ParameterRouter(const ParameterRouter&) = delete;
    ParameterRouter& operator=(const ParameterRouter&) = delete;

    // The handle of the entry's parameter id, -1 when the entry has none.
    int32_t handleOf(int32_t parameterId) const;
    // The module handle the entry's objects are given.
    int32_t moduleHandle() const noexcept { return moduleHandle_; }

    // A change reported from outside (the engine, the audio part): it reaches every pin and subscriber.
    void setValue(int32_t handle, const void* data, int32_t size);
    void setFloat(int32_t handle, float v) { setValue(handle, &v, 4); }
    void setInt(int32_t handle, int32_t v) { setValue(handle, &v, 4); }
    // Current bytes of any handle (engine, module or host state); empty when never written.
    std::vector<uint8_t> value(int32_t handle) const;
    float floatValue(int32_t handle) const;
    int32_t intValue(int32_t handle) const;
    // Grab (edit) flags the controller set on engine parameters, in order: (handle, flag).
    const std::vector<std::pair<int32_t, uint8_t>>& grabs() const noexcept { return grabs_; }
    // Every value write that reached an engine handle, in order, for tests.
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& engineWrites() const noexcept { return engineWrites_; }

    // Host program state that "hostConnect" pins show, and what a pin wrote there last.
    void setHostString(const std::string& connection, const std::string& utf8);
    std::string hostString(const std::string& connection) const;

private:
    friend class GuiHost;
    friend class ControllerHost;
    struct Parameter {
        int32_t handle;
        int32_t id;  // -1 for an engine handle
        Datatype datatype;
        std::vector<uint8_t> bytes;
        bool written = false;
        bool engine = false;
    };
    struct PinBinding {
        GuiHost* gui;
        int32_t pinIndex;
    };
    struct Subscription {
        ControllerHost* controller;
        int32_t handle;
    };

    Parameter* find(int32_t handle);
    const Parameter* find(int32_t handle) const;
    int32_t stateHandleOf(const std::string& connection);
    // Stores and spreads a change; the source pin (if any) is not echoed.
    void write(int32_t handle, const void* data, int32_t size, const GuiHost* sourceGui, int32_t sourcePin);
    void attach(GuiHost* gui);
    void detach(GuiHost* gui);
    void subscribe(ControllerHost* c, int32_t handle);
    void attach(ControllerHost* c);
    void detach(ControllerHost* c);

    int32_t moduleHandle_ = 1;
    std::vector<Parameter> parameters_;          // sorted by handle
    std::map<int32_t, int32_t> handleById_;      // entry parameter id -> handle
    std::map<std::string, int32_t> stateHandles_;  // host connections -> handle
    std::multimap<int32_t, PinBinding> pins_;    // handle -> GUI pins showing it
    std::vector<Subscription> subscriptions_;
    std::vector<ControllerHost*> controllers_;
    std::vector<std::pair<int32_t, uint8_t>> grabs_;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> engineWrites_;
    std::vector<int32_t> engineHandles_;
    int32_t nextHandle_ = 0x40000000;
};

// Time in milliseconds for the GUI thread's timers; tests install a manual clock.
using Clock = std::function<int64_t()>;
Clock steadyClock();

// A popup created by the GUI module, completed by the host later on the GUI thread.
struct PopupRecord {
    enum class Kind { Menu, Text, FileDialog } kind;
    gmpi_gui_api::IMpCompletionHandler* handler = nullptr;
    gmpi::IMpUnknown* object = nullptr;
    GmpiDrawing_API::MP1_RECT rect{};
    std::vector<std::pair<std::string, int32_t>> items;  // menu: (text, id) of every item
    std::vector<int32_t> flags;
    std::string text;                                    // text entry: the text; file dialog: the chosen path
    std::string directory;                               // file dialog: the folder it starts in
    std::vector<std::pair<std::string, std::string>> extensions;
    int32_t mode = 0;
    int32_t selectedId = -1;
    bool shown = false;
    uint64_t serial = 0;  // tells popups apart across the host's life
};

// Hosts one GUI module: hand-over, pin wiring through a router, repaint requests, capture, timers, popups.
class GuiHost final : public gmpi::IMpUserInterfaceHost2,
                      public gmpi_gui_api::IMpGraphicsHost,
                      public gmpi_gui_api::IMpTimerHost {
public:
    // Takes references of its own on the GUI module; the caller keeps (and releases) its own.
    GuiHost(gmpi::IMpUnknown* guiModule, const PluginDecl& entry, ParameterRouter* router, Clock clock = steadyClock());
    ~GuiHost();
    GuiHost(const GuiHost&) = delete;
    GuiHost& operator=(const GuiHost&) = delete;

    // Hands the host over and sends every pin's initial value (setPin, then notifyPin).
    int32_t open();
    // Releases the module (it deletes itself when the host held its last reference).
    void close();

    gmpi_gui_api::IMpGraphics4* graphics() const noexcept { return graphics_; }
    gmpi_gui_api::IMpKeyClient* keyClient() const noexcept { return keys_; }
    // Paints into a drawing object (it must offer the device context); clears the repaint request.
    int32_t paint(gmpi::IMpUnknown* drawingContext);
    bool needsPaint() const noexcept { return dirty_; }
    int invalidations() const noexcept { return invalidations_; }
    bool captured() const noexcept { return captured_; }

    // Runs every timer that is due at the clock's time, each at most once per call.
    int pumpTimers();
    size_t runningTimers() const noexcept;
    // Popups shown and not yet completed, oldest first.
    std::vector<PopupRecord*> pendingPopups();
    // Completes the oldest pending popup with a result (menus: the chosen id; text and files: their text).
    // A popup whose object the module already released is dropped without completing. False when none is pending.
    bool completePopup(int32_t result, int32_t selectedId = -1, const std::string& text = {});
    // The same for one pending popup (an on-screen popup completes when its user is done, in any order).
    bool completePopup(const PopupRecord* which, int32_t result, int32_t selectedId = -1, const std::string& text = {});
    void setPopupsOffered(bool offered) noexcept { popupsOffered_ = offered; }
    // Resources the module may look up by name ("Image" type).
    void addResource(const std::string& name, const std::string& uri) { resources_[name] = uri; }

    // IMpUnknown
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // IMpUserInterfaceHost2
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) override;
    int32_t getHandle(int32_t& returnValue) override;
    int32_t findResourceU(const char* name, const char* type, gmpi::IString* returnString) override;
    // IMpGraphicsHost
    void invalidateRect(const GmpiDrawing_API::MP1_RECT* invalidRect) override;
    void invalidateMeasure() override {}
    int32_t setCapture() override;
    int32_t getCapture(int32_t& returnValue) override;
    int32_t releaseCapture() override;
    void GetDrawingFactory(gmpi::IMpUnknown** returnFactory) override;
    int32_t createPlatformMenu(GmpiDrawing_API::MP1_RECT* rect, gmpi_gui_api::IMpPlatformMenu** returnMenu) override;
    int32_t createPlatformTextEdit(GmpiDrawing_API::MP1_RECT* rect, gmpi_gui_api::IMpPlatformText** returnTextEdit) override;
    int32_t createFileDialog(int32_t dialogType, gmpi_gui_api::IMpFileDialog** returnFileDialog) override;
    // IMpTimerHost
    int32_t startTimer(int32_t periodMs, gmpi_gui_api::IMpTimerCallback* callback) override;
    int32_t stopTimer(int32_t timerId) override;

private:
    friend class ParameterRouter;
    struct Timer {
        int32_t id;
        int32_t periodMs;
        gmpi_gui_api::IMpTimerCallback* callback;
        int64_t due;
    };
    struct PinWire {
        int32_t handle = -1;  // -1: a pin of the GUI alone (file names)
        ParameterRouter::Datatype datatype = ParameterRouter::Datatype::Int;
        std::vector<uint8_t> bytes;  // its value when it has no parameter
    };
    // Router delivery: host update of one pin.
    void deliver(int32_t pinIndex, const std::vector<uint8_t>& bytes);
    PopupRecord* addPopup(PopupRecord::Kind kind, const GmpiDrawing_API::MP1_RECT* rect, gmpi::IMpUnknown* object);

    gmpi::IMpUserInterface2B* gui_ = nullptr;
    gmpi_gui_api::IMpGraphics4* graphics_ = nullptr;
    gmpi_gui_api::IMpKeyClient* keys_ = nullptr;
    const PluginDecl& entry_;
    ParameterRouter* router_;
    Clock clock_;
    std::map<int32_t, PinWire> pins_;
    std::map<std::string, std::string> resources_;
    std::vector<Timer> timers_;
    int32_t nextTimerId_ = 1;
    std::vector<std::shared_ptr<PopupRecord>> popups_;
    uint64_t popupSerial_ = 0;
    bool popupsOffered_ = true;
    bool dirty_ = true;
    int invalidations_ = 0;
    bool captured_ = false;
    bool open_ = false;
};

// Hosts one controller: hand-over, parameter handles and writes through the router, subscriptions.
class ControllerHost final : public gmpi::IMpControllerHost {
public:
    // Takes references of its own on the controller; the caller keeps (and releases) its own.
    ControllerHost(gmpi::IMpUnknown* controller, ParameterRouter* router);
    ~ControllerHost();
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;

    // The controller's answer to the hand-over.
    int32_t open();
    void close();

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t getHandle(int32_t& returnValue) override;
    int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) override;
    int32_t setParameter(int32_t handle, int32_t fieldId, int32_t voice, const void* data, int32_t size) override;
    int32_t updateParameter(int32_t handle, int32_t fieldId, int32_t voice) override;

private:
    friend class ParameterRouter;
    void deliver(int32_t handle, const std::vector<uint8_t>& bytes);

    gmpi::IMpController* controller_ = nullptr;
    gmpi::IMpParameterObserver* observer_ = nullptr;
    ParameterRouter* router_;
};

}  // namespace kvhost
