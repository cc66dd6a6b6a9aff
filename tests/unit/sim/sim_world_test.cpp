// The world file: its members and defaults, how a world reaches both
// simulators, and the watcher that re-applies the file when it changes.
#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_world.h"
#include "test_support.h"
#include "usb_sim_control.h"

namespace nuvra::sim {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// Parses the text and records a non-fatal failure showing the text and the parser's error when it
// fails, then returns an empty World so the test goes on and fails on its own expectations instead
// of dereferencing a failed result.
World parsed(const std::string& text) {
    auto w = parse_world(text);
    EXPECT_TRUE(w.ok()) << text << "\n" << (w.ok() ? "" : w.error());
    return w.ok() ? *w : World{};
}

// Returns the parser's error message, or the marker "<parsed>" when the text parses, so a table of
// cases can compare both outcomes as plain strings; a case that should fail but parses shows up as
// "<parsed>" in the mismatch.
std::string parse_failure(const std::string& text) {
    auto w = parse_world(text);
    return w.ok() ? "<parsed>" : w.error();
}

// A world with an explicit USB count of 5, hot-plug off and one fully spelled-out unit at
// /dev/hidraw3; one test checks that every member equals healthy_unit's value for that path, and
// StartFromEnvironment writes it to a file.
const char* const DESIGN_EXAMPLE = R"({
  "usb_device_count": 5,
  "hotplug": false,
  "hid_devices": [
    {
      "path": "/dev/hidraw3",
      "vendor_id": 1240, "product_id": 53253, "usage_page": 132, "usage": 4,
      "manufacturer": "Nuvra", "product": "Z4K7 1500", "serial": "A1B2C3D4",
      "release": 256, "interface": 0,
      "indexed_strings": { "8": "LiFePO4" },
      "feature_reports": { "2": "02 90 33 24 FA 09 55 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09" },
      "fail_open": false, "fail_read": false
    }
  ]
})";

// Both simulators keep process-wide state, so each test starts and ends with a reset; without the
// TearDown, devices applied by one test would still be present in the next.
class SimWorld : public ::testing::Test {
protected:
    void SetUp() override {
        hid::reset();
        usb::reset();
    }
    void TearDown() override {
        hid::reset();
        usb::reset();
    }
};

// An empty object gives the defaults: no units, hot-plug on, no USB count given, and usb_count()
// falling back to zero because there are no units.
TEST_F(SimWorld, EmptyWorldHasNoDevicesAndHotplug) {
    World w = parsed("{}");
    EXPECT_TRUE(w.hid_devices.empty());
    EXPECT_TRUE(w.hotplug);
    EXPECT_EQ(w.usb_device_count, std::nullopt);
    EXPECT_EQ(w.usb_count(), 0u);
}

// Units with missing members take healthy_unit's values, and a missing path comes from the unit's
// index in the list: the third entry, index 2, gets /dev/hidraw2, and the explicit path at index 1
// does not shift that numbering.
TEST_F(SimWorld, MissingMembersTakeAHealthyUnitsValues) {
    World w = parsed(R"({"hid_devices": [{}, {"path": "/dev/x"}, {}]})");
    ASSERT_EQ(w.hid_devices.size(), 3u);
    EXPECT_EQ(w.hid_devices[0], healthy_unit("/dev/hidraw0"));
    EXPECT_EQ(w.hid_devices[1], healthy_unit("/dev/x"));
    EXPECT_EQ(w.hid_devices[2], healthy_unit("/dev/hidraw2"));
    EXPECT_EQ(w.usb_count(), 3u);  // one USB device per unit unless given

    // These field checks pin the healthy values themselves, so a change to healthy_unit cannot
    // pass just because the comparison above changes along with it.
    const HidSimDevice& d = w.hid_devices[0];
    EXPECT_EQ(d.vendor_id, 1240);
    EXPECT_EQ(d.product_id, 53253);
    EXPECT_EQ(d.usage_page, 132);
    EXPECT_EQ(d.usage, 4);
    EXPECT_EQ(d.product, WideText(L"Z4K7 1500"));
    EXPECT_EQ(d.feature_reports.at(2), parse_hex_bytes(HEALTHY_REPORT_HEX));
    EXPECT_EQ(d.indexed_strings.at(8), WideText(L"LiFePO4"));
    EXPECT_FALSE(d.fail_open || d.fail_read || d.fail_nonblocking || d.fail_device_info);
}

