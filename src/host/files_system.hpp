// What files.cpp takes from the half of the file unit written for the
// system it is built for: files_posix.cpp or files_windows.cpp.
#pragma once

#include "host/files.hpp"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

// Whether fopen refused name because it is a folder, which the read of an
// input then reports as a failed read, as on a system that opens one.
bool is_folder_refused_as_file(const char* name);

// How create_output writes name (files.hpp): an output whose stream writes
// a new file beside the one it replaces; an output with replaced set and
// no stream, for an input that cannot be replaced; or an empty output, for
// the caller to open name in place with open_in_place.
output_file replacement_for(const char* name, std::initializer_list<const char*> inputs);

// The stream of name opened in place for create_output, locked, with the
// room for size bytes made (files.hpp), or nullptr when it cannot be opened;
// reports "can't write WHAT NAME" when the room cannot be made.
std::FILE* open_in_place(const char* name, const char* what, std::size_t size);
