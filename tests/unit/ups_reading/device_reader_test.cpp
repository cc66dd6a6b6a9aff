// Reading a unit through the handle cache over the simulated HID library:
// hits, misses, eviction, pre-opening, every failure text, and the locks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/print_line.h"
#include "example_lines.h"
#include "hid_sim_control.h"
#include "ups_service/device_reader.h"
#include "ups_service/report_decoding.h"

namespace nuvra {
namespace {

namespace hid = sim::hid;
using namespace std::chrono_literals;

// Exercises read_device_data, evict_device_handle and prebuild_device_handle over the simulated
// HID library, checking the printed lines through LineCapture, the reading or error text returned,
// and the simulation's open and close counters. The fixture installs one healthy unit at PATH,
// wraps a fresh HidContext in a Guarded shared object, and starts with an empty handle cache of
// shared DeviceHandle objects keyed by path, each with its own lock. A miss takes the context lock
// to open the device and then stores the handle, while a hit reads through the cached handle
// without touching the context. A device closes only when the last holder of its handle lets go,
// which the eviction, replacement and concurrent tests depend on.
const std::string PATH = "/dev/hidraw3";
const std::string OTHER = "/dev/hidraw4";

// The raw-data line printed for the healthy 23-byte report. It appears in both the miss and the
// hit sequences.
const char* const RAW_LINE =
    "📊 原始数据: [02, 90, 33, 24, FA, 09, 55, 14, 1E, 18, 15, FD, 00, E0, 2E, DC, 05, 00, 00, 00, 00, 01, 09]";

// The nine lines the decoding prints for the healthy report.
std::vector<std::string> decoding_lines() { return test::example_decoding_lines(); }

// a is taken by value, so b can be appended and the result returned without changing the caller's
// vector.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Printed first on every miss, including failed opens and paths holding nul bytes, before any open
// is tried.
std::string miss_line(const std::string& path) {
    return "⚠️ 设备 " + path + " 句柄缓存未命中，需要重新打开设备（会读取描述符）";
}

class DeviceReaderTest : public ::testing::Test {
protected:
    // The reset comes before set_device, so counters start at zero. An ASSERT failure here stops
    // the test before its body runs.
    void SetUp() override {
        hid::reset();
        hid::set_device(sim::healthy_unit(PATH));
        auto context = HidContext::create();
        ASSERT_TRUE(context.ok()) << context.error();
        hid_api = std::make_shared<Guarded<HidContext>>(std::move(*context));
        cache = make_handle_cache();
    }
    void TearDown() override {
        // Dropping the cache first closes its handles while the simulation still tracks them. The
        // reset then clears the counters.
        cache.reset();
        hid::reset();
    }

    std::size_t cached_count() { return cache->lock()->size(); }
    // Returns the shared handle, or null. Holding the result keeps the device open, which
    // PrebuildReplacesACachedHandle relies on.
    DeviceHandle cached(const std::string& path) {
        auto c = cache->lock();
        auto it = c->find(path);
        return it == c->end() ? nullptr : it->second;
    }
    // Replaces report ID 2 of PATH. An ASSERT failure here returns only from this helper.
    void set_report(sim::Bytes bytes) { ASSERT_TRUE(hid::set_feature_report(PATH, 2, std::move(bytes))); }

