// What the simulated libusb_error_name and libusb_strerror answer: the
// simulator's own copy of libusb's names and texts for its codes.
#pragma once

namespace nuvra::sim::usb {

const char* error_name(int code);
const char* error_text(int code);

}  // namespace nuvra::sim::usb
