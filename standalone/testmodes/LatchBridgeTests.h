// The self-test's check of the pieces that keep latched notes alive, without instrument or audio device.
#pragma once

namespace kv25standalone {

// True when every case passes; false at the first failure, after cleaning up.
bool runLatchBridgeTests();

}  // namespace kv25standalone