    SharedHidContext hid_api;
    SharedHandleCache cache;
};

TEST_F(DeviceReaderTest, FirstReadMissesOpensAndCachesThenHits) {
    LineCapture capture;
    auto reading = read_device_data(hid_api, cache, PATH);
    ASSERT_TRUE(reading.ok()) << reading.error();
    EXPECT_EQ(reading->status, "On Battery");
    // The healthy report decodes to 30 variables.
    EXPECT_EQ(reading->variables.size(), 30u);
    EXPECT_EQ(reading->variables.at("battery.voltage"), "13.200");
    EXPECT_EQ(reading->variables.at("ups.status"), "Good Discharging BatteryPresent");
    EXPECT_EQ(capture.lines(), concat({miss_line(PATH), "📱 为设备 /dev/hidraw3 创建新的句柄缓存",
                                       "🔍 开始读取所有report ID的数据...", "📥 Report ID 2: 23 字节", RAW_LINE},
                                      decoding_lines()));
    EXPECT_EQ(hid::open_count(PATH), 1);
    // Only one open so far. The device stays open because the cache holds its handle.
    EXPECT_EQ(hid::open_handle_count(PATH), 1);  // kept open by the cache
    EXPECT_NE(cached(PATH), nullptr);

    capture.clear();
    auto again = read_device_data(hid_api, cache, PATH);
    ASSERT_TRUE(again.ok()) << again.error();
    // A hit prints neither the miss line nor the creation line.
    EXPECT_EQ(capture.lines(),
              concat({"🔍 开始读取所有report ID的数据...", "📥 Report ID 2: 23 字节", RAW_LINE}, decoding_lines()));
    EXPECT_EQ(hid::open_count(PATH), 1);
    // One feature-report request per read.
    EXPECT_EQ(hid::feature_report_calls(PATH), 2);
    EXPECT_EQ(cached_count(), 1u);
}

TEST_F(DeviceReaderTest, EvictionClosesAndTheNextReadOpensAgain) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    capture.clear();

    evict_device_handle(cache, OTHER);  // not cached: nothing
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(cached_count(), 1u);

    evict_device_handle(cache, PATH);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"🗑️ 清理设备 /dev/hidraw3 的句柄缓存"});
    EXPECT_EQ(cached_count(), 0u);
    // The cache was the only holder, so eviction closes the device at once.
    EXPECT_EQ(hid::close_count(PATH), 1);
    EXPECT_EQ(hid::open_handle_count(PATH), 0);

    capture.clear();
    evict_device_handle(cache, PATH);  // twice: nothing the second time
    EXPECT_TRUE(capture.lines().empty());

    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    EXPECT_EQ(capture.lines().at(0), miss_line(PATH));
    EXPECT_EQ(hid::open_count(PATH), 2);
}

TEST_F(DeviceReaderTest, KeysCompareAsExactBytes) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    // Keys are compared byte for byte, so a trailing space or a change of case matches nothing.
    evict_device_handle(cache, PATH + " ");
    evict_device_handle(cache, "/DEV/HIDRAW3");
    EXPECT_EQ(cached_count(), 1u);
    capture.clear();
    // The extra slash misses, and its open fails, but the miss line still names the path exactly
    // as given.
    EXPECT_FALSE(read_device_data(hid_api, cache, PATH + "/").ok());
    EXPECT_EQ(capture.lines().at(0), miss_line(PATH + "/"));
}

TEST_F(DeviceReaderTest, OpenFailures) {
    struct Case {
        const char* name;
        std::string path;
        bool fail_open;
        bool messages_missing;
        std::string failure;
    };
    const Case cases[] = {
        {"refused", PATH, true, false,
         "无法打开设备 /dev/hidraw3: hidapi error: Failed to open a device with path '/dev/hidraw3': Permission "
         "denied"},
        {"absent", "/dev/hidraw9", false, false,
         "无法打开设备 /dev/hidraw9: hidapi error: Failed to open a device with path '/dev/hidraw9': No such file "
         "or directory"},
        {"no message", "/dev/hidraw9", false, true,
         "无法打开设备 /dev/hidraw9: hidapi error: (could not get error message)"},
    };
    for (const Case& c : cases) {
        // Only the refused case sets fail_open. The other cases read /dev/hidraw9, which the
        // simulation does not have.
        hid::update_device(PATH, [&](sim::HidSimDevice& d) { d.fail_open = c.fail_open; });
        hid::set_error_messages_missing(c.messages_missing);
        // Two attempts show that a failed open is not cached and is retried from the start.
        for (int attempt = 0; attempt < 2; ++attempt) {
            LineCapture capture;
            auto reading = read_device_data(hid_api, cache, c.path);
            ASSERT_FALSE(reading.ok()) << c.name;
            EXPECT_EQ(reading.error(), c.failure) << c.name;
            // Tried afresh every time: the miss line again, nothing cached.
            EXPECT_EQ(capture.lines(), std::vector<std::string>{miss_line(c.path)}) << c.name;
            EXPECT_EQ(cached_count(), 0u) << c.name;
        }
    }
    // Restored so later tests get real error messages.
    hid::set_error_messages_missing(false);
}

