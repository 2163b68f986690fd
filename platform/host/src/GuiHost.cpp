// GUI host: the parameter router, GUI module and controller hosting, GUI-thread timers and popups.
#include "kvhost/GuiHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "kvhost/CairoDrawing.h"

namespace kvhost {
namespace {

using Datatype = ParameterRouter::Datatype;

// Unrecognised names, an empty one included, fall through to Int, so a pin or parameter declared
// with any other type is carried as a 32-bit integer.
Datatype datatypeOf(const std::string& name) {
    if (name == "float") return Datatype::Float;
    if (name == "bool") return Datatype::Bool;
    if (name == "string") return Datatype::String;
    return Datatype::Int;
}

// A manifest default as the bytes the pins and parameters carry (4 bytes, or UTF-8 text).
std::vector<uint8_t> defaultBytes(Datatype type, const std::string& text) {
    // Numeric types start as four zero bytes and are then overwritten. String leaves early because
    // its length is that of the text, so an empty string default is a zero-length vector and not
    // four zeros.
    std::vector<uint8_t> b(4, 0);
    if (type == Datatype::String) return std::vector<uint8_t>(text.begin(), text.end());
    if (type == Datatype::Float) {
        const float f = text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
        std::memcpy(b.data(), &f, 4);
    } else {
        // Bool and Int share this branch: "true" gives 1, "false" or empty text gives 0, and
        // anything else is parsed as decimal, so "12" becomes the int32 12. Bool values therefore
        // take four bytes as well.
        const int32_t i = text == "true" ? 1 : text.empty() || text == "false" ? 0 : static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        std::memcpy(b.data(), &i, 4);
    }
    return b;
}

// A null pointer or a size of zero or less gives an empty vector, so callers can pass on a
// module's arguments without checking them first.
std::vector<uint8_t> bytesOf(const void* data, int32_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return size > 0 && p != nullptr ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>{};
}

// Shared queryInterface for objects with a single interface. Callers cast to the exact interface
// first, because the pointer is stored as void* and the receiver reads it back as that type with
// no adjustment. Success adds a reference the receiver must release, and an unknown id clears the
// output.
template <class Interface>
int32_t answerOne(Interface* self, const gmpi::MpGuid& iid, const gmpi::MpGuid& own, void** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    if (iid == own || iid == gmpi::MP_IID_UNKNOWN) {
        *out = self;
        self->addRef();
        return gmpi::MP_OK;
    }
    *out = nullptr;
    return gmpi::MP_NOSUPPORT;
}

// Popup objects: the module holds one reference, the host one while the popup is pending.
template <class Interface>
class Popup : public Interface {
public:
    explicit Popup(std::shared_ptr<PopupRecord> r) : record(std::move(r)) {}
    virtual ~Popup() = default;
    int32_t addRef() override { return ++refs; }
    // The new count is kept in a local because the object may be gone by the time it is returned.
    int32_t release() override {
        const int32_t r = --refs;
        if (r == 0) delete this;
        return r;
    }
    // A popup can be shown once only: a null handler or a second call fails and leaves the record
    // as it was. So a record marked as shown starts out with a handler, which completePopup relies
    // on.
    int32_t ShowAsync(gmpi_gui_api::IMpCompletionHandler* handler) override {
        if (handler == nullptr || record->shown) return gmpi::MP_FAIL;
        handler->addRef();  // held until the popup completes or is dropped
        record->handler = handler;
        record->shown = true;  // completion comes later, from the host's loop
        return gmpi::MP_OK;
    }
    // Shared with the host's popup list. After the host erases its entry, the module can still
    // read the selection or text through this object.
    std::shared_ptr<PopupRecord> record;
    int32_t refs = 2;
};

class HostMenu final : public Popup<gmpi_gui_api::IMpPlatformMenu> {
public:
    using Popup::Popup;
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        return answerOne(static_cast<gmpi_gui_api::IMpPlatformMenu*>(this), iid, gmpi_gui_api::SE_IID_GRAPHICS_PLATFORM_MENU, out);
    }
    int32_t AddItem(const char* text, int32_t id, int32_t flags) override {
        // Items and flags are parallel lists, so entry n of one belongs to entry n of the other
        // and both must grow together. A null text becomes an empty label.
        record->items.emplace_back(text != nullptr ? text : "", id);
        record->flags.push_back(flags);
        return gmpi::MP_OK;
    }
    int32_t SetAlignment(int32_t) override { return gmpi::MP_OK; }
    int32_t ShowAsync(gmpi_gui_api::IMpCompletionHandler* h) override { return Popup::ShowAsync(h); }
    int32_t GetSelectedId() override { return record->selectedId; }
};

class HostText final : public Popup<gmpi_gui_api::IMpPlatformText> {
public:
    using Popup::Popup;
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        return answerOne(static_cast<gmpi_gui_api::IMpPlatformText*>(this), iid, gmpi_gui_api::SE_IID_GRAPHICS_PLATFORM_TEXT, out);
    }
    // The same field holds the initial text and, once completePopup has run, the result, so
    // GetText returns whichever was stored last.
    int32_t SetText(const char* text) override {
        record->text = text != nullptr ? text : "";
        return gmpi::MP_OK;
    }
    int32_t GetText(gmpi::IString* s) override {
        if (s == nullptr) return gmpi::MP_FAIL;
        return s->setData(record->text.data(), static_cast<int32_t>(record->text.size()));
    }
    int32_t ShowAsync(gmpi_gui_api::IMpCompletionHandler* h) override { return Popup::ShowAsync(h); }
    int32_t SetAlignment(int32_t) override { return gmpi::MP_OK; }
    int32_t SetTextSize(float) override { return gmpi::MP_OK; }
};

