#pragma once

#include "bridge/access/pairing_desk.h"

namespace orvalise::bridge {

// The clocks the bridge's pairing desk runs on: the system's in the released
// bridge (pairing_clock_system.cc); the test build links a clock its tests
// can set instead.
PairingDesk::Clocks pairingClocks();

}  // namespace orvalise::bridge
