// GUI side of the kit: GUI module bases, GUI pins, completion handlers and timer clients.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "gmpi/GuiInterfaces.h"
#include "gmpi/PinValue.h"

namespace gmpi_gui {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;
using GmpiDrawing_API::MP1_SIZE;

std::string toUtf8(std::wstring_view wide);
std::wstring fromUtf8(std::string_view utf8);

class GuiPinOwner;

// One GUI pin: its index (-1 until registered), its owner, its change callback and (in subclasses) its value.
class MpGuiPinBase {
public:
    MpGuiPinBase() = default;
    virtual ~MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;

    int32_t getId() const noexcept { return index_; }
    // A host update: false when the bytes do not fit the pin's type.
    virtual bool setValueRaw(int32_t size, const void* data) = 0;
    void runCallback() {
        if (callback_) callback_();
    }

protected:
    friend class GuiPinOwner;
    void transmit(int32_t size, const void* data);

    int32_t index_ = -1;
    GuiPinOwner* owner_ = nullptr;
    std::function<void()> callback_;
};

// Value pins of int32, float and bool. Assigning stores the value and sends it only when it differs
// (a float NaN always differs).
template <typename T>
class MpGuiPin : public MpGuiPinBase {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, bool>);

public:
    T getValue() const noexcept { return value_; }
    operator T() const noexcept { return value_; }

    MpGuiPin& operator=(T value) {
        if (!differs(value)) return *this;
        value_ = value;
        if constexpr (std::is_same_v<T, bool>) {
            const int32_t b = value ? 1 : 0;
            transmit(sizeof(b), &b);
        } else {
            transmit(sizeof(T), &value_);
        }
        return *this;
    }

    bool setValueRaw(int32_t size, const void* data) override {
        return data != nullptr && gmpi::readPinValue(value_, size, data);
    }

private:
    bool differs(T value) const noexcept {
        if constexpr (std::is_same_v<T, float>) {
            if (std::isnan(value) || std::isnan(value_)) return true;
        }
        return value != value_;
    }

    T value_{};
};

using IntGuiPin = MpGuiPin<int32_t>;
using FloatGuiPin = MpGuiPin<float>;
using BoolGuiPin = MpGuiPin<bool>;

// Wide text, read and written as UTF-8 across the boundary.
class StringGuiPin : public MpGuiPinBase {
public:
    const std::wstring& getValue() const noexcept { return value_; }
    std::string getUtf8() const { return toUtf8(value_); }
    StringGuiPin& operator=(std::wstring_view value);
    StringGuiPin& setUtf8(std::string_view utf8) { return *this = fromUtf8(utf8); }
    bool setValueRaw(int32_t size, const void* data) override;

private:
    std::wstring value_;
};

// Holds the GUI pins by index and sends their changes through the GUI host.
class GuiPinOwner {
public:
    GuiPinOwner() = default;
    virtual ~GuiPinOwner() = default;
    GuiPinOwner(const GuiPinOwner&) = delete;
    GuiPinOwner& operator=(const GuiPinOwner&) = delete;

    virtual int32_t transmitPin(int32_t pinIndex, int32_t size, const void* data) = 0;

    // Registers a pin under an index with an optional change callback on the owner.
    void initializePin(int32_t index, MpGuiPinBase& pin) { addPin(index, pin, nullptr); }
    template <class Owner>
    void initializePin(int32_t index, MpGuiPinBase& pin, void (Owner::*callback)()) {
        Owner* owner = static_cast<Owner*>(this);
        addPin(index, pin, [owner, callback] { (owner->*callback)(); });
    }
    template <class Owner>
    void initializePin(int32_t index, MpGuiPinBase& pin, int32_t (Owner::*callback)()) {
        Owner* owner = static_cast<Owner*>(this);
        addPin(index, pin, [owner, callback] { (void)(owner->*callback)(); });
    }

    MpGuiPinBase* findPin(int32_t index) const noexcept;
    size_t pinCount() const noexcept { return pins_.size(); }

private:
    void addPin(int32_t index, MpGuiPinBase& pin, std::function<void()> callback);
    std::map<int32_t, MpGuiPinBase*> pins_;
};

// The GUI module base: reference count, host hand-over, pin updates from the host.
class MpGuiBase2 : public gmpi::IMpUserInterface2B, public GuiPinOwner {
public:
    MpGuiBase2() = default;
    ~MpGuiBase2() override;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;

    int32_t setHost(gmpi::IMpUnknown* host) override;
    int32_t initialize() override { return gmpi::MP_OK; }
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyPin(int32_t pinId, int32_t voice) override;
    int32_t receiveMessageFromAudio(void*) override { return gmpi::MP_OK; }
    int32_t populateContextMenu(float, float, gmpi::IMpUnknown*) override { return gmpi::MP_OK; }
    int32_t onContextMenu(int32_t) override { return gmpi::MP_OK; }
    int32_t getToolTip(float, float, gmpi::IMpUnknown*) override { return gmpi::MP_NOSUPPORT; }

    int32_t transmitPin(int32_t pinIndex, int32_t size, const void* data) override;
    gmpi::IMpUserInterfaceHost2* getGuiHost() const noexcept { return guiHost_; }

protected:
    int32_t refCount_ = 1;

private:
    gmpi::IMpUserInterfaceHost2* guiHost_ = nullptr;
};

