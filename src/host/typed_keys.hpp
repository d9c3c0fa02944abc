// The keys typed on a terminal or a console window and not yet read, as
// zandor-boot gives them to the program: each shows to a poll as soon as it
// is typed, whatever the program does. While the program waits for a key
// (machine/wait_watch.hpp: its machine goes round without changing), the
// process rests until one is typed, as a real CPU's time goes by while it
// waits, so that a program that polls at its prompt leaves the host idle.
// The escape key stops the run for the monitor (escape_handler), and keys
// typed with it after it are dropped; then, with the terminal in its own
// mode, the monitor reads its lines. What differs by system is how keys
// are taken (take_keys, which hands them to add()) and how the terminal's
// mode is changed.
#pragma once

#include "machine/console.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The key that stops a run for the monitor on a terminal or a console
// window, whose byte the program never sees.
inline constexpr unsigned char escape_key = 0x1D;  // Ctrl-]

// What the escape key calls.
class escape_handler {
public:
    // Typed while the program polls or reads a key that was typed before
    // it: the run should stop after the instruction that runs now.
    virtual void stop_soon() = 0;
    // Typed while the program waits for a key inside an instruction (a
    // read of a port that waits): the monitor, for looking only, while the
    // instruction waits. True to go on waiting for the key, false to end
    // the run.
    virtual bool inside_read() = 0;

protected:
    ~escape_handler() = default;
};

class typed_keys : public console_input {
public:
    // flush is called before the keys are waited for, so that what the
    // program printed is seen first.
    explicit typed_keys(void (*flush)()) : flush_(flush) {}

    // Where the escape key goes from now on; without a handler, it ends
    // the run as the terminal's end does.
    void escape_to(escape_handler* handler) { handler_ = handler; }

    input poll(std::uint64_t) override {
        if (next_ == typed_.size() && !ended_) {
            take_keys(0);
        }
        stop_if_escaped();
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
        if (next_ == typed_.size() && !ended_ && !escaped_ && resting_) {
            flush_();
            take_keys(-1);
        }
        stop_if_escaped();
        return answer();
    }

    std::optional<unsigned char> read() override {
        while (next_ == typed_.size() && !ended_) {
            if (escaped_) {
                // The instruction cannot end without a byte, nor the run
                // stop before it ends.
                escaped_ = false;
                if (!handler_->inside_read()) {
                    ended_ = true;
                }
                continue;
            }
            flush_();
            take_keys(-1);
        }
        if (ended_) {
            return std::nullopt;
        }
        stop_if_escaped();
        return static_cast<unsigned char>(typed_[next_++]);
    }

    // Whether the escape key has been typed and the monitor has not yet
    // taken it, from what has been typed so far (without waiting).
    bool escaped() {
        if (!ended_ && !escaped_) {
            take_keys(0);
        }
        return escaped_;
    }
    // The monitor has taken the escape key.
    void clear_escape() { escaped_ = false; }
    // Whether a program that waits rests until a key comes (as it does
    // unless the monitor runs it an instruction at a time, each of which
    // must end at once).
    void rest(bool resting) { resting_ = resting; }

    // For the monitor: the terminal in its own mode, as it was before the
    // run (lines, echo, its signal keys), and in raw mode again; a line
    // typed in its own mode, without its line end, or nullopt when no line
    // will come (the terminal's end of file, or it has gone).
    virtual void own_mode() = 0;
    virtual void raw_mode() = 0;
    virtual std::optional<std::string> read_line() = 0;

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
                if (handler_ == nullptr) {
                    ended_ = true;
                } else {
                    escaped_ = true;
                }
                return;
            }
            typed_.push_back(key);
        }
    }

    void end() { ended_ = true; }

private:
    // No key shows while the escape waits for the monitor.
    input answer() const {
        if (ended_) {
            return input::ended;
        }
        return next_ < typed_.size() && !escaped_ ? input::waiting : input::none;
    }
    void stop_if_escaped() {
        if (escaped_ && !ended_) {
            handler_->stop_soon();
        }
    }

    void (*flush_)();
    // Typed and not yet read, from next_ on.
    std::string typed_;
    std::size_t next_ = 0;
    bool ended_ = false;
    bool escaped_ = false;
    bool resting_ = true;
    escape_handler* handler_ = nullptr;
    std::chrono::steady_clock::time_point asked_{};
};
