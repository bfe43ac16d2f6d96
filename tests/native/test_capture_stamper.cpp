// How the capture stamps JACK cycles (capture/stamper.hpp), on sequences of
// frame counters and times as JACK2 gave them around xruns.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/stamper.hpp"

using kinetra_capture::Stamper;

namespace {

constexpr double RATE = 48000;
constexpr std::uint32_t PERIOD = 256;
constexpr std::uint64_t T0 = 1'000'000'000;  // any start on JACK's clock

struct Cycle {
    std::uint32_t frame_time;
    std::uint64_t usecs;
};

// Period k on the schedule: its counter and its start (5333.33 us apart).
Cycle on_time(int k) {
    return {static_cast<std::uint32_t>(k) * PERIOD,
            T0 + static_cast<std::uint64_t>(std::llround(k * PERIOD * 1e6 / RATE))};
}

std::vector<Stamper::Stamp> stamped(const std::vector<Cycle>& cycles) {
    Stamper stamper(RATE);
    std::vector<Stamper::Stamp> out;
    for (const Cycle& cycle : cycles) {
        out.push_back(stamper.stamp(cycle.frame_time, cycle.usecs, PERIOD));
    }
    return out;
}

}  // namespace

TEST(CaptureStamper, CyclesOnScheduleKeepJacksTimesAndFollowOn) {
    std::vector<Cycle> cycles;
    for (int k = 0; k < 6; ++k) {
        Cycle cycle = on_time(k);
        cycle.usecs += static_cast<std::uint64_t>(k % 2) * 40;  // the clock's own jitter
        cycles.push_back(cycle);
    }
    const auto out = stamped(cycles);
    for (std::size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(out[k].usecs, cycles[k].usecs) << k;
        EXPECT_TRUE(out[k].follows) << k;
    }
}

TEST(CaptureStamper, CyclesJackSkippedEndTheRunAtJacksTime) {
    // The counter and the time both run on by two periods (and by three later).
    const auto out = stamped({on_time(0), on_time(1), on_time(3), on_time(4), on_time(7)});
    EXPECT_TRUE(out[1].follows);
    EXPECT_FALSE(out[2].follows);
    EXPECT_EQ(out[2].usecs, on_time(3).usecs);
    EXPECT_TRUE(out[3].follows);
    EXPECT_FALSE(out[4].follows);
    EXPECT_EQ(out[4].usecs, on_time(7).usecs);
}

TEST(CaptureStamper, ALateWakeUpIsStampedOnTheSchedule) {
    // JACK2: the counter goes on, the time is the late wake-up (5.9 ms late), then
    // back on the schedule, earlier than that wake-up.
    Cycle late = on_time(2);
    late.usecs += 5869;
    const auto out = stamped({on_time(0), on_time(1), late, on_time(3), on_time(4)});
    for (std::size_t k = 0; k < out.size(); ++k) {
        EXPECT_TRUE(out[k].follows) << k;
        EXPECT_NEAR(static_cast<double>(out[k].usecs), static_cast<double>(on_time(static_cast<int>(k)).usecs), 1)
            << k;
    }
}

TEST(CaptureStamper, ACycleRunAgainKeepsJacksTimeAndStartsARun) {
    // JACK2: after a skip, the graph run a second time in the same cycle (the same
    // counter and time, the callback a moment after the first), then on from there.
    const Cycle again = on_time(3);
    const auto out = stamped({on_time(0), on_time(1), again, again, on_time(4), on_time(5)});
    EXPECT_FALSE(out[2].follows);  // the skip
    EXPECT_FALSE(out[3].follows);  // the second run
    EXPECT_EQ(out[3].usecs, again.usecs);
    EXPECT_TRUE(out[4].follows);
    EXPECT_EQ(out[4].usecs, on_time(4).usecs);
    EXPECT_TRUE(out[5].follows);
}

TEST(CaptureStamper, JacksTimeIsTakenAgainWhenTheForecastLastsTooLong) {
    // A time off the forecast while the counter goes on is held to the forecast for
    // at most MAX_HELD cycles: then JACK's own time again, and a new run.
    constexpr std::uint64_t late = 20'000;
    std::vector<Cycle> cycles{on_time(0), on_time(1)};
    for (int k = 2; k < 2 + Stamper::MAX_HELD + 2; ++k) {
        cycles.push_back({on_time(k).frame_time, on_time(k).usecs + late});
    }
    const auto out = stamped(cycles);
    const std::size_t resumed = 2 + Stamper::MAX_HELD;  // the first cycle not held
    for (std::size_t k = 2; k < resumed; ++k) {
        EXPECT_TRUE(out[k].follows) << k;
        EXPECT_NEAR(static_cast<double>(out[k].usecs), static_cast<double>(on_time(static_cast<int>(k)).usecs), 1)
            << k;
    }
    EXPECT_FALSE(out[resumed].follows);
    EXPECT_EQ(out[resumed].usecs, cycles[resumed].usecs);
    EXPECT_TRUE(out[resumed + 1].follows);
    EXPECT_EQ(out[resumed + 1].usecs, cycles[resumed + 1].usecs);
}

TEST(CaptureStamper, TheCounterWrapsAroundLikeJacks) {
    Stamper stamper(RATE);
    const std::uint32_t near_end = UINT32_MAX - 100;
    EXPECT_TRUE(stamper.stamp(near_end, T0, PERIOD).follows);
    const Stamper::Stamp next = stamper.stamp(near_end + PERIOD, on_time(1).usecs, PERIOD);  // wrapped
    EXPECT_TRUE(next.follows);
    EXPECT_EQ(next.usecs, on_time(1).usecs);
}
