// The faults a test bundle injects; the shipped bundle has none. One small file per bundle chooses them.
#pragma once

namespace kv25plugin {

struct FaultVariant {
    bool nanOutput = false;       // every output sample NaN
    bool silence = false;         // output zero whatever plays
    bool offset = false;          // a constant 1e-7 added to the output
    bool mono = false;            // one output channel instead of two
    bool noEditor = false;        // createView gives nothing
    bool tallEditor = false;      // the editor is 1024 x 926
    bool twoPanels = false;       // the editor opens a second panel
    bool panelLeftAlive = false;  // closing the editor leaves its panel alive
    bool noParam507 = false;      // "FILTER MODEL" missing from the parameter list
    bool noParam500 = false;      // "ENHANCED" missing from the parameter list
    bool noParameters = false;    // an empty parameter list
};

extern const FaultVariant kFaults;

}  // namespace kv25plugin
