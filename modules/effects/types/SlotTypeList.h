// The registry rows of the built slot types, one declaration per type file (in code order).
#pragma once

#include "effects/types/SlotType.h"

namespace kv25 {

// Each type file defines its row as
//   constinit const SlotTypeOps kEchoTypeOps = slotTypeOps<EchoType>();
// (constant-initialised, so the registry can copy it whatever the order of static initialisation).
// extern const SlotTypeOps kEchoTypeOps;  // 15, EchoType.cpp
extern const SlotTypeOps kSpaceTypeOps;  // 14, SpaceType.cpp
extern const SlotTypeOps kEchoTypeOps;  // 15, EchoType.cpp
extern const SlotTypeOps kEnsembleTypeOps;  // 23, EnsembleType.cpp

}  // namespace kv25
