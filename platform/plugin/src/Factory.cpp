// The module's entry points and its class factory: one audio module "Korvel2+" and its controller.
#include <cstring>

#include "Controller.h"
#include "PluginIds.h"
#include "Processor.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace kv25plugin {

using namespace Steinberg;

namespace {

// Describes the plug-in's two classes to the host and creates them on request. The host gets the
// one static factory from GetPluginFactory, asks for countClasses and the class-info form it
// understands, then passes a class id to createInstance. Both the descriptions and the creation
// read the kClasses table, so an entry there decides what the host sees and which create function
// runs. The text helpers cut strings to the fixed fields of the info structures.
void copyText(char8* out, std::size_t size, const char* text) {
    std::strncpy(out, text, size - 1);
    // strncpy writes no terminator when the text fills the space, so the last byte is set here.
    out[size - 1] = 0;
}

// size counts char16 characters, not bytes; a sizeof here would give twice the room there is.
void copyWide(char16* out, std::size_t size, const char* text) { UString(out, static_cast<int32>(size)).fromAscii(text); }

struct ClassEntry {
    const FUID* cid;
    const char* category;
    const char* subCategories;
    FUnknown* (*create)(void*);
};

// Index 0 is the audio component and index 1 its controller; each row pairs an id with the
// function that makes that class.
const ClassEntry kClasses[] = {
    {&kComponentClassId, kVstAudioEffectClass, kSubCategories, &Processor::create},
    {&kControllerClassId, kVstComponentControllerClass, "", &Controller::create},
};
// Must equal the number of rows in kClasses: the index checks of the class-info methods rely on
// it.
constexpr int32 kClassCount = 2;

// The fields the three class-info forms share; subCategories only where the form has them.
template <class Info>
void fillCommon(const ClassEntry& c, Info& info) {
    // Clears the whole structure first, so fields that a caller does not fill read as zero.
    info = Info{};
    c.cid->toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copyText(info.category, sizeof info.category, c.category);
    // Settled at compile time for each form: PClassInfo has no subCategories, so the copy is left
    // out there and the template still compiles.
    if constexpr (requires { info.subCategories; })
        copyText(info.subCategories, sizeof info.subCategories, c.subCategories);
}

class Factory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            // No addRef is needed before handing out the pointer, as the count is a constant 1 and
            // the object is static.
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One factory lives as long as the module.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) return kInvalidArgument;
        *info = PFactoryInfo{};
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->url, sizeof info->url, kVendorUrl);
        copyText(info->email, sizeof info->email, kVendorEmail);
        // Tells the host that class information is also available as Unicode, through
        // getClassInfoUnicode.
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return kClassCount; }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        if (info == nullptr || index < 0 || index >= kClassCount) return kInvalidArgument;
        fillCommon(kClasses[index], *info);
        // The processor and the controller get the same name; category and class id tell them
        // apart.
        copyText(info->name, sizeof info->name, kPluginName);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (info == nullptr || index < 0 || index >= kClassCount) return kInvalidArgument;
        fillCommon(kClasses[index], *info);
        copyText(info->name, sizeof info->name, kPluginName);
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->version, sizeof info->version, kVersion);
        copyText(info->sdkVersion, sizeof info->sdkVersion, kVstVersionString);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (info == nullptr || index < 0 || index >= kClassCount) return kInvalidArgument;
        fillCommon(kClasses[index], *info);
        // The sizes are the SDK's character counts, as copyWide expects.
        copyWide(info->name, PClassInfo::kNameSize, kPluginName);
        copyWide(info->vendor, PClassInfo2::kVendorSize, kVendor);
        copyWide(info->version, PClassInfo2::kVersionSize, kVersion);
        copyWide(info->sdkVersion, PClassInfo2::kVersionSize, kVstVersionString);
        return kResultOk;
    }
    // Creates the class whose id matches and returns it as the interface asked for. *obj is set to
    // null first, so an unknown id leaves the caller with null and kNoInterface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        for (const ClassEntry& c : kClasses) {
            if (!FUnknownPrivate::iidEqual(cid, c.cid->toTUID())) continue;
            FUnknown* instance = c.create(nullptr);
            if (instance == nullptr) return kOutOfMemory;
            const tresult result = instance->queryInterface(iid, obj);
            // Gives up the reference that came from create. After a successful query the caller's
            // own reference keeps the object alive; after a failed one this release lets it go.
            instance->release();
            return result == kResultOk ? kResultOk : kNoInterface;
        }
        return kNoInterface;
    }
    tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }
};

// Static storage, so the pointer from GetPluginFactory stays valid while the module is loaded.
Factory factory;

}  // namespace

}  // namespace kv25plugin

// The entry points a VST3 host looks up; the only symbols the bundle exports.
extern "C" {
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return &kv25plugin::factory; }
// There is nothing to set up or tear down per module, so entry and exit just report success.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }
SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
}
