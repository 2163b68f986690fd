// Stand-ins for the preset actions, the sound browser's presses and the game glue, so that the input side links
// before they land; each does only what the input side's tests rely on.
#include "panel/Korvel2Panel.h"

void Korvel2Panel::openBrowser() {}
void Korvel2Panel::stepPreset(int32_t) {}
void Korvel2Panel::save() {}
void Korvel2Panel::toggleFavourite() {}
void Korvel2Panel::fileDialog(bool) {}
void Korvel2Panel::runGuarded(const std::function<void()>& action) { action(); }
void Korvel2Panel::startGame(int32_t) {}
void Korvel2Panel::closeGameOverlay() {}

// Only the parameter search's list is served here.
void Korvel2Panel::modalClick(GmpiDrawing_API::MP1_POINT point) {
    if (overlay == 2) pressParameterSearchList(point);
}
