// A value from a file or the command line as a diagnostic shows it: the
// text itself, with each control character written as an escape, so that a
// newline, a NUL or a terminal's escape sequence in a board's name cannot
// break the line or reach the terminal.
#pragma once

#include <string>
#include <string_view>

// text with \n, \r and \t for those, \xNN for the other C0 controls and
// DEL, and \u00NN for the C1 controls (U+0080-U+009F, which a terminal may
// take as escapes too); a backslash and everything else as it is.
std::string escaped(std::string_view text);