TEST_F(SimWorld, TheDesignExampleIsAHealthyUnit) {
    World w = parsed(DESIGN_EXAMPLE);
    EXPECT_EQ(w.usb_device_count, 5u);
    EXPECT_FALSE(w.hotplug);
    ASSERT_EQ(w.hid_devices.size(), 1u);
    EXPECT_EQ(w.hid_devices[0], healthy_unit("/dev/hidraw3"));
}

// Reads the packaged example from the source tree; NUVRA_SOURCE_DIR is joined to the relative path
// by string literal concatenation.
TEST_F(SimWorld, PackagedExampleIsOneUnitOnMains) {
    World w = parsed(nuvra::test::read_file(NUVRA_SOURCE_DIR "/packaging/example-world.json"));
    ASSERT_EQ(w.hid_devices.size(), 1u);
    // Report values are optional bytes, and a JSON null gives an empty optional (see
    // EveryMemberIsRead), so the value is checked before it is dereferenced.
    const auto& report = w.hid_devices[0].feature_reports.at(2);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 23u);
    EXPECT_EQ((*report)[0], 2);
    // The status is a 16-bit little-endian value from the last two of the 23 bytes, with byte 21
    // low and byte 22 high; for example, bytes 0x01 and 0x04 give 0x0401, which passes both the
    // 0x0001 and the 0x0400 check.
    const unsigned status = (*report)[21] | ((*report)[22] << 8);
    EXPECT_EQ(status & 0x0001u, 0x0001u);  // good
    EXPECT_EQ(status & 0x0400u, 0x0400u);  // mains present
    EXPECT_EQ(status & 0x0180u, 0u);       // neither charging nor discharging
    EXPECT_GE((*report)[6], 95);           // full
}

// Covers the less common encodings: a path as an array of byte values, a serial as an array of
// code points, null for an absent string, empty strings, and reports given as byte arrays, null or
// hex strings.
TEST_F(SimWorld, EveryMemberIsRead) {
    World w = parsed(R"({
      "usb_device_count": 7, "hotplug": false,
      "hid_devices": [{
        "path": [47, 100, 255], "vendor_id": 1, "product_id": 2, "usage_page": 3, "usage": 5,
        "manufacturer": null, "product": "Z4K7 \u00e9", "serial": [65, 55296],
        "release": 65535, "interface": -1,
        "indexed_strings": {"8": null, "9": ""},
        "feature_reports": {"1": [1, 4, 0, 0], "2": null, "3": "", "32": "20 4C 69"},
        "fail_open": true, "fail_read": true, "fail_nonblocking": true, "fail_device_info": true
      }]
    })");
    EXPECT_EQ(w.usb_device_count, 7u);
    EXPECT_FALSE(w.hotplug);
    ASSERT_EQ(w.hid_devices.size(), 1u);
    // Builds the expected unit by hand rather than from healthy_unit, so every member read from
    // the JSON is compared with a value the test states itself.
    HidSimDevice expected;
    // The path array [47, 100, 255] becomes the bytes '/', 'd' and 0xFF, so a path need not be
    // valid UTF-8.
    expected.path = std::string("/d\xFF");
    expected.vendor_id = 1;
    expected.product_id = 2;
    expected.usage_page = 3;
    expected.usage = 5;
    expected.manufacturer = std::nullopt;
    expected.product = std::wstring(L"Z4K7 \u00E9");
    // The code point 55296 is 0xD800, a lone surrogate, and it is kept as a raw wchar_t; the range
    // the fault table names for code points is 0 to 1114111.
    expected.serial = std::wstring{L'A', static_cast<wchar_t>(0xD800)};
    expected.release = 65535;
    expected.interface_number = -1;
    // Index 8 given as null becomes an absent string, and index 9 given as "" becomes a present
    // empty one; the two compare as different values.
    expected.indexed_strings = {{8, std::nullopt}, {9, std::wstring()}};
    // Report 2 given as null is absent, report 3 given as "" is present with no bytes, and "20 4C
    // 69" is read as space-separated hexadecimal bytes.
    expected.feature_reports = {{1, Bytes{1, 4, 0, 0}}, {2, std::nullopt}, {3, Bytes{}}, {32, Bytes{0x20, 0x4C, 0x69}}};
    expected.fail_open = expected.fail_read = expected.fail_nonblocking = expected.fail_device_info = true;
    EXPECT_EQ(w.hid_devices[0], expected);
}

