/*
 * Default clocks: steady_clock for the waits, system_clock for written times.
 */
#include "bridge/access/pairing_clock.h"

namespace orvalise::bridge {

PairingDesk::Clocks pairingClocks() { return {}; }

}  // namespace orvalise::bridge
