// The read thread: every read interval, one reading per online unit, the
// failure policy and the low-battery rule.
#pragma once

#include "core/guarded.h"
#include "framework/app_handle.h"
#include "ups_service/hid_access.h"
#include "ups_service/records.h"

namespace nuvra {

struct ReadThreadContext {
    AppHandlePtr app;
    UpsConfig config;
    SharedDeviceMap devices;
    SharedHandleCache handle_cache;
    Shared<bool> running;
    SharedHidContext hid_api;
};

// Body of the detached read thread that UpsService::start spawns.
void read_thread_main(ReadThreadContext ctx);

}  // namespace nuvra
