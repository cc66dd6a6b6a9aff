// The hidapi C functions over an in-memory table of simulated devices. The
// answers and failure messages follow hidapi 0.13.1 (hidraw) where the
// program can see them: "Success" when nothing failed, NULL from
// hid_enumerate when nothing matches, hid_open taking the first match, a
// feature report truncated to the caller's length.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "hid_sim_control.h"

namespace nuvra::sim {
namespace hid {

// Shared by one ReadGate and the reads that pass it. entered counts the reads that reached the
// gate, and released lets all of them through. It has its own mutex, so a read that waits here
// never holds the global state's mutex.
struct ReadGate::State {
    std::string path;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;

    void pass();  // counts the read and waits for the release
};

}  // namespace hid
namespace {

// Held through shared_ptr, so open handles keep their slot after it is removed or replaced. Such
// handles then see present == false and fail with "No such device".
struct Slot {
    HidSimDevice config;
    bool present = true;
};

// Counts per path since the last reset. open_now is opens minus closes of handles opened in the
// current generation.
struct PathCounts {
    int opens = 0;
    int closes = 0;
    int open_now = 0;
    int feature_calls = 0;
};

const wchar_t* const SUCCESS_TEXT = L"Success";

// All simulated state, guarded by mutex. Every C entry point and control function locks it.
// Feature-report reads release it while hooks and gates run.
struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> slots;  // plugged-in devices, enumeration order
    bool init_fails = false;
    bool messages_missing = false;
    bool initialized = false;
    unsigned generation = 0;  // bumped by reset, so late closes of old handles are not counted
    std::map<std::string, PathCounts> counts;
    int inits = 0;
    int exits = 0;
    int enumerates = 0;
    std::shared_ptr<const hid::ReadHook> hook;
    std::vector<std::shared_ptr<hid::ReadGate::State>> gates;
    // Every message handed out lives here for the life of the process, so a
    // pointer from hid_error stays valid however threads interleave.
    std::unordered_set<std::wstring> messages;
    // The message hid_error(nullptr) returns. Failures that have no device handle set it.
    const wchar_t* global_error = SUCCESS_TEXT;
};

// Never destroyed: detached program threads may still call in at exit.
State& state() {
    static State* s = new State;
    return *s;
}

// Returns null when messages are switched off, to test callers that must cope with a null error.
// The set is node-based, so earlier c_str() pointers stay valid when it grows. Equal texts share
// one stored copy.
const wchar_t* message_locked(State& s, const std::wstring& text) {
    if (s.messages_missing) return nullptr;
    return s.messages.insert(text).first->c_str();
}

// Linear search returning the first slot with this path. set_device and set_devices keep paths
// unique.
std::shared_ptr<Slot> find_locked(State& s, const std::string& path) {
    for (auto& slot : s.slots)
        if (slot->config.path == path) return slot;
    return nullptr;
}

// Allocated with new[] to match the delete[] in free_info.
char* copy_text(const std::string& s) {
    char* out = new char[s.size() + 1];
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

// An absent text becomes a null field, as in a real enumeration entry.
wchar_t* copy_wide(const WideText& s) {
    if (!s) return nullptr;
    wchar_t* out = new wchar_t[s->size() + 1];
    std::copy(s->begin(), s->end(), out);
    out[s->size()] = L'\0';
    return out;
}

// Each entry gets its own copies of the strings, so freeing one never touches the slot's config.
// The bus type is always USB.
hid_device_info* make_info(const HidSimDevice& d) {
    auto* info = new hid_device_info{};
    info->path = copy_text(d.path);
    info->vendor_id = d.vendor_id;
    info->product_id = d.product_id;
    info->serial_number = copy_wide(d.serial);
    info->release_number = d.release;
    info->manufacturer_string = copy_wide(d.manufacturer);
    info->product_string = copy_wide(d.product);
    info->usage_page = d.usage_page;
    info->usage = d.usage;
    info->interface_number = d.interface_number;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void free_info(hid_device_info* info) {
    delete[] info->path;
    delete[] info->serial_number;
    delete[] info->manufacturer_string;
    delete[] info->product_string;
    delete info;
}

// wcsncpy into a caller's buffer of maxlen (> 0) characters, always terminated.
void copy_into(const std::wstring& text, wchar_t* out, std::size_t maxlen) {
    std::size_t n = std::min(text.size(), maxlen - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = L'\0';
}

}  // namespace
}  // namespace nuvra::sim

// The handle type behind hid_device. generation records the reset epoch at open, so hid_close and
// feature reads only count toward the epoch they were opened in.
struct hid_device_ {
    std::shared_ptr<nuvra::sim::Slot> slot;
    std::string path;
    unsigned generation = 0;
    bool nonblocking = false;
    const wchar_t* error = nuvra::sim::SUCCESS_TEXT;
    // Its strings come from the slot's config at the moment it is first built. Later updates to
    // the slot leave the handle's strings as they were.
    hid_device_info* info = nullptr;  // built on first request, freed by hid_close
};

namespace nuvra::sim {
namespace {

// Called by enumerate and both opens, so hid_init is optional. A failing init sets the global
// error. inits only counts a change from uninitialised to initialised, so repeated calls count
// once.
int init_locked(State& s) {
    if (s.init_fails) {
        s.global_error = message_locked(s, L"hid_init: the HID library could not be initialised");
        return -1;
    }
    if (!s.initialized) {
        s.initialized = true;
        ++s.inits;
    }
    return 0;
}

hid_device* open_slot_locked(State& s, const std::string& path) {
    auto slot = find_locked(s, path);
    // A missing path reports "No such file or directory". A slot flagged fail_open reports
    // "Permission denied". Either way no counts change.
    if (!slot || slot->config.fail_open) {
        std::wstring why = slot ? L"Permission denied" : L"No such file or directory";
        s.global_error = message_locked(s, L"Failed to open a device with path '" + widen_utf8(path) + L"': " + why);
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->slot = slot;
    dev->path = path;
    dev->generation = s.generation;
    auto& c = s.counts[path];
    ++c.opens;
    ++c.open_now;
    s.global_error = SUCCESS_TEXT;
    return dev;
}

void device_error_locked(State& s, hid_device* dev, const std::wstring& text) { dev->error = message_locked(s, text); }

// Built once per handle and cached. After that, a later removal of the device no longer makes this
// fail.
hid_device_info* device_info_locked(State& s, hid_device* dev) {
    if (dev->info) return dev->info;
    if (!dev->slot->present) {
        device_error_locked(s, dev, L"hid_get_device_info: No such device");
        return nullptr;
    }
    if (dev->slot->config.fail_device_info) {
        device_error_locked(s, dev, L"hid_get_device_info: Failed to read the device information");
        return nullptr;
    }
    dev->info = make_info(dev->slot->config);
    return dev->info;
}

// The member pointer picks which string field to copy, so the three string getters share the
// device-info path and its failures. A null field copies as an empty string and still succeeds.
int string_getter(hid_device* dev, wchar_t* out, std::size_t maxlen, wchar_t* hid_device_info::*field) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!dev) return -1;
    dev->error = SUCCESS_TEXT;
    if (!out || maxlen == 0) {
        device_error_locked(s, dev, L"Zero buffer/length");
        return -1;
    }
    hid_device_info* info = device_info_locked(s, dev);
    if (!info) return -1;
    // hidraw answers an empty string when the device has none.
    copy_into(info->*field ? std::wstring(info->*field) : std::wstring(), out, maxlen);
    return 0;
}

// Writes, input reads and sent reports always fail. The message names the call, and it is recorded
// only when there is a handle.
int unsupported(hid_device* dev, const wchar_t* what) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (dev) device_error_locked(s, dev, std::wstring(what) + L": not available on simulated devices");
    return -1;
}

}  // namespace

// Reads pairs of hex digits and skips whitespace between pairs. A pair cannot be split by
// whitespace. "0A 1b" gives {0x0A, 0x1B}. "0A1" or "0G" gives nullopt.
std::optional<Bytes> parse_hex_bytes(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Decodes UTF-8 into wide characters. Each invalid or truncated sequence becomes one U+FFFD and
// decoding goes on after it. For example, "\xE2\x82" at the end of the text reads two bytes, falls
// short of three and yields a single U+FFFD.
std::wstring widen_utf8(std::string_view text) {
    std::wstring out;
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
        int got = 1;
        if (len) {
            for (; got < len && i + got < text.size(); ++got) {
                unsigned char c = byte(i + got);
                if ((c & 0xC0) != 0x80) break;
                cp = (cp << 6) | (c & 0x3F);
                // Reject overlong forms, surrogates and values past U+10FFFF
                // as soon as the second byte shows them.
                if (got == 1) {
                    // Places the bits known so far at their final position to test the bounds
                    // early. E0 80 gives top 0, below 0x800, so it breaks with got 1: E0 becomes
                    // U+FFFD and 80 is then read on its own. ED A0 gives 0xD800, a surrogate.
                    char32_t top = cp << (6 * (len - 2));
                    if (top < min || (top >= 0xD800 && top <= 0xDFFF) || top > 0x10FFFF) break;
                }
            }
        }
        if (len && got == len) {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        } else {
            out.push_back(L'\uFFFD');
            i += std::max(got, 1);
        }
    }
    return out;
}

// A device that answers feature report 2 with the HEALTHY_REPORT_HEX bytes and has indexed string
// 8. If that text fails to parse, the report is left empty and reads of it fail with "Broken
// pipe".
HidSimDevice healthy_unit(std::string path) {
    HidSimDevice d;
    d.path = std::move(path);
    d.vendor_id = 0x04D8;
    d.product_id = 0xD005;
    d.usage_page = 0x84;
    d.usage = 4;
    d.manufacturer = L"Nuvra";
    d.product = L"Z4K7 1500";
    d.serial = L"A1B2C3D4";
    d.release = 256;
    d.interface_number = 0;
    d.indexed_strings[8] = L"LiFePO4";
    d.feature_reports[2] = parse_hex_bytes(HEALTHY_REPORT_HEX);
    return d;
}

namespace hid {

// Slots are marked absent before they are dropped, so handles still held by program threads see
// the device as gone. Bumping generation keeps their later closes and reads out of the freshly
// cleared counts.
void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& slot : s.slots) slot->present = false;
    s.slots.clear();
    s.init_fails = false;
    s.messages_missing = false;
    s.initialized = false;
    ++s.generation;
    s.counts.clear();
    s.inits = s.exits = s.enumerates = 0;
    s.hook.reset();
    // Gates stay: each one leaves when its owner ends.
    s.global_error = SUCCESS_TEXT;
}

