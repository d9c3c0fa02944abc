// Where zandor-boot's console input comes from: the terminal or a pipe
// (or file) on standard input. Each source answers the machine's two
// questions, as console_line asks them.
#pragma once

#include "machine/reference_machine.hpp"

#include <cstdint>
#include <optional>

// The key that ends a run on a terminal or a console window, whose byte
// the program never sees.
inline constexpr unsigned char escape_key = 0x1D;  // Ctrl-]

// The most T-states between two polls of the console's status, with no
// output between, that make a loop waiting for a key. A program's wait
// polls every few hundred: 266 for the runtime's CONIN on the reference
// loader, about 500 for a loop of BDOS 11 calls behind it. A BASIC that
// looks for Ctrl-C between its statements polls every ten thousand or
// more; even a small interpreter's NEXT, with its break check through
// CONST, takes over 1100.
inline constexpr std::uint64_t waiting_poll_gap = 1000;

// The most T-states between two polls of a loop that does nothing but
// wait: 143 for a loop of BDOS 11 calls on the reference loader, 537 for
// one of BDOS 6 calls behind the runtime. A loop with any work of its own
// between its polls takes more: 745 for a table built one entry a round,
// its break check through BDOS 11 behind the runtime.
inline constexpr std::uint64_t bare_wait_gap = 600;

class console_input {
public:
    virtual ~console_input() = default;
    // Whether a byte waits, asked when the machine had spent t_states
    // T-states since reset (a terminal answers at once; a pipe shows its
    // next byte once the program waits for one); ended once no more will
    // come.
    virtual console_line::input poll(std::uint64_t t_states) = 0;
    // The same, for console_line::look.
    virtual console_line::input look(std::uint64_t t_states) { return poll(t_states); }
    // The next byte, waiting for it; nullopt once the input has ended.
    virtual std::optional<unsigned char> read() = 0;
    // The program has written byte to the console.
    virtual void wrote(unsigned char byte) = 0;
    // Whether the user has asked to end the run, from what has been typed
    // so far (without waiting).
    virtual bool escaped() { return false; }

    // What the source calls before it waits for the user or the pipe: the
    // console writes the program's output out there, so that a prompt is
    // seen before it is answered.
    void before_waiting(void (*flush)()) { flush_ = flush; }

protected:
    void about_to_wait() const {
        if (flush_ != nullptr) {
            flush_();
        }
    }

private:
    void (*flush_)() = nullptr;
};
