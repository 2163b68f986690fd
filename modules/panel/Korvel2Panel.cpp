// The panel module: creation and release, interfaces, pin registration, change callbacks, commands, value writes.
#include "panel/Korvel2Panel.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "parameters/PanelPins.h"
#include "presets/PresetLibrary.h"

namespace {

Korvel2Panel* livePanel = nullptr;  // GUI thread only

// The 18 LFO rate numbers; the sync row of entry k is number 605 + k.
constexpr int32_t kLfoRateNumbers[18] = {99, 106, 262, 266, 374, 347, 332, 320, 319, 318, 327, 359, 353, 367, 331, 346, 89, 86};

}  // namespace

// The counters are built on the first call and shared by every panel after that; the constructor
// and destructor keep livePanels in step, while panelsConstructed only grows.
PanelProcessState& panelProcessState() {
    static PanelProcessState state;
    return state;
}

Korvel2Panel* Korvel2Panel::currentPanel() noexcept { return livePanel; }

int32_t findCatalogueRow(int32_t number) noexcept { return catalogueIndexOfNumber(number); }

// Running out of memory gives null instead of an exception. The class has several bases, so the
// cast names the one whose address the caller receives.
gmpi::IMpUnknown* Korvel2Panel::create() {
    auto* p = new (std::nothrow) Korvel2Panel();
    return p == nullptr ? nullptr : static_cast<gmpi::IMpUserInterface2B*>(p);
}

int32_t Korvel2Panel::pinIndexFor(int32_t id) noexcept { return kv25::panelPinIndexFor(id); }

Korvel2Panel::Korvel2Panel() {
    using kv25::panelPin;
    // The loops below run to these counts and index member arrays sized by kParameterCount and
    // kPageCount, so a mismatch must stop the build rather than run past an array.
    static_assert(kv25::kPanelCatalogueRows == kParameterCount && kv25::kPanelArtworkPages == kv25::kPageCount);
    initializePin(panelPin("Command").pin(), commandPin);
    initializePin(panelPin("Status").pin(), statusPin, &Korvel2Panel::onStatusChanged);
    initializePin(panelPin("MIDI event").pin(), midiEventPin);
    initializePin(panelPin("Program name").pin(), programNamePin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("Modified").pin(), modifiedPin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("UI page").pin(), pagePin, &Korvel2Panel::onPageChanged);
    initializePin(panelPin("Favorite").pin(), favoritePin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("VU left").pin(), vuLeftPin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("VU right").pin(), vuRightPin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("Circuit fault").pin(), circuitFaultPin, &Korvel2Panel::onPinChanged);
    initializePin(panelPin("Preset commit acknowledgement").pin(), commitAckPin, &Korvel2Panel::onAcknowledgementChanged);
    initializePin(panelPin("Preset commit token").pin(), commitTokenPin);
    // Element i of both arrays belongs to catalogue row i; the value methods below index valuePins
    // by row and rely on this.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        initializePin(panelPin("Value").pin(i), valuePins[i], &Korvel2Panel::onPinChanged);
        initializePin(panelPin("Assignment").pin(i), assignmentPins[i], &Korvel2Panel::onPinChanged);
    }
    for (int32_t j = 0; j < kv25::kPanelArtworkPages; ++j)
        initializePin(panelPin("Page artwork").pin(j), artworkPins[j], &Korvel2Panel::onArtworkChanged);
    initializePin(panelPin("Knob sprite").pin(), knobSpritePin, &Korvel2Panel::onArtworkChanged);
    livePanel = this;  // the game was dealt its seed-37 game by PanelGame
    PanelProcessState& s = panelProcessState();
    s.livePanels.fetch_add(1);
    s.panelsConstructed.fetch_add(1);
}

Korvel2Panel::~Korvel2Panel() {
    runPendingSave();     // a confirmed name is not lost to a closing editor
    gameGlue.shutdown();  // game window, then render surface, then the timer
    // With panel A built before panel B, releasing A leaves B current, while releasing B leaves
    // none, even if A still lives.
    if (livePanel == this) livePanel = nullptr;
    // A panel released before (or without) its host hand-over has no graphics host to ask.
    if (gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx()) {
        int32_t captured = 0;
        host->getCapture(captured);
        if (captured != 0) host->releaseCapture();
    }
    // An interrupted drag still gets its closing command, the same code 5 that ends a wrapped
    // write in setParameterValue.
    if (dragRow >= 0) sendCommand(5, dragRow);
    // Row -1 means no row: 3 * 1024 - 1 + 1 = 3072, so the low part is zero.
    if (learnRow >= 0) sendCommand(3, -1);
    panelProcessState().livePanels.fetch_sub(1);
    // Each filled slot owns one reference, given back here.
    for (GmpiDrawing_API::IMpBitmap*& b : pageImages)
        if (b != nullptr) b->release();
    if (knobImage != nullptr) knobImage->release();
}

int32_t Korvel2Panel::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    if (iid == gmpi_gui_api::SE_IID_GRAPHICS_KEYCLIENT) {
        *returnInterface = static_cast<gmpi_gui_api::IMpKeyClient*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        addRef();
        return gmpi::MP_OK;
    }
    return MpGuiGfxBase::queryInterface(iid, returnInterface);
}

