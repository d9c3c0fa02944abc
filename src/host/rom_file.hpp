// The ROM file as the tools read it, refused with what to do when a chip
// programmer saved it in a text format.
#pragma once

#include <span>

// Reports "ROM file NAME is FORMAT, not a binary image: make one with
// srec_cat NAME OPTION -o NAME.bin -binary" when file, read from the ROM
// file name, is in one of the text formats; else returns. In the command,
// a name that a shell would split or read specially is quoted, so that the
// command works when pasted (in single quotes for a POSIX shell, in double
// quotes for cmd on Windows).
void refuse_text_format(std::span<const unsigned char> file, const char* name);
