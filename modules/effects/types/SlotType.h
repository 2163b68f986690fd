// The shape of a slot effect type (one source file per type in this folder) and the registry of built types.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "effects/slot/EffectDescriptor.h"

namespace kv25 {

class EffectSlot;

// What a type's configure hook learns about the configuration just stored in the slot.
struct SlotChange {
    bool restart = false;         // the slot is reset right after the hook returns
    bool qualityChanged = false;  // settings.highQuality differs from the previous configuration
};

// The mapped values of an engine-set type's descriptor items (16 main, then 16 detail), in item units.
using DescriptorValues = std::array<float, kMaxDescriptorItems>;

// A slot type is a struct holding the type's own units, each field at its construction value (member
// initialisers; construction allocates nothing). It follows the effect-unit contract (EffectUnit.h) with
// the slot passed in, and has these members:
//
//   static constexpr int32_t kCode = ...;     // type code 14..55
//   static constexpr const char* kName = ...; // the catalogue key
//   void prepare(EffectSlot& slot, double rate);
//       sizes the type's buffers at the slot's (already clamped) rate and computes its rate-dependent
//       coefficients: allocates. The slot's history is sized before any type is prepared. Preparing again,
//       at any rate, must give the state one preparation gives.
//   void reset(EffectSlot& slot) noexcept;
//       clears the running state (write indices, filled counts, filter and modulation states, phases to
//       their start values); sizes and coefficients stay. EffectSlot::reset calls it for every type.
//   void configure(EffectSlot& slot, const SlotChange& change) noexcept;
//       runs after EffectSlot::configure has validated and stored the settings (and the descriptor of an
//       engine-set type), when this type is the slot's type.
//   void process(EffectSlot& slot, float& left, float& right) noexcept;
//       classic types (14..31): one sample after the common steps (inputs sanitised, controls smoothed into
//       slot.controlValues and slot.detailValues, the input pair written into the history at
//       slot.historyPos); leaves the wet pair, which the slot then clamps. Engine-set types (34..55): one
//       sample on the sanitised inputs; the slot sanitises the result.
//   double tailSeconds(const EffectSlot& slot) const noexcept;
//       how long after silent input the type's output becomes exactly silent, for the slot's settings.
//
// Engine-set types also have
//   void update(EffectSlot& slot, const DescriptorValues& values) noexcept;
//       every 16th sample (the first sample after a reset included) with the descriptor's mapped values;
//       the mode is slot.settings.mode.
// Optional members:
//   static constexpr bool kAdvancesHistory = true;  // engine-set types that write slot.history themselves
//                                                   // (at slot.historyPos); the slot then advances it
//   bool processDirect(EffectSlot& slot, float& left, float& right) noexcept;
//       called before any common step; returning true means the sample is done (the Shimmer path)
//
// The type's state lives in the slot (one block per registered type, made when the slot is built); other
// code reaches it with slot.typeState<T>(). A type absent from the registry runs only the common steps.
template <typename T>
concept SlotTypeShape = std::default_initializable<T> &&
    requires(T& t, const T& ct, EffectSlot& slot, const EffectSlot& cslot, double rate, const SlotChange& change,
             float& l, float& r) {
        { T::kCode } -> std::convertible_to<int32_t>;
        { T::kName } -> std::convertible_to<const char*>;
        t.prepare(slot, rate);
        { t.reset(slot) } noexcept;
        { t.configure(slot, change) } noexcept;
        { t.process(slot, l, r) } noexcept;
        { ct.tailSeconds(cslot) } noexcept -> std::convertible_to<double>;
    };

// One registry row: the type's hooks behind a uniform face.
struct SlotTypeOps {
    int32_t code = 0;
    const char* name = "";
    std::size_t stateSize = 0;
    std::size_t stateAlign = 0;
    bool advancesHistory = false;
    void* (*create)() = nullptr;  // heap-allocates the state with its construction values
    void (*destroy)(void* state) noexcept = nullptr;
    void (*prepare)(void* state, EffectSlot& slot, double rate) = nullptr;
    void (*reset)(void* state, EffectSlot& slot) noexcept = nullptr;
    void (*configure)(void* state, EffectSlot& slot, const SlotChange& change) noexcept = nullptr;
    void (*process)(void* state, EffectSlot& slot, float& left, float& right) noexcept = nullptr;
    void (*update)(void* state, EffectSlot& slot, const DescriptorValues& values) noexcept = nullptr;  // or null
    bool (*processDirect)(void* state, EffectSlot& slot, float& left, float& right) noexcept = nullptr;  // or null
    double (*tailSeconds)(const void* state, const EffectSlot& slot) noexcept = nullptr;
};

// The row of a type that has the shape; a compile error names the member a type lacks.
template <SlotTypeShape T>
constexpr SlotTypeOps slotTypeOps() noexcept {
    static_assert(T::kCode >= 14 && T::kCode <= 55, "slot type codes are 14..55");
    SlotTypeOps ops;
    ops.code = T::kCode;
    ops.name = T::kName;
    ops.stateSize = sizeof(T);
    ops.stateAlign = alignof(T);
    if constexpr (requires { T::kAdvancesHistory; }) ops.advancesHistory = T::kAdvancesHistory;
    ops.create = []() -> void* { return new T(); };
    ops.destroy = [](void* s) noexcept { delete static_cast<T*>(s); };
    ops.prepare = [](void* s, EffectSlot& slot, double rate) { static_cast<T*>(s)->prepare(slot, rate); };
    ops.reset = [](void* s, EffectSlot& slot) noexcept { static_cast<T*>(s)->reset(slot); };
    ops.configure = [](void* s, EffectSlot& slot, const SlotChange& c) noexcept {
        static_cast<T*>(s)->configure(slot, c);
    };
    ops.process = [](void* s, EffectSlot& slot, float& l, float& r) noexcept { static_cast<T*>(s)->process(slot, l, r); };
    if constexpr (T::kCode >= 34) {
        static_assert(requires(T& t, EffectSlot& slot, const DescriptorValues& v) {
            { t.update(slot, v) } noexcept;
        }, "an engine-set type needs update(slot, values) noexcept");
        ops.update = [](void* s, EffectSlot& slot, const DescriptorValues& v) noexcept {
            static_cast<T*>(s)->update(slot, v);
        };
    }
    if constexpr (requires(T& t, EffectSlot& slot, float& l, float& r) {
                      { t.processDirect(slot, l, r) } noexcept -> std::same_as<bool>;
                  })
        ops.processDirect = [](void* s, EffectSlot& slot, float& l, float& r) noexcept {
            return static_cast<T*>(s)->processDirect(slot, l, r);
        };
    ops.tailSeconds = [](const void* s, const EffectSlot& slot) noexcept {
        return static_cast<double>(static_cast<const T*>(s)->tailSeconds(slot));
    };
    return ops;
}

// The built types, in ascending code order (SlotTypeRegistry.cpp holds the table).
std::span<const SlotTypeOps> slotTypeRegistry() noexcept;

// The row of a type code, or null when the type is not built (the slot then runs only its common steps).
const SlotTypeOps* findSlotType(int32_t code) noexcept;

}  // namespace kv25
