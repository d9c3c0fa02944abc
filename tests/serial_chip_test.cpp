// Each console chip against its datasheet: tables of register writes and
// reads with what comes back, from power-up through the set-up that ROM
// monitors write, with bytes arriving on the line.
#include "machine/i8251.hpp"
#include "machine/mc6850.hpp"
#include "machine/ns16550.hpp"
#include "machine/z80_sio.hpp"
#include "machine/board.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A line whose bytes arrive when the test says; none is waiting before.
class test_line : public console_input, public console_output {
public:
    // Counts the call and looks without taking: next stays put, so repeated polls give the same
    // answer until read() moves on. The time is ignored, which leaves the pacing of received
    // characters entirely to the chip under test.
    input poll(std::uint64_t) override {
        ++polls;
        return next < arrived.size() ? input::waiting : input::none;
    }
    // Takes one byte, oldest first. With nothing left it gives nullopt and leaves next alone, so
    // next never passes arrived.size() and a byte appended later is still found.
    std::optional<unsigned char> read() override {
        if (next == arrived.size()) {
            return std::nullopt;
        }
        // The cast goes through unsigned char because plain char may be signed: a byte of 0x80 or
        // more would otherwise turn negative on its way out.
        return static_cast<unsigned char>(arrived[next++]);
    }
    void write(unsigned char byte) override { sent.push_back(static_cast<char>(byte)); }

    // Grows while the chip runs: run_cases appends one byte for each arrive step. Bytes already
    // read stay in it, and next marks where the unread ones start.
    std::string arrived;
    std::size_t next = 0;
    std::string sent;
    // Counts calls to poll() alone, not to read(). The tables don't look at it; the last test
    // does, to tell a status read that asks the line from one that doesn't.
    int polls = 0;
};

// One step of a table: a register write, a register read and the byte the
// datasheet says it gives, a byte arriving on the line, the state of the
// interrupt request line, or the T-states since reset from then on (the
// chips' clock is the CPU's).
struct step {
    enum { write, read, arrive, irq, at } what;
    // The register as the chip's read and write take it, so its meaning depends on the chip and
    // its port order. Steps other than write and read leave it 0 and run_cases ignores it there.
    unsigned reg;
    // The byte to write, the byte a read must give, or the byte that arrives. For irq it is 1 when
    // an interrupt must be requested and 0 when not; for at it is unused.
    std::uint8_t value;
    // Used by at steps alone. The default lets the other helpers leave it out of their braces.
    std::uint64_t t_states = 0;
};
constexpr step w(unsigned reg, std::uint8_t value) { return {step::write, reg, value}; }
constexpr step r(unsigned reg, std::uint8_t value) { return {step::read, reg, value}; }
// The cast is needed: char to uint8_t inside braces is a narrowing conversion, which the compiler
// rejects. w(data, 'x') needs none because its conversion happens at the function's parameter.
constexpr step arrive(char byte) { return {step::arrive, 0, static_cast<std::uint8_t>(byte)}; }
// Named for the pin, which is active low: irq(true) expects a request, irq(false) expects none.
constexpr step irq(bool low) { return {step::irq, 0, low}; }
// Sets the time, and doesn't add to it: at(639) followed by at(640) moves the clock by one
// T-state. Times in a case should therefore rise.
constexpr step at(std::uint64_t t_states) { return {step::at, 0, 0, t_states}; }

// One independent scenario: it gets a chip and a line of its own, so cases can be reordered or
// removed without changing the others.
struct chip_case {
    const char* name;
    std::vector<step> steps;
    std::string sent;  // what the line has been given at the end
};

using chip_maker = std::function<std::unique_ptr<serial_chip>(test_line&)>;

