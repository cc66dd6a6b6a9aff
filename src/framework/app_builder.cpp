#include "framework/app_builder.h"

namespace nuvra {

std::shared_ptr<Autostart> make_autostart_facility(const std::vector<Plugin>& plugins, const std::string& product_name) {
    for (const auto& p : plugins) {
        // The launcher kind has no use on the platforms built here.
        if (const auto* plugin = std::get_if<AutostartPlugin>(&p))
            return make_platform_autostart({product_name, current_executable_path(), plugin->args});
    }
    return nullptr;
}

}  // namespace nuvra