// Each fault names the path to the member at fault, written as member, member[index] or map.key,
// followed by what was found and what was expected.
TEST_F(SimWorld, FaultsNameTheMember) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"[]", "world: invalid type: sequence, expected a map"},
        {R"({"hotplug": 1})", "hotplug: invalid type: integer `1`, expected a boolean"},
        {R"({"usb_device_count": -1})",
         "usb_device_count: invalid value: integer `-1`, expected an integer from 0 to 10000"},
        {R"({"usb_device_count": 2.5})",
         "usb_device_count: invalid type: floating point `2.5`, expected an integer from 0 to 10000"},
        {R"({"hid_devices": {}})", "hid_devices: invalid type: map, expected a sequence"},
        {R"({"hid_devices": [3]})", "hid_devices[0]: invalid type: integer `3`, expected a map"},
        {R"({"hid_devices": [{"vendor_id": 70000}]})",
         "hid_devices[0].vendor_id: invalid value: integer `70000`, expected an integer from 0 to 65535"},
        {R"({"hid_devices": [{}, {"usage": "4"}]})",
         "hid_devices[1].usage: invalid type: string \"4\", expected an integer from 0 to 65535"},
        {R"({"hid_devices": [{"product": 5}]})",
         "hid_devices[0].product: invalid type: integer `5`, expected a string, null or an array of code points"},
        {R"({"hid_devices": [{"serial": [65, -1]}]})",
         "hid_devices[0].serial[1]: invalid value: integer `-1`, expected a code point from 0 to 1114111"},
        {R"({"hid_devices": [{"feature_reports": {"2": "0G"}}]})",
         "hid_devices[0].feature_reports.2: invalid value: string \"0G\", expected hexadecimal bytes such as \"02 90 "
         "33\""},
        {R"({"hid_devices": [{"feature_reports": {"2": [256]}}]})",
         "hid_devices[0].feature_reports.2[0]: invalid value: integer `256`, expected a byte from 0 to 255"},
        {R"({"hid_devices": [{"feature_reports": {"x": "02"}}]})",
         "hid_devices[0].feature_reports: key \"x\" is not a number from 0 to 255"},
        {R"({"hid_devices": [{"indexed_strings": {"300": "a"}}]})",
         "hid_devices[0].indexed_strings: key \"300\" is not a number from 0 to 255"},
        {R"({"hid_devices": [{"indexed_strings": []}]})",
         "hid_devices[0].indexed_strings: invalid type: sequence, expected a map"},
        {R"({"hid_devices": [{"fail_read": "yes"}]})",
         "hid_devices[0].fail_read: invalid type: string \"yes\", expected a boolean"},
        {R"({"hid_devices": [{"fail_opne": true}]})", "hid_devices[0].fail_opne: unknown member"},
        {R"({"colour": 1})", "colour: unknown member"},
        {R"({"hid_devices": [{"path": "/a"}, {"path": "/a"}]})", "hid_devices[1].path: the same path is listed twice"},
    };
    // Streams the input on failure so the failing row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.failure) << c.text;
    // Malformed JSON, including empty input, fails in the parser before any member is checked;
    // only the phrase "parse error" is pinned, not the whole message.
    EXPECT_NE(parse_failure("{").find("parse error"), std::string::npos);
    EXPECT_NE(parse_failure("").find("parse error"), std::string::npos);
}

// Applying a world replaces the simulated set: a device left out of the new world is unplugged,
// and a handle still open on it gets errors on its reads.
TEST_F(SimWorld, ApplyingAWorldPlugsAndUnplugs) {
    apply_world(parsed(R"({"hid_devices": [{"path": "/dev/a"}, {"path": "/dev/b"}]})"));
    EXPECT_EQ(hid::paths(), (std::vector<std::string>{"/dev/a", "/dev/b"}));
    EXPECT_EQ(usb::device_count(), 2u);
    // Opens /dev/b before the second world removes it, to see how an open handle behaves after its
    // device is unplugged.
    hid_device* b = hid_open_path("/dev/b");
    ASSERT_NE(b, nullptr);

    apply_world(parsed(R"({"hid_devices": [{"path": "/dev/a", "fail_read": true}]})"));
    EXPECT_EQ(hid::paths(), (std::vector<std::string>{"/dev/a"}));
    // /dev/a stays listed and takes the new world's fail_read, so a device kept by path takes the
    // members of the new world.
    EXPECT_TRUE(hid::device("/dev/a")->fail_read);
    unsigned char buf[64] = {2};
    // A read on the handle of the removed device returns -1, and hid_error gives a message naming
    // the missing device; the handle must still be closed afterward.
    EXPECT_EQ(hid_get_feature_report(b, buf, 64), -1);
    EXPECT_EQ(std::wstring(hid_error(b)), L"ioctl (GFEATURE): No such device");
    hid_close(b);
    // The USB count follows the one remaining unit, because the world gives no usb_device_count.
    EXPECT_EQ(usb::device_count(), 1u);
}