// Plays each case's steps in order against a chip from make. Checks are EXPECTs, so a mismatch
// doesn't stop the case; since reads can change the chip's state, one wrong step may bring further
// failures after it, and the first one reported is the one to look at.
void run_cases(const chip_maker& make, const std::vector<chip_case>& cases) {
    for (const chip_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the chip, so it is destroyed after it: the chip is made from a reference
        // to this line.
        test_line line;
        const auto chip = make(line);
        // Stays as it is until an at step changes it. Steps before the first at all happen at
        // T-state 0, with no time for a character to finish between them.
        std::uint64_t now = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step& s = c.steps[i];
            // Counts from 0 and includes any steps put in front by a helper. With the SIO's seven
            // set-up steps, a case's own first step is reported as step 7; with the 8251's four
            // reset steps, as step 4.
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.what) {
                case step::write:
                    chip->write(s.reg, s.value, now);
                    break;
                case step::read:
                    // Widened to int so that a failure prints numbers and not characters. The chip
                    // is read once per step, as a second read could give a different answer.
                    EXPECT_EQ(int{chip->read(s.reg, now)}, int{s.value}) << "register " << s.reg;
                    break;
                case step::arrive:
                    // The byte reaches the line only. The chip isn't told; it can find the byte
                    // when a later step calls it.
                    line.arrived.push_back(static_cast<char>(s.value));
                    break;
                case step::irq:
                    EXPECT_EQ(chip->interrupt_request(now), s.value != 0);
                    break;
                case step::at:
                    now = s.t_states;
                    break;
            }
        }
        // Must come before the comparison: many cases end at T-state 0 with a character still on
        // its way, and sent is what the line holds once output is finished.
        chip->finish_output();
        EXPECT_EQ(line.sent, c.sent);
    }
}

// MC6850: register 0 control (write) and status (read), 1 data; the part
// that keeps to the datasheet's master reset after power-up.
TEST(mc6850, answers_as_its_datasheet_says) {
    constexpr unsigned control = 0, data = 1;
    // Status bits add up: 0x01 received byte, 0x02 TDRE, 0x80 interrupt, so 0x83 is all three. In
    // the "Hi?" case 'H' leaves the data register at once (0x02) and 'i' waits (0x00). At 640, 10
    // bits of 64 clocks, 'i' moves on; '!' then waits until '?' replaces it, and '?' moves on at
    // 1280.
    run_cases([](test_line& line) {
        // With this start the chip ignores writes until a master reset: the first case's 'x' is
        // lost and its sent is empty.
        return std::make_unique<mc6850>(line, line, 1.0, mc6850::start::after_master_reset);
    },
              {
                  {"does nothing from power-up until a master reset",
                   {r(control, 0x00), w(data, 'x'), arrive('a'), r(control, 0x00),
                    w(control, 0x03), r(control, 0x00), irq(false)},
                   ""},
                  {"RC2014's set-up: master reset, then /64, 8N1, RTS low, receive interrupt",
                   {w(control, 0x03), w(control, 0x96), r(control, 0x02), irq(false),
                    arrive('a'), irq(true), r(control, 0x83), r(data, 'a'), r(control, 0x02),
                    irq(false)},
                   ""},
                  {"a character takes 10 bits of 64 clocks at /64 8N1; a byte written while "
                   "TDRE is low takes the place of the one waiting",
                   {w(control, 0x03), w(control, 0x16), w(data, 'H'), r(control, 0x02),
                    w(data, 'i'), r(control, 0x00), at(639), r(control, 0x00), at(640),
                    r(control, 0x02), w(data, '!'), w(data, '?'), at(1279), r(control, 0x00),
                    at(1280), r(control, 0x02)},
                   "Hi?"},
                  {"polled: no IRQ for a received byte; an empty RDR gives its last byte",
                   {w(control, 0x03), w(control, 0x16), arrive('q'), r(control, 0x03),
                    irq(false), r(data, 'q'), r(control, 0x02), r(data, 'q')},
                   ""},
                  {"CR6-CR5 = 01: the transmit interrupt, while TDRE",
                   {w(control, 0x03), w(control, 0x36), r(control, 0x82), irq(true),
                    w(control, 0x16), irq(false)},
                   ""},
                  {"a master reset drops a received byte and holds TDRE low",
                   {w(control, 0x03), w(control, 0x16), arrive('z'), r(control, 0x03),
                    w(control, 0x03), r(control, 0x00), w(control, 0x16), r(control, 0x02)},
                   ""},
                  {"CR6-CR5 = 10, /RTS high: the other end sends nothing until it is low",
                   {w(control, 0x03), w(control, 0x56), arrive('r'), r(control, 0x02),
                    w(control, 0x16), r(control, 0x03), r(data, 'r')},
                   ""},
              });
}

