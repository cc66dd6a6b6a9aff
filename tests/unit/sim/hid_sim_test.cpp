// The simulated HID library answers as hidapi 0.13 does, and its control
// side changes what the program sees.
#include <hidapi/hidapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hid_sim_control.h"

namespace nuvra::sim {
namespace {

// hid_error may give null; null is shown as "<null>" so it can be compared and printed. With a
// null device it reads the library-wide last error.
std::wstring error_of(hid_device* dev) {
    const wchar_t* e = hid_error(dev);
    return e ? std::wstring(e) : std::wstring(L"<null>");
}

// A healthy unit whose ids and serial can be set; by default it has the ids that the hid_open
// tests look for.
HidSimDevice unit(std::string path, unsigned short vid = 0x04D8, unsigned short pid = 0xD005,
                  std::wstring serial = L"A1B2C3D4") {
    HidSimDevice d = healthy_unit(std::move(path));
    d.vendor_id = vid;
    d.product_id = pid;
    d.serial = std::move(serial);
    return d;
}

// Walks the list through next; a null list gives an empty vector.
std::vector<std::string> enumerated_paths(hid_device_info* list) {
    std::vector<std::string> out;
    for (auto* i = list; i; i = i->next) out.push_back(i->path);
    return out;
}

// The simulator is reset before and after each test, so devices, counters, hooks and failure
// switches do not carry over.
class HidSim : public ::testing::Test {
protected:
    void SetUp() override { hid::reset(); }
    void TearDown() override { hid::reset(); }
};

TEST_F(HidSim, EnumerateWithNoDeviceIsNullAndSaysSo) {
    // Before any failing call, the library-wide error reads "Success".
    EXPECT_EQ(error_of(nullptr), L"Success");
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    // An empty table gives a null list, with one message for any ids and another for specific ids.
    EXPECT_EQ(error_of(nullptr), L"No HID devices found in the system.");
    EXPECT_EQ(hid_enumerate(0x04D8, 0xD005), nullptr);
    EXPECT_EQ(error_of(nullptr), L"No HID devices with requested VID/PID found in the system.");
}

// Three devices cover every filter: a zero vid or pid matches any value, and results keep the
// order in which devices were set.
TEST_F(HidSim, EnumerateFiltersByIdsWithZeroMatchingAny) {
    hid::set_device(unit("/dev/a", 0x04D8, 0xD005));
    hid::set_device(unit("/dev/b", 0x04D8, 0x0001));
    hid::set_device(unit("/dev/c", 0x1234, 0xD005));
    struct Case {
        unsigned short vid, pid;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 0, {"/dev/a", "/dev/b", "/dev/c"}},
        {0x04D8, 0, {"/dev/a", "/dev/b"}},
        {0, 0xD005, {"/dev/a", "/dev/c"}},
        {0x04D8, 0xD005, {"/dev/a"}},
        {0x1234, 0x0001, {}},
    };
    for (const auto& c : cases) {
        hid_device_info* list = hid_enumerate(c.vid, c.pid);
        EXPECT_EQ(enumerated_paths(list), c.expected) << c.vid << ":" << c.pid;
        // No match gives a null list, never an empty one.
        EXPECT_EQ(list == nullptr, c.expected.empty());
        if (list) {
            // A successful enumeration resets the library-wide error to "Success".
            EXPECT_EQ(error_of(nullptr), L"Success");
        }
        // The list is freed every time, including when it is null.
        hid_free_enumeration(list);
    }
}

TEST_F(HidSim, EnumerationEntryCarriesEveryFieldAndRawStrings) {
    HidSimDevice d;
    // The length of 10 is given so that the two bytes that are not UTF-8 after the eight-character
    // prefix are kept.
    d.path = std::string("/dev/hid\xFF\xFE", 10);  // not UTF-8
    d.vendor_id = 1;
    d.product_id = 2;
    d.usage_page = 3;
    d.usage = 4;
    // A lone surrogate in the manufacturer string comes back unchanged, with no replacement.
    d.manufacturer = std::wstring(L"M\xD800x");  // unpaired surrogate kept as is
    d.product = std::nullopt;
    d.serial = L"";
    d.release = 0x0102;
    d.interface_number = -1;
    hid::set_device(d);

    hid_device_info* e = hid_enumerate(0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->path), d.path);
    EXPECT_EQ(e->vendor_id, 1);
    EXPECT_EQ(e->product_id, 2);
    EXPECT_EQ(e->usage_page, 3);
    EXPECT_EQ(e->usage, 4);
    ASSERT_NE(e->manufacturer_string, nullptr);
    EXPECT_EQ(std::wstring(e->manufacturer_string), (std::wstring{L'M', static_cast<wchar_t>(0xD800), L'x'}));
    // A missing product gives a null pointer, while an empty serial gives a non-null empty string.
    EXPECT_EQ(e->product_string, nullptr);
    ASSERT_NE(e->serial_number, nullptr);
    EXPECT_EQ(std::wstring(e->serial_number), L"");
    EXPECT_EQ(e->release_number, 0x0102);
    EXPECT_EQ(e->interface_number, -1);
    // Entries report USB as the bus type and have no next entry.
    EXPECT_EQ(e->bus_type, HID_API_BUS_USB);
    EXPECT_EQ(e->next, nullptr);
    hid_free_enumeration(e);
}

