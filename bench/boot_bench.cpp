// The reference machine at work, in emulated T-states per second of wall
// time: booting the largest image through the reference loader, and a long
// CPU-bound program beside the barest loop that z80ex can run the same
// image with. bench/run divides the two rates of the second pair.
#include "image/rom_image.hpp"
#include "machine/reference_machine.hpp"
#include "machine/scripted_console.hpp"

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

// cpu_loop.asm, as z80asm assembled it: about 401 million T-states, then
// HALT.
std::vector<unsigned char> cpu_bound_image() {
    const std::string name = std::string(ZANDOR_BENCH) + "/cpu_loop.bin";
    std::ifstream file(name, std::ios::binary);
    std::vector<unsigned char> program(sector_size);
    file.read(reinterpret_cast<char*>(program.data()), sector_size);
    if (file.gcount() == 0) {
        std::fprintf(stderr, "boot_bench: can't read %s\n", name.c_str());
        std::exit(1);
    }
    return image_of(program);
}

constexpr std::uint64_t budget = 1'000'000'000;

void report(benchmark::State& state, std::uint64_t t_states) {
    state.counters["t_states"] = static_cast<double>(t_states);
    state.counters["t_states_per_second"] = benchmark::Counter(
        static_cast<double>(t_states), benchmark::Counter::kIsIterationInvariantRate);
}

void run_machine(benchmark::State& state, const std::vector<unsigned char>& image) {
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        scripted_console console;
        reference_machine machine{image, console};
        if (machine.run(budget, false) != reference_machine::stop::halted ||
            !machine.handed_over()) {
            state.SkipWithError("the image did not run to its HALT");
            break;
        }
        t_states = machine.t_states();
        benchmark::DoNotOptimize(console.output());
    }
    report(state, t_states);
}

void boot_largest_image(benchmark::State& state) { run_machine(state, largest_image()); }

void machine_cpu_bound(benchmark::State& state) { run_machine(state, cpu_bound_image()); }

// The least a machine that runs the image needs: the ROM window and the
// latch; the console's output is dropped and every input port reads 0xFF.
struct bare_machine {
    std::array<unsigned char, reference_machine::rom_capacity> rom{};
    std::array<unsigned char, reference_machine::ram_size> ram{};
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
BENCHMARK_MAIN();
