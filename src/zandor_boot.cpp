// zandor-boot: runs a ROM image on the reference machine, through the
// loader in its loader area, with the console on standard output.
//
//     zandor-boot file.rom [file.com]
//
// Exit status 0 when the CPU halts. Given file.com, RAM from 0x0100 must
// hold that program exactly at the hand-over, when the loader starts it.
// A run that does not halt within a fixed budget of T-states ends with a
// diagnostic, as does every other fault, and status 1.
#include "diagnostic.hpp"
#include "files.hpp"
#include "reference_machine.hpp"
#include "rom_image.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

const char* const program_name = "zandor-boot";

namespace {

// 25 seconds of a 4 MHz Z80: loading the largest image takes under 1.5
// million, which leaves a short program plenty.
constexpr std::uint64_t t_state_budget = 100'000'000;

[[noreturn]] void print_usage() {
    std::fprintf(stderr,
                 "usage: %s file.rom [file.com]\n"
                 "flags: file.rom    input ROM file to run on the reference machine\n"
                 "       file.com    input CP/M .com file that the loader must load\n",
                 program_name);
    std::exit(1);
}

// The console: output to standard output; no input.
class standard_console : public console_line {
public:
    input poll() override { return input::ended; }
    std::optional<unsigned char> read() override { return std::nullopt; }
    void write(unsigned char byte) override { std::putchar(byte); }
};

void check_hand_over(const reference_machine& machine, std::span<const unsigned char> com,
                     const char* com_name) {
    const auto loaded = machine.ram_at_hand_over().subspan(reference_machine::tpa);
    const auto [in_ram, in_com] =
        std::mismatch(loaded.begin(), loaded.end(), com.begin(), com.end());
    if (in_com != com.end()) {
        report_fatal("RAM differs from %s at address 0x%04zX at the hand-over", com_name,
                     reference_machine::tpa + static_cast<std::size_t>(in_ram - loaded.begin()));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        print_usage();
    }
    const char* rom_name = argv[1];
    const char* com_name = argc > 2 ? argv[2] : nullptr;

    static std::array<unsigned char, reference_machine::rom_capacity + 1> rom;
    const auto image =
        read_whole_input(rom_name, rom, "ROM file", "the reference machine's 27C512");
    std::span<const unsigned char> com;
    if (com_name != nullptr) {
        static std::array<unsigned char, program_buffer_size> com_buffer;
        com = read_whole_input(com_name, com_buffer, ".com file", "the largest program");
    }

    standard_console console;
    reference_machine machine{image, console};
    if (com_name != nullptr) {
        const auto stop = machine.run(t_state_budget, true);
        if (stop == reference_machine::stop::halted) {
            report_fatal("the loader halted before the hand-over to 0x0100");
        }
        if (stop == reference_machine::stop::hand_over) {
            check_hand_over(machine, com, com_name);
        }
    }
    const auto stop = machine.run(t_state_budget - machine.t_states(), false);
    if (stop == reference_machine::stop::out_of_time) {
        report_fatal("the machine did not halt within %" PRIu64 " T-states", t_state_budget);
    }
    finish_standard_output();
    return 0;
}
