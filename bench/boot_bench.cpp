// The reference machine booting the largest image through the reference
// loader, from reset to the halt that the program's first instruction is:
// the emulated T-states, and how many of them go by per second of wall time.
#include "reference_machine.hpp"
#include "../tests/scripted_console.hpp"
#include "rom_image.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> largest_image() {
    std::ifstream file(std::string(ZANDOR_EXAMPLES) + "/loader.bin", std::ios::binary);
    std::array<unsigned char, loader_area_size> loader{};
    file.read(reinterpret_cast<char*>(loader.data()), loader.size());
    std::array<unsigned char, max_program_size> program{};
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    program[0] = 0x76;  // halt, once loaded
    std::vector<unsigned char> image(max_rom_size);
    std::FILE* stream = fmemopen(image.data(), image.size(), "wb");
    write_rom_image(stream, loader, program, program.size());
    std::fclose(stream);
    return image;
}

void boot_largest_image(benchmark::State& state) {
    const std::vector<unsigned char> image = largest_image();
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        scripted_console console;
        reference_machine machine{image, console};
        if (machine.run(100'000'000, false) != reference_machine::stop::halted ||
            machine.ram_at_hand_over().empty()) {
            state.SkipWithError("the image did not boot");
            break;
        }
        t_states = machine.t_states();
        benchmark::DoNotOptimize(console.output());
    }
    state.counters["t_states"] = static_cast<double>(t_states);
    state.counters["t_states_per_second"] = benchmark::Counter(
        static_cast<double>(t_states), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(boot_largest_image)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