// The part as boards have it: working from power-up, with no master reset
// before its set-up.
TEST(mc6850, works_from_power_up_as_the_parts_do) {
    constexpr unsigned control = 0, data = 1;
    // Leaves out the start argument, so these cases check the default. A master reset still has
    // its effect here: the 'n' written during it is lost, and TDRE comes back only after the 0x16.
    run_cases([](test_line& line) { return std::make_unique<mc6850>(line, line, 1.0); },
              {
                  {"RC2014's BASIC: 0x96 with no master reset, then a byte sent and one "
                   "received",
                   {w(control, 0x96), r(control, 0x02), irq(false), w(data, 'x'), arrive('a'),
                    irq(true), r(control, 0x83), r(data, 'a'), r(control, 0x02)},
                   "x"},
                  {"before any control write: TDRE, and a byte received at /1",
                   {r(control, 0x02), w(data, 'y'), arrive('b'), r(control, 0x03), irq(false),
                    r(data, 'b'), r(control, 0x02)},
                   "y"},
                  {"a master reset still drops a received byte and holds TDRE low",
                   {arrive('z'), r(control, 0x03), w(control, 0x03), r(control, 0x00),
                    w(data, 'n'), w(control, 0x16), r(control, 0x02)},
                   ""},
              });
}

// SIO/2 in RC2014's order: 0 A control, 1 A data, 2 B control, 3 B data.
TEST(z80_sio, answers_as_its_datasheet_says) {
    constexpr unsigned a_control = 0, a_data = 1, b_control = 2;
    // As ROM monitors set channel A up: reset, WR4 x64 1 stop, WR3 8 bits
    // Rx enable, WR5 DTR 8 bits Tx enable RTS.
    const std::vector<step> set_up{w(a_control, 0x18), w(a_control, 0x04), w(a_control, 0xC4),
                                   w(a_control, 0x03), w(a_control, 0xC1), w(a_control, 0x05),
                                   w(a_control, 0xEA)};
    // Puts the set-up in front of a case's steps. It works on a copy, since several cases share
    // set_up and each must start from the same seven writes.
    const auto with_set_up = [&set_up](std::vector<step> more) {
        std::vector<step> all = set_up;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // A control write can select a register for the next control access, after which register 0 is
    // back: hence pairs such as w(a_control, 0x01), r(a_control, 0x01). In the "OK" case 'K' waits
    // behind 'O' (0x28, without the 0x04 for an empty buffer) until 640; all sent shows at 1280.
    // In the vector case the status replaces bits 1 to 3 of 0xE0: 0xE6 with nothing pending, 0xEC
    // while 'k' waits.
    run_cases([](test_line& line) {
        return std::make_unique<z80_sio>(line, line, sio_order::control_data, 1.0);
    },
              {
                  {"after a channel reset: DCD, CTS, Tx buffer empty; nothing received",
                   {w(a_control, 0x18), r(a_control, 0x2C), arrive('a'), r(a_control, 0x2C),
                    w(a_control, 0x01), r(a_control, 0x01)},
                   ""},
                  {"a byte written before Tx enable waits for it",
                   {w(a_control, 0x18), w(a_data, 'x'), r(a_control, 0x28), w(a_control, 0x05),
                    w(a_control, 0x68), r(a_control, 0x2C)},
                   "x"},
                  {"polled: RR0 bit 0 while a character waits; RR1 all sent",
                   with_set_up({arrive('a'), r(a_control, 0x2D), irq(false), r(a_data, 'a'),
                                r(a_control, 0x2C), w(a_data, 'O'), r(a_control, 0x2C),
                                w(a_data, 'K'), r(a_control, 0x28), w(a_control, 0x01),
                                r(a_control, 0x00), at(640), r(a_control, 0x2C),
                                w(a_control, 0x01), r(a_control, 0x00), at(1280),
                                w(a_control, 0x01), r(a_control, 0x01)}),
                   "OK"},
                  {"WR1 interrupt on every character; IM 2's vector from channel B's WR2, "
                   "status affects vector",
                   with_set_up({w(b_control, 0x18), w(b_control, 0x02), w(b_control, 0xE0),
                                w(b_control, 0x01), w(b_control, 0x04), w(a_control, 0x01),
                                w(a_control, 0x18), irq(false), w(b_control, 0x02),
                                r(b_control, 0xE6), arrive('k'), irq(true), r(a_control, 0x2F),
                                w(b_control, 0x02), r(b_control, 0xEC), r(a_data, 'k'),
                                irq(false), arrive('l'), irq(false), at(640), irq(true)}),
                   ""},
                  {"WR1 interrupt on the first character only, until WR0's command 4",
                   with_set_up({w(a_control, 0x01), w(a_control, 0x08), arrive('a'), irq(true),
                                r(a_data, 'a'), arrive('b'), at(640), irq(false),
                                w(a_control, 0x20), irq(true)}),
                   ""},
                  {"the vector as written, without status affects vector",
                   {w(b_control, 0x02), w(b_control, 0x40), w(b_control, 0x02),
                    r(b_control, 0x40)},
                   ""},
                  {"WR5's RTS off: the other end sends nothing until it is on",
                   with_set_up({w(a_control, 0x05), w(a_control, 0xE8), arrive('r'),
                                r(a_control, 0x2C), w(a_control, 0x05), w(a_control, 0xEA),
                                r(a_control, 0x2D), r(a_data, 'r')}),
                   ""},
              });
}

// Grant Searle's order: 0 A data, 1 B data, 2 A control, 3 B control.
TEST(z80_sio, takes_its_registers_in_either_port_order) {
    // Also shows that channel B isn't joined to the line: 'B' goes to its data port, yet sent is
    // "A" alone, and its status stays 0x2C.
    run_cases([](test_line& line) {
        return std::make_unique<z80_sio>(line, line, sio_order::data_control, 1.0);
    },
              {{"channel A at ports 2 (control) and 0 (data)",
                {w(2, 0x18), w(2, 0x03), w(2, 0xC1), w(2, 0x05), w(2, 0xEA), w(0, 'A'),
                 arrive('s'), r(2, 0x2D), r(0, 's'), w(1, 'B'), w(3, 0x18), r(3, 0x2C)},
                "A"}});
}

TEST(ns16550, answers_as_its_datasheet_says) {
    // Several offsets serve two registers. Writing rbr fills the THR, writing iir sets the FIFO
    // control, and while LCR's 0x80 (DLAB) is set, rbr and ier reach the divisor's low and high
    // bytes.
    constexpr unsigned rbr = 0, ier = 1, iir = 2, lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7;
    // The set-up case's times come from its divisor: 12 × 16 clocks × 10 bits = 1920 a character.
    // 'U' leaves the THR at once (0x20), 'V' waits (0x00) until 1920, and at 3840 both are out
    // (0x60). In loopback 'L' never reaches the line, and the 'z' that arrived meanwhile is
    // received once loopback ends.
    run_cases([](test_line& line) { return std::make_unique<ns16550>(line, line, 1.0); },
              {
                  {"at reset: LSR THRE and TEMT, no interrupt, CTS DSR DCD asserted",
                   {r(lsr, 0x60), r(iir, 0x01), r(ier, 0x00), r(lcr, 0x00), r(mcr, 0x00),
                    r(msr, 0xB0), irq(false)},
                   ""},
                  {"set-up: the divisor through DLAB, 8N1, FIFOs on, DTR and RTS",
                   {w(lcr, 0x80), w(rbr, 0x0C), w(ier, 0x00), w(lcr, 0x03), w(iir, 0x07),
                    w(mcr, 0x03), r(lcr, 0x03), r(iir, 0xC1), w(lcr, 0x83), r(rbr, 0x0C),
                    r(ier, 0x00), w(lcr, 0x03), w(scr, 0x5A), r(scr, 0x5A), w(rbr, 'U'),
                    r(lsr, 0x20), w(rbr, 'V'), r(lsr, 0x00), at(1920), r(lsr, 0x20), at(3840),
                    r(lsr, 0x60)},
                   "UV"},
                  {"polled: LSR bit 0 while a byte waits",
                   {w(lcr, 0x03), w(mcr, 0x03), arrive('a'), r(lsr, 0x61), irq(false),
                    r(rbr, 'a'), r(lsr, 0x60)},
                   ""},
                  {"MCR's RTS off: the other end sends nothing until it is on",
                   {w(lcr, 0x03), w(mcr, 0x01), arrive('a'), r(lsr, 0x60), w(mcr, 0x02),
                    r(lsr, 0x61), r(rbr, 'a')},
                   ""},
                  {"IER's received data interrupt, and IIR naming it",
                   {w(lcr, 0x03), w(mcr, 0x03), w(iir, 0x01), w(ier, 0x01), irq(false),
                    r(iir, 0xC1),
                    arrive('b'), irq(true), r(iir, 0xC4), r(rbr, 'b'), irq(false),
                    r(iir, 0xC1)},
                   ""},
                  {"IER's THR empty interrupt, which a read of IIR naming it clears",
                   {w(ier, 0x02), irq(true), r(iir, 0x02), irq(false), r(iir, 0x01), w(rbr, 'c'),
                    irq(true), r(iir, 0x02)},
                   "c"},
                  {"loopback: the THR to the RBR, MCR's outputs to MSR's inputs",
                   {w(mcr, 0x13), r(msr, 0x30), arrive('z'), r(lsr, 0x60), w(rbr, 'L'),
                    r(lsr, 0x61), r(rbr, 'L'), w(mcr, 0x1C), r(msr, 0xC0), w(mcr, 0x03),
                    r(lsr, 0x61), r(rbr, 'z')},
                   ""},
                  {"loopback: each output alone to its input, CTS = RTS, DSR = DTR, RI = OUT1, "
                   "DCD = OUT2",
                   {w(mcr, 0x12), r(msr, 0x10), w(mcr, 0x11), r(msr, 0x20), w(mcr, 0x14),
                    r(msr, 0x40), w(mcr, 0x18), r(msr, 0x80)},
                   ""},
              });
}

TEST(i8251, answers_as_its_datasheet_says) {
    // The reverse of the MC6850's order: data comes first here.
    constexpr unsigned data = 0, control = 1;
    // The reset that monitors write, whatever the chip was expecting: three
    // zeros (a mode byte of synchronous mode, then its two sync
    // characters), then the command's internal reset.
    const std::vector<step> reset{w(control, 0x00), w(control, 0x00), w(control, 0x00),
                                  w(control, 0x40)};
    // Leaves the chip expecting a mode byte, so the first control write in more is the mode and
    // the next ones are commands.
    const auto after_reset = [&reset](std::vector<step> more) {
        std::vector<step> all = reset;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // At x16 a character of 10 bits takes 160 T-states, 10.5 bits 168 and 11 bits 176; each case
    // reads the status one T-state before and again on time. In the last case 0x16 is the single
    // sync character; were a second one expected, the 0x01 would be taken for it, TxEN would stay
    // off and 's' would not be sent.
    run_cases([](test_line& line) { return std::make_unique<i8251>(line, line, 1.0); },
              {
                  {"before a command with TxEN, a byte waits; before RxE nothing comes",
                   {w(control, 0x4E), r(control, 0x85), w(data, 'x'), r(control, 0x80),
                    arrive('a'), r(control, 0x80), w(control, 0x01), r(control, 0x81),
                    at(160), r(control, 0x85)},
                   "x"},
                  {"mode x16 8N1, then TxEN, DTR, RxE, error reset, RTS",
                   after_reset({w(control, 0x4E), w(control, 0x37), r(control, 0x85),
                                w(data, 'O'), r(control, 0x81), w(data, 'K'), r(control, 0x80),
                                arrive('b'), r(control, 0x82), r(data, 'b'), at(319),
                                r(control, 0x81), at(320), r(control, 0x85)}),
                   "OK"},
                  {"mode x16 8 bits, 1.5 stop bits: a character of 10.5 bits",
                   after_reset({w(control, 0x8E), w(control, 0x37), w(data, 'a'),
                                at(167), r(control, 0x81), at(168), r(control, 0x85)}),
                   "a"},
                  {"mode x16 8 bits, 2 stop bits: a character of 11 bits",
                   after_reset({w(control, 0xCE), w(control, 0x37), w(data, 'b'),
                                at(175), r(control, 0x81), at(176), r(control, 0x85)}),
                   "b"},
                  {"RxE cleared: nothing is received",
                   after_reset({w(control, 0x4E), w(control, 0x33), arrive('c'),
                                r(control, 0x85), w(control, 0x37), r(control, 0x87)}),
                   ""},
                  {"RTS off: the other end sends nothing until it is on",
                   after_reset({w(control, 0x4E), w(control, 0x17), arrive('c'),
                                r(control, 0x85), w(control, 0x37), r(control, 0x87)}),
                   ""},
                  {"internal reset brings back the mode byte, which is no command",
                   after_reset({w(control, 0x4E), w(control, 0x37), w(control, 0x40),
                                w(control, 0x4E), w(data, 'n'), r(control, 0x80),
                                w(control, 0x05), r(control, 0x81)}),
                   "n"},
                  {"synchronous mode with one sync character takes one",
                   {w(control, 0x80), w(control, 0x16), w(control, 0x01), w(data, 's')},
                   "s"},
              });
}

// The receive-ready bit asks the line only when no byte waits in the chip,
// so that the line's rule of when a piped byte shows holds for every chip.
TEST(serial_chip, asks_the_line_only_while_its_receiver_is_empty) {
    // Works without run_cases because it checks the line's own counters between reads.
    test_line line;
    mc6850 acia(line, line, 1.0);
    acia.write(0, 0x03, 0);
    // Receiving at /64 8N1 with RTS low, so that the line may send; the expected count below also
    // requires that neither set-up write polls.
    acia.write(0, 0x16, 0);
    // Both bytes wait from the start, so what holds 'b' back later is the chip's timing and not
    // the line.
    line.arrived = "ab";
    // The first status read polls and takes 'a' into the chip, which moves next to 1. The second
    // finds 'a' still held and must leave the line alone.
    acia.read(0, 0);
    acia.read(0, 0);
    EXPECT_EQ(line.polls, 1);
    EXPECT_EQ(line.next, 1u);
    // Empties the receiver. From here the chip could take 'b', but a character time of 64 × 10 =
    // 640 T-states has to pass first.
    EXPECT_EQ(acia.read(1, 0), 'a');
    // The next byte comes a character time (at /64, 8N1) after the first.
    acia.read(0, 639);
    // Still 1 at 639: an empty receiver alone isn't enough for a poll, the character time must be
    // over too.
    EXPECT_EQ(line.polls, 1);
    acia.read(0, 640);
    EXPECT_EQ(line.polls, 2);
}

}  // namespace