using UsbEvent = std::pair<libusb_hotplug_event, std::uint16_t>;  // event, vendor id

// Hot-plug callback that appends each event, with the vendor id from the device descriptor, to the
// vector passed as user_data; returning 0 keeps the callback registered for later events.
int LIBUSB_CALL count_event(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user_data) {
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(dev, &desc);
    static_cast<std::vector<UsbEvent>*>(user_data)->emplace_back(event, desc.idVendor);
    return 0;
}

// Each step applies one world and then handles pending libusb events with a zero timeout, so the
// events recorded are the ones that single apply produced.
TEST_F(SimWorld, WorldChangesBecomeHotplugEventsWhenSupported) {
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    // Applied before the callback is registered; with flags 0 (no enumerate flag), the two devices
    // already present raise no arrival events.
    apply_world(parsed(R"({"usb_device_count": 2})"));
    std::vector<UsbEvent> seen;
    libusb_hotplug_callback_handle h = 0;
    // Event mask 3 asks for both arrival and departure, and each -1 matches any vendor, product
    // and device class.
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, 3, 0, -1, -1, -1, count_event, &seen, &h), 0);

    const auto A = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    const auto L = LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // UNIT is 0x04D8, which equals 1240, the vendor id of a healthy unit; the other devices carry
    // usb::GENERIC_VENDOR_ID.
    const std::uint16_t UNIT = 0x04D8, OTHER = usb::GENERIC_VENDOR_ID;
    struct Step {
        std::string world;
        std::size_t count;
        std::vector<UsbEvent> events;
    };
    // Going from 2 to 5 devices gives three arrivals, 5 again gives none, and 5 to 3 gives two
    // departures. A world with only fail_read changed raises no USB events. With hot-plug off, the
    // count still moves from 1 to 4 but no event is seen. Event order is compared exactly.
    const Step steps[] = {
        {R"({"usb_device_count": 5})", 5, {{A, OTHER}, {A, OTHER}, {A, OTHER}}},
        {R"({"usb_device_count": 5})", 5, {}},
        {R"({"usb_device_count": 3})", 3, {{L, OTHER}, {L, OTHER}}},
        // No count: one per unit. The unit arrives, the other devices leave.
        {R"({"hid_devices": [{}]})", 1, {{A, UNIT}, {L, OTHER}, {L, OTHER}, {L, OTHER}}},
        // One unit swapped for another at once: both are seen.
        {R"({"hid_devices": [{"path": "/dev/x", "vendor_id": 7}]})", 1, {{L, UNIT}, {A, 7}}},
        {R"({"hid_devices": [{"path": "/dev/x", "vendor_id": 7, "fail_read": true}]})", 1, {}},
        {R"({"hid_devices": [], "usb_device_count": 1})", 1, {{L, 7}, {A, OTHER}}},
        {R"({"hotplug": false, "usb_device_count": 4})", 4, {}},
    };
    for (const auto& s : steps) {
        seen.clear();
        apply_world(parsed(s.world));
        timeval tv{0, 0};
        // A zero timeval handles only the events already pending, without blocking; nullptr means
        // no completion flag is watched.
        EXPECT_EQ(libusb_handle_events_timeout_completed(ctx, &tv, nullptr), 0);
        EXPECT_EQ(usb::device_count(), s.count) << s.world;
        EXPECT_EQ(seen, s.events) << s.world;
    }
    // The last world set hotplug false, and the capability query now reports no hot-plug support.
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    libusb_exit(ctx);
}

