// Controller base of the kit: interface answers, counting and the default host hand-over.
#include "gmpi/Controller.h"

namespace GmpiSdk {

// Gives back the reference that acquireHost kept in host_.
Controller::~Controller() {
    if (host_ != nullptr) host_->release();
}

int32_t Controller::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    if (iid == gmpi::MP_IID_CONTROLLER || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi::IMpController*>(this);
    } else if (iid == gmpi::MP_IID_PARAMETER_OBSERVER) {
        *returnInterface = static_cast<gmpi::IMpParameterObserver*>(this);
    } else {
        *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    // A successful answer is counted, so the caller owes one release() for it.
    addRef();
    return gmpi::MP_OK;
}

int32_t Controller::release() {
    // The count goes into a local because refCount_ no longer exists once the object has deleted
    // itself.
    const int32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
}

bool Controller::acquireHost(gmpi::IMpUnknown* host) {
    if (host == nullptr) return false;
    void* p = nullptr;
    // A host that refuses the interface leaves the earlier host_ in place.
    if (host->queryInterface(gmpi::MP_IID_CONTROLLER_HOST, &p) != gmpi::MP_OK || p == nullptr) return false;
    // The old host is released only after the new query succeeded, so setting the same host twice
    // does not drop it in between.
    if (host_ != nullptr) host_->release();
    host_ = static_cast<gmpi::IMpControllerHost*>(p);
    return true;
}

int32_t Controller::setHost(gmpi::IMpUnknown* host) {
    if (!acquireHost(host)) return gmpi::MP_NOSUPPORT;
    host_->getHandle(handle_);
    return gmpi::MP_OK;
}

}  // namespace GmpiSdk