class HostFileDialog final : public Popup<gmpi_gui_api::IMpFileDialog> {
public:
    using Popup::Popup;
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        return answerOne(static_cast<gmpi_gui_api::IMpFileDialog*>(this), iid, gmpi_gui_api::SE_IID_FILE_DIALOG, out);
    }
    int32_t AddExtension(const char* extension, const char* description) override {
        record->extensions.emplace_back(extension != nullptr ? extension : "", description != nullptr ? description : "");
        return gmpi::MP_OK;
    }
    // Stored where the result will go: completePopup overwrites it with the chosen name, which
    // GetSelectedFilename then returns.
    int32_t SetInitialFilename(const char* text) override {
        record->text = text != nullptr ? text : "";
        return gmpi::MP_OK;
    }
    int32_t setInitialDirectory(const char* text) override {
        record->directory = text != nullptr ? text : "";
        return gmpi::MP_OK;
    }
    int32_t ShowAsync(gmpi_gui_api::IMpCompletionHandler* h) override { return Popup::ShowAsync(h); }
    int32_t GetSelectedFilename(gmpi::IString* s) override {
        if (s == nullptr) return gmpi::MP_FAIL;
        return s->setData(record->text.data(), static_cast<int32_t>(record->text.size()));
    }
};

}  // namespace

// Milliseconds from a monotonic clock, so timer due times are not disturbed when the system time
// is changed. Only differences between readings have meaning.
Clock steadyClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

// ---- ParameterRouter ----