// Without a serial, hid_open takes the first device in table order that matches both ids; with a
// serial, it takes the device with that serial.
TEST_F(HidSim, OpenByIdsTakesTheFirstEnumeratedMatch) {
    hid::set_device(unit("/dev/other", 0x04D8, 0x0001, L"X"));
    hid::set_device(unit("/dev/first", 0x04D8, 0xD005, L"FIRST"));
    hid::set_device(unit("/dev/second", 0x04D8, 0xD005, L"SECOND"));

    hid_device* dev = hid_open(0x04D8, 0xD005, nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(std::string(hid_get_device_info(dev)->path), "/dev/first");
    EXPECT_EQ(error_of(nullptr), L"Success");
    hid_close(dev);

    dev = hid_open(0x04D8, 0xD005, L"SECOND");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(std::string(hid_get_device_info(dev)->path), "/dev/second");
    hid_close(dev);

    // A serial that matches nothing and ids that match nothing give different messages.
    EXPECT_EQ(hid_open(0x04D8, 0xD005, L"NONE"), nullptr);
    EXPECT_EQ(error_of(nullptr), L"Device with requested VID/PID/(SerialNumber) not found");
    EXPECT_EQ(hid_open(0x1111, 0x2222, nullptr), nullptr);
    EXPECT_EQ(error_of(nullptr), L"No HID devices with requested VID/PID found in the system.");
    // Only successful opens are counted: one each for first and second, and none for the device
    // whose product id differs.
    EXPECT_EQ(hid::open_count("/dev/first"), 1);
    EXPECT_EQ(hid::open_count("/dev/second"), 1);
    EXPECT_EQ(hid::open_count("/dev/other"), 0);
}

// The first match cannot open, and hid_open returns null with that open error without trying the
// second device.
TEST_F(HidSim, OpenByIdsDoesNotFallBackWhenTheFirstMatchFailsToOpen) {
    auto first = unit("/dev/first");
    first.fail_open = true;
    hid::set_device(first);
    hid::set_device(unit("/dev/second"));
    EXPECT_EQ(hid_open(0x04D8, 0xD005, nullptr), nullptr);
    EXPECT_EQ(error_of(nullptr), L"Failed to open a device with path '/dev/first': Permission denied");
    EXPECT_EQ(hid::open_count("/dev/second"), 0);
}

TEST_F(HidSim, OpenPathFailuresLeaveTheirMessage) {
    // An unknown path fails with the no-such-file message; fail_open fails with permission denied,
    // and neither counts as an open.
    EXPECT_EQ(hid_open_path("/dev/hidraw9"), nullptr);
    EXPECT_EQ(error_of(nullptr), L"Failed to open a device with path '/dev/hidraw9': No such file or directory");
    auto d = unit("/dev/locked");
    d.fail_open = true;
    hid::set_device(d);
    EXPECT_EQ(hid_open_path("/dev/locked"), nullptr);
    EXPECT_EQ(error_of(nullptr), L"Failed to open a device with path '/dev/locked': Permission denied");
    EXPECT_EQ(hid::open_count("/dev/locked"), 0);

    // update_device changes the stored device in place; once fail_open is cleared, the path opens
    // and both the library-wide and the handle errors read "Success".
    hid::update_device("/dev/locked", [](HidSimDevice& x) { x.fail_open = false; });
    hid_device* dev = hid_open_path("/dev/locked");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(error_of(nullptr), L"Success");
    EXPECT_EQ(error_of(dev), L"Success");
    hid_close(dev);
}

TEST_F(HidSim, FeatureReportIsCopiedAndTruncatedToTheLength) {
    auto d = unit("/dev/u");
    // Report 1 exists but is empty, so it reads as zero bytes; report 3 is empty in the optional,
    // so reading it fails.
    d.feature_reports[1] = Bytes{};
    d.feature_reports[3] = std::nullopt;
    hid::set_device(d);
    // The healthy report's 23 bytes, against which every copied byte is compared.
    const Bytes full = *parse_hex_bytes(HEALTHY_REPORT_HEX);
    ASSERT_EQ(full.size(), 23u);

    struct Case {
        int id;
        std::size_t length;
        int result;
        std::wstring error;
    };
    // A length above the report gives its 23 bytes, and shorter lengths cut it. A report the unit
    // lacks fails like the one set to fail, and length zero fails before any read.
    const Case cases[] = {
        {2, 64, 23, L"Success"},
        {2, 23, 23, L"Success"},
        {2, 5, 5, L"Success"},
        {2, 1, 1, L"Success"},
        {1, 64, 0, L"Success"},
        {3, 64, -1, L"ioctl (GFEATURE): Broken pipe"},   // configured to fail
        {16, 64, -1, L"ioctl (GFEATURE): Broken pipe"},  // not a report of this unit
        {2, 0, -1, L"Zero buffer/length"},
    };
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    for (const auto& c : cases) {
        unsigned char buf[64];
        // Every byte starts as 0xAA, so any byte written past the result is caught.
        std::fill(std::begin(buf), std::end(buf), 0xAA);
        // Byte 0 carries the report id into the call, as in hidapi.
        buf[0] = static_cast<unsigned char>(c.id);
        int n = hid_get_feature_report(dev, buf, c.length);
        EXPECT_EQ(n, c.result) << "id " << c.id << " length " << c.length;
        EXPECT_EQ(error_of(dev), c.error) << "id " << c.id;
        for (int i = 0; i < n; ++i) EXPECT_EQ(buf[i], full[i]) << "byte " << i;
        // Bytes from max(n, 1) up must be untouched; byte 0 is left out when n is 0 or -1 because
        // it still holds the id.
        for (std::size_t i = std::max(n, 1); i < 64; ++i) ASSERT_EQ(buf[i], 0xAA) << "byte " << i << " written";
    }
    // Every call is counted, failures included: eight cases give eight calls.
    EXPECT_EQ(hid::feature_report_calls("/dev/u"), 8);
    hid_close(dev);
}

TEST_F(HidSim, DeviceSwitchesMakeTheirCallsFail) {
    hid::set_device(unit("/dev/u"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    // Byte 0 is report id 2 and the rest are zero.
    unsigned char buf[64] = {2};
    EXPECT_EQ(hid_set_nonblocking(dev, 1), 0);

    // fail_read makes feature reports fail with an I/O error, and fail_nonblocking makes
    // hid_set_nonblocking fail; both apply to a handle that is already open.
    hid::update_device("/dev/u", [](HidSimDevice& d) {
        d.fail_read = true;
        d.fail_nonblocking = true;
    });
    EXPECT_EQ(hid_set_nonblocking(dev, 1), -1);
    EXPECT_EQ(error_of(dev), L"hid_set_nonblocking: Operation not permitted");
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), -1);
    EXPECT_EQ(error_of(dev), L"ioctl (GFEATURE): Input/output error");

    hid::update_device("/dev/u", [](HidSimDevice& d) { d.fail_read = false; });
    buf[0] = 2;
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), 23);
    EXPECT_EQ(error_of(dev), L"Success");  // a good call clears the last failure
    hid_close(dev);
}

