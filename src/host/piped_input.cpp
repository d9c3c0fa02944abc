#include "host/piped_input.hpp"

#include "host/diagnostic.hpp"

#include <unistd.h>

#include <cerrno>

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

}  // namespace

void piped_input::take_chunk() {
    ssize_t count = 0;
    do {
        // (MinGW's read takes an unsigned count, not a size_t.)
        count = ::read(STDIN_FILENO, chunk_.data(), static_cast<unsigned>(chunk_.size()));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        report_fatal("can't read standard input");
    }
    if (count == 0) {
        ended_ = true;
        return;
    }
    next_ = 0;
    end_ = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const unsigned char byte = chunk_[i];
        if (byte == lf && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = byte == cr;
        chunk_[end_++] = byte == lf ? cr : byte;
    }
}

bool piped_input::fill() {
    while (next_ == end_ && !ended_) {
        take_chunk();
    }
    return next_ < end_;
}

console_line::input piped_input::poll(std::uint64_t t_states) {
    if (!first_poll_) {
        first_poll_ = t_states;
    }
    shown_ = shown_ || polled_last_ || t_states - *first_poll_ >= typing_delay;
    polled_last_ = true;
    if (!shown_) {
        return console_line::input::none;
    }
    return fill() ? console_line::input::waiting : console_line::input::ended;
}

std::optional<unsigned char> piped_input::read() {
    shown_ = false;
    polled_last_ = false;
    first_poll_.reset();
    if (!fill()) {
        return std::nullopt;
    }
    return chunk_[next_++];
}

void piped_input::wrote() { polled_last_ = false; }