// An existing path gets its config replaced in place, keeping its enumeration position and its
// open handles. A new path is appended at the end.
void set_device(HidSimDevice device) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto slot = find_locked(s, device.path)) {
        slot->config = std::move(device);
        return;
    }
    auto slot = std::make_shared<Slot>();
    slot->config = std::move(device);
    s.slots.push_back(std::move(slot));
}

// The new list sets the enumeration order. Slots are reused by path so open handles follow their
// device. When a path is given twice, the later config wins at the earlier position. Slots left
// out are marked absent.
void set_devices(std::vector<HidSimDevice> devices) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::shared_ptr<Slot>> next;
    for (auto& d : devices) {
        auto same = std::find_if(next.begin(), next.end(), [&](auto& slot) { return slot->config.path == d.path; });
        if (same != next.end()) {
            (*same)->config = std::move(d);
            continue;
        }
        auto slot = find_locked(s, d.path);
        if (!slot) slot = std::make_shared<Slot>();
        slot->config = std::move(d);
        next.push_back(std::move(slot));
    }
    for (auto& old : s.slots)
        if (std::find(next.begin(), next.end(), old) == next.end()) old->present = false;
    s.slots = std::move(next);
}

bool remove_device(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.slots.begin(), s.slots.end(), [&](auto& slot) { return slot->config.path == path; });
    if (it == s.slots.end()) return false;
    (*it)->present = false;
    s.slots.erase(it);
    return true;
}

