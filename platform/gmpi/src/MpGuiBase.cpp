// GUI side of the kit: pin map and transmission, host hand-over, graphics base, completion handlers, timers.
#include "gmpi/MpGuiBase.h"
#include "gmpi/Utf8.h"

#include <algorithm>
#include <vector>

namespace gmpi_gui {

// Connects a plugin's GUI objects to their host. Text assigned to a pin goes out through its owner
// to the host, while host updates arrive as setPin, which stores the value, and then notifyPin,
// which runs the callback. The GUI classes are reference-counted and keep the host interfaces
// obtained in setHost until they are destroyed, so nothing can be transmitted or repainted before
// that call. Timer clients share one registry that multiplexes them onto host timers; it has no
// lock, so starting, stopping and ticking must happen on one thread.
std::string toUtf8(std::wstring_view wide) { return gmpi_text::wideToUtf8(wide); }

// Malformed sequences become U+FFFD one byte at a time.
std::wstring fromUtf8(std::string_view s) { return gmpi_text::utf8ToWide(s); }

// Without an owner or with a negative index nothing is sent; the caller's stored value stands all
// the same.
void MpGuiPinBase::transmit(int32_t size, const void* data) {
    if (owner_ != nullptr && index_ >= 0) owner_->transmitPin(index_, size, data);
}

StringGuiPin& StringGuiPin::operator=(std::wstring_view value) {
    // An unchanged value is not transmitted, so two sides that copy each other's text settle
    // instead of echoing.
    if (value == value_) return *this;
    value_ = value;
    const std::string bytes = toUtf8(value_);
    transmit(static_cast<int32_t>(bytes.size()), bytes.data());
    return *this;
}

// Stores a value coming from the host and does not transmit it back. Rejected input leaves the old
// value; size 0 is valid, even with null data, and gives an empty text. Only one terminator is
// dropped: the three bytes 'a', 'b', 0 become "ab".
bool StringGuiPin::setValueRaw(int32_t size, const void* data) {
    if (size < 0 || (size > 0 && data == nullptr)) return false;
    std::string_view bytes(static_cast<const char*>(data), static_cast<size_t>(size));
    if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);  // a terminated text counts as the same
    value_ = fromUtf8(bytes);
    return true;
}

MpGuiPinBase* GuiPinOwner::findPin(int32_t index) const noexcept {
    const auto found = pins_.find(index);
    return found == pins_.end() ? nullptr : found->second;
}

// The map keeps the pin's address and takes no ownership, so the pin must stay in place as long as
// it can be looked up. A later pin with the same index takes over the map entry.
void GuiPinOwner::addPin(int32_t index, MpGuiPinBase& pin, std::function<void()> callback) {
    pin.index_ = index;
    pin.owner_ = this;
    pin.callback_ = std::move(callback);
    pins_[index] = &pin;
}

MpGuiBase2::~MpGuiBase2() {
    if (guiHost_ != nullptr) guiHost_->release();
}

int32_t MpGuiBase2::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    if (iid == gmpi::MP_IID_GUI_PLUGIN2B || iid == gmpi::MP_IID_GUI_PLUGIN2 || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi::IMpUserInterface2B*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    *returnInterface = nullptr;
    return gmpi::MP_NOSUPPORT;
}

int32_t MpGuiBase2::release() {
    const int32_t count = --refCount_;
    // The count is returned from a local because the member is gone after the delete.
    if (count == 0) delete this;
    return count;
}

int32_t MpGuiBase2::setHost(gmpi::IMpUnknown* host) {
    if (host == nullptr) return gmpi::MP_FAIL;
    void* p = nullptr;
    if (host->queryInterface(gmpi::MP_IID_UI_HOST2, &p) != gmpi::MP_OK || p == nullptr) return gmpi::MP_NOSUPPORT;
    // The new interface is already held here, so handing over the same host twice cannot drop its
    // last reference in between. A failed query returns earlier and keeps the previous host.
    if (guiHost_ != nullptr) guiHost_->release();
    guiHost_ = static_cast<gmpi::IMpUserInterfaceHost2*>(p);
    // Only GUI classes that also derive from TimerClient get a timer host. A host without timers
    // is no error; startTimer then answers false.
    if (auto* timers = dynamic_cast<TimerClient*>(this)) {
        void* t = nullptr;
        if (host->queryInterface(gmpi_gui_api::SE_IID_TIMER_HOST, &t) == gmpi::MP_OK && t != nullptr) {
            auto* timerHost = static_cast<gmpi_gui_api::IMpTimerHost*>(t);
            timers->setTimerHost(timerHost);
            timerHost->release();  // the host outlives its GUI modules: the client keeps a plain pointer
        }
    }
    return gmpi::MP_OK;
}

