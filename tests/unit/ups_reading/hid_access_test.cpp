// The HID library context over the simulated library, the path text rule,
// and the failure texts of the HID layer.
#include <gtest/gtest.h>

#include <string>

#include "hid_sim_control.h"
#include "ups_service/hid_access.h"

namespace nuvra {
namespace {

namespace hid = sim::hid;

// The three bytes that the context puts in place of an undecodable byte in a device path; the
// enumeration test expects them where the trailing 0xFF was.
const std::string FFFD = "\xEF\xBF\xBD";

// A path is accepted byte for byte, the empty one included, and a NUL byte is refused with its
// zero-based index in the text.
TEST(PathToCString, NulBytesAreRefused) {
    EXPECT_EQ(*path_to_c_string("/dev/hidraw3"), "/dev/hidraw3");
    EXPECT_EQ(*path_to_c_string(""), "");
    auto bad = path_to_c_string(std::string("ab\0c", 4));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "nul byte found in provided data at position: 2");
}

class HidContextTest : public ::testing::Test {
protected:
    // Resetting the simulated library before and after each test keeps its devices, counters and
    // failure switches from carrying over into the next test.
    void SetUp() override { hid::reset(); }
    void TearDown() override { hid::reset(); }
};

// Devices come back in the order they were added to the simulation, with every field copied over.
// Strings a device does not supply stay as empty optionals rather than empty text. The library
// stays initialised while the context lives.
TEST_F(HidContextTest, CreateEnumeratesEveryDevice) {
    sim::HidSimDevice other;
    other.path = "/dev/hidraw7\xFF";
    other.vendor_id = 0x1234;
    other.product_id = 0x5678;
    other.usage_page = 1;
    other.usage = 6;
    other.interface_number = 2;
    hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    hid::set_device(other);

    auto context = HidContext::create();
    ASSERT_TRUE(context.ok()) << context.error();
    const auto& devices = context->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, "/dev/hidraw3");
    EXPECT_EQ(devices[0].vendor_id, 0x04D8);
    EXPECT_EQ(devices[0].product_id, 0xD005);
    EXPECT_EQ(devices[0].usage_page, 0x84);
    EXPECT_EQ(devices[0].usage, 4);
    EXPECT_EQ(devices[0].release_number, 256);
    EXPECT_EQ(devices[0].interface_number, 0);
    EXPECT_EQ(devices[0].product_string, std::wstring(L"Z4K7 1500"));
    EXPECT_EQ(devices[0].manufacturer_string, std::wstring(L"Nuvra"));
    EXPECT_EQ(devices[0].serial_number, std::wstring(L"A1B2C3D4"));
    EXPECT_EQ(devices[1].path, "/dev/hidraw7" + FFFD);
    EXPECT_EQ(devices[1].interface_number, 2);
    EXPECT_FALSE(devices[1].product_string.has_value());
    EXPECT_FALSE(devices[1].serial_number.has_value());
    EXPECT_GE(hid::init_count(), 1);
    EXPECT_EQ(hid::exit_count(), 0);
}

TEST_F(HidContextTest, NoDevicesIsAnEmptyList) {
    auto context = HidContext::create();
    ASSERT_TRUE(context.ok());
    EXPECT_TRUE(context->devices().empty());
}

// Refreshing enumerates again and replaces the stored list rather than merging with it, so a
// removed device disappears and an emptied simulation gives an empty list.
TEST_F(HidContextTest, RefreshReplacesTheList) {
    hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    auto context = HidContext::create();
    ASSERT_TRUE(context.ok());
    ASSERT_EQ(context->devices().size(), 1u);
    hid::set_device(sim::healthy_unit("/dev/hidraw4"));
    hid::remove_device("/dev/hidraw3");
    context->refresh_devices();
    ASSERT_EQ(context->devices().size(), 1u);
    EXPECT_EQ(context->devices()[0].path, "/dev/hidraw4");
    hid::remove_device("/dev/hidraw4");
    context->refresh_devices();
    EXPECT_TRUE(context->devices().empty());
}

TEST_F(HidContextTest, InitFailureIsAHidapiError) {
    hid::set_init_fails(true);
    auto context = HidContext::create();
    // The switch is turned off before any assertion, so a failed assertion cannot leave init
    // failing; the expected text puts a hid_init prefix before the library message.
    hid::set_init_fails(false);
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error(), "hidapi error: hid_init: the HID library could not be initialised");
}

// Copies of a DeviceHandle share one open device, which is closed once, when the last copy is
// reset.
TEST_F(HidContextTest, OpenDeviceClosesOnLastReference) {
    hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    DeviceHandle handle = make_device_handle(hid_open_path("/dev/hidraw3"));
    DeviceHandle second = handle;
    handle.reset();
    EXPECT_EQ(hid::close_count("/dev/hidraw3"), 0);
    second.reset();
    EXPECT_EQ(hid::close_count("/dev/hidraw3"), 1);
    OpenDevice empty(nullptr);  // nothing to close
}

// With a null device, hid_error_text reports the library's latest open failure. It falls back to a
// fixed text when the library supplies no message, and the switch is turned off again afterwards.
TEST_F(HidContextTest, ErrorTexts) {
    EXPECT_EQ(hid_open_path("/dev/none"), nullptr);
    EXPECT_EQ(hid_error_text(nullptr),
              "hidapi error: Failed to open a device with path '/dev/none': No such file or directory");
    hid::set_error_messages_missing(true);
    EXPECT_EQ(hid_open_path("/dev/none"), nullptr);
    EXPECT_EQ(hid_error_text(nullptr), "hidapi error: (could not get error message)");
    hid::set_error_messages_missing(false);
}

}  // namespace
}  // namespace nuvra
