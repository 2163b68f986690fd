// The layer's windows served from a foreign host's run loop: one presenter per process, opened on first need.
#include <algorithm>
#include <chrono>

#include "kvwin/WinSim.h"
#include "kvwin/X11Presenter.h"

namespace kvwin::x11 {

void serveWindows() {
    using Clock = std::chrono::steady_clock;
    // Lives as long as the process: its windows may outlast any one caller.
    static Presenter* const presenter = new Presenter;
    static Clock::time_point last = Clock::now();
    const Clock::time_point now = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    last += std::chrono::milliseconds(ms);  // the remainder counts towards the next call
    // After a stall a message loop delivers a timer once, not once per missed period: at most this much time
    // passes per call, so a slow frame cannot make the next call slower still.
    constexpr int64_t kMaxStepMs = 50;
    const int64_t step = std::min<int64_t>(ms, kMaxStepMs);
    // A display is opened only once the layer has a window to show; its screen then becomes the only monitor,
    // and the windows hear of it as of any change of the displays.
    if (!presenter->isOpen() && !sim::windows().empty() && presenter->open()) sim::displayChange();
    if (presenter->isOpen())
        presenter->pump(step);
    else
        sim::advance(step);
}

}  // namespace kvwin::x11