TEST_F(HidSim, LiveChangesReachAnOpenHandle) {
    hid::set_device(unit("/dev/u"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    // Changes through the control side reach a handle that is already open: the new three-byte
    // report is read back at once.
    ASSERT_TRUE(hid::set_feature_report("/dev/u", 2, Bytes{2, 9, 8}));
    unsigned char buf[64] = {2};
    ASSERT_EQ(hid_get_feature_report(dev, buf, 64), 3);
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(buf[2], 8);
    ASSERT_TRUE(hid::set_indexed_string("/dev/u", 8, L"NiMH"));
    wchar_t text[128];
    ASSERT_EQ(hid_get_indexed_string(dev, 8, text, 128), 0);
    EXPECT_EQ(std::wstring(text), L"NiMH");
    // Changing a report of a path with no device returns false.
    EXPECT_FALSE(hid::set_feature_report("/dev/none", 2, Bytes{}));
    hid_close(dev);
}

TEST_F(HidSim, UnpluggedDeviceFailsLikeAGoneDevice) {
    hid::set_device(unit("/dev/u"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    // Removal returns true the first time and false the second time.
    ASSERT_TRUE(hid::remove_device("/dev/u"));
    EXPECT_FALSE(hid::remove_device("/dev/u"));

    unsigned char buf[64] = {2};
    // Through a handle whose device is gone, reads, string reads and device info fail with "No
    // such device"; enumeration and opening the path also fail.
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), -1);
    EXPECT_EQ(error_of(dev), L"ioctl (GFEATURE): No such device");
    wchar_t text[16];
    EXPECT_EQ(hid_get_indexed_string(dev, 8, text, 16), -1);
    EXPECT_EQ(hid_get_device_info(dev), nullptr);
    EXPECT_EQ(error_of(dev), L"hid_get_device_info: No such device");
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    EXPECT_EQ(hid_open_path("/dev/u"), nullptr);

    // Plugging it in again gives a new device; the old handle stays dead.
    hid::set_device(unit("/dev/u"));
    // The report id is set again before each read.
    buf[0] = 2;
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), -1);
    hid_device* again = hid_open_path("/dev/u");
    ASSERT_NE(again, nullptr);
    buf[0] = 2;
    EXPECT_EQ(hid_get_feature_report(again, buf, 64), 23);
    hid_close(dev);
    hid_close(again);
    // Both opens and both closes count, the dead handle's close included, and no handle is left
    // open.
    EXPECT_EQ(hid::open_count("/dev/u"), 2);
    EXPECT_EQ(hid::close_count("/dev/u"), 2);
    EXPECT_EQ(hid::open_handle_count("/dev/u"), 0);
}