// Collects watcher reports from whatever thread the watcher reports on; the mutex guards lines,
// because tests read them while the watcher may still be appending.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned callback captures this, so the Reports must outlive any watcher given the sink;
    // each test declares Reports before its watcher, so it is destroyed after the watcher.
    WorldWatcher::Report sink() {
        return [this](std::string_view l) {
            std::lock_guard lock(mutex);
            lines.emplace_back(l);
        };
    }
    // Returns a copy taken under the lock, so the caller can inspect it while new reports keep
    // arriving.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Waits until `line` is the latest report.
    bool ends_with(const std::string& line) {
        // Only the last line is compared, so earlier or repeated reports do not matter as long as
        // this one ends up last.
        return eventually([&] {
            std::lock_guard lock(mutex);
            return !lines.empty() && lines.back() == line;
        });
    }
};

// The constructor applies the file once before it returns, so applied_count is 1 and the device is
// visible without waiting; later rewrites are picked up in the background, and wait_applied waits
// for the count to reach the number given.
TEST_F(SimWorld, WatcherAppliesAtOnceAndAfterEveryRewrite) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    EXPECT_EQ(watcher.applied_count(), 1u);
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/a"});

    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}, {"path": "/dev/b", "fail_open": true}]})");
    ASSERT_TRUE(watcher.wait_applied(2));
    EXPECT_EQ(hid::paths(), (std::vector<std::string>{"/dev/a", "/dev/b"}));
    EXPECT_TRUE(hid::device("/dev/b")->fail_open);

    // Unplug by leaving the unit out.
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/b"}]})");
    ASSERT_TRUE(watcher.wait_applied(3));
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/b"});
    // /dev/b is written again without fail_open and goes back to the healthy default, so members
    // left out are not carried over from the previous world.
    EXPECT_FALSE(hid::device("/dev/b")->fail_open);

    const std::string f = file.string();
    // One report per application, giving the HID count, the USB count (derived from the units when
    // none is given) and the hot-plug state.
    EXPECT_EQ(reports.all(), (std::vector<std::string>{
                                 "nuvra-sim: world file " + f + " applied: 1 HID device(s), 1 USB device(s), hot-plug on",
                                 "nuvra-sim: world file " + f + " applied: 2 HID device(s), 2 USB device(s), hot-plug on",
                                 "nuvra-sim: world file " + f + " applied: 1 HID device(s), 1 USB device(s), hot-plug on",
                             }));
}

// Each way of changing the file must lead to one more application; the cases run in order, and
// each gives a new path from /dev/hid0 to /dev/hid3 so each applied world can be told apart.
TEST_F(SimWorld, WatcherFollowsEveryWayOfChangingTheFile) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": []})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    struct Case {
        const char* how;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"written in place", [&](const std::string& text) { nuvra::test::write_file(file, text); }},
        {"renamed over",
         [&](const std::string& text) {
             // Writes a sibling file and renames it over the world file, so the file is replaced
             // as a whole rather than having its content rewritten.
             nuvra::test::write_file(dir.path() / "world.json.tmp", text);
             std::filesystem::rename(dir.path() / "world.json.tmp", file);
         }},
        {"deleted and created again",
         [&](const std::string& text) {
             // The file is briefly absent between the remove and the write, and the watcher is
             // expected to apply the new file once it appears.
             std::filesystem::remove(file);
             nuvra::test::write_file(file, text);
         }},
        {"appended to",
         [&](const std::string& text) {
             // Truncates and then appends, so the watcher may first see an empty file; the wait
             // below only needs the count to reach the next number.
             nuvra::test::write_file(file, "");
             std::ofstream(file, std::ios::app) << text;
         }},
    };
    // Starts from the count the constructor left, 1 here, and expects one more per case.
    std::uint64_t applied = watcher.applied_count();
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/dev/hid" + std::to_string(n++);
        c.change(R"({"hid_devices": [{"path": ")" + path + R"("}]})");
        ASSERT_TRUE(watcher.wait_applied(++applied)) << c.how;
        EXPECT_EQ(hid::paths(), std::vector<std::string>{path}) << c.how;
    }
    // A file deleted is said once; the world stays until it comes back.
    std::filesystem::remove(file);
    const std::string gone = "nuvra-sim: cannot read the world file " + file.string() + ": No such file or directory";
    // After the file is removed, the last world stays: the paths still list /dev/hid3, the path of
    // the fourth case.
    ASSERT_TRUE(reports.ends_with(gone));
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/hid3"});
}

