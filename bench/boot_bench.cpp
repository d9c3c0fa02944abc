// The reference machine at work, in emulated T-states per second of wall
// time: booting the largest image through the reference loader, and a long
// CPU-bound program beside the barest loop that z80ex can run the same
// image with. bench/run divides the two rates of the second pair. Then the
// same program on each built-in board, which bench/run divides by the
// reference board's rate; an interpreter's loop that looks for a key, with
// a piped byte pending (whether the program waits asked at every poll)
// beside nothing pending; and on the reference board with a breakpoint
// that it never reaches, and with a watchpoint that it never writes in a
// page that it writes, which bench/run divides by the rate without them.
#include "image/rom_image.hpp"
#include "machine/boot.hpp"
#include "machine/breakpoints.hpp"
#include "scripted_console.hpp"

#include <benchmark/benchmark.h>
#include <z80ex/z80ex.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> image_of(std::span<const unsigned char> program) {
    std::ifstream file(std::string(ZANDOR_EXAMPLES) + "/loader.bin", std::ios::binary);
    std::array<unsigned char, loader_area_size> loader{};
    file.read(reinterpret_cast<char*>(loader.data()), loader.size());
    std::vector<unsigned char> image(max_rom_size);
    std::FILE* stream = fmemopen(image.data(), image.size(), "wb");
    write_rom_image(stream, loader, program, program.size());
    image.resize(static_cast<std::size_t>(std::ftell(stream)));
    std::fclose(stream);
    return image;
}

std::vector<unsigned char> largest_image() {
    std::array<unsigned char, max_program_size> program{};
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    program[0] = 0x76;  // halt, once loaded
    return image_of(program);
}

// A program of bench/, as z80asm assembled it, in one sector.
std::vector<unsigned char> bench_program(const char* file_name) {
    const std::string name = std::string(ZANDOR_BENCH) + "/" + file_name;
    std::ifstream file(name, std::ios::binary);
    std::vector<unsigned char> program(sector_size);
    file.read(reinterpret_cast<char*>(program.data()), sector_size);
    if (file.gcount() == 0) {
        std::fprintf(stderr, "boot_bench: can't read %s\n", name.c_str());
        std::exit(1);
    }
    return program;
}

// cpu_loop.asm: about 401 million T-states, then HALT.
std::vector<unsigned char> cpu_bound_program() { return bench_program("cpu_loop.bin"); }

std::vector<unsigned char> cpu_bound_image() { return image_of(cpu_bound_program()); }

// The CPU-bound program on a board: a stub in its ROM that copies the
// program to RAM above any window, puts the ROM out as the board does
// (leaving RAM everywhere, as a loader leaves it), moves the program down
// to 0x0100 and starts it.
std::vector<unsigned char> board_image(const board& b) {
    std::vector<unsigned char> stub;
    const auto emit = [&stub](std::initializer_list<unsigned char> bytes) {
        stub.insert(stub.end(), bytes);
    };
    const auto out = [&emit](unsigned port, unsigned value) {
        emit({0x3E, static_cast<unsigned char>(value), 0xD3, static_cast<unsigned char>(port)});
    };
    const auto word = [](unsigned value) {
        return std::array<unsigned char, 2>{static_cast<unsigned char>(value & 0xFF),
                                            static_cast<unsigned char>(value >> 8)};
    };
    constexpr unsigned buffer = 0x8000;
    constexpr unsigned tail_at = 0xF000;
    const unsigned bit = b.out_when_set ? b.out_bit : 0;
    if (b.paging == paging_kind::banks) {
        for (unsigned quarter = 1; quarter < 4; ++quarter) {
            out(b.bank_port + quarter, first_ram_bank + quarter);
        }
        out(b.bank_enable_port, 1);
    }
    // The tail, which runs at tail_at: the ROM out, the move, the start.
    std::vector<unsigned char> tail;
    std::swap(stub, tail);
    switch (b.rom_out) {
        case rom_out_kind::never:
            out(b.bank_port, first_ram_bank);
            break;
        case rom_out_kind::latch_bit:
            out(b.latch_port, bit);
            break;
        case rom_out_kind::modem_control:
            out(b.console_port + 4, bit);
            break;
        default:
            out(b.out_port, bit);
            break;
    }
    const auto from = word(buffer), to = word(0x0100), size = word(sector_size);
    emit({0x21, from[0], from[1], 0x11, to[0], to[1], 0x01, size[0], size[1], 0xED, 0xB0,
          0xC3, to[0], to[1]});
    std::swap(stub, tail);
    // ld hl, source; ld de, destination; ld bc, size; ldir, twice; jp tail_at.
    const std::size_t tail_in_rom = stub.size() + 25;
    const std::size_t program_in_rom = tail_in_rom + tail.size();
    const auto copy = [&emit, &word](std::size_t source, unsigned destination, std::size_t n) {
        const auto s = word(static_cast<unsigned>(source)), d = word(destination),
                   c = word(static_cast<unsigned>(n));
        emit({0x21, s[0], s[1], 0x11, d[0], d[1], 0x01, c[0], c[1], 0xED, 0xB0});
    };
    copy(program_in_rom, buffer, sector_size);
    copy(tail_in_rom, tail_at, tail.size());
    const auto jump = word(tail_at);
    emit({0xC3, jump[0], jump[1]});
    stub.insert(stub.end(), tail.begin(), tail.end());
    const std::vector<unsigned char> program = cpu_bound_program();
    stub.insert(stub.end(), program.begin(), program.end());
    return stub;
}

constexpr std::uint64_t budget = 1'000'000'000;

