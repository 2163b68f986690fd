// Tests of the kit's GUI side: pin transmission, text pins, host hand-over, the graphics base, timers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FakeGuiHost.h"
#include "gmpi/Controller.h"
#include "gmpi/MpGuiBase.h"

namespace {

using namespace gmpi_gui;

// Drives the GUI base classes directly, with a FakeGuiHost that records sent pin values, repaints
// and timers. Probe is a panel with four pins and counters; a test hands it the host through
// setHost, then writes its pins, pushes values in with setPin and notifyPin, or ticks the host's
// timers. A panel is made with new and lives by its reference count, so the test that makes one
// must release it. The last tests cover popup completions, the controller base and the sRGB
// conversion with no panel at all.
class Probe final : public MpGuiGfxBase, public TimerClient {
public:
    IntGuiPin count;
    FloatGuiPin level;
    BoolGuiPin flag;
    StringGuiPin name;
    int changes = 0;
    int ticks = 0;
    // ticks is at least 1 when compared, so -1 lets the timer run on.
    int stopAfter = -1;

    Probe() {
        initializePin(0, count, &Probe::onChange);
        initializePin(1, level, &Probe::onChange);
        // Registered without a callback on purpose: notifyPin must accept such a pin too.
        initializePin(2, flag);
        initializePin(3, name, &Probe::onChange);
    }
    void onChange() { ++changes; }
    // Answering false asks for the timer to stop. With stopAfter = 2 the first tick gives true and
    // the second false.
    bool onTimer() override { return ++ticks != stopAfter; }
};

// Copies the bytes instead of casting the pointer, which would break aliasing rules. The vector
// must hold at least four bytes.
float floatOf(const std::vector<uint8_t>& b) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
}

TEST(GuiKit, PinsTransmitOnlyChangedValuesAndNanAlways) {
    FakeGuiHost host;
    auto* p = new Probe;
    ASSERT_EQ(p->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host)), 0);
    p->count = 0;  // unchanged from the initial 0
    p->count = 5;
    p->count = 5;
    p->level = 0.25f;
    p->level = std::numeric_limits<float>::quiet_NaN();
    p->level = std::numeric_limits<float>::quiet_NaN();
    p->flag = true;
    // Seven writes, five sent: 5, 0.25, NaN, NaN and true. Writing 0 over 0 and 5 over 5 sends
    // nothing, while NaN differs even from itself.
    ASSERT_EQ(host.sent.size(), 5u);
    EXPECT_EQ(host.sent[0].pin, 0);
    EXPECT_EQ(floatOf(host.sent[1].bytes), 0.25f);
    EXPECT_TRUE(std::isnan(floatOf(host.sent[2].bytes)));
    EXPECT_TRUE(std::isnan(floatOf(host.sent[3].bytes)));
    EXPECT_EQ(host.sent[4].pin, 2);
    // A bool travels as a four-byte integer, low byte first.
    EXPECT_EQ(host.sent[4].bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(p->changes, 0);  // own writes run no callback
    p->release();
    EXPECT_EQ(host.refs, 1);  // every interface the panel took was given back
}

TEST(GuiKit, HostUpdateStoresThenNotifyRunsTheCallback) {
    FakeGuiHost host;
    auto* p = new Probe;
    p->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host));
    const int32_t v = 42;
    // Storing and notifying are separate steps: setPin changes the value silently, and only
    // notifyPin runs the callback.
    EXPECT_EQ(p->setPin(0, 0, 4, &v), 0);
    EXPECT_EQ(p->count.getValue(), 42);
    EXPECT_EQ(p->changes, 0);
    EXPECT_EQ(p->notifyPin(0, 0), 0);
    EXPECT_EQ(p->changes, 1);
    // An int pin takes exactly its four bytes; two are refused before anything is stored.
    EXPECT_EQ(p->setPin(0, 0, 2, &v), gmpi::MP_FAIL);  // wrong size keeps the value
    EXPECT_EQ(p->count.getValue(), 42);
    EXPECT_EQ(p->setPin(9, 0, 4, &v), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(p->notifyPin(2, 0), 0);  // a pin without callback
    EXPECT_TRUE(host.sent.empty());    // host updates are not echoed
    p->release();
}

