// What a run that printed nothing says of the ports its program wrote to
// where the board has no device (a loader or a program made for a console
// at other ports), as zandor-boot and the page end such a run.
#pragma once

#include "machine/board_machine.hpp"

#include <string>

// "nothing was printed; the program wrote to ports 0x80 and 0x81, where
// board NAME has no device" (eight ports at most, and how many more), or
// nothing if the program wrote a byte for the console or wrote to no such
// port.
std::string ports_of_nothing(const board_machine& machine);
