#include "host/trace.hpp"

#include "machine/z80_disassembler.hpp"

#include <cinttypes>

trace_record trace_record_of(const board_machine& machine) {
    trace_record record{};
    record.t_states = machine.t_states();
    record.registers = machine.cpu_registers();
    for (std::size_t i = 0; i < record.code.size(); ++i) {
        record.code[i] = machine.peek(static_cast<std::uint16_t>(record.registers.pc + i));
    }
    record.banked = machine.the_board().paging == paging_kind::banks;
    if (record.banked) {
        record.in = machine.banks_in_use();
        for (std::size_t i = 0; i < record.banks.size(); ++i) {
            record.banks[i] = static_cast<std::uint8_t>(machine.banks()[i] & 0x3Fu);
        }
    } else {
        record.in = machine.rom_in();
        record.page = static_cast<std::uint8_t>(machine.page());
    }
    return record;
}

std::string trace_line(const trace_record& record) {
    const auto& cpu = record.registers;
    const z80_instruction instruction = disassemble_z80(record.code, cpu.pc);
    std::array<char, 16> bytes{};
    for (std::size_t i = 0; i < instruction.length; ++i) {
        std::snprintf(bytes.data() + 2 * i, 3, "%02X", record.code[i]);
    }
    // The ROM column: the window in or out and its page; with bank
    // registers, the four banks, or off before they are in use.
    std::array<char, 16> rom{};
    if (record.banked && record.in) {
        std::snprintf(rom.data(), rom.size(), "b/%02X%02X%02X%02X", record.banks[0],
                      record.banks[1], record.banks[2], record.banks[3]);
    } else if (record.banked) {
        std::snprintf(rom.data(), rom.size(), "b/off");
    } else {
        std::snprintf(rom.data(), rom.size(), "%s/%u", record.in ? "in" : "out",
                      unsigned{record.page});
    }
    std::array<char, 160> line{};
    std::snprintf(line.data(), line.size(),
                  "%12" PRIu64 " %04X %s %-8s %-18s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X "
                  "IY=%04X SP=%04X",
                  record.t_states, cpu.pc, rom.data(), bytes.data(), instruction.text.c_str(),
                  cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy, cpu.sp);
    return line.data();
}

void line_output::write(const std::string& line) {
    if (output_ == nullptr) {
        std::fputs(line.c_str(), stderr);
        std::fputs(raw_ ? "\r\n" : "\n", stderr);
        return;
    }
    if (output_->stream == nullptr) {
        return;  // closed after a write that failed, which was said
    }
    const int written = std::fprintf(output_->stream, "%s\n", line.c_str());
    // MinGW's fprintf counts what it formatted even when the flush that it
    // caused failed; the stream's error flag says so on every system.
    if (report_ && (written < 0 || std::ferror(output_->stream) != 0)) {
        close_output(*output_, name_, "trace file");
    }
}

void trace::before(board_machine& machine) { output_.write(trace_line(machine)); }

void trace_tail::before(board_machine& machine) {
    // A HALT that waits for an interrupt, cycle after cycle, once, as the
    // HALT itself: the history keeps what led to it.
    const std::size_t last = (next_ + records_.size() - 1) % records_.size();
    if (machine.cpu().halted && (next_ != 0 || full_) &&
        records_[last].registers.pc == machine.pc()) {
        return;
    }
    records_[next_] = trace_record_of(machine);
    next_ = (next_ + 1) % records_.size();
    full_ = full_ || next_ == 0;
}

void trace_tail::write(line_output& output) const {
    const std::size_t first = full_ ? next_ : 0;
    const std::size_t count = full_ ? records_.size() : next_;
    for (std::size_t i = 0; i < count; ++i) {
        output.write(trace_line(records_[(first + i) % records_.size()]));
    }
}