TEST(GuiKit, StringPinTravelsAsUtf8) {
    FakeGuiHost host;
    auto* p = new Probe;
    p->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host));
    p->name.setUtf8("Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB9");
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(std::string(host.sent[0].bytes.begin(), host.sent[0].bytes.end()), "Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB9");
    // Eight counts code points, which holds where wchar_t is 32 bits wide; the same text takes 14
    // bytes in UTF-8.
    EXPECT_EQ(p->name.getValue().size(), 8u);  // "Café → " and one code point above U+FFFF
    p->name.setUtf8("Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB9");
    EXPECT_EQ(host.sent.size(), 1u);
    const char broken[] = "a\xC3(\xFF";
    // The five bytes include the array's closing zero, which the expected text does not contain.
    // C3 lacks its continuation byte and FF never occurs in UTF-8, so each becomes U+FFFD while
    // the bracket between them survives.
    p->setPin(3, 0, 5, broken);
    EXPECT_EQ(p->name.getValue(), std::wstring(L"a\xFFFD(\xFFFD"));
    // Surrogates, overlong forms and code points past U+10FFFF are not text.
    const std::pair<std::string, std::wstring> decoded[] = {
        {"\xED\xBF\xBF", L"\xFFFD\xFFFD\xFFFD"}, {"\xED\x9F\xBF", L"\xD7FF"}, {"\xC0\xAF", L"\xFFFD\xFFFD"},
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"}, {"\xF0\x90\x80\x80", std::wstring(1, static_cast<wchar_t>(0x10000))},
        {"\xE0\xA0\x80", L"\x0800"}, {"\xC2\x80", L"\x0080"},
    };
    // Each byte of a bad sequence gives its own U+FFFD, so ED BF BF gives three and C0 AF two. The
    // valid rows sit on the limits: U+0080 and U+0800 are the lowest for two and three bytes,
    // U+10000 for four, and U+D7FF is the last before the surrogates.
    for (const auto& [bytes, text] : decoded) EXPECT_EQ(gmpi_gui::fromUtf8(bytes), text) << bytes.size();
    EXPECT_EQ(gmpi_gui::toUtf8(std::wstring(1, static_cast<wchar_t>(0x10000))), "\xF0\x90\x80\x80");
    EXPECT_EQ(gmpi_gui::toUtf8(std::wstring(1, static_cast<wchar_t>(0xFFFF))), "\xEF\xBF\xBF");
    // A lone surrogate cannot be encoded, so U+FFFD is written in its place.
    EXPECT_EQ(gmpi_gui::toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(p->setPin(3, 0, 4, nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(p->setPin(3, 0, -1, broken), gmpi::MP_FAIL);
    // Null data is accepted only with size 0, which sets the pin to empty text.
    EXPECT_EQ(p->setPin(3, 0, 0, nullptr), 0);
    EXPECT_TRUE(p->name.getValue().empty());
    p->release();
}

TEST(GuiKit, GraphicsBaseAnswersItsInterfacesAndRepaintsOnArrangeChange) {
    FakeGuiHost host;
    auto* p = new Probe;
    void* out = nullptr;
    EXPECT_EQ(p->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4, &out), 0);
    // The address must be that of the requested base: a void pointer to another base would call
    // through the wrong function table.
    EXPECT_EQ(out, static_cast<gmpi_gui_api::IMpGraphics4*>(p));
    EXPECT_EQ(p->queryInterface(gmpi::MP_IID_UNKNOWN, &out), 0);
    EXPECT_EQ(out, static_cast<gmpi::IMpUserInterface2B*>(p));
    EXPECT_EQ(p->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT, &out), gmpi::MP_NOSUPPORT);
    // A refused query clears the pointer and takes no reference, which the counts below rely on.
    EXPECT_EQ(out, nullptr);
    // One reference from new and two from the successful queries make three, so two releases leave
    // one.
    EXPECT_EQ(p->release(), 2);
    EXPECT_EQ(p->release(), 1);
    for (const gmpi::MpGuid& id : {gmpi_gui_api::SE_IID_GRAPHICS_MPGUI, gmpi_gui_api::SE_IID_GRAPHICS_MPGUI2, gmpi_gui_api::SE_IID_GRAPHICS_MPGUI3}) {
        ASSERT_EQ(p->queryInterface(id, &out), 0);
        // The older interface ids are answered with the same IMpGraphics4 pointer as the newest
        // one.
        EXPECT_EQ(out, static_cast<gmpi_gui_api::IMpGraphics4*>(p));
        p->release();
    }
    gmpi_gui::MpCompletionHandler* handler = gmpi_gui::MpCompletionHandler::create(nullptr);
    for (const gmpi::MpGuid& id : {gmpi_gui_api::SE_IID_COMPLETION_HANDLER, gmpi::MP_IID_UNKNOWN}) {
        ASSERT_EQ(handler->queryInterface(id, &out), 0);
        EXPECT_EQ(out, static_cast<gmpi_gui_api::IMpCompletionHandler*>(handler));
        EXPECT_EQ(handler->release(), 1);
    }
    EXPECT_EQ(handler->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI, &out), gmpi::MP_NOSUPPORT);
    handler->OnComplete(0);  // no function: nothing happens
    EXPECT_EQ(handler->release(), 0);
    EXPECT_EQ(p->invalidateAll(), gmpi::MP_FAIL);  // no host yet
    p->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host));
    p->arrange({0, 0, 100, 50});
    p->arrange({0, 0, 100, 50});
    // The second arrange has the same rectangle, so it asks for no repaint.
    EXPECT_EQ(host.invalidations, 1);
    p->release();
}

