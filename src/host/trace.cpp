#include "host/trace.hpp"

#include "machine/z80_disassembler.hpp"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

void trace::before(board_machine& machine) {
    const auto cpu = machine.cpu_registers();
    std::array<std::uint8_t, 4> code{};
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = machine.peek(static_cast<std::uint16_t>(cpu.pc + i));
    }
    const z80_instruction instruction = disassemble_z80(code, cpu.pc);
    std::array<char, 16> bytes{};
    for (std::size_t i = 0; i < instruction.length; ++i) {
        std::snprintf(bytes.data() + 2 * i, 3, "%02X", code[i]);
    }
    // The ROM column: the window in or out and its page; with bank
    // registers, the four banks, or off before they are in use.
    std::array<char, 16> rom{};
    if (machine.the_board().paging == paging_kind::banks) {
        const auto& banks = machine.banks();
        if (machine.banks_in_use()) {
            std::snprintf(rom.data(), rom.size(), "b/%02X%02X%02X%02X", banks[0] & 0x3Fu,
                          banks[1] & 0x3Fu, banks[2] & 0x3Fu, banks[3] & 0x3Fu);
        } else {
            std::snprintf(rom.data(), rom.size(), "b/off");
        }
    } else {
        std::snprintf(rom.data(), rom.size(), "%s/%zu", machine.rom_in() ? "in" : "out",
                      machine.page());
    }
    const int written = std::fprintf(
        output_.stream,
        "%12" PRIu64 " %04X %s %-8s %-18s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X "
        "IY=%04X SP=%04X\n",
        machine.t_states(), cpu.pc, rom.data(), bytes.data(), instruction.text.c_str(), cpu.af,
        cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy, cpu.sp);
    // MinGW's fprintf counts what it formatted even when the flush that it
    // caused failed; the stream's error flag says so on every system.
    if (written < 0 || std::ferror(output_.stream) != 0) {
        close_output(output_, name_, "trace file");
    }
}
