// Registers the library's audio modules with the factory at load, in table order.
#include "audio/AnalogMicroFilters.h"
#include "audio/LegacyLadderGuard.h"
#include "audio/PlusAnalogBank.h"
#include "audio/PlusAnalogFilter.h"
#include "audio/PlusGlide.h"
#include "audio/PlusLegacyFxGate.h"
#include "audio/PlusLfoTuning.h"
#include "audio/PlusMidiTap.h"
#include "audio/PlusMotion.h"
#include "audio/PlusOutput.h"
#include "audio/PlusStereoBranch.h"
#include "audio/PresetTransition.h"
#include "effects/engine/PlusModernFx.h"
#include "gmpi/Factory.h"
#include "panel/Korvel2Panel.h"
#include "panel/PanelController.h"

namespace {

// Each result is kept, as registration never fails for a fresh key; nothing reads them.
[[maybe_unused]] const int32_t analogBankRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Analog Bank", &gmpi::createModule<PlusAnalogBank>);
// The (sub-type, id) pair is the key, and the first create function of a pair is kept. A copied
// line whose id was left unchanged would therefore be ignored, yet still answer 0.
[[maybe_unused]] const int32_t analogFilterRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Analog Filter", &gmpi::createModule<PlusAnalogFilter>);
// Only the address of createModule is passed, so no module is constructed at load. Each later call
// makes a new object, whose single starting reference passes to the caller.
[[maybe_unused]] const int32_t glideRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Glide", &gmpi::createModule<PlusGlide>);
[[maybe_unused]] const int32_t legacyFxGateRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Legacy FX Gate", &gmpi::createModule<PlusLegacyFxGate>);
// The id is a string literal with static storage, so its pointer stays valid for as long as the
// library is loaded.
[[maybe_unused]] const int32_t lfoTuningRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus LFO Tuning", &gmpi::createModule<PlusLfoTuning>);
[[maybe_unused]] const int32_t motionRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Motion", &gmpi::createModule<PlusMotion>);
[[maybe_unused]] const int32_t stereoBranchRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Stereo Branch", &gmpi::createModule<PlusStereoBranch>);
// The id need not match the class name: renaming the class leaves the key as it is, while editing
// the string registers a different key.
[[maybe_unused]] const int32_t microFiltersRegistration = gmpi::registerModule(
    gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Micro Filters", &gmpi::createModule<AnalogMicroFilters>);
[[maybe_unused]] const int32_t legacyLadderRegistration = gmpi::registerModule(
    gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Legacy Ladder", &gmpi::createModule<LegacyLadderGuard>);
[[maybe_unused]] const int32_t modernFxRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Modern FX", &gmpi::createModule<PlusModernFx>);
// The panel's audio part; the panel's controller and GUI register the same id under their own sub-types.
[[maybe_unused]] const int32_t midiTapRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Panel", &gmpi::createModule<PlusMidiTap>);
// createModule casts to IMpPlugin2, so a class without that base needs its own create function,
// taking no arguments and returning IMpUnknown*.
[[maybe_unused]] const int32_t panelControllerRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_CONTROLLER, L"BKW Korvel2Plus Panel", &PanelController::create);
// Only the sub-type separates this key from the two above; with the controller's sub-type,
// PanelController::create would be kept and this one dropped.
[[maybe_unused]] const int32_t panelGuiRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_GUI, L"BKW Korvel2Plus Panel", &Korvel2Panel::create);
[[maybe_unused]] const int32_t outputRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Output", &gmpi::createModule<PlusOutput>);
// No code refers to these constants by name, so in a static library the linker could leave out
// this object file and its registrations.
[[maybe_unused]] const int32_t presetTransitionRegistration =
    gmpi::registerModule(gmpi::MP_SUB_TYPE_AUDIO, L"BKW Korvel2Plus Preset Transition", &gmpi::createModule<PresetTransition>);

}  // namespace
