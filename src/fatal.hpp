// What the tools share on their command lines: the one-line fatal
// diagnostic, and reading an input with a single request.
#pragma once

#include <cstddef>
#include <span>

// The name in front of every diagnostic; each tool's entry point defines it.
extern const char* const program_name;

// MinGW's C++ library formats with its own C99 printf, not the system's.
#ifdef __MINGW32__
#define ZANDOR_PRINTF_FORMAT gnu_printf
#else
#define ZANDOR_PRINTF_FORMAT printf
#endif

// Prints program_name, ": ", the message made from format and its
// arguments, and a newline on standard error, then ends the run with status
// 1. A long file name is printed whole, never cut.
[[noreturn]] [[gnu::format(ZANDOR_PRINTF_FORMAT, 1, 2)]] void report_fatal(const char* format,
                                                                           ...);

// Reads up to buffer.size() bytes from the start of the named file, opened
// in binary mode, with a single request; closes the file and returns how
// many bytes came. When the file cannot be opened, or the read fails,
// reports cannot_open or cannot_read, each with the name: a read error is a
// fault, never a short input.
std::size_t read_input(const char* name, std::span<unsigned char> buffer,
                       const char* cannot_open, const char* cannot_read);
