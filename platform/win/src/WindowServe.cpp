// The layer's windows served from a foreign host's run loop: one presenter per process, opened on first need.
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
    // A display is opened only once the layer has a window to show; its screen then becomes the only monitor,
    // and the windows hear of it as of any change of the displays.
    if (!presenter->isOpen() && !sim::windows().empty() && presenter->open()) sim::displayChange();
    if (presenter->isOpen())
        presenter->pump(ms);
    else
        sim::advance(ms);
}

}  // namespace kvwin::x11
