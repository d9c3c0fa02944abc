// The two ends of a machine's console, as the console chips (and the
// reference board's ports) see them: where its bytes come from (a
// terminal, a pipe, a test's script) and where the program's bytes go.
// zandor-boot's host implements them; a test implements them directly.
#pragma once

#include <cstdint>
#include <optional>

class console_input {
public:
    virtual ~console_input() = default;

    enum class input { waiting, none, ended };
    // Whether a byte waits to be read, without waiting for one; ended once
    // no byte will ever come. t_states: the T-states that the machine had
    // spent since reset when the instruction that polls began.
    virtual input poll(std::uint64_t t_states) = 0;
    // The same question, asked of a program that waits for input: one whose
    // machine goes round without changing, so that it would poll for ever
    // unless a byte came (wait_watch.hpp). A source may wait here until a
    // byte or its end comes: a script shows its next byte then, a terminal
    // rests until a key is typed.
    virtual input poll_waiting(std::uint64_t t_states) { return poll(t_states); }
    // Whether the source would do anything more at this poll for a program
    // that waits than poll does, so that the machine works out whether it
    // waits (which costs something): a script always, a terminal now and
    // then.
    virtual bool asks_whether_waiting(std::uint64_t) { return true; }
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
};

class console_output {
public:
    virtual ~console_output() = default;
    // A byte that the console's line has carried, in order.
    virtual void write(unsigned char byte) = 0;
};