// Changes a device's config in place under the lock. The path is put back afterwards, so a change
// can never move a slot to another name.
bool update_device(const std::string& path, const std::function<void(HidSimDevice&)>& change) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto slot = find_locked(s, path);
    if (!slot) return false;
    change(slot->config);
    slot->config.path = path;  // the path names the slot; it cannot change in place
    return true;
}

// Passing nullopt makes reads of that report fail with "Broken pipe".
bool set_feature_report(const std::string& path, int report_id, std::optional<Bytes> bytes) {
    return update_device(path, [&](HidSimDevice& d) { d.feature_reports[report_id] = std::move(bytes); });
}

bool set_indexed_string(const std::string& path, int index, WideText text) {
    return update_device(path, [&](HidSimDevice& d) { d.indexed_strings[index] = std::move(text); });
}

std::optional<HidSimDevice> device(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto slot = find_locked(s, path)) return slot->config;
    return std::nullopt;
}

std::vector<std::string> paths() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> out;
    for (auto& slot : s.slots) out.push_back(slot->config.path);
    return out;
}

// Turning failure on also clears initialized, so the first init that succeeds later counts again.
void set_init_fails(bool fails) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.init_fails = fails;
    if (fails) s.initialized = false;
}

void set_error_messages_missing(bool missing) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.messages_missing = missing;
}

namespace {
// A path never opened since the last reset reads as 0.
template <typename F>
int count_of(const std::string& path, F field) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.counts.find(path);
    return it == s.counts.end() ? 0 : field(it->second);
}
}  // namespace

