// The registry rows of the built slot types, one declaration per type file (in code order).
#pragma once

#include "effects/types/SlotType.h"

namespace kv25 {

// Each type file defines its row as
//   constinit const SlotTypeOps kEchoTypeOps = slotTypeOps<EchoType>();
// (constant-initialised, so the registry can copy it whatever the order of static initialisation).
// extern const SlotTypeOps kEchoTypeOps;  // 15, EchoType.cpp
extern const SlotTypeOps kCircuitSetTypeOps;     // 34, CircuitSetType.cpp
extern const SlotTypeOps kPhaseChorusTypeOps;    // 37, PhaseChorusType.cpp
extern const SlotTypeOps kPhaseNetworkTypeOps;   // 39, PhaseNetworkType.cpp
extern const SlotTypeOps kBandDynamicsTypeOps;   // 40, BandDynamicsType.cpp
extern const SlotTypeOps kResonantPhaseTypeOps;  // 42, ResonantPhaseType.cpp
extern const SlotTypeOps kGainDynamicsTypeOps;   // 43, GainDynamicsType.cpp

}  // namespace kv25