// Stores the value without running the callback, which waits for notifyPin. An unknown pin gives
// MP_NOSUPPORT, a value the pin rejects MP_FAIL.
int32_t MpGuiBase2::setPin(int32_t pinId, int32_t /*voice*/, int32_t size, const void* data) {
    MpGuiPinBase* pin = findPin(pinId);
    if (pin == nullptr) return gmpi::MP_NOSUPPORT;
    return pin->setValueRaw(size, data) ? gmpi::MP_OK : gmpi::MP_FAIL;
}

int32_t MpGuiBase2::notifyPin(int32_t pinId, int32_t /*voice*/) {
    MpGuiPinBase* pin = findPin(pinId);
    if (pin == nullptr) return gmpi::MP_NOSUPPORT;
    pin->runCallback();
    return gmpi::MP_OK;
}

int32_t MpGuiBase2::transmitPin(int32_t pinIndex, int32_t size, const void* data) {
    if (guiHost_ == nullptr) return gmpi::MP_FAIL;
    return guiHost_->pinTransmit(pinIndex, size, data, 0);
}

MpGuiGfxBase::~MpGuiGfxBase() {
    if (graphicsHost_ != nullptr) graphicsHost_->release();
}

int32_t MpGuiGfxBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    if (iid == gmpi_gui_api::SE_IID_GRAPHICS_MPGUI || iid == gmpi_gui_api::SE_IID_GRAPHICS_MPGUI2 ||
        iid == gmpi_gui_api::SE_IID_GRAPHICS_MPGUI3 || iid == gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4) {
        *returnInterface = static_cast<gmpi_gui_api::IMpGraphics4*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    // The unknown interface is left to the base, so that query yields the same pointer however the
    // object is reached.
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

int32_t MpGuiGfxBase::setHost(gmpi::IMpUnknown* host) {
    const int32_t r = MpGuiBase2::setHost(host);
    if (r != gmpi::MP_OK) return r;
    void* p = nullptr;
    // A host without graphics still counts as a successful hand-over; invalidateAll then answers
    // MP_FAIL.
    if (host->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_HOST, &p) == gmpi::MP_OK && p != nullptr) {
        if (graphicsHost_ != nullptr) graphicsHost_->release();
        graphicsHost_ = static_cast<gmpi_gui_api::IMpGraphicsHost*>(p);
    }
    return gmpi::MP_OK;
}

int32_t MpGuiGfxBase::measure(MP1_SIZE availableSize, MP1_SIZE* returnDesiredSize) {
    if (returnDesiredSize == nullptr) return gmpi::MP_FAIL;
    *returnDesiredSize = availableSize;
    return gmpi::MP_OK;
}

int32_t MpGuiGfxBase::arrange(MP1_RECT finalRect) {
    // Compared before the new rectangle is stored; arranging to the same place again causes no
    // repaint.
    const bool changed = finalRect.left != arranged_.left || finalRect.top != arranged_.top ||
                         finalRect.right != arranged_.right || finalRect.bottom != arranged_.bottom;
    arranged_ = finalRect;
    if (changed) invalidateAll();
    return gmpi::MP_OK;
}

int32_t MpGuiGfxBase::invalidateAll() {
    if (graphicsHost_ == nullptr) return gmpi::MP_FAIL;
    graphicsHost_->invalidateRect(nullptr);
    return gmpi::MP_OK;
}

int32_t MpCompletionHandler::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    if (iid == gmpi_gui_api::SE_IID_COMPLETION_HANDLER || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi_gui_api::IMpCompletionHandler*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    *returnInterface = nullptr;
    return gmpi::MP_NOSUPPORT;
}

int32_t MpCompletionHandler::release() {
    const int32_t r = --refs_;
    if (r == 0) delete this;
    return r;
}

