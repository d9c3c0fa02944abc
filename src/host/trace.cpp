#include "host/trace.hpp"

#include "machine/z80_disassembler.hpp"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

void trace::before(const reference_machine& machine) {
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
    const int written = std::fprintf(
        output_.stream,
        "%12" PRIu64 " %04X %s/%zu %-8s %-18s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X "
        "IY=%04X SP=%04X\n",
        machine.t_states(), cpu.pc, machine.rom_in() ? "in" : "out", machine.page(),
        bytes.data(), instruction.text.c_str(), cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy,
        cpu.sp);
    // MinGW's fprintf counts what it formatted even when the flush that it
    // caused failed; the stream's error flag says so on every system.
    if (written < 0 || std::ferror(output_.stream) != 0) {
        close_output(output_, name_, "trace file");
    }
}
