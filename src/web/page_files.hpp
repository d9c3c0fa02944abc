// The page's files, held in memory by name: the built-in loaders and
// examples, what the user loads, and what the tools' steps write. The
// host's input (host/files.hpp's read_input and same_file) reads them
// here, as the tools read a disk's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The named file, made empty of size bytes (a file of that name before
// is gone), for the page to fill.
std::span<unsigned char> make_page_file(const std::string& name, std::size_t size);
// The named file as a step wrote it, or nullptr.
const std::vector<unsigned char>* page_file(const std::string& name);