TEST_F(DeviceReaderTest, PathWithNulByteFailsBeforeOpening) {
    struct Case {
        std::string path;
        const char* failure;
        const char* shown;  // the path as the log line shows it
    };
    // The position is the byte index of the first nul: 8, 0, and 12 for the first of two. The log
    // line shows each nul as \x00.
    const Case cases[] = {
        {std::string("/dev/hid\0raw3", 13), "nul byte found in provided data at position: 8", "/dev/hid\\x00raw3"},
        {std::string("\0", 1), "nul byte found in provided data at position: 0", "\\x00"},
        {std::string("/dev/hidraw3\0\0", 14), "nul byte found in provided data at position: 12", "/dev/hidraw3\\x00\\x00"},
    };
    for (const Case& c : cases) {
        LineCapture capture;
        auto reading = read_device_data(hid_api, cache, c.path);
        ASSERT_FALSE(reading.ok());
        EXPECT_EQ(reading.error(), c.failure);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{miss_line(c.shown)});
        EXPECT_EQ(cached_count(), 0u);
    }
    // No case reaches the HID open.
    EXPECT_EQ(hid::open_count(PATH), 0);
}

TEST_F(DeviceReaderTest, ReportCountsAndReadFailures) {
    const std::string start = "🔍 开始读取所有report ID的数据...";
    const std::string no_data_failure = "读取HID报告失败: 无法读取任何指定的HID报告";
    sim::Bytes healthy = *sim::parse_hex_bytes(sim::HEALTHY_REPORT_HEX);
    // 70 bytes: the 23 healthy bytes first, then filler 0xC0+i at indices 23 to 69. first64 is
    // what a 64-byte buffer keeps.
    sim::Bytes long_report(70);
    for (std::size_t i = 0; i < long_report.size(); ++i) long_report[i] = static_cast<unsigned char>(0xC0 + i);
    std::copy(healthy.begin(), healthy.end(), long_report.begin());
    sim::Bytes first64(long_report.begin(), long_report.begin() + 64);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> lines_after_start;  // nullopt-like: empty means check failure only
        const char* failure;                         // nullptr: succeeds
    };
    // Counts 0 and 1 both mean no data, since a lone ID byte is empty. With count 2 the lines
    // print, but decoding sees 1 payload byte after the ID. Count 22 gives 21, one short of the 22
    // required.
    const Case cases[] = {
        {"count 0", [&] { set_report({}); }, {"📭 Report ID 2 无数据"}, no_data_failure.c_str()},
        {"count 1", [&] { set_report({0x02}); }, {"📭 Report ID 2 无数据"}, no_data_failure.c_str()},
        {"count 2",
         [&] { set_report({0x02, 0x90}); },
         {"📥 Report ID 2: 2 字节", "📊 原始数据: [02, 90]", "🔍 读取到UPS数据，长度: 2 字节", "📋 Report ID: 2",
          "📊 完整数据: [02, 90]"},
         "解析UPS数据失败: 数据长度不足，期望至少22字节，实际1字节"},
        {"count 22",
         [&] { set_report(sim::Bytes(healthy.begin(), healthy.begin() + 22)); },
         {},
         "解析UPS数据失败: 数据长度不足，期望至少22字节，实际21字节"},
        {"read fails",
         [&] { hid::update_device(PATH, [](sim::HidSimDevice& d) { d.fail_read = true; }); },
         {"❌ 读取 Report ID 2 失败: hidapi error: ioctl (GFEATURE): Input/output error"},
         no_data_failure.c_str()},
        {"report missing",
         [&] { hid::set_feature_report(PATH, 2, std::nullopt); },
         {"❌ 读取 Report ID 2 失败: hidapi error: ioctl (GFEATURE): Broken pipe"},
         no_data_failure.c_str()},
        {"read fails without message",
         [&] {
             hid::update_device(PATH, [](sim::HidSimDevice& d) { d.fail_read = true; });
             hid::set_error_messages_missing(true);
         },
         {"❌ 读取 Report ID 2 失败: hidapi error: (could not get error message)"},
         no_data_failure.c_str()},
        {"unplugged",
         [&] { hid::remove_device(PATH); },
         {"❌ 读取 Report ID 2 失败: hidapi error: ioctl (GFEATURE): No such device"},
         no_data_failure.c_str()},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh simulation and cache, so an earlier arrangement cannot
        // carry over.
        hid::reset();
        hid::set_device(sim::healthy_unit(PATH));
        cache = make_handle_cache();
        LineCapture capture;
        ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok()) << c.name;  // cache the handle
        c.arrange();
        capture.clear();
        auto reading = read_device_data(hid_api, cache, PATH);
        // Reset straight after the read, so a failing assertion below cannot leave messages
        // missing for the next case.
        hid::set_error_messages_missing(false);
        ASSERT_FALSE(reading.ok()) << c.name;
        EXPECT_EQ(reading.error(), c.failure) << c.name;
        if (!c.lines_after_start.empty()) {
            EXPECT_EQ(capture.lines(), concat({start}, c.lines_after_start)) << c.name;
        }
        EXPECT_NE(cached(PATH), nullptr) << c.name;  // the entry stays
        // A failure after a hit never reopens the device.
        EXPECT_EQ(hid::open_count(PATH), 1) << c.name;
    }

    // 64 of a 70-byte answer: the buffer holds 64, all listed and decoded from the first 23.
    hid::reset();
    hid::set_device(sim::healthy_unit(PATH));
    cache = make_handle_cache();
    set_report(long_report);
    LineCapture capture;
    auto reading = read_device_data(hid_api, cache, PATH);
    ASSERT_TRUE(reading.ok()) << reading.error();
    EXPECT_EQ(reading->status, "On Battery");
    // raw_data_hex lists all 64 bytes the buffer holds, not only the 23 that are decoded.
    EXPECT_EQ(reading->variables.at("raw_data_hex"), spaced_hex_text(first64));
    EXPECT_TRUE(capture.contains("📥 Report ID 2: 64 字节"));
    EXPECT_TRUE(capture.contains("📊 原始数据: " + bracketed_hex_list(first64)));
    EXPECT_TRUE(capture.contains("🔍 读取到UPS数据，长度: 64 字节"));
}

