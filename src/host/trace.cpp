#include "host/trace.hpp"

#include <z80ex/z80ex_dasm.h>

#include <array>
#include <cinttypes>
#include <cstddef>

namespace {

unsigned char peek(Z80EX_WORD address, void* user_data) {
    return static_cast<const reference_machine*>(user_data)->peek(address);
}

}  // namespace

void trace::before(const reference_machine& machine) {
    const auto cpu = machine.cpu_registers();
    std::array<char, 32> mnemonic{};
    int t_states = 0;
    int t_states_taken = 0;
    // The disassembler takes a callback with a mutable pointer; peek is const.
    auto* const peeked = const_cast<reference_machine*>(&machine);
    const int length = z80ex_dasm(mnemonic.data(), static_cast<int>(mnemonic.size()), 0,
                                  &t_states, &t_states_taken, peek, cpu.pc, peeked);
    std::array<char, 16> bytes{};
    for (int i = 0; i < length && i < 4; ++i) {
        const auto address = static_cast<std::uint16_t>(cpu.pc + i);
        std::snprintf(bytes.data() + 2 * i, 3, "%02X", machine.peek(address));
    }
    const int written = std::fprintf(
        output_.stream,
        "%12" PRIu64 " %04X %s/%zu %-8s %-18s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X "
        "IY=%04X SP=%04X\n",
        machine.t_states(), cpu.pc, machine.rom_in() ? "in" : "out", machine.page(),
        bytes.data(), mnemonic.data(), cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy, cpu.sp);
    if (written < 0) {
        close_output(output_, name_, "trace file");
    }
}
