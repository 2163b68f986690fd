// The parameter pins every parameter-owning module holds, and the per-instance smoothed values behind them.
#pragma once

#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"
#include "gmpi/MpBase2.h"

namespace kv25 {

// All 123 parameter pins; a module registers only those of its own owner code, the rest stay unbound and unread.
struct ParameterPins {
    gmpi::FloatInPin pins[kParameterCount];

    // Binds each parameter pin of the module's owner code under its id in the module's pin table.
    void registerPins(gmpi::MpBase2& module, const ModuleSpec& spec) {
        for (int j = 0; j < kParameterCount; ++j) {
            if (parameterOwners[j] == spec.owner) module.registerPin(parameterPinId(spec, j), &pins[j]);
        }
    }

    float raw(int j) const noexcept { return pins[j].getValue(); }
    // The pin value with the non-finite rule applied.
    float value(int j) const noexcept { return parameterOrDefault(j, pins[j].getValue()); }
};

// Pins plus one smoothed value per parameter. The smoothed values start at the defaults and survive every reset,
// so a voice keeps them from note to note.
struct ParameterBlock : ParameterPins {
    double smoothed[kParameterCount];

    ParameterBlock() noexcept {
        for (int j = 0; j < kParameterCount; ++j) smoothed[j] = static_cast<double>(parameterDefaults[j]);
    }

    // One sample of smoothing toward the guarded pin value; returns the new smoothed value.
    double smooth(int j, double coefficient) noexcept {
        smoothed[j] = smoothParameter(smoothed[j], static_cast<double>(value(j)), coefficient);
        return smoothed[j];
    }
};

}  // namespace kv25