TEST_F(HidSim, SetDevicesReplacesTheTableInOrder) {
    hid::set_device(unit("/dev/a"));
    hid::set_device(unit("/dev/b"));
    hid_device* a = hid_open_path("/dev/a");
    hid_device* b = hid_open_path("/dev/b");
    auto changed_a = unit("/dev/a");
    changed_a.feature_reports[2] = Bytes{2, 1};
    // The table is replaced in the given order. A device kept by path keeps its open handles with
    // the new values, and a path left out counts as unplugged.
    hid::set_devices({unit("/dev/c"), changed_a});
    EXPECT_EQ(hid::paths(), (std::vector<std::string>{"/dev/c", "/dev/a"}));
    unsigned char buf[64] = {2};
    EXPECT_EQ(hid_get_feature_report(a, buf, 64), 2);  // kept in place, new values
    buf[0] = 2;
    EXPECT_EQ(hid_get_feature_report(b, buf, 64), -1);  // unplugged
    EXPECT_EQ(error_of(b), L"ioctl (GFEATURE): No such device");
    hid_close(a);
    hid_close(b);
}

TEST_F(HidSim, IndexedStringsAnswerCopyAndTruncate) {
    auto d = unit("/dev/u");
    // Index 3 is set to fail, index 4 holds a lone low surrogate that must come back unchanged,
    // and index 5 is empty.
    d.indexed_strings[3] = std::nullopt;
    d.indexed_strings[4] = std::wstring{L'A', static_cast<wchar_t>(0xDC00)};
    d.indexed_strings[5] = L"";
    hid::set_device(d);
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    struct Case {
        int index;
        std::size_t maxlen;
        int result;
        std::wstring text;
        std::wstring error;
    };
    // maxlen counts the terminator, so 4 gives three characters. An index the unit lacks fails
    // with the same message form as a failing one, and a zero length fails first.
    const Case cases[] = {
        {8, 128, 0, L"LiFePO4", L"Success"},
        {8, 4, 0, L"LiF", L"Success"},
        {4, 128, 0, std::wstring{L'A', static_cast<wchar_t>(0xDC00)}, L"Success"},
        {5, 128, 0, L"", L"Success"},
        {3, 128, -1, L"", L"hid_get_indexed_string: cannot read string 3"},
        {9, 128, -1, L"", L"hid_get_indexed_string: cannot read string 9"},
        {8, 0, -1, L"", L"Zero buffer/length"},
    };
    for (const auto& c : cases) {
        wchar_t buf[128];
        buf[0] = L'\0';
        EXPECT_EQ(hid_get_indexed_string(dev, c.index, buf, c.maxlen), c.result) << c.index;
        if (c.result == 0) {
            EXPECT_EQ(std::wstring(buf), c.text) << c.index;
        }
        EXPECT_EQ(error_of(dev), c.error) << c.index;
    }
    hid_close(dev);
}

