// The text formats that chip programmers save a read-back in, told apart
// from a binary image, so that such a file is refused with what to do.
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

// Reports "ROM file NAME is FORMAT, not a binary image: make one with
// srec_cat NAME OPTION -o NAME.bin -binary" when file, read from the ROM
// file name, is in one of the text formats; else returns. In the command,
// a name that a shell would split or read specially is quoted, so that the
// command works when pasted (in single quotes for a POSIX shell, in double
// quotes for cmd on Windows).
void refuse_text_format(std::span<const unsigned char> file, const char* name);