ParameterRouter::ParameterRouter(const PluginDecl& entry, std::vector<int32_t> engineHandles)
    : engineHandles_(std::move(engineHandles)) {
    std::sort(engineHandles_.begin(), engineHandles_.end());
    const std::set<int32_t> taken(engineHandles_.begin(), engineHandles_.end());
    // Engine parameters have no module parameter id and start unwritten, so value() returns
    // nothing for them until the first write.
    for (int32_t h : engineHandles_) parameters_.push_back({h, -1, Datatype::Float, {}, false, true});
    // Hands out handles that cannot collide with the engine's. If the counter stands at 5 and the
    // engine uses 5 and 6, the next handle is 7 and the counter moves on to 8.
    auto fresh = [&] {
        while (taken.count(nextHandle_)) ++nextHandle_;
        return nextHandle_++;
    };
    for (const ParameterDecl& p : entry.parameters) {
        const Datatype type = datatypeOf(p.datatype);
        const int32_t h = fresh();
        // Declared parameters count as written from the start, so their defaults can be read and
        // delivered at once. They are not marked as engine parameters, so writing them queues
        // nothing in engineWrites_.
        parameters_.push_back({h, p.id, type, defaultBytes(type, p.defaultValue), true, false});
        handleById_[p.id] = h;
    }
    // These two host values are stored as ordinary parameters with id -1 and are found by
    // connection name. The id keeps them out of the automatic controller notifications, so a
    // controller must subscribe to hear them.
    for (const char* connection : {"ProgramName", "Presets/ProgramModified"}) {
        const int32_t h = fresh();
        const Datatype type = std::string(connection) == "ProgramName" ? Datatype::String : Datatype::Bool;
        parameters_.push_back({h, -1, type, defaultBytes(type, ""), true, false});
        stateHandles_[connection] = h;
    }
    // find() does a binary search by handle, so the list has to be sorted before the first lookup
    // and again after any insertion.
    std::sort(parameters_.begin(), parameters_.end(), [](const Parameter& a, const Parameter& b) { return a.handle < b.handle; });
}

ParameterRouter::~ParameterRouter() = default;

// Returns -1 for an undeclared id. Callers treat a negative handle as "not routed".
int32_t ParameterRouter::handleOf(int32_t parameterId) const {
    const auto found = handleById_.find(parameterId);
    return found == handleById_.end() ? -1 : found->second;
}

int32_t ParameterRouter::stateHandleOf(const std::string& connection) {
    const auto found = stateHandles_.find(connection);
    return found == stateHandles_.end() ? -1 : found->second;
}

// The returned pointer goes into a vector that write() may grow and sort again, so it must not be
// kept across a call that can write.
ParameterRouter::Parameter* ParameterRouter::find(int32_t handle) {
    auto it = std::lower_bound(parameters_.begin(), parameters_.end(), handle,
                               [](const Parameter& p, int32_t h) { return p.handle < h; });
    return it != parameters_.end() && it->handle == handle ? &*it : nullptr;
}

const ParameterRouter::Parameter* ParameterRouter::find(int32_t handle) const {
    return const_cast<ParameterRouter*>(this)->find(handle);
}

// Returns a copy, so the caller's bytes stay valid if a later delivery changes the parameter.
// Unknown and unwritten handles both give an empty vector.
std::vector<uint8_t> ParameterRouter::value(int32_t handle) const {
    const Parameter* p = find(handle);
    return p != nullptr && p->written ? p->bytes : std::vector<uint8_t>{};
}

// Any value that is not exactly four bytes long reads as 0, which covers unknown handles and
// unwritten parameters. The declared datatype is not consulted.
float ParameterRouter::floatValue(int32_t handle) const {
    const std::vector<uint8_t> b = value(handle);
    float f = 0.0f;
    if (b.size() == 4) std::memcpy(&f, b.data(), 4);
    return f;
}

int32_t ParameterRouter::intValue(int32_t handle) const {
    const std::vector<uint8_t> b = value(handle);
    int32_t i = 0;
    if (b.size() == 4) std::memcpy(&i, b.data(), 4);
    return i;
}

// A null source with pin -1 matches no binding, so every bound pin is told of the change.
void ParameterRouter::setValue(int32_t handle, const void* data, int32_t size) { write(handle, data, size, nullptr, -1); }

// Connection names without a state handle are ignored.
void ParameterRouter::setHostString(const std::string& connection, const std::string& utf8) {
    const int32_t h = stateHandleOf(connection);
    if (h >= 0) write(h, utf8.data(), static_cast<int32_t>(utf8.size()), nullptr, -1);
}

std::string ParameterRouter::hostString(const std::string& connection) const {
    const auto found = stateHandles_.find(connection);
    if (found == stateHandles_.end()) return {};
    const std::vector<uint8_t> bytes = value(found->second);
    return std::string(bytes.begin(), bytes.end());
}

