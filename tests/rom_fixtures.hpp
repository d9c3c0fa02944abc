// Fixtures for the tests of the ROM layout: images made by the writer.
#pragma once

#include "image/rom_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// Runs write_rom_image into a temporary file and returns what it wrote. The
// file has a random name of its own: Windows' tmpfile() makes names in the
// root folder that tests running side by side can share.
inline bytes written_image(std::span<const unsigned char, loader_area_size> loader_area,
                           std::span<const unsigned char> program_image, std::size_t n) {
    static std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zandor-test-" + std::to_string(names()) + ".rom");
    std::FILE* file = std::fopen(path.string().c_str(), "w+b");
    if (file == nullptr) {
        ADD_FAILURE() << "can't create " << path;
        return {};
    }
    write_rom_image(file, loader_area, program_image, n);
    EXPECT_EQ(std::ferror(file), 0);
    const long size = std::ftell(file);
    std::rewind(file);
    bytes image(size > 0 ? static_cast<std::size_t>(size) : 0);
    EXPECT_EQ(std::fread(image.data(), 1, image.size(), file), image.size());
    std::fclose(file);
    std::filesystem::remove(path);
    return image;
}

// count random bytes, the same for the same seed.
inline bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    bytes result(count);
    std::generate(result.begin(), result.end(),
                  [&generator] { return static_cast<unsigned char>(generator()); });
    return result;
}

// The image of a program of the given number of sectors, with random bytes.
inline bytes image_of(std::size_t sectors, unsigned seed) {
    const bytes loader = random_bytes(loader_area_size, seed);
    const bytes program = random_bytes(sectors * sector_size, seed + 1);
    return written_image(std::span<const unsigned char, loader_area_size>(loader.data(),
                                                                          loader_area_size),
                         program, program.size());
}
