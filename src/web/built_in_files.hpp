// The files that the page is built with, by the names a user of the tools
// gives them from the repository's folder: examples/loader.bin, each
// board's examples/loaders/loader-NAME.bin, examples/runtime.com and
// examples/hello.com. The build writes their bytes (built_in_files.cmake).
#pragma once

#include <span>

struct built_in_file {
    const char* name;
    std::span<const unsigned char> bytes;
};

std::span<const built_in_file> built_in_files();
