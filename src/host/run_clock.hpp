// A run paced at a Z80's clock, for programs that time themselves (a
// game's delay loop, a blinking cursor): the machine runs in short slices
// and the process sleeps after each until the clock has caught up with the
// T-states spent. A run that falls more than a tenth of a second behind (a
// wait for input, a slow host) takes up the clock from there rather than
// racing to catch up.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

class run_clock {
public:
    // megahertz: the clock, above 0.
    explicit run_clock(double megahertz)
        : t_states_per_second_(megahertz * 1e6), start_(std::chrono::steady_clock::now()) {}

    // How many T-states a slice takes: a hundredth of a second.
    std::uint64_t slice() const {
        const auto t_states = static_cast<std::uint64_t>(t_states_per_second_ / 100);
        return t_states > 0 ? t_states : 1;
    }

    // Sleeps until t_states, spent since reset, are due at the clock.
    void keep_pace(std::uint64_t t_states) {
        const std::chrono::duration<double> due(static_cast<double>(t_states) /
                                                t_states_per_second_);
        const auto at = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due);
        const auto now = std::chrono::steady_clock::now();
        if (at > now) {
            std::this_thread::sleep_until(at);
        } else if (now - at > std::chrono::milliseconds(100)) {
            // Fallen behind: the clock starts again from here.
            start_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(due);
        }
    }

private:
    double t_states_per_second_;
    std::chrono::steady_clock::time_point start_;
};
