/*
 * Holds input in two queues, one for keys and one for script bytes, which the polls only look at
 * and read() alone takes from. When a waiting poll or a watched port read finds both empty, rest()
 * sets the flag that the page sees and stops the machine. That goes through the pointer that
 * attach() stores, so attach() has to come before any run.
 */
#include "web/page_input.hpp"

#include "host/typed_keys.hpp"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';
constexpr unsigned char ctrl_c = 0x03;

// The reference console's data is the first of its ports, its status the
// second (machine/board_machine.hpp).
constexpr std::uint8_t reference_data = 0;

}  // namespace

void page_input::attach(board_machine& machine) {
    machine_ = &machine;
    ports_ = map_ports(machine.the_board());
    if (machine.chip() == nullptr) {
        machine.watch(*this, {true, 0, 0});
    }
}

void page_input::type(std::string_view keys) {
    for (const char key : keys) {
        // Keys after this one in the same call are dropped, and read() gives out none of those
        // queued before it.
        if (static_cast<unsigned char>(key) == escape_key) {
            ended_ = true;
            return;
        }
        typed_.push_back(static_cast<unsigned char>(key));
    }
}

void page_input::feed(std::string_view script) {
    for (const char c : script) {
        const auto byte = static_cast<unsigned char>(c);
        // The flag outlives the call, so a pair split between two feeds ("a\r", then "\nb") still
        // gives one CR.
        if (byte == lf && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = byte == cr;
        script_.push_back(byte == lf ? cr : byte);
    }
}

console_input::input page_input::poll(std::uint64_t) {
    resting_ = false;
    if (ended_) {
        return input::ended;
    }
    if (!typed_.empty() || shown_ || (!script_.empty() && script_.front() == ctrl_c)) {
        return input::waiting;
    }
    return input::none;
}

console_input::input page_input::poll_waiting(std::uint64_t t_states) {
    // Marked before the poll, which would otherwise answer none and rest with script left.
    if (!script_.empty()) {
        shown_ = true;
    }
    const input answer = poll(t_states);
    if (answer == input::none) {
        rest();
    }
    return answer;
}

// As a terminal's keys are (host/typed_keys.hpp): at most once a
// millisecond, so that a program that polls while it runs runs at full
// speed; a script's every time, as a pipe's.
bool page_input::asks_whether_waiting(std::uint64_t) {
    if (!script_.empty()) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // A refusal leaves asked_ alone: calls at 0, 0.4, 0.9 and 1.2 ms get true, false, false, true.
    if (now - asked_ < std::chrono::milliseconds(1)) {
        return false;
    }
    asked_ = now;
    return true;
}

std::optional<unsigned char> page_input::read() {
    // A script byte already shown goes ahead of keys typed since; otherwise keys go first.
    std::deque<unsigned char>& from = shown_ || typed_.empty() ? script_ : typed_;
    shown_ = false;
    if (ended_ || from.empty()) {
        return std::nullopt;
    }
    const unsigned char byte = from.front();
    from.pop_front();
    return byte;
}

void page_input::before(board_machine& machine) {
    if (!typed_.empty() || !script_.empty() || ended_) {
        return;
    }
    std::uint16_t at = machine.pc();
    while (machine.peek(at) == 0xDD || machine.peek(at) == 0xFD) {
        ++at;
    }
    const std::uint8_t op = machine.peek(at);
    const std::uint8_t next = machine.peek(static_cast<std::uint16_t>(at + 1));
    std::optional<std::uint8_t> port;
    // The masks below ignore the register or direction bits: 0x78 & 0xC7 is 0x40, 0xBA & 0xE7 is
    // 0xA2.
    if (op == 0xDB) {  // IN A,(n)
        port = next;
    } else if (op == 0xED && ((next & 0xC7) == 0x40 || (next & 0xE7) == 0xA2)) {
        // IN r,(C) and IN (C); INI, IND, INIR and INDR
        port = static_cast<std::uint8_t>(machine.cpu_registers().bc & 0xFF);
    }
    if (port) {
        const port_use use = ports_[*port];
        if (use.device == port_device::console && use.reg == reference_data) {
            rest();
        }
    }
}

void page_input::rest() {
    resting_ = true;
    machine_->stop_run();
}