// The one path by which values change. It stores the bytes, queues them for the engine if the
// engine owns the handle, then tells bound pins and after them controllers. The source GUI and pin
// identify the sender, so that it does not get its own value back.
void ParameterRouter::write(int32_t handle, const void* data, int32_t size, const GuiHost* sourceGui, int32_t sourcePin) {
    Parameter* p = find(handle);
    if (p == nullptr) {  // a handle nobody declared: kept as an engine parameter
        parameters_.push_back({handle, -1, Datatype::Float, {}, false, true});
        std::sort(parameters_.begin(), parameters_.end(), [](const Parameter& a, const Parameter& b) { return a.handle < b.handle; });
        p = find(handle);
    }
    std::vector<uint8_t> bytes = bytesOf(data, size);
    // This also ends feedback loops: a receiver that writes the same value back stops here. The
    // written flag matters for a new engine parameter, whose bytes are empty: a first write of
    // zero bytes still goes through.
    if (p->written && p->bytes == bytes) return;  // unchanged: no echo
    p->bytes = bytes;
    p->written = true;
    if (p->engine) engineWrites_.emplace_back(handle, bytes);
    // Copies: a delivery may write further parameters (and so reach this list again) before it returns.
    std::vector<PinBinding> pins;
    // Only the exact sending pin is left out. If pins 2 and 5 of one GUI share a handle and pin 2
    // transmits, pin 5 still receives the value.
    for (auto [it, end] = pins_.equal_range(handle); it != end; ++it)
        if (!(it->second.gui == sourceGui && it->second.pinIndex == sourcePin)) pins.push_back(it->second);
    // Controllers hear every change of their module's own parameters, and of the others they subscribed to.
    std::vector<ControllerHost*> observers = p->id >= 0 ? controllers_ : std::vector<ControllerHost*>{};
    // A controller that is already listed, because the parameter belongs to the module, is not
    // added again, so it hears each change once even if it also subscribed.
    for (const Subscription& s : subscriptions_)
        if (s.handle == handle && std::find(observers.begin(), observers.end(), s.controller) == observers.end())
            observers.push_back(s.controller);
    // From here on the parameter pointer must not be used: a delivery can lead to a nested write
    // that inserts a parameter and moves the list. Only the local copies are read.
    for (const PinBinding& b : pins) b.gui->deliver(b.pinIndex, bytes);
    for (ControllerHost* c : observers) c->deliver(handle, bytes);
}

// Registers only routed pins. Pins with a negative handle keep their value in the GUI host and
// never pass through the router.
void ParameterRouter::attach(GuiHost* gui) {
    for (const auto& [index, wire] : gui->pins_)
        if (wire.handle >= 0) pins_.emplace(wire.handle, PinBinding{gui, index});
}

void ParameterRouter::detach(GuiHost* gui) {
    for (auto it = pins_.begin(); it != pins_.end();) it = it->second.gui == gui ? pins_.erase(it) : std::next(it);
}

// Repeated requests for the same controller and handle are dropped, so asking for updates twice
// does not add a second entry.
void ParameterRouter::subscribe(ControllerHost* c, int32_t handle) {
    for (const Subscription& s : subscriptions_)
        if (s.controller == c && s.handle == handle) return;
    subscriptions_.push_back({c, handle});
}

void ParameterRouter::attach(ControllerHost* c) {
    if (std::find(controllers_.begin(), controllers_.end(), c) == controllers_.end()) controllers_.push_back(c);
}

// Clears both lists, since write() gathers its observers from either one and would otherwise call
// a controller that has gone.
void ParameterRouter::detach(ControllerHost* c) {
    controllers_.erase(std::remove(controllers_.begin(), controllers_.end(), c), controllers_.end());
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(), [c](const Subscription& s) { return s.controller == c; }),
                         subscriptions_.end());
}

// ---- GuiHost ----

