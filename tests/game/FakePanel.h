// A small stand-in for the panel that owns the game: its timer, repaints, status line and overlay clicks.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game/PanelGame.h"

namespace kv25 {

inline int64_t fakeNow = 0;
inline int64_t fakeClock() {
    return fakeNow;
}

// The panel's part that the game needs: its timer, repaints, status line and its overlay click dispatch.
class FakePanel final : public PanelGameHost {
public:
    explicit FakePanel(std::filesystem::path folder) : folder_(std::move(folder)), game(*this) {
        game.steadyClock = &fakeClock;
    }
    ~FakePanel() { game.shutdown(); }

    void requestRepaint() override { ++repaints; }
    int32_t currentPage() override { return page; }
    void startPanelTimer(int32_t periodMs) override {
        timerRunning = true;
        timerPeriod = periodMs;
    }
    void stopPanelTimer() override { timerRunning = false; }
    void modalClick(float x, float y) override {
        clicks.emplace_back(x, y);
        if (game.overlay == PanelOverlay::Game) game.gameClick(x, y);
    }
    void saveHighScore() override {
        ++saves;
        game.saveHighScore();
    }
    void ensureLibrary() override {}
    std::filesystem::path userFolderPath() override { return folder_; }
    void setStatusText(const std::string& text) override { status = text; }

    // What the panel's own 40 ms timer would do while it runs.
    void panelTimerFires() {
        fakeNow += 40'000'000;
        if (timerRunning) game.timerTick();
    }

    std::filesystem::path folder_;
    PanelGame game;
    int repaints = 0;
    int32_t page = 0;
    int saves = 0;
    bool timerRunning = false;
    int32_t timerPeriod = 0;
    std::string status;
    std::vector<std::pair<float, float>> clicks;
};

}  // namespace kv25