TEST_F(HidSim, DeviceInfoIsTheDevicesOwnAndCanFail) {
    hid::set_device(unit("/dev/u", 0x04D8, 0xD005, L"S1"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    hid_device_info* info = hid_get_device_info(dev);
    ASSERT_NE(info, nullptr);
    // The same pointer comes back on each call, so the information is read once per handle.
    EXPECT_EQ(hid_get_device_info(dev), info);
    EXPECT_EQ(std::wstring(info->serial_number), L"S1");
    EXPECT_EQ(std::wstring(info->product_string), L"Z4K7 1500");
    EXPECT_EQ(info->interface_number, 0);
    EXPECT_EQ(info->release_number, 256);
    hid::remove_device("/dev/u");
    // Information already read is still returned after the device is unplugged.
    EXPECT_EQ(hid_get_device_info(dev), info);  // already read: still there
    hid_close(dev);

    auto broken = unit("/dev/v");
    // fail_device_info makes the first read give null with its own message.
    broken.fail_device_info = true;
    hid::set_device(broken);
    dev = hid_open_path("/dev/v");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(hid_get_device_info(dev), nullptr);
    EXPECT_EQ(error_of(dev), L"hid_get_device_info: Failed to read the device information");
    hid_close(dev);
}

TEST_F(HidSim, StringGettersAnswerFromTheDeviceInformation) {
    auto d = unit("/dev/u");
    d.manufacturer = std::nullopt;
    hid::set_device(d);
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    wchar_t buf[64];
    ASSERT_EQ(hid_get_product_string(dev, buf, 64), 0);
    EXPECT_EQ(std::wstring(buf), L"Z4K7 1500");
    // maxlen counts the terminator: 6 gives five characters.
    ASSERT_EQ(hid_get_product_string(dev, buf, 6), 0);
    EXPECT_EQ(std::wstring(buf), L"Z4K7 ");
    ASSERT_EQ(hid_get_serial_number_string(dev, buf, 64), 0);
    EXPECT_EQ(std::wstring(buf), L"A1B2C3D4");
    // Without a manufacturer, the getter returns 0 and writes an empty string.
    ASSERT_EQ(hid_get_manufacturer_string(dev, buf, 64), 0);  // none: empty, as hidraw answers
    EXPECT_EQ(std::wstring(buf), L"");
    EXPECT_EQ(hid_get_manufacturer_string(dev, buf, 0), -1);
    EXPECT_EQ(error_of(dev), L"Zero buffer/length");
    hid_close(dev);
}

TEST_F(HidSim, MissingMessagesGiveNull) {
    hid::set_device(unit("/dev/u"));
    // With messages missing, hid_error gives null for both the library-wide error and a handle's
    // error after a failure.
    hid::set_error_messages_missing(true);
    EXPECT_EQ(hid_open_path("/dev/none"), nullptr);
    EXPECT_EQ(hid_error(nullptr), nullptr);
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    unsigned char buf[64] = {7};
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), -1);
    EXPECT_EQ(hid_error(dev), nullptr);
    hid_close(dev);
}