TEST_F(SimWorld, WatcherSleepsWhileNothingChangesAndIgnoresOtherFiles) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": []})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    std::this_thread::sleep_for(250ms);  // more than two of the old 100 ms re-reads
    // A wake count of 0 after the pause shows the watcher did no periodic work while the file was
    // unchanged.
    EXPECT_EQ(watcher.wake_count(), 0u);
    // Another file of the folder wakes it, but the world file is not read again.
    nuvra::test::write_file(dir.path() / "other.json", R"({"hid_devices": [{"path": "/dev/x"}]})");
    // Waits only for the wake; the report count below shows that the world was not applied because
    // of other.json.
    ASSERT_TRUE(eventually([&] { return watcher.wake_count() >= 1; }));
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    ASSERT_TRUE(watcher.wait_applied(2));
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/a"});
    // Two reports: one from the constructor and one from the rewrite of world.json.
    EXPECT_EQ(reports.all().size(), 2u);
}

// With the folder absent, the watcher reports that it cannot follow the file, still tries a first
// read, which also fails, and applies nothing; construction itself still completes.
TEST_F(SimWorld, WatcherWithoutAFolderSaysItCannotFollow) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "no-such-folder" / "world.json";
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    EXPECT_EQ(reports.all(),
              (std::vector<std::string>{
                  "nuvra-sim: cannot follow the world file " + file.string() + ": No such file or directory",
                  "nuvra-sim: cannot read the world file " + file.string() + ": No such file or directory",
              }));
    EXPECT_EQ(watcher.applied_count(), 0u);
}

TEST_F(SimWorld, WatcherSaysWhenItsFolderIsGone) {
    // A folder named by the process id is used instead of TempDir, because the test deletes the
    // folder itself while the watcher runs.
    auto dir = std::filesystem::temp_directory_path() / ("nuvra-world-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    // Deleting the whole folder is reported with its own message, and the world applied before
    // stays in place.
    std::filesystem::remove_all(dir);
    const std::string gone = "nuvra-sim: the folder of the world file " + file.string() + " is gone; the world stays as it is";
    ASSERT_TRUE(reports.ends_with(gone));
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/a"});
}

// With Follow::by_hand, the test drives each check through check_now, which in the cases below
// returns true when it applied a world and false otherwise.
TEST_F(SimWorld, MalformedFileKeepsTheLastGoodWorldAndSaysSoOnce) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink(), WorldWatcher::Follow::by_hand);
    const std::string f = file.string();

    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/b", "usage": -4}]})");
    // The usage value -4 fails validation, so nothing is applied, /dev/a stays and the failure is
    // reported.
    EXPECT_FALSE(watcher.check_now());
    EXPECT_FALSE(watcher.check_now());  // unchanged: not read again, not said again
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/a"});
    EXPECT_EQ(watcher.applied_count(), 1u);

    // Both checks on the missing file fail, and the list below shows a single read failure for
    // them.
    std::filesystem::remove(file);
    EXPECT_FALSE(watcher.check_now());
    EXPECT_FALSE(watcher.check_now());
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/a"});

    nuvra::test::write_file(file, R"({"hid_devices": []})");
    // The file is read again once it is back, and an empty unit list unplugs /dev/a.
    EXPECT_TRUE(watcher.check_now());
    EXPECT_TRUE(hid::paths().empty());

    // Five checks after the start give three reports: each failure is said once however many
    // checks see it, and the final success is said too.
    EXPECT_EQ(reports.all(),
              (std::vector<std::string>{
                  "nuvra-sim: world file " + f + " applied: 1 HID device(s), 1 USB device(s), hot-plug on",
                  "nuvra-sim: world file " + f +
                      " not applied, keeping the last good world: hid_devices[0].usage: invalid value: integer `-4`, "
                      "expected an integer from 0 to 65535",
                  "nuvra-sim: cannot read the world file " + f + ": No such file or directory",
                  "nuvra-sim: world file " + f + " applied: 0 HID device(s), 0 USB device(s), hot-plug on",
              }));
}

