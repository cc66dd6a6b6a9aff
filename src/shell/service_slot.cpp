/*
 * Defines the one guarded service slot that start-up, the service commands and quit share.
 */
#include "shell/service_slot.h"

namespace nuvra {

Guarded<std::unique_ptr<UpsService>> UPS_SERVICE;

}  // namespace nuvra