GuiHost::GuiHost(gmpi::IMpUnknown* guiModule, const PluginDecl& entry, ParameterRouter* router, Clock clock)
    : entry_(entry), router_(router), clock_(std::move(clock)) {
    // Each successful query yields a reference that close() releases. Graphics and key support are
    // optional: their pointers stay null when the module lacks the interface.
    void* p = nullptr;
    if (guiModule != nullptr && guiModule->queryInterface(gmpi::MP_IID_GUI_PLUGIN2B, &p) == gmpi::MP_OK)
        gui_ = static_cast<gmpi::IMpUserInterface2B*>(p);
    if (gui_ != nullptr && gui_->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4, &p) == gmpi::MP_OK)
        graphics_ = static_cast<gmpi_gui_api::IMpGraphics4*>(p);
    if (gui_ != nullptr && gui_->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT, &p) == gmpi::MP_OK)
        keys_ = static_cast<gmpi_gui_api::IMpKeyClient*>(p);
    for (const PinDecl& pin : entry_.guiPins) {
        PinWire w;
        w.datatype = datatypeOf(pin.datatype);
        // A parameter id takes precedence over a host connection. If neither gives a handle, or
        // there is no router, the pin is local and starts from its own default.
        if (router_ != nullptr && pin.parameterId >= 0) w.handle = router_->handleOf(pin.parameterId);
        else if (router_ != nullptr && !pin.hostConnect.empty()) w.handle = router_->stateHandleOf(pin.hostConnect);
        if (w.handle < 0) w.bytes = defaultBytes(w.datatype, pin.defaultValue);
        pins_[pin.id] = std::move(w);
    }
}

GuiHost::~GuiHost() { close(); }

// The order matters: the module gets its host first, is bound to the router next so that changes
// made during initialize() reach its pins, and receives the current pin values last. If setHost
// fails, nothing is attached.
int32_t GuiHost::open() {
    if (gui_ == nullptr) return gmpi::MP_NOSUPPORT;
    const int32_t r = gui_->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(this));
    if (r != gmpi::MP_OK) return r;
    open_ = true;
    if (router_ != nullptr) router_->attach(this);
    gui_->initialize();
    for (const auto& [index, wire] : pins_) {
        // Taken as a copy because the module may transmit on this same pin while being notified,
        // which would replace the stored bytes during the delivery.
        const std::vector<uint8_t> bytes = wire.handle >= 0 ? router_->value(wire.handle) : wire.bytes;
        deliver(index, bytes);
    }
    return gmpi::MP_OK;
}

void GuiHost::close() {
    // Detached first, so no parameter change can be delivered to a module that is being released.
    if (router_ != nullptr) router_->detach(this);
    for (auto& record : popups_) {  // the module's completion handlers die with it
        if (record->handler != nullptr) record->handler->release();
        if (record->object != nullptr) record->object->release();
    }
    popups_.clear();
    if (keys_ != nullptr) keys_->release();
    if (graphics_ != nullptr) graphics_->release();
    if (gui_ != nullptr) gui_->release();
    // Cleared so that a second close(), such as the one from the destructor after an explicit
    // call, releases nothing twice, and so that deliver() and paint() turn into no-ops or
    // failures.
    keys_ = nullptr;
    graphics_ = nullptr;
    gui_ = nullptr;
    timers_.clear();
    open_ = false;
}

void GuiHost::deliver(int32_t pinIndex, const std::vector<uint8_t>& bytes) {
    if (gui_ == nullptr) return;
    // The value is set before the notification, so the module can read the new value when it is
    // notified.
    gui_->setPin(pinIndex, 0, static_cast<int32_t>(bytes.size()), bytes.data());
    gui_->notifyPin(pinIndex, 0);
}

int32_t GuiHost::paint(gmpi::IMpUnknown* drawingContext) {
    // Cleared before rendering, so an invalidateRect() made while drawing marks the host dirty
    // again and is not lost.
    dirty_ = false;
    if (graphics_ == nullptr || drawingContext == nullptr) return gmpi::MP_FAIL;
    return graphics_->OnRender(drawingContext);
}

int GuiHost::pumpTimers() {
    const int64_t now = clock_();
    // Due ids are collected first because a callback may start or stop timers and so change the
    // list. A timer started during this pass waits for a later one.
    std::vector<int32_t> due;
    for (const Timer& t : timers_)
        if (t.due <= now) due.push_back(t.id);
    int ran = 0;
    for (int32_t id : due) {
        auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
        if (it == timers_.end()) continue;  // stopped by an earlier tick
        // Rescheduled before the callback, so that the callback may stop its own timer. Missed
        // ticks are dropped, not replayed: with period 10 and due time 100, running at 103 gives
        // 110, while running at 135 gives 136.
        it->due = std::max(it->due + it->periodMs, now + 1);
        // Copied out because starting or stopping a timer inside the callback can invalidate the
        // iterator.
        gmpi_gui_api::IMpTimerCallback* cb = it->callback;
        cb->onTimer(id);
        ++ran;
    }
    return ran;
}

