#include "host/windows_console.hpp"
#include "host/terminal_keys.hpp"

#include "host/diagnostic.hpp"
#include "host/utf8.hpp"

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

// The sequence of a key that has no character, as a VT100-style terminal
// sends it; empty for the others.
const char* key_sequence(WORD virtual_key) {
    switch (virtual_key) {
    case VK_UP: return "\x1b[A";
    case VK_DOWN: return "\x1b[B";
    case VK_RIGHT: return "\x1b[C";
    case VK_LEFT: return "\x1b[D";
    case VK_HOME: return "\x1b[H";
    case VK_END: return "\x1b[F";
    case VK_INSERT: return "\x1b[2~";
    case VK_DELETE: return "\x1b[3~";
    case VK_PRIOR: return "\x1b[5~";
    case VK_NEXT: return "\x1b[6~";
    default: return "";
    }
}

}  // namespace

std::string key_decoder::bytes(const KEY_EVENT_RECORD& key) {
    const wchar_t unit = key.uChar.UnicodeChar;
    // Alt and digits, or a paste, gives its character on Alt's release.
    const bool composed = key.bKeyDown == 0 && key.wVirtualKeyCode == VK_MENU && unit != 0;
    if (key.bKeyDown == 0 && !composed) {
        return {};
    }
    const DWORD state = key.dwControlKeyState;
    const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    std::string one;
    if (key.wVirtualKeyCode == VK_RETURN && !composed) {
        one = "\r";
    } else if (unit >= 0xD800 && unit < 0xDC00) {
        high_half_ = unit;
        return {};
    } else if (unit >= 0xDC00 && unit < 0xE000) {
        if (high_half_ != 0) {
            append_utf8(one, 0x10000 + ((static_cast<unsigned>(high_half_) - 0xD800) << 10) +
                                 (static_cast<unsigned>(unit) - 0xDC00));
        }
    } else if (unit != 0) {
        append_utf8(one, unit);
    } else if (ctrl && key.wVirtualKeyCode >= 'A' && key.wVirtualKeyCode <= 'Z') {
        one = static_cast<char>(key.wVirtualKeyCode - 'A' + 1);
    } else {
        one = key_sequence(key.wVirtualKeyCode);
    }
    high_half_ = 0;
    if (alt && !ctrl && unit != 0 && !composed && !one.empty()) {
        one.insert(0, 1, '\x1b');
    }
    // A count of 0, which a program that writes events may send, is once.
    const WORD repeats = composed || key.wRepeatCount == 0 ? 1 : key.wRepeatCount;
    std::string all;
    for (WORD repeat = 0; repeat < repeats; ++repeat) {
        all += one;
    }
    return all;
}

INPUT_RECORD ctrl_c_key() {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = TRUE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = 'C';
    record.Event.KeyEvent.uChar.UnicodeChar = 0x03;
    record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    return record;
}

DWORD raw_input_mode(DWORD found) {
    return found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                       ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                                       ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
}

DWORD sequence_output_mode(DWORD found, bool raw_keys) {
    return found | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
           (raw_keys ? DISABLE_NEWLINE_AUTO_RETURN : 0);
}

bool console_modes::make_raw(HANDLE input) {
    DWORD found = 0;
    if (get_(input, &found) == 0) {
        return false;
    }
    input_.handle = input;
    input_.found = found;
    // Marked first, so that an end that comes while the mode is set puts
    // it back.
    input_.changed = true;
    if (set_(input, raw_input_mode(found)) == 0) {
        put_back(input_);
        return false;
    }
    return true;
}

void console_modes::pass_sequences(HANDLE output, bool raw_keys) {
    DWORD found = 0;
    if (get_(output, &found) == 0) {
        return;
    }
    output_.handle = output;
    output_.found = found;
    output_.changed = true;
    if (set_(output, sequence_output_mode(found, raw_keys)) == 0) {
        // A console without virtual terminal processing: it shows what it
        // can, as it did.
        put_back(output_);
    }
}

