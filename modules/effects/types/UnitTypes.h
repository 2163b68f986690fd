// The shared part of the slot types that are a thin face over effect units: the units themselves, prepared,
// reset and asked for their tail together. A type derives from one of these and adds its code, name, update
// and process (and a prepare of its own when it keeps more than the units).
#pragma once

#include "effects/slot/EffectSlot.h"
#include "effects/units/EffectUnit.h"

namespace kv25 {

// One unit over the stereo pair.
template <EffectUnit Unit>
struct OneUnitType {
    Unit unit;

    void prepare(EffectSlot&, double rate) { unit.prepare(rate); }
    void reset(EffectSlot&) noexcept { unit.reset(); }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    double tailSeconds(const EffectSlot&) const noexcept { return unit.tailSeconds(); }
};

// One unit per channel, both set alike: the left one's tail stands for both.
template <EffectUnit Unit>
struct ChannelUnitsType {
    Unit units[2];

    void prepare(EffectSlot&, double rate) {
        for (Unit& u : units) u.prepare(rate);
    }
    void reset(EffectSlot&) noexcept {
        for (Unit& u : units) u.reset();
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    double tailSeconds(const EffectSlot&) const noexcept { return units[0].tailSeconds(); }
};

}  // namespace kv25