int open_count(const std::string& path) { return count_of(path, [](const PathCounts& c) { return c.opens; }); }
int close_count(const std::string& path) { return count_of(path, [](const PathCounts& c) { return c.closes; }); }
int open_handle_count(const std::string& path) { return count_of(path, [](const PathCounts& c) { return c.open_now; }); }
int feature_report_calls(const std::string& path) {
    return count_of(path, [](const PathCounts& c) { return c.feature_calls; });
}

// The total of open handles over all paths in the current generation.
int open_handle_count() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int n = 0;
    for (auto& [path, c] : s.counts) n += c.open_now;
    return n;
}

int init_count() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.inits;
}

int exit_count() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.exits;
}

int enumerate_count() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.enumerates;
}

// Stored as shared_ptr to const, so a read can call its copy outside the lock while another thread
// replaces or clears the hook.
void set_read_hook(ReadHook hook) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (hook) s.hook = std::make_shared<const ReadHook>(std::move(hook));
    else s.hook.reset();
}

// Registers the gate, so every feature-report read on this path waits in pass() until release().
ReadGate::ReadGate(std::string path) : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    auto& s = nuvra::sim::state();
    std::lock_guard lock(s.mutex);
    s.gates.push_back(state_);
}

// Releases first so that no read stays blocked after the gate is gone, then unregisters. Reads
// already holding the state keep it alive through shared_ptr.
ReadGate::~ReadGate() {
    release();
    auto& s = nuvra::sim::state();
    std::lock_guard lock(s.mutex);
    std::erase(s.gates, state_);
}

// Wakes wait_entered, then blocks until release. released is never reset, so after a release every
// later pass returns at once.
void ReadGate::State::pass() {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
}

// True once at least count reads have entered within the timeout. If the count is never reached,
// the result is false.
bool ReadGate::wait_entered(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entered >= count; });
}

int ReadGate::entered() const {
    std::lock_guard lock(state_->mutex);
    return state_->entered;
}

void ReadGate::release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

}  // namespace hid
}  // namespace nuvra::sim

using nuvra::sim::state;
using nuvra::sim::SUCCESS_TEXT;

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return nuvra::sim::init_locked(s);
}

// Always succeeds. An exit counts only when the library was initialised.
int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialized) ++s.exits;
    s.initialized = false;
    return 0;
}

// Zero for either id matches any value. Matches are linked in slot order through a tail pointer.
// With no match, it returns null with a message that depends on whether a filter was given. The
// caller frees the list with hid_free_enumeration.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (nuvra::sim::init_locked(s) < 0) return nullptr;
    ++s.enumerates;
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (auto& slot : s.slots) {
        const auto& d = slot->config;
        if ((vendor_id == 0 || d.vendor_id == vendor_id) && (product_id == 0 || d.product_id == product_id)) {
            *tail = nuvra::sim::make_info(d);
            tail = &(*tail)->next;
        }
    }
    if (!head) {
        s.global_error = nuvra::sim::message_locked(
            s, vendor_id == 0 && product_id == 0 ? L"No HID devices found in the system."
                                                 : L"No HID devices with requested VID/PID found in the system.");
    } else {
        s.global_error = SUCCESS_TEXT;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        nuvra::sim::free_info(devs);
        devs = next;
    }
}

// Only the first slot matching the ids and serial is tried. If its open fails, later matches are
// not attempted. The message tells apart "no device with these ids" from "ids found but the serial
// did not match".
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (nuvra::sim::init_locked(s) < 0) return nullptr;
    bool any = false;
    for (auto& slot : s.slots) {
        const auto& d = slot->config;
        if (d.vendor_id != vendor_id || d.product_id != product_id) continue;
        any = true;
        if (serial_number && (!d.serial || *d.serial != serial_number)) continue;
        return nuvra::sim::open_slot_locked(s, d.path);
    }
    s.global_error = nuvra::sim::message_locked(
        s, any ? L"Device with requested VID/PID/(SerialNumber) not found"
               : L"No HID devices with requested VID/PID found in the system.");
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (nuvra::sim::init_locked(s) < 0) return nullptr;
    if (!path) {
        s.global_error = nuvra::sim::message_locked(s, L"Invalid argument: path is NULL");
        return nullptr;
    }
    return nuvra::sim::open_slot_locked(s, path);
}

