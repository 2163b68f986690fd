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
extern const SlotTypeOps kPitchTypeOps;       // 16, PitchType.cpp
extern const SlotTypeOps kMotionTypeOps;      // 18, MotionType.cpp
extern const SlotTypeOps kFuzzTypeOps;        // 19, FuzzType.cpp
extern const SlotTypeOps kLoFiTypeOps;        // 20, LoFiType.cpp
extern const SlotTypeOps kBufferTypeOps;      // 21, BufferType.cpp
extern const SlotTypeOps kEnsembleTypeOps;  // 23, EnsembleType.cpp
extern const SlotTypeOps kSweepTypeOps;       // 24, SweepType.cpp
extern const SlotTypeOps kCombTypeOps;        // 25, CombType.cpp
extern const SlotTypeOps kParamEqTypeOps;     // 26, ParamEqType.cpp
extern const SlotTypeOps kDynamicsTypeOps;    // 27, DynamicsType.cpp
extern const SlotTypeOps kCompressorTypeOps;  // 28, CompressorType.cpp
extern const SlotTypeOps kLimiterTypeOps;     // 29, LimiterType.cpp
extern const SlotTypeOps kCircuitSetTypeOps;     // 34, CircuitSetType.cpp
extern const SlotTypeOps kEffectSetTypeOps;      // 35, EffectSetType.cpp
extern const SlotTypeOps kSpreadOutputTypeOps;  // 36, SpreadOutputType.cpp
extern const SlotTypeOps kPhaseChorusTypeOps;    // 37, PhaseChorusType.cpp
extern const SlotTypeOps kShaperTypeOps;         // 38, ShaperType.cpp
extern const SlotTypeOps kPhaseNetworkTypeOps;   // 39, PhaseNetworkType.cpp
extern const SlotTypeOps kBandDynamicsTypeOps;   // 40, BandDynamicsType.cpp
extern const SlotTypeOps kTapFilterTypeOps;     // 41, TapFilterType.cpp
extern const SlotTypeOps kResonantPhaseTypeOps;  // 42, ResonantPhaseType.cpp
extern const SlotTypeOps kGainDynamicsTypeOps;   // 43, GainDynamicsType.cpp
extern const SlotTypeOps kPitchEchoTypeOps;     // 44, PitchEchoType.cpp
extern const SlotTypeOps kEchoSetTypeOps;       // 45, EchoSetType.cpp
extern const SlotTypeOps kAnalyticShiftTypeOps; // 46, AnalyticShiftType.cpp
extern const SlotTypeOps kToneSetTypeOps;       // 47, ToneSetType.cpp
extern const SlotTypeOps kDualBandEqTypeOps;    // 48, DualBandEqType.cpp
extern const SlotTypeOps kRingTypeOps;          // 49, RingType.cpp
extern const SlotTypeOps kFormantBankTypeOps;   // 50, FormantBankType.cpp
extern const SlotTypeOps kMorphFilterTypeOps;   // 51, MorphFilterType.cpp
extern const SlotTypeOps kShelfFilterTypeOps;   // 52, ShelfFilterType.cpp
extern const SlotTypeOps kEnsembleSetTypeOps;   // 53, EnsembleSetType.cpp
extern const SlotTypeOps kPeakFilterTypeOps;    // 54, PeakFilterType.cpp
extern const SlotTypeOps kStateCircuitTypeOps;  // 55, StateCircuitType.cpp

}  // namespace kv25