TEST(GuiKit, ClientsOfOnePeriodShareOneHostTimer) {
    FakeGuiHost host;
    auto* a = new Probe;
    auto* b = new Probe;
    EXPECT_FALSE(a->startTimer(40));  // no timer host before hand-over
    a->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host));
    // Zero and negative periods are refused even with a host, and no host timer is made for them.
    EXPECT_FALSE(a->startTimer(0));
    EXPECT_FALSE(a->startTimer(-40));
    EXPECT_TRUE(host.timers.empty());
    b->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host));
    EXPECT_TRUE(a->startTimer(40));
    EXPECT_TRUE(a->startTimer(16));  // already running: changes nothing
    EXPECT_TRUE(b->startTimer(40));
    ASSERT_EQ(host.timers.size(), 1u);
    host.tick(0);
    EXPECT_EQ(a->ticks, 1);
    EXPECT_EQ(b->ticks, 1);
    b->stopAfter = 2;  // answers false on its second tick
    host.tick(0);
    EXPECT_FALSE(b->timerRunning());
    host.tick(0);
    EXPECT_EQ(a->ticks, 3);
    EXPECT_EQ(b->ticks, 2);
    // b has stopped but a still runs, so the shared host timer must stay.
    EXPECT_EQ(host.timersStopped, 0);
    a->release();  // the destructor stops the last client: the host timer goes
    EXPECT_EQ(host.timersStopped, 1);
    b->release();
}