void report(benchmark::State& state, std::uint64_t t_states) {
    state.counters["t_states"] = static_cast<double>(t_states);
    state.counters["t_states_per_second"] = benchmark::Counter(
        static_cast<double>(t_states), benchmark::Counter::kIsIterationInvariantRate);
}

void set_nothing(breakpoints&) {}

void run_machine(benchmark::State& state, const std::vector<unsigned char>& image,
                 const board& b = reference_board(), void (*set)(breakpoints&) = set_nothing) {
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        scripted_console console;
        boot booted_machine{image, console, console, b};
        breakpoints stops{booted_machine.machine(), booted_machine.hand_over()};
        set(stops);
        const board_machine& machine = booted_machine.machine();
        if (booted_machine.run(budget, false) != boot::stop::halted ||
            !booted_machine.hand_over().handed_over()) {
            state.SkipWithError("the image did not run to its HALT");
            break;
        }
        t_states = machine.t_states();
        benchmark::DoNotOptimize(console.output());
    }
    report(state, t_states);
}

void boot_largest_image(benchmark::State& state) { run_machine(state, largest_image()); }

// A console with nothing to show that the program polls, as a pipe with a
// byte pending is, which asks at each poll whether the program waits; or,
// as a terminal between its looks, one that does not ask.
class pending_console : public scripted_console {
public:
    explicit pending_console(bool pending) : pending_(pending) {}
    input poll(std::uint64_t) override { return input::none; }
    bool asks_whether_waiting(std::uint64_t) override { return pending_; }

private:
    bool pending_;
};

// break_loop.asm, an interpreter's loop with its break check every 3,300
// T-states or so, with a piped byte pending and with nothing pending.
void break_loop(benchmark::State& state) {
    const bool pending = state.range(0) != 0;
    state.SetLabel(pending ? "a byte pending" : "nothing pending");
    const std::vector<unsigned char> image = image_of(bench_program("break_loop.bin"));
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        pending_console console(pending);
        boot booted{image, console, console};
        if (booted.run(budget, false) != boot::stop::halted) {
            state.SkipWithError("the loop did not run to its HALT");
            break;
        }
        t_states = booted.machine().t_states();
    }
    report(state, t_states);
}

void machine_cpu_bound(benchmark::State& state) { run_machine(state, cpu_bound_image()); }

// A breakpoint above the program, which it never reaches; a watchpoint in
// the page of its first table (0x1000-0x1FFF), below the table.
void breakpoint_cpu_bound(benchmark::State& state) {
    run_machine(state, cpu_bound_image(), reference_board(),
                [](breakpoints& stops) { stops.add_break(0x8000); });
}

void watchpoint_cpu_bound(benchmark::State& state) {
    run_machine(state, cpu_bound_image(), reference_board(),
                [](breakpoints& stops) { stops.add_watch({0x0800, 0x08FF}); });
}

// On each built-in board, in the order of --boards.
void board_cpu_bound(benchmark::State& state) {
    const board& b = built_in_boards()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(b.name);
    run_machine(state, board_image(b), b);
}

// The least a machine that runs the image needs: the ROM window and the
// latch; the console's output is dropped and every input port reads 0xFF.
struct bare_machine {
    std::array<unsigned char, board_machine::rom_capacity> rom{};
    std::array<unsigned char, board_machine::ram_size> ram{};
    const unsigned char* page = nullptr;
    bool rom_in = true;
};

unsigned char bare_read(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* user_data) {
    const auto& machine = *static_cast<bare_machine*>(user_data);
    return machine.rom_in && address < page_size ? machine.page[address] : machine.ram[address];
}

void bare_write(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* user_data) {
    static_cast<bare_machine*>(user_data)->ram[address] = value;
}

Z80EX_BYTE bare_in(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }

void bare_out(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user_data) {
    if ((port & 0xFF) == 0) {
        auto& machine = *static_cast<bare_machine*>(user_data);
        machine.page = machine.rom.data() + (value & 0x07) * page_size;
        machine.rom_in = (value & 0x80) == 0;
    }
}

Z80EX_BYTE bare_vector(Z80EX_CONTEXT*, void*) { return 0xFF; }

void bare_loop_cpu_bound(benchmark::State& state) {
    const std::vector<unsigned char> image = cpu_bound_image();
    auto machine = std::make_unique<bare_machine>();
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        machine->rom.fill(0xFF);
        std::copy(image.begin(), image.end(), machine->rom.begin());
        machine->page = machine->rom.data();
        machine->rom_in = true;
        Z80EX_CONTEXT* cpu = z80ex_create(bare_read, machine.get(), bare_write, machine.get(),
                                          bare_in, machine.get(), bare_out, machine.get(),
                                          bare_vector, machine.get());
        // Step, HALT check, budget: nothing else.
        std::uint64_t spent = 0;
        while (spent < budget) {
            spent += static_cast<std::uint64_t>(z80ex_step(cpu));
            if (z80ex_doing_halt(cpu) != 0) {
                break;
            }
        }
        z80ex_destroy(cpu);
        t_states = spent;
    }
    report(state, t_states);
}

}  // namespace

BENCHMARK(boot_largest_image)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_loop_cpu_bound)->Unit(benchmark::kMillisecond);
BENCHMARK(machine_cpu_bound)->Unit(benchmark::kMillisecond);
BENCHMARK(break_loop)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(board_cpu_bound)
    ->DenseRange(0, static_cast<int>(built_in_boards().size()) - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(breakpoint_cpu_bound)->Unit(benchmark::kMillisecond);
BENCHMARK(watchpoint_cpu_bound)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