TEST_F(HidSim, FailingInitFailsEveryEntryPoint) {
    hid::set_device(unit("/dev/u"));
    hid::set_init_fails(true);
    // While init fails, hid_init returns -1 with its message, enumeration and both opens fail, and
    // no init is counted.
    EXPECT_EQ(hid_init(), -1);
    EXPECT_EQ(error_of(nullptr), L"hid_init: the HID library could not be initialised");
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    EXPECT_EQ(hid_open_path("/dev/u"), nullptr);
    EXPECT_EQ(hid_open(0x04D8, 0xD005, nullptr), nullptr);
    EXPECT_EQ(hid::init_count(), 0);
    hid::set_init_fails(false);
    EXPECT_EQ(hid_init(), 0);
    // A second hid_init on an initialised library is not counted again, so the count stays at 1.
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid::init_count(), 1);
    EXPECT_EQ(hid_exit(), 0);
    EXPECT_EQ(hid::exit_count(), 1);
    // After hid_exit, enumeration initialises the library again, which gives a second init; the
    // enumeration made while init failed is not counted.
    hid_free_enumeration(hid_enumerate(0, 0));  // initialises again on its own
    EXPECT_EQ(hid::init_count(), 2);
    EXPECT_EQ(hid::enumerate_count(), 1);
}

TEST_F(HidSim, CountsFollowOpensAndCloses) {
    hid::set_device(unit("/dev/a"));
    hid::set_device(unit("/dev/b"));
    hid_device* a1 = hid_open_path("/dev/a");
    hid_device* a2 = hid_open_path("/dev/a");
    // hid_open takes the first matching device, /dev/a, so /dev/a has three opens while /dev/b has
    // one.
    hid_device* b = hid_open(0x04D8, 0xD005, nullptr);  // the first: /dev/a
    hid_device* c = hid_open_path("/dev/b");
    EXPECT_EQ(hid::open_count("/dev/a"), 3);
    EXPECT_EQ(hid::open_handle_count("/dev/a"), 3);
    EXPECT_EQ(hid::open_handle_count(), 4);
    hid_close(a1);
    hid_close(b);
    // Closing null does nothing and counts nowhere.
    hid_close(nullptr);
    EXPECT_EQ(hid::close_count("/dev/a"), 2);
    EXPECT_EQ(hid::open_handle_count("/dev/a"), 1);
    EXPECT_EQ(hid::open_handle_count(), 2);
    hid_close(a2);
    hid_close(c);
    EXPECT_EQ(hid::open_handle_count(), 0);
    EXPECT_EQ(hid::close_count("/dev/b"), 1);
}

