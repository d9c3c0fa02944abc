// libFuzzer target for the ROM layout. Its input is
//
//     2 bytes   the number of sectors of the program, taken modulo 502, plus 1
//     192 bytes the loader area (zeros where the input runs out)
//     the rest  the program's bytes, repeated to its size
//
// It writes the image to memory and reads it back with the reader, which
// must find it sound and holding exactly that loader area and program, in
// the number of blocks and the size that the layout's formulas give. The
// raw input is also read as an image, to show that no input trips the
// reader itself.
#include "image/rom_image.hpp"
#include "image/rom_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

[[noreturn]] void broken(const char* what, std::size_t n) {
    std::fprintf(stderr, "broken invariant for a program of %zu bytes: %s\n", n, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = std::span(data, size);
    (void)read_rom_image(input);
    if (size < 2) {
        return 0;
    }

    const std::size_t sectors = 1 + (input[0] | static_cast<std::size_t>(input[1]) << 8) % 502;
    const std::size_t n = sectors * sector_size;
    const auto rest = input.subspan(2);

    static std::array<unsigned char, loader_area_size> loader;
    loader.fill(0);
    const auto loader_bytes = rest.first(std::min(rest.size(), loader.size()));
    std::copy(loader_bytes.begin(), loader_bytes.end(), loader.begin());

    static std::array<unsigned char, program_buffer_size> program;
    const auto program_bytes = rest.subspan(loader_bytes.size());
    for (std::size_t i = 0; i < n; ++i) {
        program[i] = program_bytes.empty() ? static_cast<unsigned char>(i * 7 + i / 256)
                                           : program_bytes[i % program_bytes.size()];
    }
    // A byte after the program, so that a writer that reads past n shows.
    program[n] = 0xA5;

    static std::array<unsigned char, max_rom_size + 1> image;
    std::FILE* stream = fmemopen(image.data(), image.size(), "wb");
    if (stream == nullptr) {
        broken("no memory stream", n);
    }
    write_rom_image(stream, loader, program, n);
    std::fflush(stream);
    const long written = std::ftell(stream);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed || written < 0) {
        broken("the memory stream failed", n);
    }

    const std::size_t blocks = n <= 7997 ? 1 : 1 + (n - 7997 + 8188) / 8189;
    const auto rom = std::span(image).first(static_cast<std::size_t>(written));
    if (rom.size() != 192 + n + 3 * blocks) {
        broken("the image is not 192 + n + 3 * blocks bytes", n);
    }
    const rom_reading reading = read_rom_image(rom);
    if (reading.fault) {
        std::fprintf(stderr, "%s at offset %zu\n", reading.fault->what.c_str(),
                     reading.fault->offset);
        broken("the reader rejects the image", n);
    }
    if (reading.blocks.size() != blocks) {
        broken("the number of blocks is not the formula's", n);
    }
    if (!std::equal(loader.begin(), loader.end(), rom.begin())) {
        broken("the loader area is not copied", n);
    }
    if (reading.program.size() != n ||
        !std::equal(reading.program.begin(), reading.program.end(), program.begin())) {
        broken("the program read back is not the program written", n);
    }
    return 0;
}