TEST_F(DeviceReaderTest, NonblockingFailureFailsTheReadBeforeRequesting) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    hid::update_device(PATH, [](sim::HidSimDevice& d) { d.fail_nonblocking = true; });
    capture.clear();
    auto reading = read_device_data(hid_api, cache, PATH);
    ASSERT_FALSE(reading.ok());
    // The mode change fails before any request, so nothing is printed and the request count stays
    // at 1 from the first read.
    EXPECT_EQ(reading.error(), "读取HID报告失败: Can not set blocking mode to 'not blocking'");
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(hid::feature_report_calls(PATH), 1);
    EXPECT_NE(cached(PATH), nullptr);
}

TEST_F(DeviceReaderTest, StatusTextFollowsTheReport) {
    sim::Bytes report = *sim::parse_hex_bytes(sim::HEALTHY_REPORT_HEX);
    report[21] = 0x81;  // Good, Charging
    report[22] = 0x0C;  // ACPresent, BatteryPresent
    set_report(report);
    LineCapture capture;
    auto reading = read_device_data(hid_api, cache, PATH);
    ASSERT_TRUE(reading.ok());
    // The status text follows the changed status bytes: Online Charging instead of On Battery.
    EXPECT_EQ(reading->status, "Online Charging");
    EXPECT_EQ(reading->variables.at("ups.status"), "Good Charging ACPresent BatteryPresent");
}

