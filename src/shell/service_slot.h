// The process-wide slot of the monitoring service. Empty at process start;
// filled at set-up, changed by the service commands, emptied at quit.
#pragma once

#include <memory>

#include "core/guarded.h"
#include "ups_service/ups_service.h"

namespace nuvra {

// Empty (null) or one service: running, or stopped after a failed restart.
extern Guarded<std::unique_ptr<UpsService>> UPS_SERVICE;

}  // namespace nuvra
