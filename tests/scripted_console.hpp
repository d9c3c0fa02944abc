// A console that a test or a benchmark scripts: the bytes a program will
// read, typed ahead, so that each shows to any poll (as keys typed on a
// terminal do); once they are used up, nothing waits, and the input's end
// shows to a program that waits (machine/wait_watch.hpp), as a pipe's does.
// Everything the program writes is kept.
#pragma once

#include "machine/console.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class scripted_console : public console_input, public console_output {
public:
    explicit scripted_console(std::string to_read = {}) : input_(std::move(to_read)) {}

    input poll(std::uint64_t t_states) override {
        polled_at_.push_back(t_states);
        return next_ < input_.size() ? input::waiting : input::none;
    }
    input poll_waiting(std::uint64_t) override {
        return next_ < input_.size() ? input::waiting : input::ended;
    }
    std::optional<unsigned char> read() override {
        if (next_ == input_.size()) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(input_[next_++]);
    }
    void write(unsigned char byte) override { output_.push_back(static_cast<char>(byte)); }

    const std::string& output() const { return output_; }
    // How many of the input's bytes the program has read.
    std::size_t consumed() const { return next_; }
    // The T-states that the machine gave each poll, in order.
    const std::vector<std::uint64_t>& polled_at() const { return polled_at_; }

private:
    std::string input_;
    std::size_t next_ = 0;
    std::string output_;
    std::vector<std::uint64_t> polled_at_;
};
