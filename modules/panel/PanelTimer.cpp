// The panel's 40 ms tick and its glue to the pause game; the game's own rules and window live in PanelGame.
#include <algorithm>

#include "panel/Korvel2Panel.h"

bool Korvel2Panel::timerTick() {
    runPendingSave();  // its status line has been painted since it was confirmed
    // Running time for the animated displays: a stalled GUI thread adds at most 0.1 s per tick.
    elapsedSeconds += std::min(0.1, gameGlue.timerTick());
    return true;
}

void Korvel2Panel::startGame(int32_t item) { gameGlue.startGame(item == 2); }

void Korvel2Panel::toggleGameFullScreen() { gameGlue.toggleGameFullScreen(); }

void Korvel2Panel::closeGameOverlay() { gameGlue.closeGameOverlay(); }
