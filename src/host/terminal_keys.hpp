// The terminal that zandor-boot takes keys from, whatever the system: a
// terminal device on POSIX systems (terminal.hpp), a console window on
// Windows (windows_console.hpp).
#pragma once

#ifdef _WIN32
#include "host/windows_console.hpp"

using terminal_keys = windows_console_input;
#else
#include "host/terminal.hpp"

using terminal_keys = terminal_input;
#endif

// Whether the file descriptor is a terminal (on Windows, a console).
bool is_terminal(int descriptor);

// Whether both file descriptors are one terminal: the same terminal device,
// or on Windows the console, since one process's console handles are those
// of its one window.
bool same_terminal(int one, int other);

// Puts the terminal back as it was, if terminal_keys changed it; any number
// of times.
void restore_keys();

// Standard input and output for a run, keys telling whether its input is
// terminal_keys: on Windows, bytes in and out as they are, and output to a
// console window that passes escape sequences through, as a terminal does,
// whatever the input. Nothing to do elsewhere.
void prepare_standard_streams(bool keys);
