// What the Pitch slot type (type 16) offers beyond its registry row.
#pragma once

namespace kv25 {

class EffectSlot;

// The interval in semitones of harmony voice `voice` (0..3) of the diatonic mode: the tracked note snapped to
// the nearest note of the scale (ROOT, SCALE), moved by STEPS x (voice + 1) scale degrees.
float diatonicInterval(const EffectSlot& slot, int voice) noexcept;

}  // namespace kv25
