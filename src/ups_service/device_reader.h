// Reading one unit by path through the handle cache, and the two cache
// companions: eviction of a path and pre-opening a newly arrived unit.
#pragma once

#include <string>

#include "core/result.h"
#include "ups_service/hid_access.h"
#include "ups_service/records.h"

namespace nuvra {

// Size of the buffer a data report is requested into.
inline constexpr std::size_t REPORT_BUFFER_SIZE = 64;

// Takes the path's handle from the cache (opening and caching it on a miss),
// requests the data report, decodes it and derives the status text. Ends in
// a reading or a failure text. Lock order: context, then cache, then the
// device handle; the cache lock is not held while the context is waited for.
Result<DeviceReading> read_device_data(const SharedHidContext& hid_api, const SharedHandleCache& handle_cache,
                                       const std::string& path);

// Drops the cache's handle of `path`, if any.
void evict_device_handle(const SharedHandleCache& handle_cache, const std::string& path);

// Opens `path` and caches its handle, replacing any handle already cached
// under it. Failures are only printed.
void prebuild_device_handle(const SharedHidContext& hid_api, const SharedHandleCache& handle_cache,
                            const std::string& path);

}  // namespace nuvra
