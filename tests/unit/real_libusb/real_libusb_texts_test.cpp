// The simulated libusb's error names and texts against the installed
// library's, for every code it has and a stretch of codes it has not.
#include <gtest/gtest.h>

#include <libusb-1.0/libusb.h>

#include <climits>
#include <string>
#include <vector>

#include "usb_sim_texts.h"

namespace nuvra {
namespace {

TEST(RealLibusb, SimulatorSpeaksItsErrorNamesAndTexts) {
    std::vector<int> codes{INT_MIN + 1, -1000, INT_MAX};
    for (int code = -120; code <= 20; ++code) codes.push_back(code);
    for (int code : codes) {
        EXPECT_STREQ(sim::usb::error_name(code), libusb_error_name(code)) << code;
        EXPECT_STREQ(sim::usb::error_text(code), libusb_strerror(code)) << code;
    }
}

}  // namespace
}  // namespace nuvra
