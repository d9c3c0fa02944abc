// How long a console may rest before it answers a program that polls it in
// a loop, again within waiting_poll_gap T-states and with no output since,
// as one behind a runtime whose CONIN polls does while it waits for a key:
// there the machine runs no faster than a 4 MHz Z80, the process resting
// in between, so that a wait does not take a whole processor of the host.
// A program that works between its polls, as a BASIC between its
// statements, runs at full speed.
#pragma once

#include "host/console_input.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

class poll_pacer {
public:
    // At a poll made when the machine had spent t_states: how many
    // milliseconds to rest (waking for a key) before answering it.
    int rest(std::uint64_t t_states) {
        const std::int64_t clock = microseconds_now();
        if (!waiting_ || t_states - last_poll_ > waiting_poll_gap) {
            waiting_ = true;
            wait_t_states_ = t_states;
            wait_clock_ = clock;
        }
        last_poll_ = t_states;
        // How far the machine, at 4 T-states a microsecond, has run ahead
        // of the clock since the wait began: rested in steps of 10 ms, so
        // that the process wakes about a hundred times a second.
        const auto machine = static_cast<std::int64_t>((t_states - wait_t_states_) / 4);
        const std::int64_t ahead = machine - (clock - wait_clock_);
        return ahead >= 10'000 ? static_cast<int>(std::min<std::int64_t>(ahead / 1000, 20)) : 0;
    }

    // The wait is over: the program wrote or read a byte.
    void end_wait() { waiting_ = false; }

private:
    static std::int64_t microseconds_now() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The wait that a poll began with no output since: whether there is
    // one, the T-states and the clock (in microseconds) at its first poll,
    // and the T-states at its last.
    bool waiting_ = false;
    std::uint64_t wait_t_states_ = 0;
    std::int64_t wait_clock_ = 0;
    std::uint64_t last_poll_ = 0;
};
