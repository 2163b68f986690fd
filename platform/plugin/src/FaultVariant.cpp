// The fault choice of one bundle, set by the KV25_FAULT_* define its target compiles this file with.
#include "FaultVariant.h"

namespace kv25plugin {

static constexpr FaultVariant makeFaults() {
    FaultVariant f;
#if defined(KV25_FAULT_NAN_OUTPUT)
    f.nanOutput = true;
#elif defined(KV25_FAULT_SILENCE)
    f.silence = true;
#elif defined(KV25_FAULT_OFFSET)
    f.offset = true;
#elif defined(KV25_FAULT_MONO)
    f.mono = true;
#elif defined(KV25_FAULT_NO_EDITOR)
    f.noEditor = true;
#elif defined(KV25_FAULT_TALL_EDITOR)
    f.tallEditor = true;
#elif defined(KV25_FAULT_TWO_PANELS)
    f.twoPanels = true;
#elif defined(KV25_FAULT_PANEL_LEFT_ALIVE)
    f.panelLeftAlive = true;
#elif defined(KV25_FAULT_NO_PARAM_507)
    f.noParam507 = true;
#elif defined(KV25_FAULT_NO_PARAM_500)
    f.noParam500 = true;
#elif defined(KV25_FAULT_NO_PARAMETERS)
    f.noParameters = true;
#elif !defined(KV25_FAULT_NONE)
#error "each bundle chooses its fault"
#endif
    return f;
}

const FaultVariant kFaults = makeFaults();

}  // namespace kv25plugin
