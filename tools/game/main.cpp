// kv25-game: plays the pause game in its own window on the X11 display, as the panel opens it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "game/BestScoreFile.h"
#include "game/PanelGame.h"
#include "kvwin/KnownFolders.h"
#include "kvwin/X11Presenter.h"

namespace {

// The panel's part the game window needs, without a panel: the best score lives in the usual per-user file.
class StandAlonePanel final : public kv25::PanelGameHost {
public:
    StandAlonePanel() : game(*this) {}
    ~StandAlonePanel() { game.shutdown(); }
    void requestRepaint() override {}
    int32_t currentPage() override { return 0; }
    void startPanelTimer(int32_t) override {}
    void stopPanelTimer() override {}
    void modalClick(float x, float y) override {
        if (game.overlay == kv25::PanelOverlay::Game) game.gameClick(x, y);
    }
    void saveHighScore() override { game.saveHighScore(); }
    void ensureLibrary() override {
        if (loaded) return;
        loaded = true;
        game.bestScore = kv25::readBestScore(userFolderPath(), game.bestScore);
    }
    std::filesystem::path userFolderPath() override {
        return kvwin::userAppDataFolder() / "Brackwater" / "Korvel2+";
    }
    void setStatusText(const std::string& text) override { std::fprintf(stderr, "kv25-game: %s\n", text.c_str()); }

    kv25::PanelGame game;
    bool loaded = false;
};

}  // namespace

int main(int argc, char** argv) {
    bool fullScreen = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full-screen") == 0) {
            fullScreen = true;
        } else {
            std::fprintf(stderr, "usage: kv25-game [--full-screen]\n");
            return 2;
        }
    }
    kvwin::x11::Presenter presenter;
    if (!presenter.open()) {
        std::fprintf(stderr, "kv25-game: no X11 display (is DISPLAY set?)\n");
        return 1;
    }
    StandAlonePanel panel;
    try {
        panel.ensureLibrary();
        panel.game.openGameWindow(fullScreen);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv25-game: %s\n", e.what());
        return 1;
    }
    // Until the window is closed (Esc, the dialog's close buttons or the window manager).
    presenter.run([&] { return panel.game.gamePlatform && panel.game.gamePlatform->isOpen(); });
    return 0;
}
