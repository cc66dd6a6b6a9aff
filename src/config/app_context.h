// The program's compiled-in configuration: its identity, window "main",
// package information, default window icon, access rules and page files,
// assembled into the framework's AppContext.
#pragma once

#include "framework/app_context.h"

namespace nuvra {

inline constexpr const char* PRODUCT_NAME = "NuvraBloc UPS Monitor";
inline constexpr const char* APP_IDENTIFIER = "com.nuvra.ups.monitor";
inline constexpr const char* APP_VERSION = "0.2.6";
inline constexpr const char* DEV_SERVER_URL = "http://localhost:1420/";

// The compiled-in access rules (allowed-command table, opener URL scope).
AccessRules build_access_rules();

// The page files; defined by the generated asset table the executable links.
const AssetTable& embedded_asset_table();

// Assembles the configuration. A compiled-in text that does not parse is a
// fatal error of the calling thread.
AppContext build_context();

}  // namespace nuvra