// Closes and open_now are counted only for handles from the current generation. The cached info is
// freed outside the lock.
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (!dev) return;
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (dev->generation == s.generation) {
            auto& c = s.counts[dev->path];
            ++c.closes;
            --c.open_now;
        }
    }
    if (dev->info) nuvra::sim::free_info(dev->info);
    delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!dev) return -1;
    dev->error = SUCCESS_TEXT;
    if (dev->slot->config.fail_nonblocking) {
        nuvra::sim::device_error_locked(s, dev, L"hid_set_nonblocking: Operation not permitted");
        return -1;
    }
    dev->nonblocking = nonblock != 0;
    return 0;
}

// A read runs in three steps. First, under the lock, it counts the call even when the buffer is
// then rejected, takes the report id from data[0], and copies the hook and the gates for this
// path. Second, it runs them unlocked. Third, it locks again and answers.
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    auto& s = state();
    std::shared_ptr<const nuvra::sim::hid::ReadHook> hook;
    std::vector<std::shared_ptr<nuvra::sim::hid::ReadGate::State>> gates;
    int report_id = 0;
    {
        std::lock_guard lock(s.mutex);
        if (!dev) return -1;
        dev->error = SUCCESS_TEXT;
        if (dev->generation == s.generation) ++s.counts[dev->path].feature_calls;
        if (!data || length == 0) {
            nuvra::sim::device_error_locked(s, dev, L"Zero buffer/length");
            return -1;
        }
        report_id = data[0];
        hook = s.hook;
        for (auto& g : s.gates)
            if (g->path == dev->path) gates.push_back(g);
    }
    // These run before the presence check, so a test can remove the device while a read is held
    // and see that read fail with "No such device".
    if (hook) (*hook)(dev->path, report_id);
    for (auto& g : gates) g->pass();

    std::lock_guard lock(s.mutex);
    const auto& d = dev->slot->config;
    if (!dev->slot->present) {
        nuvra::sim::device_error_locked(s, dev, L"ioctl (GFEATURE): No such device");
        return -1;
    }
    if (d.fail_read) {
        nuvra::sim::device_error_locked(s, dev, L"ioctl (GFEATURE): Input/output error");
        return -1;
    }
    auto it = d.feature_reports.find(report_id);
    if (it == d.feature_reports.end() || !it->second) {
        nuvra::sim::device_error_locked(s, dev, L"ioctl (GFEATURE): Broken pipe");
        return -1;
    }
    const auto& bytes = *it->second;
    // The report is cut to the caller's length. A 23-byte report read into an 8-byte buffer
    // returns 8.
    std::size_t n = std::min(bytes.size(), length);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), data);
    return static_cast<int>(n);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!dev) return nullptr;
    dev->error = SUCCESS_TEXT;
    return nuvra::sim::device_info_locked(s, dev);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return nuvra::sim::string_getter(dev, string, maxlen, &hid_device_info::manufacturer_string);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return nuvra::sim::string_getter(dev, string, maxlen, &hid_device_info::product_string);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return nuvra::sim::string_getter(dev, string, maxlen, &hid_device_info::serial_number);
}

// Unlike the named strings, this reads the slot's live config, so a removal or an update shows up
// on the next call. A missing index or an absent text fails.
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int string_index, wchar_t* string, size_t maxlen) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!dev) return -1;
    dev->error = SUCCESS_TEXT;
    if (!string || maxlen == 0) {
        nuvra::sim::device_error_locked(s, dev, L"Zero buffer/length");
        return -1;
    }
    if (!dev->slot->present) {
        nuvra::sim::device_error_locked(s, dev, L"hid_get_indexed_string: No such device");
        return -1;
    }
    const auto& strings = dev->slot->config.indexed_strings;
    auto it = strings.find(string_index);
    if (it == strings.end() || !it->second) {
        nuvra::sim::device_error_locked(
            s, dev, L"hid_get_indexed_string: cannot read string " + std::to_wstring(string_index));
        return -1;
    }
    nuvra::sim::copy_into(*it->second, string, maxlen);
    return 0;
}

// A device's last error, or the global one when dev is null. The pointer stays valid for the whole
// process, or it is null when messages are switched off.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return dev ? dev->error : s.global_error;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char*, size_t) {
    return nuvra::sim::unsupported(dev, L"hid_write");
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char*, size_t, int) {
    return nuvra::sim::unsupported(dev, L"hid_read_timeout");
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char*, size_t) {
    return nuvra::sim::unsupported(dev, L"hid_read");
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t) {
    return nuvra::sim::unsupported(dev, L"hid_send_feature_report");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
    return nuvra::sim::unsupported(dev, L"hid_get_input_report");
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
    // Reports the version from the hidapi header this file is built against.
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
