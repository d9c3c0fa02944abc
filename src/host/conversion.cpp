/*
 * Fills both buffers in turn, ending the run at the first unfit file, so the program is not opened
 * until the loader area is complete.
 */
#include "host/conversion.hpp"

#include "host/diagnostic.hpp"
#include "host/files.hpp"

std::size_t read_conversion_inputs(const char* loader_name, const char* com_name,
                                   std::span<unsigned char, loader_area_size> loader_area,
                                   std::span<unsigned char, program_buffer_size> program_image) {
    if (read_input(loader_name, loader_area, "loader file") < loader_area.size()) {
        report_fatal("loader file is too small");
    }
    const std::size_t n = read_input(com_name, program_image, ".com file");
    if (n > max_program_size) {
        report_fatal(".com file is too big");
    }
    // Zero needs its own test, since it is a multiple of any sector size.
    if (n == 0 || n % sector_size != 0) {
        report_fatal(".com file is not one or more CP/M sectors in size");
    }
    return n;
}
