// The text formats that chip programmers save a read-back in, told apart
// from a binary image, so that a tool can refuse such a file with what to
// do.
#pragma once

#include <cstddef>
#include <span>

// A text format that chip programmers save read-backs in, and how srec_cat
// (Debian's package srecord) is told to read it.
struct text_format {
    const char* name;
    const char* srec_cat_option;
};

// The format of file when it opens with a whole record of Intel HEX or of
// Motorola S-records, its count and checksum right, after a byte order
// mark, blanks or empty lines if any, and blanks after it; else nullptr. No sound
// image opens so: the first block's length would be two hex digits in
// ASCII, over any page's budget.
const text_format* text_format_of(std::span<const unsigned char> whole);
