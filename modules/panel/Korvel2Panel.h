// The instrument panel's GUI module: its pins, members and process-wide counters, values and value texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/BlockGame.h"
#include "panel/PanelLayout.h"
#include "gmpi/MpGuiBase.h"
#include "presets/ParameterCatalogue.h"
#include "presets/PresetData.h"

class PresetLibrary;

// Counters shared by every panel of the process; the bridge exports read them with plain loads.
struct PanelProcessState {
    std::atomic<int32_t> livePanels{0};
    std::atomic<int32_t> panelsConstructed{0};
    std::atomic<int32_t> paintCalls{0};
};
PanelProcessState& panelProcessState();

class Korvel2Panel final : public gmpi_gui::MpGuiGfxBase, public gmpi_gui_api::IMpKeyClient, public gmpi_gui::TimerClient {
public:
    class ValuePin final : public gmpi_gui::FloatGuiPin {
    public:
        using gmpi_gui::FloatGuiPin::operator=;
    };
    class PagePin final : public gmpi_gui::IntGuiPin {
    public:
        using gmpi_gui::IntGuiPin::operator=;
    };

    // The create function of sub-type 2: the primary interface with one reference, or null.
    static gmpi::IMpUnknown* create();
    // GUI pin index of a logical pin id, -1 for an id the panel does not have.
    static int32_t pinIndexFor(int32_t logicalId) noexcept;
    // The last panel constructed while it lives, else null.
    static Korvel2Panel* currentPanel() noexcept;

    // IMpUnknown, shared by every interface of the panel.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpGuiGfxBase::addRef(); }
    int32_t release() override { return MpGuiGfxBase::release(); }