TEST_F(HidSim, ResetLeavesOldHandlesSafeButUnplugged) {
    hid::set_device(unit("/dev/u"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    // Reset unplugs every open handle; a device set again at the same path is a new device, so the
    // old handle's reads fail.
    hid::reset();
    hid::set_device(unit("/dev/u"));
    unsigned char buf[64] = {2};
    EXPECT_EQ(hid_get_feature_report(dev, buf, 64), -1);
    hid_close(dev);
    // Closing a handle from before the reset adds nothing to the new counters.
    EXPECT_EQ(hid::close_count("/dev/u"), 0);  // the old handle does not count in the new round
    EXPECT_EQ(hid::open_handle_count(), 0);
}

// A gate holds feature reads on its own path only; reads on other paths go through while it holds.
TEST_F(HidSim, ReadGateHoldsOneDevicesReadsUntilReleased) {
    hid::set_device(unit("/dev/held"));
    hid::set_device(unit("/dev/free"));
    hid_device* held = hid_open_path("/dev/held");
    hid_device* free_dev = hid_open_path("/dev/free");
    std::atomic<int> result{-100};
    {
        hid::ReadGate gate("/dev/held");
        std::thread reader([&] {
            unsigned char buf[64] = {2};
            result = hid_get_feature_report(held, buf, 64);
        });
        ASSERT_TRUE(gate.wait_entered());
        // The result is still -100, so the held read has not returned.
        EXPECT_EQ(result.load(), -100);
        // Others are not held, nor is the library locked meanwhile.
        unsigned char buf[64] = {2};
        EXPECT_EQ(hid_get_feature_report(free_dev, buf, 64), 23);
        // The device is removed while the read is held, so the read fails once it is let go.
        hid::remove_device("/dev/held");
        gate.release();
        reader.join();
        // entered counts the reads that reached the gate: one here.
        EXPECT_EQ(gate.entered(), 1);
    }
    EXPECT_EQ(result.load(), -1);  // unplugged while the read was in progress
    EXPECT_EQ(error_of(held), L"ioctl (GFEATURE): No such device");
    hid_close(held);
    hid_close(free_dev);
}

// Two gates hold their own paths at the same time, and each lets its reads go on release or
// destruction.
TEST_F(HidSim, TwoGatesHoldTheirOwnPathsTogether) {
    hid::set_device(unit("/dev/a"));
    hid::set_device(unit("/dev/b"));
    hid_device* a = hid_open_path("/dev/a");
    hid_device* b = hid_open_path("/dev/b");
    std::atomic<int> done{0};
    auto gate_a = std::make_unique<hid::ReadGate>("/dev/a");
    auto gate_b = std::make_unique<hid::ReadGate>("/dev/b");
    auto read = [&](hid_device* d) {
        unsigned char buf[64] = {2};
        // Only full 23-byte reads are counted.
        if (hid_get_feature_report(d, buf, 64) == 23) ++done;
    };
    std::thread ta(read, a), tb(read, b);
    ASSERT_TRUE(gate_a->wait_entered());
    ASSERT_TRUE(gate_b->wait_entered());
    gate_a->release();
    ta.join();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(gate_b->entered(), 1);
    gate_b.reset();  // ending a gate lets its reads go
    tb.join();
    EXPECT_EQ(done.load(), 2);
    gate_a.reset();
    read(b);  // no gate left: passes at once
    EXPECT_EQ(done.load(), 3);
    hid_close(a);
    hid_close(b);
}

TEST_F(HidSim, ReadHookSeesPathAndReportId) {
    hid::set_device(unit("/dev/u"));
    std::vector<std::pair<std::string, int>> seen;
    // The hook gets the path and the report id from byte 0 of each read.
    hid::set_read_hook([&](const std::string& p, int id) { seen.emplace_back(p, id); });
    hid_device* dev = hid_open_path("/dev/u");
    unsigned char buf[64] = {5};
    hid_get_feature_report(dev, buf, 64);
    // Clearing the hook with nullptr stops the calls, so only the first read, with id 5, is seen.
    hid::set_read_hook(nullptr);
    buf[0] = 2;
    hid_get_feature_report(dev, buf, 64);
    hid_close(dev);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"/dev/u", 5}}));
}

