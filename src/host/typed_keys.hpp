// The keys typed on a terminal or a console window and not yet read, as
// zandor-boot gives them to the program: each shows to a poll as soon as it
// is typed, whatever the program does, and a program that polls in a loop
// is paced (poll_pacer.hpp). The escape key ends the run, and no key after
// it reaches the program. What differs by system is how keys are taken:
// take_keys, which hands them to add().
#pragma once

#include "host/console_input.hpp"
#include "host/poll_pacer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class typed_keys : public console_input {
public:
    console_line::input poll(std::uint64_t t_states) override {
        if (next_ == typed_.size() && !ended_) {
            const int rest = pacer_.rest(t_states);
            if (rest > 0) {
                about_to_wait();
            }
            take_keys(rest);
        }
        return answer();
    }

    // A key typed since, taken without resting and unseen by the pacer.
    console_line::input look(std::uint64_t) override {
        if (next_ == typed_.size() && !ended_) {
            take_keys(0);
        }
        return answer();
    }

    std::optional<unsigned char> read() override {
        pacer_.end_wait();
        while (next_ == typed_.size() && !ended_) {
            about_to_wait();
            take_keys(-1);
        }
        if (ended_) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(typed_[next_++]);
    }

    void wrote(unsigned char) override { pacer_.end_wait(); }

    bool escaped() override {
        if (!ended_) {
            take_keys(0);
        }
        return ended_;
    }

protected:
    // Takes what has been typed, waiting for a key up to timeout ms (0:
    // not at all; -1: until one comes), and hands it to add(), or calls
    // end() when no key will ever come (the terminal has gone).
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
    console_line::input answer() const {
        if (ended_) {
            return console_line::input::ended;
        }
        return next_ < typed_.size() ? console_line::input::waiting : console_line::input::none;
    }

    poll_pacer pacer_;
    // Typed and not yet read, from next_ on.
    std::string typed_;
    std::size_t next_ = 0;
    bool ended_ = false;
};
