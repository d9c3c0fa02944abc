// Board descriptions as files that a user writes, in TOML: every setting
// of machine/board.hpp under a name (host/board_settings.hpp's table),
// starting from a built-in board ("base", the reference machine if none is
// named):
//
//     base = "sc-32k"
//     [console]
//     chip = "z80-sio"
//
// board_file_text writes a board's whole description in the same form, to
// start one's own from.
#pragma once

#include "machine/board.hpp"

#include <string>

// The board that the named file describes; reports "FILE:LINE: KEY:
// MESSAGE" for an unknown key, a value of the wrong type or out of range,
// or a board that does not hold together (check_board), and "can't open
// board file FILE" and the like for a file that cannot be read.
board read_board_file(const char* name);

// A built-in board's name, or a board file's: the named built-in board if
// there is one, else the file. A name that is neither (no file of that name,
// and nothing in it that a path has) is reported as "no board named NAME;
// the built-in boards: reference, ...".
board find_board(const char* name_or_file);

// b as a board file, written by toml++ so that it reads back as b, with a
// comment beside each setting.
std::string board_file_text(const board& b);