size_t GuiHost::runningTimers() const noexcept { return timers_.size(); }

// The pointers belong to the host's records, so use them before the popup is completed or the host
// is closed. Popups created but not yet shown are left out.
std::vector<PopupRecord*> GuiHost::pendingPopups() {
    std::vector<PopupRecord*> v;
    for (auto& r : popups_)
        if (r->shown) v.push_back(r.get());
    return v;
}

// Completes the first shown popup in creation order, which need not be the order in which they
// were shown. Returns false when none is shown.
bool GuiHost::completePopup(int32_t result, int32_t selectedId, const std::string& text) {
    auto it = std::find_if(popups_.begin(), popups_.end(), [](const std::shared_ptr<PopupRecord>& r) { return r->shown; });
    return it != popups_.end() && completePopup(it->get(), result, selectedId, text);
}

// Returns true only if the handler was called. A record that is not in the list, or not yet shown,
// changes nothing and gives false.
bool GuiHost::completePopup(const PopupRecord* which, int32_t result, int32_t selectedId, const std::string& text) {
    auto it = std::find_if(popups_.begin(), popups_.end(),
                           [which](const std::shared_ptr<PopupRecord>& r) { return r.get() == which && r->shown; });
    if (it == popups_.end()) return false;
    std::shared_ptr<PopupRecord> record = *it;
    // Removed before the handler runs, so the handler can open another popup or close the host
    // without meeting this record again. The local shared pointer keeps it alive.
    popups_.erase(it);
    gmpi::IMpUnknown* object = record->object;
    gmpi_gui_api::IMpCompletionHandler* handler = record->handler;
    record->object = nullptr;
    record->handler = nullptr;
    // Our reference is the last one: the module released the popup (and disarmed its handler) already.
    const bool released = object->addRef() == 2;
    object->release();
    bool completed = false;
    if (!released) {
        // Results are stored before OnComplete because the handler reads them back through the
        // popup object. A menu reports only the selected id, so its text is left alone.
        record->selectedId = selectedId;
        if (record->kind != PopupRecord::Kind::Menu) record->text = text;
        handler->OnComplete(result);
        completed = true;
    }
    // Both host references are given up whether or not the handler was called, and only after
    // OnComplete has returned.
    handler->release();
    object->release();
    return completed;
}

int32_t GuiHost::queryInterface(const gmpi::MpGuid& iid, void** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    // The class has several interface bases, so each id needs its own cast to reach the right base
    // pointer. The unknown id is answered with the UI host interface.
    if (iid == gmpi::MP_IID_UI_HOST2 || iid == gmpi::MP_IID_UNKNOWN) *out = static_cast<gmpi::IMpUserInterfaceHost2*>(this);
    else if (iid == gmpi_gui_api::SE_IID_GRAPHICS_HOST) *out = static_cast<gmpi_gui_api::IMpGraphicsHost*>(this);
    else if (iid == gmpi_gui_api::SE_IID_TIMER_HOST) *out = static_cast<gmpi_gui_api::IMpTimerHost*>(this);
    else {
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    return gmpi::MP_OK;
}

// Receives a value sent by the module. Local pins just store it, while routed pins go through the
// router with this host and pin named as the source, so the pin is not echoed. A handle of zero or
// more implies that a router exists.
int32_t GuiHost::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t) {
    const auto found = pins_.find(pinId);
    if (found == pins_.end()) return gmpi::MP_NOSUPPORT;
    if (found->second.handle < 0) {
        found->second.bytes = bytesOf(data, size);
        return gmpi::MP_OK;
    }
    router_->write(found->second.handle, data, size, this, pinId);
    return gmpi::MP_OK;
}