// A completion runs once, from a copy, so it may drop every reference to itself and its captures while it runs.
TEST(GuiKit, ACompletionRunsOnceAndMayReleaseItsOwnHandler) {
    // Lives on the stack, so release() only counts and deletes nothing.
    struct Menu final : gmpi_gui_api::IMpPlatformMenu {
        int refs = 1;
        gmpi_gui_api::IMpCompletionHandler* shown = nullptr;
        int32_t queryInterface(const gmpi::MpGuid&, void**) override { return gmpi::MP_NOSUPPORT; }
        int32_t addRef() override { return ++refs; }
        int32_t release() override { return --refs; }
        int32_t AddItem(const char*, int32_t, int32_t) override { return 0; }
        int32_t SetAlignment(int32_t) override { return 0; }
        // Takes its own reference to the handler, because the holder may drop its reference before
        // the popup completes.
        int32_t ShowAsync(gmpi_gui_api::IMpCompletionHandler* h) override {
            shown = h;
            h->addRef();
            return 0;
        }
        int32_t GetSelectedId() override { return 3; }
    } menu;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformMenu> pending;
    EXPECT_FALSE(pending.showAsync([](int32_t) {}));  // nothing held
    pending.object = &menu;
    // One reference for the test and one for pending, which gives its own back on reset; 1 must be
    // left at the end.
    menu.refs = 2;
    std::vector<int32_t> seen;
    // 64 characters exceed the usual in-place string buffer, so reading this capture after it was
    // freed would show in a sanitizer build.
    const std::string capture(64, 'x');  // captures that live on the heap
    // reset() comes first on purpose: seen and capture are read after the holder has let go, so
    // the running function must not depend on it. Result 1 plus 64 characters gives 65.
    ASSERT_TRUE(pending.showAsync([&pending, &seen, capture](int32_t result) {
        pending.reset();  // the owner lets go inside its completion
        seen.push_back(result + static_cast<int32_t>(capture.size()));
    }));
    EXPECT_TRUE(pending.holds(&menu));
    gmpi_gui_api::IMpCompletionHandler* h = menu.shown;
    h->OnComplete(1);
    h->OnComplete(2);  // once only
    EXPECT_EQ(seen, std::vector<int32_t>{65});
    EXPECT_EQ(menu.refs, 1);
    EXPECT_FALSE(pending.holds(&menu));
    // pending already gave up its reference, so the one the menu took in ShowAsync is the last.
    EXPECT_EQ(h->release(), 0);
}

// Empty, so the tests see the base's own behaviour.
class ProbeController final : public GmpiSdk::Controller {};

TEST(GuiKit, ControllerBaseCountsAndTakesTheHostHandle) {
    struct ControllerHost final : gmpi::IMpControllerHost {
        int refs = 1;
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            if (!(iid == gmpi::MP_IID_CONTROLLER_HOST)) {
                *out = nullptr;
                return gmpi::MP_NOSUPPORT;
            }
            *out = this;
            // A successful query hands out a reference, which the controller must give back before
            // the last check.
            ++refs;
            return 0;
        }
        int32_t addRef() override { return ++refs; }
        int32_t release() override { return --refs; }
        int32_t getHandle(int32_t& h) override {
            h = 11;
            return 0;
        }
        int32_t getParameterHandle(int32_t, int32_t) override { return -1; }
        int32_t setParameter(int32_t, int32_t, int32_t, const void*, int32_t) override { return 0; }
        int32_t updateParameter(int32_t, int32_t, int32_t) override { return 0; }
    } host;
    FakeGuiHost other;
    auto* c = new ProbeController;
    // This host does not offer the controller host interface, so it is refused and the handle
    // stays -1.
    EXPECT_EQ(c->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&other)), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(c->getHandle(), -1);
    EXPECT_EQ(c->setHost(&host), 0);
    EXPECT_EQ(c->getHandle(), 11);
    void* out = nullptr;
    EXPECT_EQ(c->queryInterface(gmpi::MP_IID_PARAMETER_OBSERVER, &out), 0);
    EXPECT_EQ(out, static_cast<gmpi::IMpParameterObserver*>(c));
    // The query above added a reference, so the first release leaves one and the second destroys
    // the controller, which then returns the host's.
    EXPECT_EQ(c->release(), 1);
    EXPECT_EQ(c->release(), 0);
    EXPECT_EQ(host.refs, 1);
}

TEST(GuiKit, SrgbTableFollowsTheTransferFunction) {
    using GmpiDrawing_API::srgbToLinear;
    EXPECT_EQ(srgbToLinear(0), 0.0f);
    EXPECT_EQ(srgbToLinear(255), 1.0f);
    // 10 / 255 is about 0.039, just under the 0.04045 where the sRGB curve leaves its straight
    // segment, so plain division by 12.92 applies.
    EXPECT_NEAR(srgbToLinear(10), 10 / 255.0 / 12.92, 1e-7);  // linear segment
    EXPECT_NEAR(srgbToLinear(128), 0.2158605, 1e-6);
    // Each of the 256 byte values must survive the way to linear and back exactly.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(GmpiDrawing_API::linearToSrgb8(srgbToLinear(static_cast<uint8_t>(v))), v);
}

}  // namespace
