// write_rom_image into a memory stream, beside a single fwrite of the same
// number of bytes to the same kind of stream, and beside an fwrite of the
// same bytes in the writer's pieces (one per block) without the framing.
//
// Each is measured on a stream with a buffer that holds the whole image, as
// zandor sets up its ROM file, and on one with the C library's default
// buffer. A single fwrite at least as large as the stream's buffer goes
// straight to the destination; bytes written in pieces are copied into the
// buffer first and out of it at the flush.
#include "image/rom_image.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace {

std::array<unsigned char, max_rom_size + 1> sink;
std::array<char, max_rom_size> stream_buffer;
std::array<unsigned char, loader_area_size> loader;
std::array<unsigned char, program_buffer_size> program;
std::array<unsigned char, max_rom_size> image;

enum class buffering : std::int64_t { whole_image, library_default };

std::FILE* memory_stream(buffering kind) {
    std::iota(loader.begin(), loader.end(), 0);
    std::iota(program.begin(), program.end(), 17);
    std::iota(image.begin(), image.end(), 29);
    std::FILE* stream = fmemopen(sink.data(), sink.size(), "wb");
    if (stream != nullptr && kind == buffering::whole_image) {
        std::setvbuf(stream, stream_buffer.data(), _IOFBF, stream_buffer.size());
    }
    return stream;
}

template <typename write_image>
void measure(benchmark::State& state, write_image write) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::FILE* stream = memory_stream(static_cast<buffering>(state.range(1)));
    if (stream == nullptr) {
        state.SkipWithError("no memory stream");
        return;
    }
    for (auto _ : state) {
        std::fseek(stream, 0, SEEK_SET);
        write(stream, n);
        std::fflush(stream);
        benchmark::ClobberMemory();
    }
    std::fclose(stream);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rom_size(n)));
}

void write_rom_image_to_memory(benchmark::State& state) {
    measure(state, [](std::FILE* stream, std::size_t n) {
        write_rom_image(stream, loader, program, n);
    });
}

void fwrite_to_memory(benchmark::State& state) {
    measure(state, [](std::FILE* stream, std::size_t n) {
        std::fwrite(image.data(), 1, rom_size(n), stream);
    });
}

// The same bytes in the pieces that the writer writes them in, without the
// framing: what any writer that writes in pieces pays on such a stream.
void fwrite_pieces_to_memory(benchmark::State& state) {
    measure(state, [](std::FILE* stream, std::size_t n) {
        std::fwrite(image.data(), 1, loader_area_size, stream);
        std::size_t at = loader_area_size;
        for (std::size_t left = n, room = max_first_block_length; left > 0;
             room = max_block_length) {
            const std::size_t length = std::min(left, room);
            std::fwrite(image.data() + at, 1, length + block_framing, stream);
            at += length + block_framing;
            left -= length;
        }
    });
}

// The typical program (63 sectors) and the largest (502 sectors), on each
// kind of stream.
void sizes_and_streams(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"n", "default_buffer"});
    for (const std::int64_t kind : {0, 1}) {
        for (const std::int64_t n : {63 * 128, 502 * 128}) {
            benchmark->Args({n, kind});
        }
    }
}

}  // namespace

BENCHMARK(write_rom_image_to_memory)->Apply(sizes_and_streams);
BENCHMARK(fwrite_to_memory)->Apply(sizes_and_streams);
BENCHMARK(fwrite_pieces_to_memory)->Apply(sizes_and_streams);
BENCHMARK_MAIN();
