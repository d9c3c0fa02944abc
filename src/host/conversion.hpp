// zandor's inputs, read and checked as it reads them, before a ROM file
// is made of them: the loader area from the loader file and the program
// from the .com file. The command line and the page both convert so.
#pragma once

#include "image/rom_image.hpp"

#include <cstddef>
#include <span>

// Reads the loader area (the loader file's first loader_area_size bytes)
// and the program from the named files, and returns the program's size;
// reports "loader file is too small", ".com file is too big" and ".com
// file is not one or more CP/M sectors in size", and a file that cannot
// be read as read_input does.
std::size_t read_conversion_inputs(const char* loader_name, const char* com_name,
                                   std::span<unsigned char, loader_area_size> loader_area,
                                   std::span<unsigned char, program_buffer_size> program_image);