// An empty file is not judged at once: the check pauses through the settle hook and reads again,
// which gives a writer that has truncated but not yet written time to finish.
TEST_F(SimWorld, AFileCaughtMidRewriteIsJudgedOnceWritten) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink(), WorldWatcher::Follow::by_hand);
    nuvra::test::write_file(file, "");  // truncated, not yet written
    // The writer finishes while the check waits to read the file again.
    int pauses = 0;
    // Replaces the pause between reads with a hook whose first call writes the full content, as a
    // writer finishing would.
    watcher.set_settle_pause([&] {
        if (++pauses == 1) nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/b"}]})");
    });
    EXPECT_TRUE(watcher.check_now());
    // One pause: the check read the empty file, paused once, then read the full content and
    // applied it.
    EXPECT_EQ(pauses, 1);  // read empty, written meanwhile, read whole
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/b"});
    const std::string f = file.string();
    // The empty read produced no report; the only reports are the two applications.
    EXPECT_EQ(reports.all(), (std::vector<std::string>{
                                 "nuvra-sim: world file " + f + " applied: 1 HID device(s), 1 USB device(s), hot-plug on",
                                 "nuvra-sim: world file " + f + " applied: 1 HID device(s), 1 USB device(s), hot-plug on",
                             }));
}

// The one-argument constructor sends reports to standard error, one per line; the missing file
// gives one read failure and nothing applied.
TEST_F(SimWorld, WatcherReportsOnStandardErrorByDefault) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "missing.json";
    ::testing::internal::CaptureStderr();
    {
        // The inner scope destroys the watcher before the capture ends, so anything it reports
        // while stopping is captured too.
        WorldWatcher watcher(file);
        EXPECT_EQ(watcher.applied_count(), 0u);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "nuvra-sim: cannot read the world file " + file.string() + ": No such file or directory\n");
}

// With the variable unset, start_world_from_env returns null and says so on standard error; with
// it set, it returns a watcher that has already applied the file.
TEST_F(SimWorld, StartFromEnvironment) {
    {
        nuvra::test::ScopedEnv unset(WORLD_ENV, std::nullopt);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(start_world_from_env(), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nuvra-sim: NUVRA_SIM_WORLD is not set; no simulated devices\n");
    }
    nuvra::test::TempDir dir;
    auto file = dir.path() / "w.json";
    nuvra::test::write_file(file, DESIGN_EXAMPLE);
    nuvra::test::ScopedEnv set(WORLD_ENV, file.string());
    ::testing::internal::CaptureStderr();
    auto watcher = start_world_from_env();
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->file(), file);
    EXPECT_EQ(hid::paths(), std::vector<std::string>{"/dev/hidraw3"});
    // The design example's explicit usb_device_count of 5 wins over its one unit, and its hotplug
    // false turns off the capability below.
    EXPECT_EQ(usb::device_count(), 5u);
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
}

// A reader thread keeps enumerating, opening and reading every device while the file is rewritten
// 20 times, alternating between two worlds; at the end, no handle may be left open.
TEST_F(SimWorld, RewritesWhileTheProgramReads) {
    nuvra::test::TempDir dir;
    auto file = dir.path() / "world.json";
    nuvra::test::write_file(file, R"({"hid_devices": [{"path": "/dev/a"}]})");
    Reports reports;
    WorldWatcher watcher(file, reports.sink());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            hid_device_info* list = hid_enumerate(0, 0);
            for (auto* i = list; i; i = i->next) {
                hid_device* d = hid_open_path(i->path);
                // A device in the enumeration may be unplugged before it is opened, so a failed
                // open is skipped.
                if (!d) continue;
                unsigned char buf[64] = {2};
                // The result is ignored because the device may vanish between the open and the
                // read.
                hid_get_feature_report(d, buf, 64);
                hid_close(d);
            }
            hid_free_enumeration(list);
        }
    });
    for (int i = 0; i < 20; ++i) {
        nuvra::test::write_file(file, i % 2 ? R"({"hid_devices": [{"path": "/dev/a"}, {"path": "/dev/b"}]})"
                                            : R"({"hid_devices": [{"path": "/dev/b"}], "usb_device_count": 3})");
        // The 5 ms gap lets the watcher apply some rewrites and skip others; the intermediate
        // states are not checked.
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    reader.join();
    nuvra::test::write_file(file, R"({"hid_devices": []})");
    // The watcher thread may have applied the last write already, and then check_now can return
    // false with the world already empty, so either outcome passes.
    ASSERT_TRUE(watcher.check_now() || hid::paths().empty());
    EXPECT_TRUE(hid::paths().empty());
    // Every handle the reader opened was closed, including those whose device vanished in the
    // meantime.
    EXPECT_EQ(hid::open_handle_count(), 0);
}

}  // namespace
}  // namespace nuvra::sim