TEST_F(DeviceReaderTest, PrebuildOpensAndCaches) {
    LineCapture capture;
    prebuild_device_handle(hid_api, cache, PATH);
    // Prebuilding prints its own line, not the miss line, and the read that follows is a hit.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"📱 为新设备 /dev/hidraw3 预建句柄缓存"});
    EXPECT_EQ(hid::open_count(PATH), 1);
    capture.clear();
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    EXPECT_EQ(capture.lines().at(0), "🔍 开始读取所有report ID的数据...");
    EXPECT_EQ(hid::open_count(PATH), 1);
}

TEST_F(DeviceReaderTest, PrebuildReplacesACachedHandle) {
    LineCapture capture;
    prebuild_device_handle(hid_api, cache, PATH);
    DeviceHandle first = cached(PATH);  // a reader still holding the old handle
    prebuild_device_handle(hid_api, cache, PATH);
    // Each prebuild opens anew even when PATH is cached, and replaces the entry.
    EXPECT_EQ(hid::open_count(PATH), 2);
    EXPECT_NE(cached(PATH), first);
    EXPECT_EQ(hid::close_count(PATH), 0);  // the holder keeps it open
    first.reset();
    // Dropping the last reference closes the old handle.
    EXPECT_EQ(hid::close_count(PATH), 1);
    prebuild_device_handle(hid_api, cache, PATH);  // no other holder: closes at once
    EXPECT_EQ(hid::close_count(PATH), 2);
    // Only the latest handle is still open.
    EXPECT_EQ(hid::open_handle_count(PATH), 1);
    // All three prebuilds printed their line.
    EXPECT_EQ(capture.matching("预建句柄缓存").size(), 3u);
}

TEST_F(DeviceReaderTest, PrebuildFailuresOnlyPrint) {
    LineCapture capture;
    prebuild_device_handle(hid_api, cache, "/dev/hidraw9");
    prebuild_device_handle(hid_api, cache, std::string("/dev/hid\0raw3", 13));
    hid::set_error_messages_missing(true);
    prebuild_device_handle(hid_api, cache, "/dev/hidraw9");
    hid::set_error_messages_missing(false);
    // Each failure only prints a warning. The nul-byte path fails at conversion with its own line
    // and never reaches the open. Nothing is cached.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "⚠️ 为设备 /dev/hidraw9 预建句柄失败: hidapi error: Failed to open a device with path "
                  "'/dev/hidraw9': No such file or directory",
                  "⚠️ 设备路径转换失败 /dev/hid\\x00raw3: nul byte found in provided data at position: 8",
                  "⚠️ 为设备 /dev/hidraw9 预建句柄失败: hidapi error: (could not get error message)",
              }));
    EXPECT_EQ(cached_count(), 0u);
}

TEST_F(DeviceReaderTest, AFreshCacheEachTimeOpensAndClosesEveryRead) {
    LineCapture capture;
    for (int step = 1; step <= 3; ++step) {
        auto own_cache = make_handle_cache();
        ASSERT_TRUE(read_device_data(hid_api, own_cache, PATH).ok());
        EXPECT_EQ(hid::open_handle_count(PATH), 1);
    }  // each cache dropped at the end of its step
    // Each dropped cache closed its handle, so opens and closes match at 3.
    EXPECT_EQ(hid::open_count(PATH), 3);
    EXPECT_EQ(hid::close_count(PATH), 3);
    EXPECT_EQ(capture.matching("句柄缓存未命中").size(), 3u);
}

TEST_F(DeviceReaderTest, PoisonedHandleFailsTheReadAndStaysCached) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    DeviceHandle handle = cached(PATH);
    // The thread throws while holding the handle's lock. As the reads below show, this leaves the
    // lock poisoned.
    std::thread failing([handle] {
        try {
            auto held = handle->lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    handle.reset();
    capture.clear();

    // A poisoned handle fails every read with the lock error. Nothing is printed, no request is
    // sent, and the entry stays cached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reading = read_device_data(hid_api, cache, PATH);
        ASSERT_FALSE(reading.ok());
        EXPECT_EQ(reading.error(), "无法锁定设备句柄");
    }
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_NE(cached(PATH), nullptr);
    EXPECT_EQ(hid::feature_report_calls(PATH), 1);
    EXPECT_EQ(hid::close_count(PATH), 0);

    // Eviction removes the poisoned entry and closes it, since the local copy was reset above. The
    // next read then opens anew.
    evict_device_handle(cache, PATH);
    EXPECT_EQ(hid::close_count(PATH), 1);
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());  // opened anew
    EXPECT_EQ(hid::open_count(PATH), 2);
}

