// The registry rows of the built slot types, one declaration per type file (in code order).
#pragma once

#include "effects/types/SlotType.h"

namespace kv25 {

// extern const SlotTypeOps kEchoTypeOps;  // EchoType.cpp: slotTypeOps<EchoType>()

}  // namespace kv25
