// The editor window: its own X connection, a child of the host's window, events and timers on the host's
// run loop so that everything runs on the host's message thread.
#include "EditorView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

#include "FaultVariant.h"
#include "kvwin/X11Presenter.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IRunLoop)
}  // namespace Linux
}  // namespace Steinberg

namespace kv25plugin {

using namespace Steinberg;

namespace {

constexpr unsigned long kBackground = 0x1b1d21;  // the panel's frame colour, shown until it paints
constexpr Linux::TimerInterval kTimerMs = 16;    // about one frame at 60 Hz
// XEmbed: protocol version 0, flag "mapped".
constexpr long kXEmbedInfo[2] = {0, 1};

}  // namespace

struct EditorView::X11 {
    Display* display = nullptr;
    Window window = 0;
};

EditorView::EditorView(Controller* controller, int width, int height) : controller_(controller) {
    ViewRect r(0, 0, width, height);
    setRect(r);
}

EditorView::~EditorView() { closeWindow(); }

tresult PLUGIN_API EditorView::isPlatformTypeSupported(FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API EditorView::attached(void* parent, FIDString type) {
    if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue || x_ != nullptr) return kResultFalse;
    if (plugFrame == nullptr ||
        plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop_)) != kResultOk ||
        runLoop_ == nullptr) {
        runLoop_ = nullptr;
        return kResultFalse;  // without the host's loop nothing would ever draw
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        runLoop_->release();
        runLoop_ = nullptr;
        return kResultFalse;
    }
    const ViewRect& r = getRect();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kBackground;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | KeyReleaseMask;
    const Window window = XCreateWindow(display, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), 0, 0,
                                        static_cast<unsigned>(r.getWidth()), static_cast<unsigned>(r.getHeight()), 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                        &attributes);
    const Atom xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    XChangeProperty(display, window, xembedInfo, xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kXEmbedInfo), 2);
    XMapWindow(display, window);
    XFlush(display);

    x_ = new X11{display, window};
    // Exactly one panel while the view lives (the fault bundle makes a second).
    if (kvhost::ModuleLibrary* modules = controller_ ? controller_->modules() : nullptr) {
        for (int i = 0; i < (kFaults.twoPanels ? 2 : 1); ++i) {
            std::string error;
            if (auto panel = PanelSlot::open(display, window, *modules, *controller_, &error))
                panels_.push_back(std::move(panel));
        }
        controller_->setPanelListener(this);
    }
    runLoop_->registerEventHandler(this, ConnectionNumber(display));
    runLoop_->registerTimer(this, kTimerMs);
    return CPluginView::attached(parent, type);
}

void EditorView::closeWindow() {
    if (x_ == nullptr) return;
    if (controller_) controller_->setPanelListener(nullptr);
    for (auto& panel : panels_)
        if (kFaults.panelLeftAlive) panel->abandon();
    panels_.clear();  // the panel goes with the view, at once
    if (runLoop_ != nullptr) {
        runLoop_->unregisterTimer(this);
        runLoop_->unregisterEventHandler(this);
        runLoop_->release();
        runLoop_ = nullptr;
    }
    XDestroyWindow(x_->display, x_->window);
    XSync(x_->display, False);
    XCloseDisplay(x_->display);
    delete x_;
    x_ = nullptr;
}

tresult PLUGIN_API EditorView::removed() {
    closeWindow();
    return CPluginView::removed();
}

tresult PLUGIN_API EditorView::onSize(ViewRect* newSize) {
    // The panel has one design size.
    if (newSize == nullptr) return kInvalidArgument;
    return newSize->getWidth() == getRect().getWidth() && newSize->getHeight() == getRect().getHeight()
               ? kResultTrue
               : kResultFalse;
}

tresult PLUGIN_API EditorView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    rect->right = rect->left + getRect().getWidth();
    rect->bottom = rect->top + getRect().getHeight();
    return kResultTrue;
}

void EditorView::showValue(int row, float value) {
    for (auto& panel : panels_) panel->showValue(row, value);
}

void EditorView::showAcknowledgement(int32_t token) {
    for (auto& panel : panels_) panel->showAcknowledgement(token);
}

void EditorView::showProgramName(const std::string& utf8) {
    for (auto& panel : panels_) panel->showProgramName(utf8);
}

void EditorView::drainEvents() {
    if (x_ == nullptr) return;
    if (!panels_.empty()) {
        // The panels' windows share the connection and handle every event on it.
        for (auto& panel : panels_) panel->serve();
        return;
    }
    while (XPending(x_->display) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        // The plain window draws nothing of its own: the server paints its background.
    }
}

void PLUGIN_API EditorView::onFDIsSet(Linux::FileDescriptor) { drainEvents(); }

void PLUGIN_API EditorView::onTimer() {
    drainEvents();
    // The pause game's window lives in the window layer, whose messages no host loop here delivers: this timer
    // is that loop while the editor is open.
    kvwin::x11::serveWindows();
}

}  // namespace kv25plugin