void MpCompletionHandler::OnComplete(int32_t result) {
    // Taking the function out first makes completion one-shot: a second call, even from inside the
    // function, finds nothing to run. The captures also live in this local until the call ends.
    std::function<void(int32_t)> f = std::move(function_);
    function_ = nullptr;
    addRef();  // the function may drop the owner's reference
    if (f) f(result);
    // May delete this object, so no member may be used after it.
    release();
}

namespace {

// One host timer per (timer host, period), ticking every client of that period.
class TimerRegistry final : public gmpi_gui_api::IMpTimerCallback {
public:
    // Never left without clients: add creates it with one and remove erases it with the last. Two
    // clients at 50 ms on one host share a timer, while a third at 20 ms gets its own.
    struct Period {
        gmpi_gui_api::IMpTimerHost* host;
        int32_t periodMs;
        int32_t timerId;
        std::vector<TimerClient*> clients;
    };

    int32_t queryInterface(const gmpi::MpGuid&, void** returnInterface) override {
        if (returnInterface != nullptr) *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    // The registry is a static object, so counting does nothing and release never deletes it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    bool add(gmpi_gui_api::IMpTimerHost* host, int32_t periodMs, TimerClient* client) {
        for (Period& p : periods_)
            if (p.host == host && p.periodMs == periodMs) {
                p.clients.push_back(client);
                return true;
            }
        const int32_t id = host->startTimer(periodMs, this);
        // A negative id means the host refused; nothing is recorded, and the client stays stopped.
        if (id < 0) return false;
        periods_.push_back(Period{host, periodMs, id, {client}});
        return true;
    }

    void remove(gmpi_gui_api::IMpTimerHost* host, int32_t periodMs, TimerClient* client) {
        for (auto it = periods_.begin(); it != periods_.end(); ++it) {
            if (it->host != host || it->periodMs != periodMs) continue;
            auto& c = it->clients;
            c.erase(std::remove(c.begin(), c.end(), client), c.end());
            if (c.empty()) {
                host->stopTimer(it->timerId);
                periods_.erase(it);
            }
            // The erase invalidated the iterator, and add keeps at most one entry per host and
            // period, so the search ends here.
            return;
        }
    }

    void onTimer(int32_t timerId) override {
        // A client may stop itself or others while ticking: tick a copy, skipping any removed meanwhile.
        std::vector<TimerClient*> clients;
        for (const Period& p : periods_)
            if (p.timerId == timerId) clients = p.clients;
        for (TimerClient* c : clients) {
            // With clients A, B and C, if A's tick stops B, the copy still lists B but this check
            // skips it. It compares addresses without dereferencing them, so it also covers a
            // client destroyed during the tick. A client added meanwhile waits for the next tick.
            if (!stillRegistered(timerId, c)) continue;
            // A client that answers false is stopped.
            if (!c->onTimer()) c->stopTimer();
        }
    }

private:
    bool stillRegistered(int32_t timerId, TimerClient* c) const {
        for (const Period& p : periods_)
            if (p.timerId == timerId) return std::find(p.clients.begin(), p.clients.end(), c) != p.clients.end();
        return false;
    }

    std::vector<Period> periods_;
};

TimerRegistry& timerRegistry() {
    static TimerRegistry registry;
    return registry;
}

}  // namespace

// The registry holds plain pointers, so a client must leave it before its memory goes.
TimerClient::~TimerClient() { stopTimer(); }

bool TimerClient::startTimer(int32_t periodMilliseconds) {
    // A positive period doubles as the running flag. Calling startTimer(20) while running at 50 ms
    // returns true and stays at 50; stop first to change the period.
    if (periodMs_ > 0) return true;
    if (timerHost_ == nullptr || periodMilliseconds <= 0) return false;
    if (!timerRegistry().add(timerHost_, periodMilliseconds, this)) return false;
    periodMs_ = periodMilliseconds;
    return true;
}

void TimerClient::stopTimer() {
    if (periodMs_ <= 0) return;
    timerRegistry().remove(timerHost_, periodMs_, this);
    // Cleared only after the removal, which needs the period to find the entry. A repeated stop
    // then returns at once.
    periodMs_ = 0;
}

}  // namespace gmpi_gui