// Four threads each open a device 300 times, rotating over three paths, while another thread keeps
// removing, changing and re-adding devices. Opens and reads may fail at any point; the test checks
// only that some reads succeed, opens and closes match, and no handle is left open.
TEST_F(HidSim, ManyThreadsWhileDevicesComeAndGo) {
    const std::vector<std::string> paths = {"/dev/a", "/dev/b", "/dev/c"};
    for (auto& p : paths) hid::set_device(unit(p));
    std::atomic<bool> stop{false};
    std::atomic<int> good_reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                hid_device* dev = hid_open_path(paths[(t + i) % paths.size()].c_str());
                if (!dev) {
                    (void)hid_error(nullptr);
                    continue;
                }
                unsigned char buf[64] = {2};
                if (hid_get_feature_report(dev, buf, 64) == 23) ++good_reads;
                else (void)hid_error(dev);
                // Enumeration and device info are mixed into each round so they run alongside the
                // changes too.
                hid_free_enumeration(hid_enumerate(0, 0));
                (void)hid_get_device_info(dev);
                hid_close(dev);
            }
        });
    }
    std::thread churn([&] {
        // The changing thread runs until every worker has finished.
        for (int i = 0; !stop; ++i) {
            hid::remove_device(paths[i % paths.size()]);
            hid::set_feature_report(paths[(i + 1) % paths.size()], 2, parse_hex_bytes(HEALTHY_REPORT_HEX));
            hid::set_device(unit(paths[i % paths.size()]));
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) t.join();
    stop = true;
    churn.join();
    EXPECT_GT(good_reads.load(), 0);
    int opens = 0, closes = 0;
    for (auto& p : paths) {
        opens += hid::open_count(p);
        closes += hid::close_count(p);
    }
    // Only successful opens count and each is closed once, so the totals must be equal.
    EXPECT_EQ(opens, closes);
    EXPECT_EQ(hid::open_handle_count(), 0);
}

TEST_F(HidSim, CallsThatUnitsDoNotServeFail) {
    hid::set_device(unit("/dev/u"));
    hid_device* dev = hid_open_path("/dev/u");
    ASSERT_NE(dev, nullptr);
    unsigned char buf[8] = {0};
    struct Case {
        std::wstring name;
        std::function<int()> call;
    };
    // Each of these calls returns -1 with its own name at the start of the handle's error.
    const Case cases[] = {
        {L"hid_write", [&] { return hid_write(dev, buf, 8); }},
        {L"hid_read", [&] { return hid_read(dev, buf, 8); }},
        {L"hid_read_timeout", [&] { return hid_read_timeout(dev, buf, 8, 0); }},
        {L"hid_send_feature_report", [&] { return hid_send_feature_report(dev, buf, 8); }},
        {L"hid_get_input_report", [&] { return hid_get_input_report(dev, buf, 8); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_of(dev), c.name + L": not available on simulated devices");
    }
    hid_close(dev);
    // The version string and the minor number both report 0.13.1.
    EXPECT_STREQ(hid_version_str(), "0.13.1");
    EXPECT_EQ(hid_version()->minor, 13);
}

TEST(HidSimText, HexBytes) {
    struct Case {
        std::string text;
        std::optional<Bytes> bytes;
    };
    // Hex digit pairs are read with or without whitespace between them, in either case, and empty
    // text gives no bytes. An odd number of digits, a non-hex character or a comma gives nullopt.
    const Case cases[] = {
        {"02 90 33", Bytes{0x02, 0x90, 0x33}},
        {"029033", Bytes{0x02, 0x90, 0x33}},
        {"  0a\tFf\n", Bytes{0x0A, 0xFF}},
        {"", Bytes{}},
        {"2", std::nullopt},
        {"02 9", std::nullopt},
        {"0G", std::nullopt},
        {"02,90", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_bytes(c.text), c.bytes) << c.text;
}

TEST(HidSimText, WidenUtf8ReplacesInvalidSequences) {
    const wchar_t R = L'\uFFFD';
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // Valid one- to four-byte sequences each give one wide character, the four-byte one as a
    // single wchar_t. A stray byte gives one U+FFFD; overlong, encoded-surrogate and out-of-range
    // sequences give one per byte; a sequence cut short gives one, followed by the character that
    // cut it.
    const Case cases[] = {
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xE4\xB8\xAD", L"\u4E2D"},
        {"\xF0\x9F\x94\x8B", std::wstring(1, static_cast<wchar_t>(0x1F50B))},
        {"a\xFF" "b", std::wstring{L'a', R, L'b'}},
        {"\xC0\xAF", std::wstring{R, R}},            // overlong
        {"\xED\xA0\x80", std::wstring{R, R, R}},     // encoded surrogate
        {"\xE4\xB8", std::wstring{R}},               // cut short at the end
        {"\xE4\xB8x", std::wstring{R, L'x'}},        // cut short by another character
        {"\xF4\x90\x80\x80", std::wstring{R, R, R, R}},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(widen_utf8(c.utf8), c.wide) << c.utf8;
}

}  // namespace
}  // namespace nuvra::sim
