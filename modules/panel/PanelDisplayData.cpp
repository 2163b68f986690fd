// The 91 curve displays: six on SYNTH, five on each of the sixteen OSC pages, five on MOD.
#include "panel/PanelDisplays.h"

namespace kv25 {

// The five displays of an OSC page; every page of one oscillator has the same five.
#define KV25_OSC_PAGE_DISPLAYS(n) \
    {{32.0f, 210.64f, 323.09f, 259.64f}, "OSC " #n " / TUNING & MIX", "wave"}, \
    {{360.09f, 210.64f, 651.2f, 259.64f}, "OSC " #n " / MICRO FILTERS", "filter-response"}, \
    {{688.2f, 226.03f, 991.98f, 259.03f}, "OSC " #n " / ENVELOPES", "envelope"}, \
    {{688.2f, 375.81f, 991.98f, 408.81f}, "OSC " #n " / ENVELOPES", "envelope"}, \
    {{32.0f, 619.67f, 347.0f, 699.67f}, "OSC " #n " / MODULATION", "wave"},

// bounds, title, kind.
const UiDisplay uiDisplays[kDisplayCount] = {
    // Page 0 "SYNTH".
    {{32.0f, 215.25f, 245.0f, 264.25f}, "OSC 1", "wave"},
    {{281.0f, 215.25f, 494.0f, 264.25f}, "OSC 2", "wave"},
    {{530.0f, 215.25f, 743.0f, 264.25f}, "OSC 3", "wave"},
    {{779.0f, 215.25f, 992.0f, 264.25f}, "OSC 4", "wave"},
    {{32.0f, 597.81f, 395.78f, 646.81f}, "GLOBAL FILTER", "wave"},
    {{431.78f, 595.81f, 744.73f, 647.81f}, "AMP ENVELOPE", "envelope"},
    // Pages 1 to 4 "OSC 1" (Pitch, Cutoff, Resonance, Pan).
    KV25_OSC_PAGE_DISPLAYS(1) KV25_OSC_PAGE_DISPLAYS(1) KV25_OSC_PAGE_DISPLAYS(1) KV25_OSC_PAGE_DISPLAYS(1)
    // Pages 5 to 8 "OSC 2" (Pitch, Cutoff, Resonance, Pan).
    KV25_OSC_PAGE_DISPLAYS(2) KV25_OSC_PAGE_DISPLAYS(2) KV25_OSC_PAGE_DISPLAYS(2) KV25_OSC_PAGE_DISPLAYS(2)
    // Pages 9 to 12 "OSC 3" (Pitch, Cutoff, Resonance, Pan).
    KV25_OSC_PAGE_DISPLAYS(3) KV25_OSC_PAGE_DISPLAYS(3) KV25_OSC_PAGE_DISPLAYS(3) KV25_OSC_PAGE_DISPLAYS(3)
    // Pages 13 to 16 "OSC 4" (Pitch, Cutoff, Resonance, Pan).
    KV25_OSC_PAGE_DISPLAYS(4) KV25_OSC_PAGE_DISPLAYS(4) KV25_OSC_PAGE_DISPLAYS(4) KV25_OSC_PAGE_DISPLAYS(4)
    // Page 17 "MOD".
    {{32.0f, 210.64f, 493.0f, 259.64f}, "GLOBAL PITCH LFO", "wave"},
    {{531.0f, 210.64f, 992.0f, 259.64f}, "GLOBAL FILTER LFO", "wave"},
    {{32.0f, 579.2f, 327.33f, 631.2f}, "GLOBAL PITCH ENVELOPE", "envelope"},
    {{364.33f, 579.2f, 659.66f, 631.2f}, "GLOBAL FILTER ENVELOPE", "envelope"},
    {{696.66f, 579.2f, 992.0f, 631.2f}, "GLOBAL AMP ENVELOPE", "envelope"},
};

#undef KV25_OSC_PAGE_DISPLAYS

}  // namespace kv25
