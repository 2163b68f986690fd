// Registers the library's audio modules with the factory at load, in table order.
#include "audio/PlusLegacyFxGate.h"
#include "gmpi/Factory.h"

namespace {

// Each result is kept, as registration never fails for a fresh key; nothing reads them.
[[maybe_unused]] const int32_t legacyFxGateRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Legacy FX Gate", &gmpi::createModule<PlusLegacyFxGate>);

}  // namespace
