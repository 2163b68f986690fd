// The instrument panel's GUI module: its pins, members and process-wide counters, values and value texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/BlockGame.h"
#include "game/PanelGame.h"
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

class Korvel2Panel final : public gmpi_gui::MpGuiGfxBase,
                           public gmpi_gui_api::IMpKeyClient,
                           public gmpi_gui::TimerClient,
                           public kv25::PanelGameHost {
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
    int32_t OnKeyPress(wchar_t c) override { return keyPressed(c); }
    int32_t hitTest(GmpiDrawing_API::MP1_POINT point) override { return isInteractiveAt(point); }
    int32_t onPointerDown(int32_t flags, GmpiDrawing_API::MP1_POINT point) override { return pointerPressed(flags, point); }
    int32_t onPointerMove(int32_t flags, GmpiDrawing_API::MP1_POINT point) override { return pointerMoved(flags, point); }
    int32_t onPointerUp(int32_t flags, GmpiDrawing_API::MP1_POINT point) override { return pointerReleased(flags, point); }
    int32_t onMouseWheel(int32_t flags, int32_t delta, GmpiDrawing_API::MP1_POINT point) override {
        return wheelTurned(flags, delta, point);
    }
    void loadPageImages();
    GmpiDrawing_API::IMpBitmap* loadResourceImage(const std::string& fileName);
    GmpiDrawing_API::IMpBitmap* loadImageFile(const std::string& nameOrUri);
    // Page painters, in paint order, and the overlays.
    void paintModulationPage(GmpiDrawing_API::IMpDeviceContext& dc);
    void paintMainPage(GmpiDrawing_API::IMpDeviceContext& dc);
    bool onTimer() override { return timerTick(); }

    // The 40 ms tick: running time, the game in the panel, repaints. Always true.
    bool timerTick();
    // The game glue: item 1 the game in the panel, 2 in its own window at full screen.
    void startGame(int32_t item);
    void toggleGameFullScreen();
    void closeGameOverlay();
    void openGameWindow(bool fullScreen) { gameGlue.openGameWindow(fullScreen); }
    void writeHighScore() { gameGlue.writeHighScore(); }
    void paintGame(GmpiDrawing_API::IMpDeviceContext* context) const { gameGlue.paintGame(context); }

    // PanelGameHost: what the game asks of the panel.
    void requestRepaint() override { invalidateAll(); }
    int32_t currentPage() override { return static_cast<const Korvel2Panel&>(*this).currentPage(); }
    void startPanelTimer(int32_t periodMs) override { startTimer(periodMs); }
    void stopPanelTimer() override { stopTimer(); }
    void modalClick(float x, float y) override { modalClick(GmpiDrawing_API::MP1_POINT{x, y}); }
    void saveHighScore() override { gameGlue.saveHighScore(); }
    void ensureLibrary() override;
    std::filesystem::path userFolderPath() override { return userFolder; }
    void setStatusText(const std::string& text) override { statusText = text; }

    // The one press handler of the three overlays, in design units.
    void modalClick(GmpiDrawing_API::MP1_POINT point);

    // The text and labelled-box helpers every painter draws with (the game's painter owns them).
    static void drawText(GmpiDrawing_API::IMpDeviceContext* context, std::string_view utf8,
                         const GmpiDrawing_API::MP1_RECT& rect, kv25::Srgb colour, bool leading, float size) {
        kv25::drawText(context, utf8, {rect.left, rect.top, rect.right, rect.bottom}, colour, leading, size);
    }
    static void drawLabelBox(GmpiDrawing_API::IMpDeviceContext* context, const GmpiDrawing_API::MP1_RECT& rect,
                             std::string_view utf8, bool active, bool enabled) {
        kv25::drawLabelBox(context, {rect.left, rect.top, rect.right, rect.bottom}, utf8, active, enabled);
    }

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

    // Pointer, wheel and keys (PanelInput.cpp): 0 when handled, -1 when not.
    int32_t isInteractiveAt(GmpiDrawing_API::MP1_POINT point) const;
    int32_t pointerPressed(int32_t flags, GmpiDrawing_API::MP1_POINT point);
    int32_t pointerMoved(int32_t flags, GmpiDrawing_API::MP1_POINT point);
    int32_t pointerReleased(int32_t flags, GmpiDrawing_API::MP1_POINT point);
    int32_t wheelTurned(int32_t flags, int32_t delta, GmpiDrawing_API::MP1_POINT point);
    int32_t keyPressed(wchar_t key);
    void activateWidget(const kv25::UiWidget& widget);

    // Context menu, choice popup and value entry (PanelMenus.cpp).
    void context(int32_t widget, GmpiDrawing_API::MP1_POINT point);
    // A host menu for the 120 x 20 rectangle at the point, now the pending one; null when the host offers none.
    gmpi_gui_api::IMpPlatformMenu* openMenu(GmpiDrawing_API::MP1_POINT point);
    void select(const kv25::UiWidget& widget, GmpiDrawing_API::MP1_POINT point);
    void numericEdit(int32_t row, const GmpiDrawing_API::MP1_RECT& rect);
    void editText(const GmpiDrawing_API::MP1_RECT& rect, const std::string& initialText, std::function<void(const std::string&)> onDone);
    void parseNumericEntry(int32_t row, const std::string& text);
    // The text entry's completion: entry is the popup it was shown for.
    void completeTextEntry(gmpi_gui_api::IMpPlatformText* entry, std::function<void(const std::string&)> onDone, int32_t result);

    // MIDI learn and the MIDI page (PanelMidiLearn.cpp).
    void toggleLearn();
    void toggleUnlearn();
    void pickControl(int32_t row);
    void pickListRow(GmpiDrawing_API::MP1_POINT point);
    void learnFromMenu(int32_t row);
    std::vector<int32_t> midiAssignmentList() const;
    bool isOverMidiList(GmpiDrawing_API::MP1_POINT point) const;
    void paintMidiPage(GmpiDrawing_API::IMpDeviceContext& context);

    // Parameter search (PanelSearch.cpp): the rows the search text lets through, the painter and a press on the list.
    std::vector<int32_t> parameterSearchResults() const;
    void paintParameterSearch(GmpiDrawing_API::IMpDeviceContext& context);
    void pressParameterSearchList(GmpiDrawing_API::MP1_POINT point);


    // Presets (PanelPresets.cpp). Every user action of the preset road runs under runGuarded.
    void applyPreset(const std::string& id);
    // The apply after the load: epoch, hand-over word 0, changed rows (ENHANCED last), flags, token.
    void applySound(const std::string& id, const Preset& preset);
    int32_t chooseFactoryPreset(int32_t index);
    bool legacySlotValues(std::set<std::vector<float>>& seen, const PresetListEntry& entry);
    void runGuarded(const std::function<void()>& action);
    void stepPreset(int32_t delta);
    void openBrowser();
    void save();
    void saveAs(Preset sound, const std::string& name);
    void chooseBrowserEntry(int32_t row, float x);
    void refreshPresetList();
    Preset currentSound() const;
    void writeFavourites();
    void toggleFavourite();
    void fileDialog(bool isExport);
    void importOrExport(const std::string& path, bool isExport);
    // The standalone's hand-over words on the root of window, when that root is of this process and carries the
    // property (the root goes to rootOut then); else null. Looked up afresh on every use.
    static int64_t* handshakeAt(HWND window, HWND* rootOut = nullptr);
    int64_t* boundHandshake() const;
    void bindRoot(HWND root) noexcept { boundRoot = root; }

    // Sound browser (PanelBrowser.cpp).
    void filterPresetList();
    void paintBrowser(GmpiDrawing_API::IMpDeviceContext* context);

    // Preset state read by tests.
    const std::vector<PresetListEntry>& listing() const noexcept { return presetList; }
    const std::vector<PresetListEntry>& visibleRows() const noexcept { return browserRows; }
    const std::set<std::string>& favouriteIds() const noexcept { return favourites; }
    const std::string& currentId() const noexcept { return currentPresetId; }
    int32_t epoch() const noexcept { return presetEpoch; }
    void setEpochForTest(int32_t e) noexcept { presetEpoch = e; }
    int32_t browserFirstRow() const noexcept { return browserScroll; }
    const std::string& category() const noexcept { return browserCategory; }
    bool allLegacySlots() const noexcept { return showAllLegacySlots; }
    const std::string& search() const noexcept { return searchText; }
    gmpi_gui::StringGuiPin& programName() noexcept { return programNamePin; }
    gmpi_gui::BoolGuiPin& favourite() noexcept { return favoritePin; }
    gmpi_gui::IntGuiPin& commitToken() noexcept { return commitTokenPin; }

    // State read by tests and the painters.
    const std::string& status() const noexcept { return statusText; }
    bool timerIsStarted() const noexcept { return timerStarted; }
    bool hasPageImage(int32_t page) const noexcept { return page >= 0 && page < kv25::kPageCount && pageImages[page] != nullptr; }
    bool hasKnobImage() const noexcept { return knobImage != nullptr; }
    void setOverlayForTest(int32_t value) noexcept { overlay = static_cast<kv25::PanelOverlay>(value); }
    void setLearnModeForTest(int32_t mode) noexcept { learnMode = mode; }
    void setStatusForTest(std::string text) { statusText = std::move(text); }
    void setElapsedForTest(double seconds) noexcept { elapsedSeconds = seconds; }
    const kv25::BlockGame& gameState() const noexcept { return game; }
    kv25::PanelGame& gameGlueRef() noexcept { return gameGlue; }
    kv25::PanelOverlay currentOverlay() const noexcept { return overlay; }
    double runningSeconds() const noexcept { return elapsedSeconds; }
    int32_t learningRow() const noexcept { return learnRow; }
    int32_t draggedRow() const noexcept { return dragRow; }
    ValuePin& valuePin(int32_t row) noexcept { return valuePins[row]; }
    PagePin& page() noexcept { return pagePin; }
    gmpi_gui::IntGuiPin& command() noexcept { return commandPin; }
    gmpi_gui::BoolGuiPin& modified() noexcept { return modifiedPin; }
    gmpi_gui::IntGuiPin& assignmentPin(int32_t row) noexcept { return assignmentPins[row]; }
    // Test seams for the destruction commands.
    void beginDragForTest(int32_t row) noexcept { dragRow = row; }
    void beginLearnForTest(int32_t row) noexcept { learnRow = row; }

private:
    friend struct PanelTestAccess;  // tests read and set the input state directly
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
    gmpi_gui::IntGuiPin assignmentPins[kParameterCount];
    gmpi_gui::StringGuiPin artworkPins[kv25::kPageCount];
    gmpi_gui::StringGuiPin knobSpritePin;
    GmpiDrawing_API::IMpBitmap* pageImages[kv25::kPageCount] = {};
    GmpiDrawing_API::IMpBitmap* knobImage = nullptr;
    bool pageImageTried[kv25::kPageCount] = {};
    bool knobImageTried = false;
    int32_t pressedWidget = -1;
    int32_t dragRow = -1;
    int32_t learnRow = -1;
    int32_t learnMode = 0;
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
    std::unique_ptr<PresetLibrary> library;
    std::vector<PresetListEntry> presetList;
    std::vector<PresetListEntry> browserRows;
    std::vector<uint8_t> appliedImage;
    std::set<std::string> favourites;
    std::filesystem::path userFolder;
    // A confirmed save waits one tick, so the status line says so before the library's lock is waited for.
    struct PendingSave {
        Preset sound;
        std::string name;
    };
    std::optional<PendingSave> pendingSave;
    // The legacy values of each factory sound the listing filter has seen: the factory bank never changes.
    std::map<std::string, std::vector<float>, std::less<>> legacySignatures;
    void runPendingSave();
    void completeFileDialog(int32_t result, bool isExport);
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformMenu> choiceMenu;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpPlatformText> textEntry;
    gmpi_gui::PendingPopup<gmpi_gui_api::IMpFileDialog> fileDialogHost;
    // The game's state, its window and render surface, the panel timer's start and last tick live here; the
    // references below name its members as the panel's.
    kv25::PanelGame gameGlue{*this};
    kv25::PanelOverlay& overlay = gameGlue.overlay;
    kv25::BlockGame& game = gameGlue.game;
    int32_t& bestScore = gameGlue.bestScore;
    bool& gameOverHandled = gameGlue.gameOverHandled;
    HWND& gameFocusWindow = gameGlue.gameForegroundWindow;
    HWND& boundRoot = gameGlue.boundRootWindow;
    bool& timerStarted = gameGlue.timerStarted;
    GmpiDrawing_API::MP1_RECT overlayFrame{136, 176, 888, 794};
    GmpiDrawing_API::MP1_RECT overlayCloseButton{846, 188, 874, 216};
    GmpiDrawing_API::MP1_RECT overlaySearchBox{152, 232, 872, 263};
    // The overlays' lists show 16 rows; the parameter search's scroll stops at 399 whatever the number of results.
    static constexpr int32_t kOverlayListRows = 16;
    static constexpr int32_t kSearchScrollLimit = 399;
    GmpiDrawing_API::MP1_RECT gameFrame{218, 164, 806, 820};
    GmpiDrawing_API::MP1_RECT gameBoard{246, 222, 486, 702};
};

// A copy with the ASCII capitals made small; every other byte, each byte of a UTF-8 sequence too, unchanged.
std::string toLower(std::string text);
// True when text begins with prefix, byte for byte (an empty prefix always).
bool startsWith(const std::string& text, const char* prefix) noexcept;

// Row of the first catalogue entry with that number, -1 for none.
int32_t findCatalogueRow(int32_t number) noexcept;
