// What an effect slot is to do: mode, controls, sync and quality, details and the alternative-path blocks.
#pragma once

#include <array>
#include <cstdint>

#include "effects/slot/FxCatalogue.h"

namespace kv25 {

inline constexpr int kPlateParameterCount = 13;
inline constexpr int kBandDynamicsParameterCount = 25;
inline constexpr int kCompressorParameterCount = 7;

// Ranges and defaults of the alternative paths: type 14 plate, type 27 three-band dynamics, type 28
// extended compressor. Processing reads only minimum, maximum and default.
extern const std::array<CatalogueControl, kPlateParameterCount> PlateParameterTable;
extern const std::array<CatalogueControl, kBandDynamicsParameterCount> BandDynamicsParameterTable;
extern const std::array<CatalogueControl, kCompressorParameterCount> CompressorParameterTable;

// A plain value record: the slot's configuration validates and clamps every field when it takes a copy.
struct EffectSlotSettings {
    int32_t mode = 0;
    std::array<float, kMaxFxControls> controls{};
    bool tempoSync = false;
    int32_t syncDivision = 6;  // a quarter note
    double tempo = 120.0;      // BPM
    bool highQuality = false;  // cubic instead of linear history reads
    bool shimmerGate = false;
    bool shimmerFeedback = false;
    int32_t echoModel = 0;  // type 15: 0 keeps mode, 1 "Clean Echo", 2 and above "Diffuse Taps"
    int32_t fuzzVariant = 0;
    int32_t fuzzCircuit = 0;
    bool fuzzCircuitFlag = false;
    float fuzzCircuitDrive = 0.0f;  // dB
    bool singleBand = false;
    float bandFrequency = 8000.0f;  // Hz
    float bandGain = 0.0f;          // dB
    float bandQ = 0.70710677f;      // 1/sqrt(2): Butterworth
    float bandMix = 1.0f;
    bool platePath = false;
    std::array<float, kPlateParameterCount> plateParameters{};
    bool bandDynamics = false;
    bool bandDynamicsOption = false;
    std::array<float, kBandDynamicsParameterCount> bandDynamicsParameters{};
    bool extendedCompressor = false;
    std::array<float, kCompressorParameterCount> compressorParameters{};
    bool stereoAmountMode = false;
    float stereoAmount = 0.66995054f;
    std::array<float, kMaxFxDetails> details{};
    std::array<float, 3> dynamicsWeights{1.0f, 1.0f, 1.0f};  // low, mid, high band
    bool dynamicsCurveOn = false;
    bool dynamicsCurveOption = false;
    bool motionOption = false;
    std::array<float, 24> dynamicsCurvePoints{};  // dB, 8 per band
};

// Defaults of a type: any int32 is accepted; the controls come from the entry of the clamped code, the
// details from the detail table of the raw code (so codes outside 14..55 get none).
EffectSlotSettings makeSlotSettings(int32_t type) noexcept;

}  // namespace kv25
