// Control layouts of the engine-set effect types: what each generic 0..1 control means for a type and mode.
#pragma once

#include <array>
#include <cstdint>

namespace kv25 {

// shape: negative sweeps exponentially from minimum to maximum, 0 is linear, a positive s follows
// expm1(s x) / expm1(s). Caption, unit and default are for display only.
struct DescriptorItem {
    const char* caption = "";
    const char* unit = "";
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float shape = 0.0f;
};

inline constexpr int kMaxDescriptorItems = 32;  // 16 main controls, then 16 detail controls

// Default-constructed it is the empty descriptor (count 0), which maps nothing.
struct EffectDescriptor {
    const char* displayName = "";
    std::array<DescriptorItem, kMaxDescriptorItems> items{};
    int32_t count = 0;
};

// Layout of an engine-set type (34..55) in a mode of its catalogue entry. Other type codes give the empty
// descriptor; a mode outside the entry's range is clamped into it.
EffectDescriptor buildEffectDescriptor(int32_t type, int32_t mode) noexcept;

// One item's value for a normalised input x (non-finite counts as 0, clamped to 0..1), computed in double.
float mapDescriptorItem(const DescriptorItem& item, float x) noexcept;

// Values of all 32 items: item i below 16 from mainControls[i], item 16 + j from detailControls[j]; items
// from count on give 0.
void mapDescriptor(const EffectDescriptor& descriptor, const std::array<float, 16>& mainControls,
                   const std::array<float, 24>& detailControls,
                   std::array<float, kMaxDescriptorItems>& values) noexcept;

}  // namespace kv25
