// The twelve motion buses the motion module writes and the oscillator bank reads, by meaning.
#pragma once

namespace kv25 {

enum MotionBus : int {
    kBusLevel1 = 0,      // oscillator levels 1 .. 4 from the XY blend (buses 0 .. 3)
    kBusCutoff = 4,      // lanes from motion destinations 2 .. 7 (buses 4 .. 9)
    kBusResonance = 5,
    kBusPan = 6,
    kBusFmDepth = 7,
    kBusChorus = 8,
    kBusDimension = 9,
    kBusEnableFade = 10,  // the motion enable fade; above 0.5 it also enables stacking
    kBusTrim = 11,        // output trim gain, common to every oscillator
    kMotionBusCount = 12,
};

}  // namespace kv25
