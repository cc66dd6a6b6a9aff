// The two events the USB change monitor emits (payload null).
#pragma once

namespace nuvra {

inline constexpr const char* EVENT_USB_DEVICE_ARRIVED = "usb-device-arrived";
inline constexpr const char* EVENT_USB_DEVICE_REMOVED = "usb-device-removed";

}  // namespace nuvra
