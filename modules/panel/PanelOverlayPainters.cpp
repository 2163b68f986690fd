// Stand-ins for the painters other parts of the panel bring: the MIDI page and the parameter search.
// Each is weak, so the part's own definition replaces it without touching this file.
#include "panel/Korvel2Panel.h"

__attribute__((weak)) void Korvel2Panel::paintMidiPage(GmpiDrawing_API::IMpDeviceContext&) {}
__attribute__((weak)) void Korvel2Panel::paintParameterSearch(GmpiDrawing_API::IMpDeviceContext&) {}
