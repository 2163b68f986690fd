// MIDI learn: the learn and unlearn modes, picks from widgets, the MIDI page's list and the menu, and the list's painter.
#include <algorithm>
#include <cmath>

#include "panel/Korvel2Panel.h"
#include "panel/PanelPaint.h"

namespace {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;

constexpr int32_t kMidiPage = 21;
// The MIDI list area of page 21 and its entries: 39 units apart, three visible.
constexpr MP1_RECT kMidiList{20.0f, 200.0f, 1004.0f, 318.0f};
constexpr float kEntryPitch = 39.0f;
constexpr int32_t kVisibleEntries = 3;

// Codes for the first argument of sendCommand; the second is a catalogue row, or -1 for a cancel,
// which concerns no single row. The search list sends the same 1 and 2 as plain numbers, so a
// change here must reach it too.
constexpr int32_t kLearn = 1, kUnlearn = 2, kCancelLearn = 3;

}  // namespace

// learnMode is 0 for off, 1 for learn and 2 for unlearn. Called in unlearn mode, this switches
// straight to learn. Either way the picked row is dropped, so no earlier pick carries into the new
// mode.
void Korvel2Panel::toggleLearn() {
    if (learnMode == 1) {
        learnMode = 0;
        sendCommand(kCancelLearn, -1);
        statusText = "MIDI learn off";
    } else {
        learnMode = 1;  // from unlearn no cancel is due: nothing is held for unlearning
        statusText = "LEARN \xC2\xB7 select a control";
    }
    learnRow = -1;
    invalidateAll();
}

void Korvel2Panel::toggleUnlearn() {
    // The cancel goes out whatever the mode, so a learn requested earlier is withdrawn before
    // unlearning starts.
    sendCommand(kCancelLearn, -1);
    if (learnMode == 2) {
        learnMode = 0;
        statusText = "MIDI unlearn off";
    } else {
        learnMode = 2;
        statusText = "UNLEARN \xC2\xB7 select controls";
    }
    learnRow = -1;
    invalidateAll();
}

// The mode stays on after a pick, so several controls can be handled in one go. The range test
// comes first because row indexes ParameterCatalogue below.
void Korvel2Panel::pickControl(int32_t row) {
    if (row < 0 || row >= kParameterCount || learnMode == 0) return;
    learnRow = row;
    if (learnMode == 1) {
        sendCommand(kLearn, row);
        statusText = std::string("Move MIDI controller \xC2\xB7 ") + ParameterCatalogue[row].name;
    } else {
        sendCommand(kUnlearn, row);
        statusText = "MIDI assignment removed";
    }
    invalidateAll();
}

void Korvel2Panel::pickListRow(MP1_POINT point) {
    const std::vector<int32_t> list = midiAssignmentList();
    // The area is 118 units high but three entries fill only 117, so the last unit would give k =
    // 3: at y 317.5, 117.5 / 39 truncates to 3 and min brings it back to 2.
    const int32_t k = std::min(static_cast<int32_t>((point.y - kMidiList.top) / kEntryPitch), kVisibleEntries - 1);
    const int32_t index = midiListScroll + k;
    if (k < 0 || index < 0 || index >= static_cast<int32_t>(list.size())) return;
    const int32_t row = list[static_cast<size_t>(index)];
    learnRow = row;
    // Outside unlearn, a press on an entry starts learning anew for that row, even with learn mode
    // off.
    if (learnMode == 2) {
        sendCommand(kUnlearn, row);
        statusText = "MIDI assignment removed";
    } else {
        learnMode = 1;
        sendCommand(kLearn, row);
        statusText = "Move MIDI controller \xC2\xB7 " + parameterLabel(row);
    }
    invalidateAll();
}

void Korvel2Panel::learnFromMenu(int32_t row) {
    if (row < 0 || row >= kParameterCount) return;
    learnMode = 1;
    learnRow = row;
    sendCommand(kLearn, row);
    statusText = "Move a MIDI controller";
    invalidateAll();
}

std::vector<int32_t> Korvel2Panel::midiAssignmentList() const {
    std::vector<int32_t> rows;
    // A negative pin value means unassigned; 0 counts as assigned, as it stands for channel 1, CC
    // 0.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (assignmentPins[i].getValue() >= 0) rows.push_back(i);
    return rows;
}

bool Korvel2Panel::isOverMidiList(MP1_POINT p) const {
    return currentPage() == kMidiPage && kMidiList.left <= p.x && p.x < kMidiList.right && kMidiList.top <= p.y &&
           p.y < kMidiList.bottom;
}

void Korvel2Panel::paintMidiPage(GmpiDrawing_API::IMpDeviceContext& dc) {
    using kv25::paint::Rgb;
    if (currentPage() != kMidiPage) return;
    const std::vector<int32_t> list = midiAssignmentList();
    const int32_t n = static_cast<int32_t>(list.size());
    // Removing assignments can leave the scroll beyond the end: at scroll 2 of five entries,
    // dropping to four makes the limit 1. The corrected value is stored, and pickListRow adds it
    // to the pressed entry.
    midiListScroll = std::clamp(midiListScroll, 0, std::max(n - kVisibleEntries, 0));
    kv25::paint::fill(dc, kMidiList, Rgb{32, 32, 31});
    const kv25::Srgb bright = kv25::paint::kBrightText.srgb(), dim = kv25::paint::kDimText.srgb();
    if (n == 0) {
        drawText(&dc, "No MIDI assignments \xC2\xB7 choose LEARN, select a control, then move your MIDI controller",
                 MP1_RECT{34, 210, 988, 307}, dim, true, 11.0f);
        return;
    }
    for (int32_t i = 0; i < kVisibleEntries && midiListScroll + i < n; ++i) {
        const int32_t row = list[static_cast<size_t>(midiListScroll + i)];
        const int32_t a = assignmentPins[row].getValue();
        const float top = kMidiList.top + kEntryPitch * static_cast<float>(i);
        drawText(&dc, parameterLabel(row), MP1_RECT{34, top, 690, top + 38}, bright, true, 11.0f);
        // One number holds both parts, the zero-based channel times 128 plus the controller: 202
        // gives 202 / 128 + 1 = channel 2 and 202 % 128 = CC 74.
        const std::string where = "Channel " + std::to_string(a / 128 + 1) + " \xC2\xB7 CC " + std::to_string(a % 128);
        drawText(&dc, where, MP1_RECT{750, top, 986, top + 38}, dim, false, 11.0f);
        kv25::paint::line(dc, {20, top + 38}, {1004, top + 38}, Rgb{74, 74, 71}, 1.0f);
    }
    if (n > kVisibleEntries) {
        const std::string range = std::to_string(midiListScroll + 1) + "\xE2\x80\x93" +
                                  std::to_string(std::min(midiListScroll + kVisibleEntries, n)) + " / " + std::to_string(n) +
                                  " \xC2\xB7 scroll";
        drawText(&dc, range, MP1_RECT{720, 167, 980, 198}, dim, false, 11.0f);
    }
}
