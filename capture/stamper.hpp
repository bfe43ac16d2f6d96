// When each JACK cycle began, from what JACK says of it, and whether its
// audio follows on from the cycle before.
//
// JACK gives each cycle its frame counter and its start on JACK's clock
// (jack_get_cycle_times); they are taken as they are, except in one case.
// Seen with JACK2 (1.9.22) around xruns:
// - the counter and the time run on together through cycles a client missed:
//   the audio does not follow on there;
// - the graph is run a second time within one cycle, with the same counter
//   and time: that audio does not follow on either (it is another run of the
//   same moment);
// - one cycle, its counter going on as usual, is given the time it woke up
//   late (a period or so), the next its time on the schedule again. That one
//   is stamped by the forecast (the last cycle's start plus its length) when
//   its time is off it by more than half a period, for at most MAX_HELD
//   cycles in a row: after that JACK's time is taken again and the audio
//   counts as not following on.
// Real-time safe: arithmetic only.
#pragma once

#include <cmath>
#include <cstdint>

namespace kinetra_capture {

class Stamper {
public:
    static constexpr int MAX_HELD = 4;

    explicit Stamper(double rate) noexcept : rate_(rate) {}

    struct Stamp {
        std::uint64_t usecs;  // the cycle's start on JACK's clock
        bool follows;         // its audio follows on from the last cycle's
    };

    // One cycle: JACK's frame counter and start time for it, and its length.
    Stamp stamp(std::uint32_t frame_time, std::uint64_t usecs, std::uint32_t frames) noexcept {
        Stamp stamp{usecs, true};
        double start = static_cast<double>(usecs);  // unrounded, for the next forecast
        if (started_) {
            const auto ahead = static_cast<std::int32_t>(frame_time - next_frame_time_);
            const double off = static_cast<double>(usecs) - next_usecs_;
            if (ahead != 0) {
                stamp.follows = false;  // cycles missed, or the same cycle run again
                held_ = 0;
            } else if (std::fabs(off) > period_usecs_ / 2) {
                if (held_ < MAX_HELD) {
                    start = next_usecs_;
                    stamp.usecs = static_cast<std::uint64_t>(std::llround(start));
                    ++held_;
                } else {
                    stamp.follows = false;
                    held_ = 0;
                }
            } else {
                held_ = 0;
            }
        }
        started_ = true;
        period_usecs_ = static_cast<double>(frames) * 1e6 / rate_;
        next_frame_time_ = frame_time + frames;
        next_usecs_ = start + period_usecs_;
        return stamp;
    }

private:
    double rate_;
    bool started_ = false;
    std::uint32_t next_frame_time_ = 0;  // JACK's counter at the next cycle, if it follows on
    double next_usecs_ = 0;              // the forecast of the next cycle's start
    double period_usecs_ = 0;            // the last cycle's length
    int held_ = 0;                       // cycles in a row stamped by the forecast
};

}  // namespace kinetra_capture
