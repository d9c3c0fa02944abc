// Fixtures for the tests that run a loader on its board: the example files,
// small CP/M programs, a console that is never at its end, and every BDOS
// call with what CP/M 2.2 returns from it.
#pragma once

#include "machine/boot.hpp"
#include "scripted_console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rom_fixtures.hpp"

// A file of examples/, whole; empty if it is not there.
inline bytes example(const std::string& name) {
    std::ifstream file(std::string(ZANDOR_EXAMPLES) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A little-endian word of RAM.
inline std::size_t word_at(std::span<const unsigned char> ram, std::size_t address) {
    return ram[address] | static_cast<std::size_t>(ram[address + 1]) << 8;
}

// A program of the given number of sectors: code at 0x0100, then 0x00.
inline bytes program_of(const bytes& code, std::size_t sectors) {
    bytes program(sectors * 128, 0x00);
    std::copy(code.begin(), code.end(), program.begin());
    return program;
}

// A program as real ones often end: a HALT at 0x0100, then zero-filled
// buffers.
inline bytes halt_then_zeros(std::size_t sectors) {
    bytes program = {0x76};
    program.resize(sectors * 128, 0x00);
    return program;
}

// A console whose input, once used up, leaves nothing waiting instead of
// ending: for what a program does when no key is pressed.
class idle_console : public scripted_console {
public:
    using scripted_console::scripted_console;
    input poll_waiting(std::uint64_t t_states) override {
        const input next = scripted_console::poll_waiting(t_states);
        return next == input::ended ? input::none : next;
    }
};

// A BDOS call as a CP/M program makes it, and what CP/M 2.2 does.
struct bdos_call {
    const char* what;
    unsigned char function;       // C
    std::uint16_t argument;       // DE
    std::string data;             // at 0x0180: a string, or a buffer
    std::string input;            // the console's, after which none waits
    std::string output;
    std::optional<unsigned> a;    // what A returns, if the function returns a value
    std::size_t read;             // of the input's bytes
    std::string data_after;       // at 0x0180, if the function writes there
};

// Every console function, and some that a console-only BDOS does not
// have, which return 0xFF.
inline const std::vector<bdos_call>& bdos_calls() {
    static const std::vector<bdos_call> calls = {
        {"1: console input, echoed", 1, 0, "", "xy", "x", 'x', 1, ""},
        {"2: console output", 2, 'A', "", "", "A", {}, 0, ""},
        {"6: input, a byte waiting, not echoed", 6, 0xFF, "", "k", "", 'k', 1, ""},
        {"6: input, none waiting", 6, 0xFF, "", "", "", 0x00, 0, ""},
        {"6: output of any other E", 6, 0xFE, "", "", "\xFE", {}, 0, ""},
        {"9: print string", 9, 0x0180, "hi$x", "", "hi", {}, 0, ""},
        {"10: a line", 10, 0x0180, "\x05\x77zzzzz", "abc\rd", "abc\r", {}, 4,
         std::string("\x05\x03" "abczz")},
        {"10: an empty line", 10, 0x0180, "\x05\x77z", "\r", "\r", {}, 1,
         std::string("\x05\x00z", 3)},
        {"10: a full buffer ends the line", 10, 0x0180, "\x02\x77zzz", "abcd\r", "ab", {}, 2,
         "\x02\x02" "abz"},
        {"11: status, a byte waiting", 11, 0, "", "k", "", 0xFF, 0, ""},
        {"11: status, none waiting", 11, 0, "", "", "", 0x00, 0, ""},
        {"12: version", 12, 0, "", "", "", 0x22, 0, ""},
        {"3: reader input", 3, 0, "", "k", "", 0xFF, 0, ""},
        {"7: get IOBYTE", 7, 0, "", "", "", 0xFF, 0, ""},
        {"13: reset disks", 13, 0, "", "", "", 0xFF, 0, ""},
        {"15: open a file", 15, 0x005C, "", "", "", 0xFF, 0, ""},
        {"20: read a record", 20, 0x005C, "", "", "", 0xFF, 0, ""},
        {"255", 255, 0, "", "", "", 0xFF, 0, ""},
    };
    return calls;
}

// What a BDOS without the function does with the call: nothing, and 0xFF.
inline bdos_call left_out(const bdos_call& call) {
    return {call.what, call.function, call.argument, call.data, call.input, "", 0xFF, 0, ""};
}

// Makes call through page zero, with HL and B set to something else first,
// in a program that image_for turns into an image for the_board; checks
// what it prints, what it reads (then function 6 reads the next byte), and
// what it returns in A and L, with H = B = 0.
template <typename image_maker>
void expect_bdos_call(const bdos_call& call, const image_maker& image_for,
                      const board& the_board, std::uint64_t budget) {
    const auto de_low = static_cast<unsigned char>(call.argument);
    const auto de_high = static_cast<unsigned char>(call.argument >> 8);
    bytes program = program_of({
        0x21, 0x5A, 0x5A,         // 0100h: ld hl,5A5Ah
        0x06, 0xA5,               // 0103h: ld b,0A5h
        0x0E, call.function,      // 0105h: ld c,function
        0x11, de_low, de_high,    // 0107h: ld de,argument
        0xCD, 0x05, 0x00,         // 010Ah: call 5
        0x32, 0x00, 0x02,         // 010Dh: ld (0200h),a
        0x22, 0x01, 0x02,         // 0110h: ld (0201h),hl
        0x78,                     // 0113h: ld a,b
        0x32, 0x03, 0x02,         // 0114h: ld (0203h),a
        0x3E, 0x08,               // 0117h: ld a,8
        0x32, 0x05, 0x02,         // 0119h: ld (0205h),a: tries
        0x0E, 0x06,               // 011Ch: ld c,6
        0x1E, 0xFF,               // 011Eh: ld e,0FFh
        0xCD, 0x05, 0x00,         // 0120h: call 5: the next byte, if any
        0xB7,                     // 0123h: or a
        0x20, 0x06,               // 0124h: jr nz,012Ch
        0x21, 0x05, 0x02,         // 0126h: ld hl,0205h
        0x35,                     // 0129h: dec (hl)
        0x20, 0xF0,               // 012Ah: jr nz,011Ch: until it has come
        0x32, 0x04, 0x02,         // 012Ch: ld (0204h),a
        0x76,                     // 012Fh: halt
    }, 2);
    std::copy(call.data.begin(), call.data.end(), program.begin() + 0x80);
    idle_console console(call.input);
    boot booted_machine{image_for(program), console, console, the_board};
    const board_machine& machine = booted_machine.machine();
    ASSERT_EQ(booted_machine.run(budget, false), boot::stop::halted);
    ASSERT_EQ(machine.pc(), 0x012F);
    // As the CPU sees memory: on a board of 512 KiB, RAM's banks as mapped.
    const auto at = [&machine](std::uint16_t address) { return machine.peek(address); };
    if (call.a) {
        EXPECT_EQ(at(0x0200), *call.a);
    }
    EXPECT_EQ(at(0x0201), at(0x0200));  // L = A
    EXPECT_EQ(at(0x0202), 0);           // H
    EXPECT_EQ(at(0x0203), 0);           // B
    EXPECT_EQ(console.output(), call.output);
    // The bytes it read, no more: the next is still there for function 6,
    // which asks a few times, since on a serial line it comes a character
    // time after the one before.
    // A console chip takes a byte from the line when asked whether one has
    // come, so the line's own count says so only on the reference console.
    EXPECT_EQ(at(0x0204), call.read < call.input.size()
                              ? static_cast<unsigned char>(call.input[call.read])
                              : 0);
    if (the_board.console == console_kind::reference) {
        EXPECT_EQ(console.consumed(), call.read + (call.read < call.input.size() ? 1 : 0));
    }
    std::string after;
    for (std::size_t i = 0; i < call.data_after.size(); ++i) {
        after.push_back(static_cast<char>(at(static_cast<std::uint16_t>(0x0180 + i))));
    }
    EXPECT_EQ(after, call.data_after);
}

// Programs of that many sectors that end the ways CP/M programs do, after
// they have taken the whole of their memory: the stack from the word at
// 0x0006 (or the one the loader gave, for RET), a CALL at once, then every
// byte from the program's end up to that stack overwritten with RST 0,
// then the end. Each halts at the warm boot.
template <typename image_maker>
void expect_ends_at_warm_boot(std::size_t sectors, const image_maker& image_for,
                              const board& the_board, std::uint64_t budget) {
    constexpr unsigned char rst_0 = 0xC7;
    struct ending {
        const char* what;
        bool own_stack;     // ld sp,(0006h) first
        bytes end;          // at 0x011B
        std::size_t stack;  // the bytes then on the stack, below the BDOS
    };
    const ending endings[] = {
        {"JP 0", true, {0xC3, 0x00, 0x00}, 0},                      // jp 0
        {"BDOS 0", true, {0x0E, 0x00, 0xCD, 0x05, 0x00}, 2},        // ld c,0; call 5
        {"RET with the stack intact", false, {0xC9}, 2},            // ret
    };
    const std::size_t program_end = hand_over_watch::tpa + sectors * 128;
    const auto end_low = static_cast<unsigned char>(program_end);
    const auto end_high = static_cast<unsigned char>(program_end >> 8);
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        bytes code = {
            0xED, 0x7B, 0x06, 0x00,  // 0100h: ld sp,(0006h)
            0xCD, 0x40, 0x01,        // 0104h: call 0140h
            0x21, 0x00, 0x00,        // 0107h: ld hl,0
            0x39,                    // 010Ah: add hl,sp: HL = the stack
            0x11, end_low, end_high,  // 010Bh: ld de,program_end
            0xB7,                    // 010Eh: or a
            0xED, 0x52,              // 010Fh: sbc hl,de: the bytes up to the stack
            0x44, 0x4D,              // 0111h: ld b,h; ld c,l
            0x62, 0x6B,              // 0113h: ld h,d; ld l,e
            0x36, rst_0,             // 0115h: ld (hl),0C7h
            0x13,                    // 0117h: inc de
            0x0B,                    // 0118h: dec bc
            0xED, 0xB0,              // 0119h: ldir: the rest of them
        };
        if (!ending.own_stack) {
            std::fill_n(code.begin(), 4, 0x00);  // nop (x4)
        }
        code.insert(code.end(), ending.end.begin(), ending.end.end());  // 011Bh: the end
        code.resize(0x40, 0x00);
        code.push_back(0xC9);  // 0140h: ret
        scripted_console console;
        boot booted_machine{image_for(program_of(code, sectors)), console, console, the_board};
        const board_machine& machine = booted_machine.machine();
        ASSERT_EQ(booted_machine.run(budget, true), boot::stop::hand_over);
        const auto at_hand_over = booted_machine.hand_over().ram_at_hand_over();
        const std::size_t bdos = word_at(at_hand_over, 0x0006);
        const std::size_t warm_boot = word_at(at_hand_over, 0x0001);
        EXPECT_GE(warm_boot, bdos);
        EXPECT_EQ(booted_machine.run(budget, false), boot::stop::halted);
        EXPECT_EQ(machine.pc(), warm_boot);
        // The program did take all of it, up to what is on its stack, as
        // the CPU sees memory.
        std::size_t taken = program_end;
        while (taken < bdos - ending.stack &&
               machine.peek(static_cast<std::uint16_t>(taken)) == rst_0) {
            ++taken;
        }
        EXPECT_EQ(taken, bdos - ending.stack);
        EXPECT_EQ(console.output(), "");
    }
}
