// The care that the tools take with their files: each input is read with a
// single request, and an output that could not be written whole leaves no
// part of itself behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

// Reads up to buffer.size() bytes from the start of the named file, opened
// in binary mode, with a single request; closes the file and returns how
// many bytes came. what names the file in the diagnostics, as in "can't
// open loader file NAME" and "can't read loader file NAME": a read error is
// a fault, never a short input.
std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what);

// Reads the whole named file, as read_input does, into buffer, which holds
// one byte more than the largest file taken, and returns the bytes read. A
// longer file is reported as "WHAT NAME is longer than N bytes, LIMIT",
// where N is buffer.size() - 1 and limit says what that size is.
std::span<unsigned char> read_whole_input(const char* name, std::span<unsigned char> buffer,
                                          const char* what, const char* limit);

// Creates the named file for writing in binary mode, or empties the file of
// that name, and returns its stream; reports "can't create WHAT NAME" when
// that fails. From then on, a write past the file size limit fails like any
// other write instead of ending the process.
std::FILE* create_output(const char* name, const char* what);

// Flushes and closes file, made by create_output under name. When a write
// or the close failed, no part of the output stays anywhere: the file is
// emptied through its own handle (so a link's target is emptied, not only
// the name), the name is removed only when it names that same plain regular
// file (never a symbolic link, a device or another special file), and
// "can't write WHAT NAME" is reported.
void close_output(std::FILE* file, const char* name, const char* what);