    // Graphics slots.
    int32_t measure(GmpiDrawing_API::MP1_SIZE availableSize, GmpiDrawing_API::MP1_SIZE* returnDesiredSize) override {
        return preferredSize(availableSize, returnDesiredSize);
    }
    int32_t preferredSize(GmpiDrawing_API::MP1_SIZE availableSize, GmpiDrawing_API::MP1_SIZE* returnDesiredSize);
    int32_t OnRender(gmpi::IMpUnknown* drawingContext) override { return paintPanel(drawingContext); }
    // The drawing frame: counts the paint, looks up artwork, starts the 40 ms timer at the first paint, draws the
    // background, the page's artwork, the page painters and the open overlay over a dimmed panel.
    int32_t paintPanel(gmpi::IMpUnknown* drawingContext);
    void loadPageImages();
    GmpiDrawing_API::IMpBitmap* loadResourceImage(const std::string& fileName);
    GmpiDrawing_API::IMpBitmap* loadImageFile(const std::string& nameOrUri);
    // The text and labelled-box helpers of every painter (UTF-8 text, design-space rectangles).
    void drawText(GmpiDrawing_API::IMpDeviceContext& dc, std::string_view text, const GmpiDrawing_API::MP1_RECT& rect,
                  const GmpiDrawing_API::MP1_COLOR& colour, bool leftAligned, float size);
    void drawLabelBox(GmpiDrawing_API::IMpDeviceContext& dc, const GmpiDrawing_API::MP1_RECT& rect, std::string_view label,
                      bool active, bool enabled);
    // Page painters, in paint order, and the overlays.
    void paintModulationPage(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintMainPage(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintMidiPage(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintBrowser(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintParameterSearch(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintGame(GmpiDrawing_API::IMpDeviceContext& dc);
    int32_t OnKeyPress(wchar_t) override { return gmpi::MP_FAIL; }
    bool onTimer() override { return true; }

    // The change callback of most pins: repaints the whole panel and answers the host's result.
    int32_t onPinChanged();
    void onStatusChanged();
    void onAcknowledgementChanged();
    void onArtworkChanged();
    void onPageChanged();

    // Writes a PanelCommand: code x 1024 + row + 1, always reaching the host as a change.
    void sendCommand(int32_t code, int32_t row);

    // Pages and widgets.
    int32_t currentPage() const;
    int32_t widgetAt(float x, float y) const;
    int32_t widgetParameter(const kv25::UiWidget& widget) const;

    // Values (rows are catalogue indexes 0..414).
    void setParameterValue(int32_t row, float value, bool wrapInEdit);
    bool isTempoSynced(int32_t row) const;
    float valueOfNumber(int32_t number) const;
    bool isLegacyMode() const { return valueOfNumber(500) < 0.5f; }
    bool isParameterEnabled(int32_t row) const;
    float normalizedValue(int32_t row) const;
    void setNormalizedValue(int32_t row, float position);
    int32_t stepCount(int32_t row) const;
    std::string formatValue(int32_t row, const std::string& label) const;
    std::string parameterLabel(int32_t row) const;

    // State read by tests and the painters.
    const std::string& status() const noexcept { return statusText; }
    bool timerIsStarted() const noexcept { return timerStarted; }
    bool hasPageImage(int32_t page) const noexcept { return page >= 0 && page < 24 && pageImages[page] != nullptr; }
    bool hasKnobImage() const noexcept { return knobImage != nullptr; }
    int32_t overlayShown() const noexcept { return overlay; }
    void setOverlayForTest(int32_t value) noexcept { overlay = value; }
    void setLearnModeForTest(int32_t mode) noexcept { learnMode = mode; }
    void setStatusForTest(std::string text) { statusText = std::move(text); }
    void setElapsedForTest(double seconds) noexcept { elapsedSeconds = seconds; }
    const kv25::BlockGame& gameState() const noexcept { return game; }
    int32_t learningRow() const noexcept { return learnRow; }
    int32_t draggedRow() const noexcept { return dragRow; }
    ValuePin& valuePin(int32_t row) noexcept { return valuePins[row]; }
    PagePin& page() noexcept { return pagePin; }
    gmpi_gui::IntGuiPin& command() noexcept { return commandPin; }
    gmpi_gui::IntGuiPin& statusPinRef() noexcept { return statusPin; }
    gmpi_gui::BoolGuiPin& modified() noexcept { return modifiedPin; }
    gmpi_gui::IntGuiPin& assignmentPin(int32_t row) noexcept { return assignmentPins[row]; }
    // Test seams for the destruction commands.
    void beginDragForTest(int32_t row) noexcept { dragRow = row; }
    void beginLearnForTest(int32_t row) noexcept { learnRow = row; }

private:
    Korvel2Panel();
    ~Korvel2Panel() override;

    gmpi_gui::IntGuiPin commandPin;
    gmpi_gui::IntGuiPin statusPin;
    gmpi_gui::IntGuiPin midiEventPin;
    gmpi_gui::StringGuiPin programNamePin;
    gmpi_gui::BoolGuiPin modifiedPin;
    gmpi_gui::BoolGuiPin favoritePin;
    PagePin pagePin;
    gmpi_gui::FloatGuiPin vuLeftPin, vuRightPin;
    gmpi_gui::IntGuiPin circuitFaultPin;
    ValuePin valuePins[kParameterCount];
    gmpi_gui::IntGuiPin commitTokenPin;
    gmpi_gui::IntGuiPin commitAckPin;
    int32_t presetEpoch = 0;
    void* boundRoot = nullptr;
    gmpi_gui::IntGuiPin assignmentPins[kParameterCount];
    gmpi_gui::StringGuiPin artworkPins[24];
    gmpi_gui::StringGuiPin knobSpritePin;
    GmpiDrawing_API::IMpBitmap* pageImages[24] = {};
    GmpiDrawing_API::IMpBitmap* knobImage = nullptr;
    bool pageImageTried[24] = {};
    bool knobImageTried = false;
    bool timerStarted = false;
    int32_t pressedWidget = -1;
    int32_t dragRow = -1;
    int32_t learnRow = -1;
    int32_t learnMode = 0;
    int32_t overlay = 0;
    int32_t browserScroll = 0;
    int32_t searchScroll = 0;
    int32_t midiListScroll = 0;
    float dragStartY = 0.0f, dragStartX = 0.0f, dragStartValue = 0.0f;
    double elapsedSeconds = 0.0;
    std::string statusText;
    std::string searchText;
    std::string browserCategory = "All";
    std::string currentPresetId;
    bool showAllLegacySlots = false;
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();
    std::unique_ptr<PresetLibrary> library;
    std::vector<PresetListEntry> presetList;
    std::vector<PresetListEntry> browserRows;
    std::vector<uint8_t> appliedImage;
    std::set<std::string> favourites;
    std::wstring userFolder;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformMenu> choiceMenu;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText> textEntry;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpFileDialog> fileDialogHost;
    kv25::BlockGame game;
    int32_t bestScore = 0;
    bool gameOverHandled = false;
    void* gameFocusWindow = nullptr;
    GmpiDrawing_API::MP1_RECT overlayFrame{136, 176, 888, 794};
    GmpiDrawing_API::MP1_RECT overlayCloseButton{846, 188, 874, 216};
    GmpiDrawing_API::MP1_RECT overlaySearchBox{152, 232, 872, 263};
    GmpiDrawing_API::MP1_RECT gameFrame{218, 164, 806, 820};
    GmpiDrawing_API::MP1_RECT gameBoard{246, 222, 486, 702};
};

// Row of the first catalogue entry with that number, -1 for none.
int32_t findCatalogueRow(int32_t number) noexcept;
