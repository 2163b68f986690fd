// Registers the library's audio modules with the factory at load, in table order.
#include "audio/PlusGlide.h"
#include "audio/PlusLegacyFxGate.h"
#include "audio/PlusLfoTuning.h"
#include "audio/PlusMotion.h"
#include "gmpi/Factory.h"

namespace {

// Each result is kept, as registration never fails for a fresh key; nothing reads them.
[[maybe_unused]] const int32_t glideRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Glide", &gmpi::createModule<PlusGlide>);
[[maybe_unused]] const int32_t legacyFxGateRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Legacy FX Gate", &gmpi::createModule<PlusLegacyFxGate>);
[[maybe_unused]] const int32_t lfoTuningRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus LFO Tuning", &gmpi::createModule<PlusLfoTuning>);
[[maybe_unused]] const int32_t motionRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Motion", &gmpi::createModule<PlusMotion>);

}  // namespace
