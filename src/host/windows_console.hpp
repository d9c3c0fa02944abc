// Standard input a Windows console window, as zandor-boot uses it: raw
// keys, as terminal.hpp gives them on a POSIX terminal. Every key reaches
// the program as its bytes (Enter as CR, Ctrl-C as 0x03, nothing echoed or
// edited by the console), except the escape key, Ctrl-], which stops the
// run for the monitor, which reads its lines with the console's modes as
// they were. Output to the console passes escape sequences through (virtual
// terminal processing). The console's modes are put back as they were on
// every way out: the end of main, exit() (so every diagnostic), and the
// console's Ctrl-Break, close, logoff and shutdown events, after which the
// process ends as it would have. A Ctrl-C event, where a console sends one
// though the keys are raw, becomes the key.
//
// The translation of key events and the choice and restoring of the modes
// are plain functions and a class over the two mode calls, so that a test
// can check them without a real console.
#pragma once

#include "host/typed_keys.hpp"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

// The bytes that a key event gives the program, as a terminal sends them:
// on a key's press, once for each of its repeats,
// - its character in UTF-8 (a pair of UTF-16 halves, in two events, as one
//   character), Ctrl with a letter as the letter's control byte (0x01 to
//   0x1A) also where the keyboard layout gives none, Ctrl-] as 0x1D;
// - Enter as CR, with Ctrl or without; Backspace as the console gives it,
//   0x08;
// - the cursor and editing keys as VT100-style sequences: Up ESC [ A, Down
//   ESC [ B, Right ESC [ C, Left ESC [ D, Home ESC [ H, End ESC [ F, Insert
//   ESC [ 2 ~, Delete ESC [ 3 ~, Page Up ESC [ 5 ~, Page Down ESC [ 6 ~;
// - Alt (without Ctrl, which with Alt is AltGr) with a character as ESC
//   and the character.
// A character typed as Alt and digits, or pasted, comes on Alt's release.
// Nothing for other releases or for a key without a character (Shift, F1).
class key_decoder {
public:
    std::string bytes(const KEY_EVENT_RECORD& key);

private:
    wchar_t high_half_ = 0;  // the first half of a UTF-16 pair, until the second
};

// The key event of Ctrl-C, as a console sends it with its modes raw.
INPUT_RECORD ctrl_c_key();

// The console modes that zandor-boot runs with, from those it found: input
// without line editing, echo, Ctrl-C processing and mouse or window
// events; output with escape sequences processed, and, while keys are raw,
// a LF that only moves down, as on a POSIX terminal in raw mode.
DWORD raw_input_mode(DWORD found);
DWORD sequence_output_mode(DWORD found, bool raw_keys);

// Sets the modes above and puts back those it found, through get and set
// (GetConsoleMode and SetConsoleMode, or a test's stand-ins).
class console_modes {
public:
    using get_mode = BOOL(WINAPI*)(HANDLE, LPDWORD);
    using set_mode = BOOL(WINAPI*)(HANDLE, DWORD);
    console_modes(get_mode get, set_mode set) : get_(get), set_(set) {}

    // Raw keys on input: true once set; false, with the mode as it was,
    // when the input's mode cannot be read (it is no console) or set.
    bool make_raw(HANDLE input);
    // Escape sequences through on output, when it is a console whose mode
    // can be set (Windows 10 and later); else the output is left as it is.
    void pass_sequences(HANDLE output, bool raw_keys);
    // Puts back every mode changed, once, whatever calls it first: the
    // main thread, exit() or the console's control handler, on a thread of
    // its own. Any number of times.
    void restore();
    // Whether the keys are raw: made so and not yet put back.
    bool raw() const { return input_.changed; }

private:
    struct kept {
        HANDLE handle = nullptr;
        DWORD found = 0;
        std::atomic<bool> changed{false};
    };
    void put_back(kept& mode);

    get_mode get_;
    set_mode set_;
    kept input_;
    kept output_;
};

class windows_console_input : public typed_keys {
public:
    // Makes the console on standard input raw and its output (when
    // standard output is a console) pass escape sequences; reports "can't
    // set up the terminal" when the input cannot be made raw. One at a time.
    // The console's Backspace is BS already, so keys come as typed either
    // way.
    windows_console_input(bool keys_as_typed, void (*flush)());
    ~windows_console_input() override;
    windows_console_input(const windows_console_input&) = delete;
    windows_console_input& operator=(const windows_console_input&) = delete;

    void own_mode() override;
    void raw_mode() override;
    std::optional<std::string> read_line() override;

private:
    void take_keys(int timeout) override;

    key_decoder decoder_;
};

// Standard output, when it is a console, passes escape sequences through,
// until restore_console; for a run whose input is not the console.
void pass_escape_sequences();

// Puts the console's modes back as they were, if they were changed; any
// number of times.
void restore_console();

// Whether the file descriptor is a console (not merely a character device,
// such as NUL, which isatty also takes).
bool is_console(int descriptor);

// Standard input and output in binary mode: bytes in and out as they are,
// with no CR added or taken away and no stop at 0x1A.
void binary_standard_streams();