// The graphics base: keeps the graphics host, answers the graphics interfaces, arranges.
class MpGuiGfxBase : public MpGuiBase2, public gmpi_gui_api::IMpGraphics4 {
public:
    MpGuiGfxBase() = default;
    ~MpGuiGfxBase() override;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpGuiBase2::addRef(); }
    int32_t release() override { return MpGuiBase2::release(); }
    int32_t setHost(gmpi::IMpUnknown* host) override;

    int32_t measure(MP1_SIZE availableSize, MP1_SIZE* returnDesiredSize) override;
    // Stores the arranged rectangle and repaints when it changed.
    int32_t arrange(MP1_RECT finalRect) override;
    int32_t OnRender(gmpi::IMpUnknown*) override { return gmpi::MP_OK; }
    int32_t onPointerDown(int32_t, MP1_POINT) override { return gmpi::MP_FAIL; }
    int32_t onPointerMove(int32_t, MP1_POINT) override { return gmpi::MP_FAIL; }
    int32_t onPointerUp(int32_t, MP1_POINT) override { return gmpi::MP_FAIL; }
    int32_t hitTest(MP1_POINT) override { return gmpi::MP_OK; }
    int32_t getToolTip(MP1_POINT, gmpi::IString*) override { return gmpi::MP_NOSUPPORT; }
    int32_t hitTest2(int32_t, MP1_POINT point) override { return hitTest(point); }
    int32_t onMouseWheel(int32_t, int32_t, MP1_POINT) override { return gmpi::MP_FAIL; }
    int32_t setHover(bool) override { return gmpi::MP_OK; }
    int32_t onCaptureLost() override { return gmpi::MP_OK; }

    gmpi_gui_api::IMpGraphicsHost* getGuiHostGfx() const noexcept { return graphicsHost_; }
    const MP1_RECT& arrangedRect() const noexcept { return arranged_; }
    // Repaint of the whole view; -1 without a graphics host.
    int32_t invalidateAll();

    using MpGuiBase2::getToolTip;

private:
    gmpi_gui_api::IMpGraphicsHost* graphicsHost_ = nullptr;
    MP1_RECT arranged_{};
};

// A completion handler holding a function of the result. One per popup, and counted, so that a host may keep it
// after the popup's owner has let go: the owner disarms it then (the function and its captures go) and a late
// completion does nothing. The host calls it at most once.
class MpCompletionHandler final : public gmpi_gui_api::IMpCompletionHandler {
public:
    // One reference, the caller's.
    static MpCompletionHandler* create(std::function<void(int32_t)> f) { return new MpCompletionHandler(std::move(f)); }
    MpCompletionHandler(const MpCompletionHandler&) = delete;
    MpCompletionHandler& operator=(const MpCompletionHandler&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refs_; }
    int32_t release() override;
    // The function runs from a local copy: it may release its own popup and handler while it runs.
    void OnComplete(int32_t result) override;
    void disarm() noexcept { function_ = nullptr; }
    bool armed() const noexcept { return static_cast<bool>(function_); }

private:
    explicit MpCompletionHandler(std::function<void(int32_t)> f) : function_(std::move(f)) {}
    ~MpCompletionHandler() = default;

    int32_t refs_ = 1;
    std::function<void(int32_t)> function_;
};

// The owner's pending popup: the popup object and the completion it was shown with. Replacing or releasing the
// popup disarms that completion, so only the popup that is current when its completion arrives is acted on.
template <class Popup>
class PendingPopup {
public:
    Popup* object = nullptr;

    PendingPopup() = default;
    PendingPopup(const PendingPopup&) = delete;
    PendingPopup& operator=(const PendingPopup&) = delete;
    ~PendingPopup() { reset(); }

    // Shows the held popup with a completion of its own; false when none is held or the popup refused.
    bool showAsync(std::function<void(int32_t)> f) {
        if (object == nullptr) return false;
        dropHandler();
        handler_ = MpCompletionHandler::create(std::move(f));
        return object->ShowAsync(handler_) == gmpi::MP_OK;
    }
    // Gives the popup up: a completion still on its way finds its function gone.
    void reset() {
        dropHandler();
        if (object != nullptr) object->release();
        object = nullptr;
    }
    bool holds(const Popup* p) const noexcept { return p != nullptr && object == p; }
    MpCompletionHandler* handler() const noexcept { return handler_; }

private:
    void dropHandler() {
        if (handler_ == nullptr) return;
        handler_->disarm();
        handler_->release();
        handler_ = nullptr;
    }
    MpCompletionHandler* handler_ = nullptr;
};

// A client of the GUI thread's timers: every client of one period shares one host timer.
class TimerClient {
public:
    TimerClient() = default;
    virtual ~TimerClient();
    TimerClient(const TimerClient&) = delete;
    TimerClient& operator=(const TimerClient&) = delete;

    // One tick; answer false to stop.
    virtual bool onTimer() = 0;

    // Starting a running client changes nothing. False when no timer host is known.
    bool startTimer(int32_t periodMilliseconds);
    void stopTimer();
    bool timerRunning() const noexcept { return periodMs_ > 0; }
    void setTimerHost(gmpi_gui_api::IMpTimerHost* host) noexcept { timerHost_ = host; }

private:
    gmpi_gui_api::IMpTimerHost* timerHost_ = nullptr;
    int32_t periodMs_ = 0;
};

}  // namespace gmpi_gui