int32_t GuiHost::getHandle(int32_t& returnValue) {
    returnValue = router_ != nullptr ? router_->moduleHandle() : 0;
    return gmpi::MP_OK;
}

// Only the type "Image" is served, looked up by exact name in the resource map. Other types,
// unknown names and null arguments all give MP_NOSUPPORT.
int32_t GuiHost::findResourceU(const char* name, const char* type, gmpi::IString* returnString) {
    if (name == nullptr || type == nullptr || returnString == nullptr || std::string(type) != "Image") return gmpi::MP_NOSUPPORT;
    const auto found = resources_.find(name);
    if (found == resources_.end()) return gmpi::MP_NOSUPPORT;
    returnString->setData(found->second.data(), static_cast<int32_t>(found->second.size()));
    return gmpi::MP_OK;
}

// The rectangle is ignored: any invalidation marks the whole surface dirty, and the counter
// records how many were made.
void GuiHost::invalidateRect(const GmpiDrawing_API::MP1_RECT*) {
    dirty_ = true;
    ++invalidations_;
}

int32_t GuiHost::setCapture() {
    captured_ = true;
    return gmpi::MP_OK;
}

int32_t GuiHost::getCapture(int32_t& returnValue) {
    returnValue = captured_ ? 1 : 0;
    return gmpi::MP_OK;
}

int32_t GuiHost::releaseCapture() {
    captured_ = false;
    return gmpi::MP_OK;
}

void GuiHost::GetDrawingFactory(gmpi::IMpUnknown** returnFactory) {
    if (returnFactory != nullptr) *returnFactory = cairoDrawingFactory();
}

// Fills in the record at the back of the list, so the caller must have just pushed it. The object
// is stored without addRef because a popup starts with a count of two, one of them for this
// pointer.
PopupRecord* GuiHost::addPopup(PopupRecord::Kind kind, const GmpiDrawing_API::MP1_RECT* rect, gmpi::IMpUnknown* object) {
    popups_.back()->kind = kind;
    popups_.back()->serial = ++popupSerial_;
    if (rect != nullptr) popups_.back()->rect = *rect;
    popups_.back()->object = object;
    return popups_.back().get();
}

int32_t GuiHost::createPlatformMenu(GmpiDrawing_API::MP1_RECT* rect, gmpi_gui_api::IMpPlatformMenu** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    *out = nullptr;
    // The output is already null here, so a module that ignores the return code sees no menu when
    // popups are not offered.
    if (!popupsOffered_) return gmpi::MP_NOSUPPORT;
    popups_.push_back(std::make_shared<PopupRecord>());
    auto* m = new HostMenu(popups_.back());
    addPopup(PopupRecord::Kind::Menu, rect, m);
    *out = m;
    return gmpi::MP_OK;
}

int32_t GuiHost::createPlatformTextEdit(GmpiDrawing_API::MP1_RECT* rect, gmpi_gui_api::IMpPlatformText** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    *out = nullptr;
    if (!popupsOffered_) return gmpi::MP_NOSUPPORT;
    popups_.push_back(std::make_shared<PopupRecord>());
    auto* t = new HostText(popups_.back());
    addPopup(PopupRecord::Kind::Text, rect, t);
    *out = t;
    return gmpi::MP_OK;
}

int32_t GuiHost::createFileDialog(int32_t dialogType, gmpi_gui_api::IMpFileDialog** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    *out = nullptr;
    if (!popupsOffered_) return gmpi::MP_NOSUPPORT;
    popups_.push_back(std::make_shared<PopupRecord>());
    auto* d = new HostFileDialog(popups_.back());
    // File dialogs have no rectangle, so the record keeps its default one. The dialog type is kept
    // as given.
    addPopup(PopupRecord::Kind::FileDialog, nullptr, d)->mode = dialogType;
    *out = d;
    return gmpi::MP_OK;
}

// The first tick comes one full period after the call: at clock 1000 with period 50 it is due at
// 1050. A period of zero or less, or a null callback, gives -1. The callback is kept as a plain
// pointer, so it must outlive the timer.
int32_t GuiHost::startTimer(int32_t periodMs, gmpi_gui_api::IMpTimerCallback* callback) {
    if (periodMs <= 0 || callback == nullptr) return -1;
    const int32_t id = nextTimerId_++;
    timers_.push_back({id, periodMs, callback, clock_() + periodMs});
    return id;
}

