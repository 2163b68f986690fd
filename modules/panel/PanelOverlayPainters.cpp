// Stand-ins for the painters other parts of the panel bring: the MIDI page, the sound browser, the parameter
// search and the game. Each is weak, so the part's own definition replaces it without touching this file.
#include "game/GamePainter.h"
#include "panel/Korvel2Panel.h"

__attribute__((weak)) void Korvel2Panel::paintMidiPage(GmpiDrawing_API::IMpDeviceContext&) {}
__attribute__((weak)) void Korvel2Panel::paintBrowser(GmpiDrawing_API::IMpDeviceContext&) {}
__attribute__((weak)) void Korvel2Panel::paintParameterSearch(GmpiDrawing_API::IMpDeviceContext&) {}
__attribute__((weak)) void Korvel2Panel::paintGame(GmpiDrawing_API::IMpDeviceContext& dc) {
    kv25::paintGame(&dc, kv25::GameView{game, bestScore});
}
