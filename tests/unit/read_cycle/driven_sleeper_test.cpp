// The test sleeper itself: which waits it drives and which it holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "low_battery_fixture.h"

namespace nuvra {
namespace {

using ::testing::ElementsAre;
using test::DrivenSleeper;

// The next countdown's thread usually gets the id of the one just joined:
// it is held all the same.
TEST(DrivenSleeperAid, AThreadStartedAfterTheDrivenOneWasJoinedIsHeld) {
    DrivenSleeper sleeper;
    std::thread driven([&] {
        sleeper.drive_this_thread(nullptr);
        sleeper.sleep(Millis(1000));
    });
    driven.join();
    sleeper.hold_others();
    std::promise<void> woke;
    std::thread next([&] {
        sleeper.sleep(Millis(1000));
        woke.set_value();
    });
    EXPECT_TRUE(test::wait_until([&] { return sleeper.others_waiting() == 1; }, std::chrono::seconds(5)));
    EXPECT_THAT(sleeper.driven_waits(), ElementsAre(Millis(1000)));
    sleeper.release_others();
    EXPECT_EQ(woke.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    next.join();
    EXPECT_THAT(sleeper.driven_waits(), ElementsAre(Millis(1000)));
}

// A test that replaces its sleeper: the mark the earlier one left on this
// thread drives nothing of the later one.
TEST(DrivenSleeperAid, AMarkOfAnEarlierSleeperDrivesNothingOfALaterOne) {
    DrivenSleeper earlier;
    earlier.drive_this_thread(nullptr);
    DrivenSleeper later;
    std::thread([&] { later.drive_this_thread(nullptr); }).join();
    later.hold_others();
    std::thread release([&] {
        EXPECT_TRUE(test::wait_until([&] { return later.others_waiting() == 1; }, std::chrono::seconds(5)));
        later.release_others();
    });
    later.sleep(Millis(1000));
    release.join();
    EXPECT_TRUE(later.driven_waits().empty());
}

}  // namespace
}  // namespace nuvra