// May be called from inside a timer callback, because pumpTimers() looks each id up again before
// running it. An id that is not running gives MP_FAIL.
int32_t GuiHost::stopTimer(int32_t timerId) {
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [timerId](const Timer& t) { return t.id == timerId; }), timers_.end());
    return timers_.size() < before ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// ---- ControllerHost ----

ControllerHost::ControllerHost(gmpi::IMpUnknown* controller, ParameterRouter* router) : router_(router) {
    void* p = nullptr;
    if (controller != nullptr && controller->queryInterface(gmpi::MP_IID_CONTROLLER, &p) == gmpi::MP_OK)
        controller_ = static_cast<gmpi::IMpController*>(p);
    // Observing is optional. Without this interface the controller can still set parameters, but
    // deliver() does nothing for it.
    if (controller_ != nullptr && controller_->queryInterface(gmpi::MP_IID_PARAMETER_OBSERVER, &p) == gmpi::MP_OK)
        observer_ = static_cast<gmpi::IMpParameterObserver*>(p);
}

ControllerHost::~ControllerHost() { close(); }

int32_t ControllerHost::open() {
    if (controller_ == nullptr) return gmpi::MP_NOSUPPORT;
    // Attached before setHost, so a parameter the controller sets during that call already
    // notifies it.
    router_->attach(this);
    return controller_->setHost(static_cast<gmpi::IMpControllerHost*>(this));
}

void ControllerHost::close() {
    router_->detach(this);
    if (observer_ != nullptr) observer_->release();
    if (controller_ != nullptr) controller_->release();
    observer_ = nullptr;
    controller_ = nullptr;
}

void ControllerHost::deliver(int32_t handle, const std::vector<uint8_t>& bytes) {
    if (observer_ != nullptr) observer_->parameterChanged(handle, gmpi::MP_FT_VALUE, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t ControllerHost::queryInterface(const gmpi::MpGuid& iid, void** out) {
    return answerOne(static_cast<gmpi::IMpControllerHost*>(this), iid, gmpi::MP_IID_CONTROLLER_HOST, out);
}

int32_t ControllerHost::getHandle(int32_t& returnValue) {
    returnValue = router_->moduleHandle();
    return gmpi::MP_OK;
}

// Handles are given out only for the router's own module. Any other module handle gives -1, the
// same answer as for an unknown parameter id.
int32_t ControllerHost::getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) {
    return moduleHandle == router_->moduleHandle() ? router_->handleOf(moduleParameterId) : -1;
}

int32_t ControllerHost::setParameter(int32_t handle, int32_t fieldId, int32_t, const void* data, int32_t size) {
    if (data == nullptr || size <= 0) return gmpi::MP_FAIL;
    // A grab is only recorded, with the first byte of the data as its state. It does not touch the
    // value and notifies nobody.
    if (fieldId == gmpi::MP_FT_GRAB) {
        router_->grabs_.emplace_back(handle, *static_cast<const uint8_t*>(data));
        return gmpi::MP_OK;
    }
    if (fieldId != gmpi::MP_FT_VALUE) return gmpi::MP_NOSUPPORT;
    // No source is named, so all bound pins receive the value, and the calling controller hears
    // its own change if it observes the parameter.
    router_->write(handle, data, size, nullptr, -1);
    return gmpi::MP_OK;
}

// Subscribes and delivers the current value at once, as a change would.
int32_t ControllerHost::updateParameter(int32_t handle, int32_t fieldId, int32_t) {
    if (fieldId != gmpi::MP_FT_VALUE || handle < 0) return gmpi::MP_NOSUPPORT;
    router_->subscribe(this, handle);
    const std::vector<uint8_t> bytes = router_->value(handle);
    // An empty value is not delivered, so a subscription to an engine parameter that has not been
    // written stays silent until the first write.
    if (!bytes.empty()) deliver(handle, bytes);
    return gmpi::MP_OK;
}

}  // namespace kvhost
