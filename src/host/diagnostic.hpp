// The one-line fatal diagnostic that every tool of the project prints, the
// check of standard output that the tools which print a listing make, and
// the version that they print.
#pragma once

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
// 1. A long file name is printed whole, never cut. Whatever the tool wrote
// to standard output before is flushed first. (noreturn stands last, where
// static analysers look for it.)
[[gnu::format(ZANDOR_PRINTF_FORMAT, 1, 2)]] [[noreturn]] void report_fatal(const char* format,
                                                                           ...);

// When set, report_fatal calls it before anything else, as zandor-boot
// does to put the terminal back.
extern void (*before_fatal)();

// Prints "PROGRAM VERSION", as in "zandor-check 1.0.0", on standard output
// and ends the run with status 0, or with "can't write standard output" and
// status 1 when that fails.
[[noreturn]] void print_version();

// Flushes standard output; a write that failed there, now or earlier (a
// full disk, a closed stream), is reported as "can't write standard output".
void finish_standard_output();