void console_modes::put_back(kept& mode) {
    if (mode.changed.exchange(false)) {
        set_(mode.handle, mode.found);
    }
}

void console_modes::restore() {
    put_back(input_);
    put_back(output_);
}

namespace {

console_modes modes{GetConsoleMode, SetConsoleMode};

// A Ctrl-C that comes as an event while the keys are raw (as under Wine,
// whose console reads a POSIX terminal that raises SIGINT for it) reaches
// the program as the key it is. Ctrl-Break, the window's close, logoff and
// shutdown: the modes back, then the default handler's end.
BOOL WINAPI restore_and_end(DWORD event) {
    if (event == CTRL_C_EVENT && modes.raw()) {
        const INPUT_RECORD key = ctrl_c_key();
        DWORD written = 0;
        WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &written);
        return TRUE;
    }
    modes.restore();
    return FALSE;
}

extern "C" void restore_at_exit() { restore_console(); }

// Once, before any mode is changed, so that every end puts it back.
void watch_the_ends() {
    static bool watching = false;
    if (!watching) {
        watching = true;
        SetConsoleCtrlHandler(restore_and_end, TRUE);
        std::atexit(restore_at_exit);
    }
}

}  // namespace

void restore_console() { modes.restore(); }

void pass_escape_sequences() {
    watch_the_ends();
    modes.pass_sequences(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

bool is_console(int descriptor) {
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool is_terminal(int descriptor) { return is_console(descriptor); }

bool same_terminal(int one, int other) { return is_console(one) && is_console(other); }

void restore_keys() { restore_console(); }

void prepare_standard_streams(bool keys) {
    binary_standard_streams();
    if (!keys) {
        pass_escape_sequences();
    }
}

windows_console_input::windows_console_input(bool, void (*flush)()) : typed_keys(flush) {
    watch_the_ends();
    if (!modes.make_raw(GetStdHandle(STD_INPUT_HANDLE))) {
        report_fatal("can't set up the terminal");
    }
    modes.pass_sequences(GetStdHandle(STD_OUTPUT_HANDLE), true);
}

windows_console_input::~windows_console_input() { restore_console(); }

void windows_console_input::own_mode() { restore_console(); }

void windows_console_input::raw_mode() {
    if (!modes.make_raw(GetStdHandle(STD_INPUT_HANDLE))) {
        report_fatal("can't set up the terminal");
    }
    modes.pass_sequences(GetStdHandle(STD_OUTPUT_HANDLE), true);
}

std::optional<std::string> windows_console_input::read_line() {
    std::string line;
    for (;;) {
        char typed = 0;
        DWORD count = 0;
        if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &typed, 1, &count, nullptr) == 0 ||
            count == 0) {
            if (line.empty()) {
                return std::nullopt;
            }
            return line;
        }
        if (typed == '\n') {
            return line;
        }
        // The console ends a line with CR LF.
        if (typed != '\r') {
            line += typed;
        }
    }
}

void windows_console_input::take_keys(int timeout) {
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    // Counted rather than waited on: Wine's console handle is not signalled
    // while events wait in it. A rest is a sleep, in steps short enough
    // that a key is not kept waiting.
    if (timeout > 0) {
        Sleep(static_cast<DWORD>(timeout));
    }
    DWORD waiting = 0;
    if (timeout >= 0 && (GetNumberOfConsoleInputEvents(console, &waiting) == 0 || waiting == 0)) {
        return;
    }
    std::array<INPUT_RECORD, 64> events{};
    DWORD count = 0;
    if (ReadConsoleInputW(console, events.data(), static_cast<DWORD>(events.size()), &count) == 0) {
        // The console has gone: no key will ever come.
        end();
        return;
    }
    for (const INPUT_RECORD& event : std::span(events).first(count)) {
        if (event.EventType == KEY_EVENT) {
            add(decoder_.bytes(event.Event.KeyEvent));
        }
    }
}