// The offered size is ignored: the panel asks for the same fixed size whatever the host has
// available.
int32_t Korvel2Panel::preferredSize(GmpiDrawing_API::MP1_SIZE, GmpiDrawing_API::MP1_SIZE* returnDesiredSize) {
    if (returnDesiredSize == nullptr) return gmpi::MP_FAIL;
    *returnDesiredSize = GmpiDrawing_API::MP1_SIZE{1024.0f, 925.0f};
    return gmpi::MP_OK;
}

int32_t Korvel2Panel::onPinChanged() { return invalidateAll(); }

void Korvel2Panel::onStatusChanged() {
    const int32_t v = statusPin.getValue();
    if (v == 2) {
        statusText = "MIDI assignment saved";
        // Only status 2 ends the learn; status 3 changes the text and leaves learnRow alone.
        learnRow = -1;
    } else if (v == 3) {
        statusText = "MIDI assignment removed";
    }
    invalidateAll();
}

// The audio part saw the commit token: when it names the epoch the standalone waits for, word 1 says so. A late
// acknowledgement of an older epoch is dropped.
void Korvel2Panel::onAcknowledgementChanged() {
    if (boundRoot == nullptr) return;
    const int64_t acknowledged = commitAckPin.getValue();
    int64_t* words = boundHandshake();
    // Refusing zero keeps an unset acknowledgement from matching a word 0 that is itself still
    // zero.
    if (words == nullptr || acknowledged <= 0) return;
    if (std::atomic_ref<int64_t>(words[0]).load() == acknowledged) std::atomic_ref<int64_t>(words[1]).exchange(acknowledged);
}

void Korvel2Panel::onArtworkChanged() {
    // Clearing the flags makes loadPageImages look again, for each page when it is next shown. The
    // old bitmaps stay in their slots until that lookup replaces and releases them.
    std::fill(std::begin(pageImageTried), std::end(pageImageTried), false);
    knobImageTried = false;
    invalidateAll();
}

void Korvel2Panel::onPageChanged() {
    // The closing command names the dragged row, so it must go out before dragRow is reset below.
    if (dragRow >= 0) sendCommand(5, dragRow);
    if (gmpi_gui_api::IMpGraphicsHost* host = getGuiHostGfx()) {
        int32_t captured = 0;
        host->getCapture(captured);
        if (captured != 0) host->releaseCapture();
    }
    pressedWidget = -1;
    dragRow = -1;
    invalidateAll();
}

void Korvel2Panel::sendCommand(int32_t code, int32_t row) {
    // Repeating the same code and row would be no change and would not be sent, so the pin passes
    // through 0 first.
    if (commandPin.getValue() != 0) commandPin = 0;
    // Code 4 for row 10 gives 4 * 1024 + 10 + 1 = 4107. Catalogue rows end at 414, so row + 1
    // stays below 1024 and cannot spill into the code.
    const int32_t v = code * 1024 + row + 1;
    commandPin = v;  // the pin sends only a change
}

// Unknown rows, NaN, infinities and parameters disabled in the present mode are dropped without a
// trace; any other value is clamped to the row's range.
void Korvel2Panel::setParameterValue(int32_t row, float value, bool wrapInEdit) {
    if (row < 0 || row >= kParameterCount || !std::isfinite(value) || !isParameterEnabled(row)) return;
    const float clamped = clampToRange(ParameterCatalogue[row], value);
    if (wrapInEdit) {
        // The order matters: code 4 opens the edit, the value changes inside it, and code 5 closes
        // it.
        sendCommand(4, row);
        valuePins[row] = clamped;
        sendCommand(5, row);
    } else {
        valuePins[row] = clamped;
    }
    modifiedPin = true;
    invalidateAll();
}

bool Korvel2Panel::isTempoSynced(int32_t row) const {
    if (row < 0 || row >= kParameterCount || valueOfNumber(500) < 0.5f) return false;
    const int32_t number = ParameterCatalogue[row].number;
    // The position in the table picks the sync row: number 262 is entry 2, so number 607 decides.
    // A row whose number is not in the table is never synced.
    for (int32_t k = 0; k < 18; ++k)
        if (kLfoRateNumbers[k] == number) return valueOfNumber(605 + k) > 0.5f;
    return false;
}

// A number missing from the catalogue reads as 0, which callers comparing with 0.5 take as off.
float Korvel2Panel::valueOfNumber(int32_t number) const {
    const int32_t row = findCatalogueRow(number);
    return row < 0 ? 0.0f : valuePins[row].getValue();
}

bool Korvel2Panel::isParameterEnabled(int32_t row) const {
    // A negative row stands for no parameter and counts as enabled, so code that writes must
    // reject it separately, as setParameterValue does.
    if (row < 0) return true;
    if (row >= kParameterCount) return false;
    const int32_t number = ParameterCatalogue[row].number;
    // Number 500 is itself the mode switch and stays enabled here, so legacy mode can be left
    // again; 605 and the other sync rows are disabled.
    if (isLegacyMode()) return number <= 500;
    // These three are the reverse case: enabled in legacy mode, disabled outside it.
    return number != 59 && number != 101 && number != 145;
}
