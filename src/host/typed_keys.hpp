// The keys typed on a terminal or a console window and not yet read, as
// zandor-boot gives them to the program: each shows to a poll as soon as it
// is typed, whatever the program does. While the program waits for a key
// (machine/wait_watch.hpp: its machine goes round without changing), the
// process rests until one is typed, as a real CPU's time goes by while it
// waits, so that a program that polls at its prompt leaves the host idle.
// The escape key ends the run, and no key after it reaches the program.
// What differs by system is how keys are taken: take_keys, which hands them
// to add().
#pragma once

#include "machine/console.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The key that ends a run on a terminal or a console window, whose byte
// the program never sees.
inline constexpr unsigned char escape_key = 0x1D;  // Ctrl-]

class typed_keys : public console_input {
public:
    // flush is called before the keys are waited for, so that what the
    // program printed is seen first.
    explicit typed_keys(void (*flush)()) : flush_(flush) {}

    input poll(std::uint64_t) override {
        if (next_ == typed_.size() && !ended_) {
            take_keys(0);
        }
        return answer();
    }

    // Whether the program waits is worked out at most once a millisecond:
    // a wait found a millisecond late costs nothing that a person sees,
    // and a program that polls while it runs runs at full speed.
    bool asks_whether_waiting(std::uint64_t) override {
        const auto now = std::chrono::steady_clock::now();
        if (now - asked_ < std::chrono::milliseconds(1)) {
            return false;
        }
        asked_ = now;
        return true;
    }

    input poll_waiting(std::uint64_t) override {
        if (next_ == typed_.size() && !ended_) {
            flush_();
            take_keys(-1);
        }
        return answer();
    }

    std::optional<unsigned char> read() override {
        while (next_ == typed_.size() && !ended_) {
            flush_();
            take_keys(-1);
        }
        if (ended_) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(typed_[next_++]);
    }

    // Whether the user has asked to end the run, from what has been typed
    // so far (without waiting).
    bool escaped() {
        if (!ended_) {
            take_keys(0);
        }
        return ended_;
    }

protected:
    // Takes what has been typed, waiting for a key up to timeout ms (0:
    // not at all; -1: until one comes, or a signal), and hands it to add(),
    // or calls end() when no key will ever come (the terminal has gone).
    virtual void take_keys(int timeout) = 0;

    void add(std::string_view keys) {
        if (ended_) {
            return;
        }
        if (next_ == typed_.size()) {
            typed_.clear();
            next_ = 0;
        }
        for (const char key : keys) {
            if (static_cast<unsigned char>(key) == escape_key) {
                ended_ = true;
                return;
            }
            typed_.push_back(key);
        }
    }

    void end() { ended_ = true; }

private:
    input answer() const {
        if (ended_) {
            return input::ended;
        }
        return next_ < typed_.size() ? input::waiting : input::none;
    }

    void (*flush_)();
    // Typed and not yet read, from next_ on.
    std::string typed_;
    std::size_t next_ = 0;
    bool ended_ = false;
    std::chrono::steady_clock::time_point asked_{};
};
