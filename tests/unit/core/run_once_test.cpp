/*
 * Tests RunOnce, which holds one value built by a factory function. Sixteen threads race into a
 * factory that sleeps. The test then checks for one factory call, one shared address and a fully
 * made value. A second instance checks that the held value can be changed through the wrapper and
 * that the change lasts.
 */
#include "core/run_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nuvra {
namespace {

std::atomic<int> slow_factory_calls{0};

struct Slow {
    std::string text;
    int serial;
};

Slow make_slow() {
    // The call count becomes the serial, so a serial of 1 shows the kept value came from the first
    // call.
    int n = ++slow_factory_calls;
    // hold the first user inside creation so that others arrive meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Slow{"made", n};
}

RunOnce<Slow> SLOW(make_slow);

TEST(RunOnce, FirstUserCreatesAndLaterArrivalsWaitForTheSameValue) {
    constexpr int users = 16;
    std::vector<const Slow*> seen(users, nullptr);
    std::vector<std::string> texts(users);
    std::vector<std::thread> threads;
    for (int i = 0; i < users; ++i)
        threads.emplace_back([&, i] {
            Slow& s = SLOW.get();
            seen[i] = &s;
            texts[i] = s.text;  // never a half-made value
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(slow_factory_calls.load(), 1);
    for (int i = 0; i < users; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(texts[i], "made");
    }
    // later users find it made
    EXPECT_EQ(&*SLOW, seen[0]);
    EXPECT_EQ(SLOW->serial, 1);
    EXPECT_EQ(slow_factory_calls.load(), 1);
}

int counter_value() { return 41; }
RunOnce<int> COUNTER(counter_value);

TEST(RunOnce, ChangesToTheValueAreSeenByLaterUsers) {
    *COUNTER += 1;
    // The value is 41 plus the increment above; 41 here would mean each use got a fresh value.
    EXPECT_EQ(COUNTER.get(), 42);
}

}  // namespace
}  // namespace nuvra
