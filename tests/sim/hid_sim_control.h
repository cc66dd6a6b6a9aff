// Control side of the simulated HID library (hid_sim.cpp implements the
// hidapi C functions over this table). Tests and the simulated world add,
// change and unplug devices here; every function is safe to call from any
// thread while the program is using the library.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::sim {

// A library string: nullopt means the library gives none (NULL). wchar_t is
// 32 bits here, so any code point fits, surrogates included.
using WideText = std::optional<std::wstring>;
using Bytes = std::vector<unsigned char>;

// The report a healthy unit answers for report ID 2, report ID first.
inline constexpr std::string_view HEALTHY_REPORT_HEX =
    "02 90 33 24 FA 09 55 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09";

// Whitespace-separated hexadecimal bytes ("02 90 33", "029033" also reads);
// nullopt when the text is not that.
std::optional<Bytes> parse_hex_bytes(std::string_view text);
// UTF-8 to wide text; invalid sequences become U+FFFD.
std::wstring widen_utf8(std::string_view text);

struct HidSimDevice {
    std::string path;  // raw bytes, may be invalid UTF-8
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    unsigned short usage_page = 0;
    unsigned short usage = 0;
    WideText manufacturer;
    WideText product;
    WideText serial;
    unsigned short release = 0;
    int interface_number = -1;
    // Per index: the string, or nullopt when reading that index fails. An
    // index missing from the map fails as well.
    std::map<int, WideText> indexed_strings;
    // Per report ID: the bytes the device answers (report ID byte first), or
    // nullopt when reading that report fails. A missing ID fails as well.
    std::map<int, std::optional<Bytes>> feature_reports;
    bool fail_open = false;         // hid_open_path / hid_open fail
    bool fail_read = false;         // every feature-report read fails
    bool fail_nonblocking = false;  // hid_set_nonblocking fails
    bool fail_device_info = false;  // hid_get_device_info gives NULL

    bool operator==(const HidSimDevice&) const = default;
};

// A unit as the maker ships it: ids 0x04D8/0xD005, usage page 0x84, usage 4,
// "Nuvra" / "Z4K7 1500" / "A1B2C3D4", release 256, interface 0,
// string 8 "LiFePO4", report 2 = HEALTHY_REPORT_HEX.
HidSimDevice healthy_unit(std::string path);

namespace hid {

// Back to nothing: no devices, no switches, all counts zero, no read hook.
// Handles still open stay valid memory but behave as unplugged.
void reset();

// Adds the device at the end of the enumeration, or replaces the device of
// the same path in place (open handles of it then see the new values).
void set_device(HidSimDevice device);
// Replaces the whole table in the given order: paths kept are updated in
// place, paths gone are unplugged, new paths are plugged in.
void set_devices(std::vector<HidSimDevice> devices);
// Unplugs the device: it leaves the enumeration, opens fail, and handles
// still open fail their reads. False when no device has that path.
bool remove_device(const std::string& path);
// Changes a plugged-in device in place; false when no device has that path.
// `change` runs under the simulator's lock and must not call back into it.
bool update_device(const std::string& path, const std::function<void(HidSimDevice&)>& change);
bool set_feature_report(const std::string& path, int report_id, std::optional<Bytes> bytes);
bool set_indexed_string(const std::string& path, int index, WideText text);

std::optional<HidSimDevice> device(const std::string& path);
std::vector<std::string> paths();  // in enumeration order

// hid_init (and so every enumerate and open) fails while set.
void set_init_fails(bool fails);
// While set, hid_error gives NULL after a failure (a library without a message).
void set_error_messages_missing(bool missing);

// Successful opens of the path (by path or by ids), closes of handles opened
// on it, handles open now, and feature-report calls made on it.
int open_count(const std::string& path);
int close_count(const std::string& path);
int open_handle_count(const std::string& path);
int open_handle_count();  // every path
int feature_report_calls(const std::string& path);
int init_count();
int exit_count();
int enumerate_count();

// Called inside hid_get_feature_report, with no simulator lock held, before
// the answer is taken; may block. Pass nullptr to remove.
using ReadHook = std::function<void(const std::string& path, int report_id)>;
void set_read_hook(ReadHook hook);

// Holds every feature-report read of one path until released, so a test can
// keep a read in progress. Several gates may be alive at once, beside the
// read hook; the destructor releases the waiting reads and removes the gate.
class ReadGate {
public:
    explicit ReadGate(std::string path);
    ~ReadGate();
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    // Waits until `count` reads in total have reached the gate.
    bool wait_entered(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int entered() const;
    // Lets the waiting reads and every later one pass.
    void release();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace hid
}  // namespace nuvra::sim