// Takes the value's lock and throws while holding it, then swallows the exception, leaving the
// value poisoned for later lockers.
template <typename T>
void poison(const Shared<T>& value) {
    try {
        auto held = value->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST_F(DeviceReaderTest, PoisonedCacheIsFatal) {
    LineCapture capture;
    poison(cache);
    // A poisoned cache is not reported as a Result error but thrown as FatalError by all three
    // calls.
    EXPECT_THROW(read_device_data(hid_api, cache, PATH), FatalError);
    EXPECT_THROW(evict_device_handle(cache, PATH), FatalError);
    EXPECT_THROW(prebuild_device_handle(hid_api, cache, PATH), FatalError);
    EXPECT_EQ(hid::open_handle_count(PATH), 0);  // the device opened before the failure is closed
}

TEST_F(DeviceReaderTest, PoisonedContextIsFatalWhenItIsNeeded) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    poison(hid_api);
    // A hit needs no context.
    EXPECT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    // A miss on OTHER needs the poisoned context, so it throws.
    EXPECT_THROW(read_device_data(hid_api, cache, OTHER), FatalError);
    EXPECT_THROW(prebuild_device_handle(hid_api, cache, OTHER), FatalError);
}

TEST_F(DeviceReaderTest, AReadWaitsForAnotherHolderOfTheHandle) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    std::atomic<bool> done{false};
    std::optional<Result<DeviceReading>> result;
    std::thread reader;
    {
        DeviceHandle handle = cached(PATH);
        // The test holds the handle's lock, so the reader finds the hit and then blocks on this
        // lock.
        auto held = handle->lock();
        reader = std::thread([&] {
            result.emplace(read_device_data(hid_api, cache, PATH));
            done = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(done.load());
        EXPECT_EQ(hid::feature_report_calls(PATH), 1);  // not yet requested
    }
    // The lock was released at the end of the block, so the reader finishes and sends the second
    // request.
    reader.join();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->status, "On Battery");
    EXPECT_EQ(hid::feature_report_calls(PATH), 2);
}

TEST_F(DeviceReaderTest, AHitDoesNotWaitForTheContextButAMissDoes) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    hid::set_device(sim::healthy_unit(OTHER));
    std::atomic<bool> miss_done{false};
    std::thread miss_reader;
    {
        auto context = hid_api->lock();  // a scan in progress
        // The hit finishes even though the context is locked.
        std::thread hit_reader([&] { EXPECT_TRUE(read_device_data(hid_api, cache, PATH).ok()); });
        hit_reader.join();
        miss_reader = std::thread([&] {
            EXPECT_TRUE(read_device_data(hid_api, cache, OTHER).ok());
            miss_done = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(miss_done.load());
        // The miss is blocked on the context before opening.
        EXPECT_EQ(hid::open_count(OTHER), 0);
    }
    miss_reader.join();
    EXPECT_EQ(hid::open_count(OTHER), 1);
    EXPECT_EQ(cached_count(), 2u);
}

// Polls up to 500 times at 10 ms intervals, about 5 s in all. Returns true once at least count
// captured lines contain needle.
bool wait_for_lines(const LineCapture& capture, std::string_view needle, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (capture.matching(needle).size() >= count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(DeviceReaderTest, TwoMissesAtOnceOpenTwiceAndTheLaterHandleStays) {
    LineCapture capture;
    std::optional<Result<DeviceReading>> first, second;
    std::thread a, b;
    {
        hid::ReadGate gate(PATH);  // keeps each read in progress once its device is open
        {
            auto context = hid_api->lock();  // both readers miss, then wait here
            a = std::thread([&] { first.emplace(read_device_data(hid_api, cache, PATH)); });
            b = std::thread([&] { second.emplace(read_device_data(hid_api, cache, PATH)); });
            // Both readers printed the miss line before blocking on the context.
            ASSERT_TRUE(wait_for_lines(capture, "句柄缓存未命中", 2));
        }
        // Once the context is free, each reader opens and stops in the gate. That gives two opens
        // and two creation lines but one entry, because the later store replaced the earlier one.
        ASSERT_TRUE(gate.wait_entered(2));
        EXPECT_EQ(hid::open_count(PATH), 2);
        EXPECT_EQ(capture.matching("创建新的句柄缓存").size(), 2u);
        EXPECT_EQ(cached_count(), 1u);
        EXPECT_EQ(hid::close_count(PATH), 0);  // the replaced handle is still being read
        gate.release();
        a.join();
        b.join();
    }
    ASSERT_TRUE(first && first->ok());
    ASSERT_TRUE(second && second->ok());
    EXPECT_EQ(hid::close_count(PATH), 1);  // its reader released the last reference
    EXPECT_EQ(hid::open_handle_count(PATH), 1);
}

TEST_F(DeviceReaderTest, EvictionDuringAReadLeavesTheReadItsDevice) {
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    std::optional<Result<DeviceReading>> result;
    {
        hid::ReadGate gate(PATH);
        std::thread reader([&] { result.emplace(read_device_data(hid_api, cache, PATH)); });
        ASSERT_TRUE(gate.wait_entered());
        // Eviction removes the entry, but the reader's reference keeps the device open.
        evict_device_handle(cache, PATH);
        EXPECT_EQ(cached_count(), 0u);
        EXPECT_EQ(hid::close_count(PATH), 0);  // the reader still holds it
        gate.release();
        reader.join();
    }
    ASSERT_TRUE(result && result->ok());
    // The device closes when the reader drops the last reference.
    EXPECT_EQ(hid::close_count(PATH), 1);
    EXPECT_EQ(hid::open_handle_count(PATH), 0);
}

TEST_F(DeviceReaderTest, ReadsOfDifferentUnitsRunSideBySide) {
    hid::set_device(sim::healthy_unit(OTHER));
    LineCapture capture;
    ASSERT_TRUE(read_device_data(hid_api, cache, PATH).ok());
    ASSERT_TRUE(read_device_data(hid_api, cache, OTHER).ok());
    // The gate stops only PATH's read, and OTHER's read still completes because each handle has
    // its own lock.
    hid::ReadGate gate(PATH);  // holds the first unit's read
    std::optional<Result<DeviceReading>> first;
    std::thread reader([&] { first.emplace(read_device_data(hid_api, cache, PATH)); });
    ASSERT_TRUE(gate.wait_entered());
    EXPECT_TRUE(read_device_data(hid_api, cache, OTHER).ok());
    gate.release();
    reader.join();
    ASSERT_TRUE(first && first->ok());
}

TEST_F(DeviceReaderTest, ManyThreadsReadingOneUnitTakeTurns) {
    LineCapture capture;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // 4 threads × 25 reads = 100, all expected to succeed. Each read either hits or reopens after
    // an eviction.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (read_device_data(hid_api, cache, PATH).ok()) ++ok;
        });
    // Ten evictions race the reads. A read that still holds an evicted handle keeps it open until
    // it finishes.
    std::thread evictor([&] {
        for (int i = 0; i < 10; ++i) {
            evict_device_handle(cache, PATH);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto& t : threads) t.join();
    evictor.join();
    EXPECT_EQ(ok.load(), 100);
    // Clearing drops the cache's last references. Every open device closes, so opens equal closes.
    cache->lock()->clear();
    EXPECT_EQ(hid::open_handle_count(PATH), 0);
    EXPECT_EQ(hid::open_count(PATH), hid::close_count(PATH));
}

}  // namespace
}  // namespace nuvra
