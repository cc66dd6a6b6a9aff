// Cost of one reading: the decoding with and without its console lines, one
// console line on its own, and a cached read through the simulated library.
// Standard output goes to /dev/null while a benchmark runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/print_line.h"
#include "hid_sim_control.h"
#include "ups_service/device_reader.h"
#include "ups_service/report_decoding.h"
#include "ups_service/status_text.h"

namespace {

const std::vector<std::uint8_t> EXAMPLE = {0x02, 0x90, 0x33, 0x24, 0xFA, 0x09, 0x55, 0x14, 0x1E, 0x18, 0x15, 0xFD,
                                           0x00, 0xE0, 0x2E, 0xDC, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09};

// Redirects standard output to /dev/null for as long as the object lives. It flushes first so that
// text already buffered reaches the real output and not /dev/null. It then keeps a duplicate of
// the original descriptor in saved_. The destructor flushes again and puts that duplicate back. It
// is built before each timed loop, so the redirection never enters the measured time.
class StdoutToDevNull {
public:
    StdoutToDevNull() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    ~StdoutToDevNull() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// Line sink handed to the decoding, so its console lines are built but never written.
// DoNotOptimize on the data pointer keeps the compiler from treating the call as dead.
void discard(std::string_view line) { benchmark::DoNotOptimize(line.data()); }

// Uses the decoding's default output, so the console lines really are written, here into
// /dev/null. The gap between this benchmark and the next one is the cost of those lines.
void BM_DecodeAndStatus(benchmark::State& state) {
    StdoutToDevNull quiet;
    for (auto _ : state) {
        auto vars = nuvra::parse_ups_report(EXAMPLE);
        auto status = nuvra::derive_status_text(*vars);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_DecodeAndStatus);

// The lines go to discard, so no redirection is needed.
void BM_DecodeAndStatusLinesDiscarded(benchmark::State& state) {
    for (auto _ : state) {
        auto vars = nuvra::parse_ups_report(EXAMPLE, &discard);
        auto status = nuvra::derive_status_text(*vars);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_DecodeAndStatusLinesDiscarded);

// The floor under any decoding: building (and dropping) a map of its 30 keys.
void BM_MapOfThirtyKeys(benchmark::State& state) {
    // The keys and values come from one real decoding. The loop then rebuilds a map of the same
    // shape from plain pairs and does no parsing.
    nuvra::VariablesMap model = nuvra::parse_ups_report(EXAMPLE, &discard).value();
    std::vector<std::pair<std::string, std::string>> entries(model.begin(), model.end());
    for (auto _ : state) {
        nuvra::VariablesMap vars;
        // Reserving ahead keeps growth out of the measured cost. Emplacing from c_str() builds
        // fresh strings on every pass, as a decoding must.
        vars.reserve(32);
        for (const auto& [k, v] : entries) vars.emplace(k.c_str(), v.c_str());
        benchmark::DoNotOptimize(vars);
    }
}
BENCHMARK(BM_MapOfThirtyKeys);

void BM_StatusTextOnly(benchmark::State& state) {
    // The decoding runs once, outside the loop, so only the status rule is timed.
    auto vars = nuvra::parse_ups_report(EXAMPLE, &discard);
    for (auto _ : state) benchmark::DoNotOptimize(nuvra::derive_status_text(*vars));
}
BENCHMARK(BM_StatusTextOnly);

void BM_PrintLine(benchmark::State& state) {
    StdoutToDevNull quiet;
    for (auto _ : state) nuvra::print_line("📊 状态: Good, Discharging, BatteryPresent");
}
BENCHMARK(BM_PrintLine);

// The floor under one console line: the single write(2) that flushing it costs.
void BM_WriteSyscall(benchmark::State& state) {
    StdoutToDevNull quiet;
    static const char line[] = "📊 状态: Good, Discharging, BatteryPresent\n";
    // sizeof line - 1 leaves out the terminating null character.
    for (auto _ : state) benchmark::DoNotOptimize(write(STDOUT_FILENO, line, sizeof line - 1));
}
BENCHMARK(BM_WriteSyscall);

// Sets up the simulated library with one healthy unit at a fixed path, a HID context and a handle
// cache. The first read happens outside the loop. If it fails, the benchmark is skipped. The
// "opens" counter shows how often the path was opened in all. Any count above one means the timed
// reads did not reuse the cached handle.
void BM_CachedRead(benchmark::State& state) {
    namespace hid = nuvra::sim::hid;
    hid::reset();
    hid::set_device(nuvra::sim::healthy_unit("/dev/hidraw3"));
    auto context = nuvra::HidContext::create();
    auto hid_api = std::make_shared<nuvra::Guarded<nuvra::HidContext>>(std::move(*context));
    auto cache = nuvra::make_handle_cache();
    StdoutToDevNull quiet;
    if (!nuvra::read_device_data(hid_api, cache, "/dev/hidraw3").ok()) state.SkipWithError("first read failed");
    for (auto _ : state) {
        auto reading = nuvra::read_device_data(hid_api, cache, "/dev/hidraw3");
        benchmark::DoNotOptimize(reading);
    }
    state.counters["opens"] = hid::open_count("/dev/hidraw3");
}
BENCHMARK(BM_CachedRead);

}  // namespace

BENCHMARK_MAIN();
