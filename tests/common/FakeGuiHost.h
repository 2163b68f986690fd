// A GUI host for tests of GUI modules: records pin transmissions, repaints, pointer capture and timers, which the
// test runs by hand.
#pragma once

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "gmpi/GuiInterfaces.h"

// Stands in for the host in memory: what a GUI module calls through the three interfaces lands in
// public fields that the test reads afterwards. A module starts from unknown() and reaches the
// other interfaces through queryInterface. Nothing happens on its own: timers fire only when the
// test calls tick, and onSent runs inside pinTransmit. The test owns the object, since release
// only counts.
class FakeGuiHost final : public gmpi::IMpUserInterfaceHost2,
                          public gmpi_gui_api::IMpGraphicsHost,
                          public gmpi_gui_api::IMpTimerHost {
public:
    struct Sent {
        int32_t pin;
        std::vector<uint8_t> bytes;
        // Reads the first four bytes in the machine's own byte order. A shorter payload leaves the
        // remaining bytes zero, and bytes after the fourth are ignored.
        int32_t asInt() const {
            int32_t v = 0;
            std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
            return v;
        }
    };
    std::vector<Sent> sent;
    int invalidations = 0;
    // Starts at 1 for the test's own reference. Reaching 0 deletes nothing, so the object can live
    // on the stack and a test can compare the count before and after.
    int refs = 1;
    bool captured = false;
    int captureReleases = 0;
    std::function<void(int32_t pin)> onSent;  // sees each transmission as it happens
    // A timer's id is its index here, so entries are never erased; erasing one would shift the ids
    // of those after it.
    std::vector<std::pair<int32_t, gmpi_gui_api::IMpTimerCallback*>> timers;  // period, callback (null once stopped)
    int timersStopped = 0;

    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IMpUserInterfaceHost2*>(this); }
    std::vector<int32_t> intsSentOn(int32_t pin) const {
        std::vector<int32_t> v;
        for (const Sent& s : sent)
            if (s.pin == pin) v.push_back(s.asInt());
        return v;
    }

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        // The cast to the exact base comes before the store into void*, because each base can sit
        // at a different address inside this object and the caller reads the pointer back as that
        // interface.
        if (iid == gmpi::MP_IID_UI_HOST2) *out = static_cast<gmpi::IMpUserInterfaceHost2*>(this);
        else if (iid == gmpi_gui_api::SE_IID_GRAPHICS_HOST) *out = static_cast<gmpi_gui_api::IMpGraphicsHost*>(this);
        else if (iid == gmpi_gui_api::SE_IID_TIMER_HOST) *out = static_cast<gmpi_gui_api::IMpTimerHost*>(this);
        else {
            *out = nullptr;
            return gmpi::MP_NOSUPPORT;
        }
        ++refs;
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t) override {
        const auto* b = static_cast<const uint8_t*>(data);
        // Copies the bytes, so the record outlives the caller's buffer. It is stored before onSent
        // runs, so the callback finds its own transmission at the end of sent.
        sent.push_back({pinId, std::vector<uint8_t>(b, b + size)});
        if (onSent) onSent(pinId);
        return 0;
    }
    int32_t getHandle(int32_t& h) override {
        h = 1;
        return 0;
    }
    int32_t findResourceU(const char*, const char*, gmpi::IString*) override { return gmpi::MP_NOSUPPORT; }
    void invalidateRect(const GmpiDrawing_API::MP1_RECT*) override { ++invalidations; }
    void invalidateMeasure() override {}
    int32_t setCapture() override {
        captured = true;
        return 0;
    }
    int32_t getCapture(int32_t& v) override {
        v = captured ? 1 : 0;
        return 0;
    }
    int32_t releaseCapture() override {
        captured = false;
        // Counts each call, whether or not the pointer was captured.
        ++captureReleases;
        return 0;
    }
    void GetDrawingFactory(gmpi::IMpUnknown** f) override { *f = nullptr; }
    int32_t createPlatformMenu(GmpiDrawing_API::MP1_RECT*, gmpi_gui_api::IMpPlatformMenu** m) override {
        *m = nullptr;
        // Menus, text edits and file dialogs all answer with a null object and no support, so a
        // module under test has to cope without them.
        return gmpi::MP_NOSUPPORT;
    }
    int32_t createPlatformTextEdit(GmpiDrawing_API::MP1_RECT*, gmpi_gui_api::IMpPlatformText** t) override {
        *t = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t createFileDialog(int32_t, gmpi_gui_api::IMpFileDialog** d) override {
        *d = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t startTimer(int32_t periodMs, gmpi_gui_api::IMpTimerCallback* cb) override {
        timers.push_back({periodMs, cb});
        return static_cast<int32_t>(timers.size()) - 1;
    }
    int32_t stopTimer(int32_t id) override {
        // The id must be one that startTimer returned. Stopping the same timer twice raises
        // timersStopped twice.
        timers[static_cast<size_t>(id)].second = nullptr;
        ++timersStopped;
        return 0;
    }
    // One period of timer id passes.
    void tick(size_t id) {
        // The period is not consulted: each call fires the callback once, and a stopped timer does
        // nothing.
        if (timers[id].second != nullptr) timers[id].second->onTimer(static_cast<int32_t>(id));
    }
};
