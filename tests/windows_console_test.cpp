// The Windows console's key translation and its modes, checked without a
// console: Wine's is not a real one, so the decoder is given the events a
// Windows console sends, and the modes are set through stand-ins that
// record every call.
#include "host/diagnostic.hpp"
#include "host/windows_console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// report_fatal names the program it ends.
const char* const program_name = "windows_console_test";

namespace {

// The defaults describe a plain key press: no modifiers, key down, one repeat. The scan code stays
// zero from the value-initialisation, so a case distinguishes keys only by virtual key, character
// and control state.
KEY_EVENT_RECORD key(WORD virtual_key, wchar_t unit, DWORD state = 0, bool down = true,
                     WORD repeats = 1) {
    KEY_EVENT_RECORD record{};
    record.bKeyDown = down ? TRUE : FALSE;
    record.wRepeatCount = repeats;
    record.wVirtualKeyCode = virtual_key;
    record.uChar.UnicodeChar = unit;
    record.dwControlKeyState = state;
    return record;
}

// The events go in order through one decoder, and bytes is what all of them together must give. An
// empty string means that the events produce no input.
struct key_case {
    const char* what;
    std::vector<KEY_EVENT_RECORD> events;
    std::string bytes;
};

TEST(key_decoder, gives_each_key_the_bytes_a_terminal_sends) {
    // In the case of two halves, 0xD83D gives 0x3D << 10 = 0xF400 and 0xDE00 gives 0x200. Added to
    // 0x10000 they make 0x1F600, whose UTF-8 is the four bytes expected.
    const std::vector<key_case> cases = {
        {"a letter", {key('A', L'a')}, "a"},
        {"a letter with Shift", {key('A', L'A', SHIFT_PRESSED)}, "A"},
        {"its release", {key('A', L'a', 0, false)}, ""},
        {"Enter", {key(VK_RETURN, L'\r')}, "\r"},
        {"Ctrl-Enter, whose character is LF", {key(VK_RETURN, L'\n', LEFT_CTRL_PRESSED)}, "\r"},
        {"Ctrl-C", {key('C', 0x03, LEFT_CTRL_PRESSED)}, "\x03"},
        {"Ctrl-Z, right Ctrl", {key('Z', 0x1A, RIGHT_CTRL_PRESSED)}, "\x1a"},
        {"Ctrl-A where the layout gives no character", {key('A', 0, LEFT_CTRL_PRESSED)}, "\x01"},
        {"Ctrl-]", {key(VK_OEM_6, 0x1D, LEFT_CTRL_PRESSED)}, "\x1d"},
        {"Escape", {key(VK_ESCAPE, 0x1B)}, "\x1b"},
        {"Backspace", {key(VK_BACK, 0x08)}, "\x08"},
        {"Tab", {key(VK_TAB, L'\t')}, "\t"},
        {"Up", {key(VK_UP, 0)}, "\x1b[A"},
        {"Down", {key(VK_DOWN, 0)}, "\x1b[B"},
        {"Right", {key(VK_RIGHT, 0, ENHANCED_KEY)}, "\x1b[C"},
        {"Left", {key(VK_LEFT, 0)}, "\x1b[D"},
        {"Home", {key(VK_HOME, 0)}, "\x1b[H"},
        {"End", {key(VK_END, 0)}, "\x1b[F"},
        {"Insert", {key(VK_INSERT, 0)}, "\x1b[2~"},
        {"Delete", {key(VK_DELETE, 0)}, "\x1b[3~"},
        {"Page Up", {key(VK_PRIOR, 0)}, "\x1b[5~"},
        {"Page Down", {key(VK_NEXT, 0)}, "\x1b[6~"},
        {"Shift alone", {key(VK_SHIFT, 0, SHIFT_PRESSED)}, ""},
        {"F1", {key(VK_F1, 0)}, ""},
        {"a key held down", {key('X', L'x', 0, true, 3)}, "xxx"},
        {"Up held down", {key(VK_UP, 0, 0, true, 2)}, "\x1b[A\x1b[A"},
        {"a repeat count of 0, from a program that writes events", {key('X', L'x', 0, true, 0)},
         "x"},
        {"Alt-x", {key('X', L'x', LEFT_ALT_PRESSED)}, "\x1bx"},
        {"AltGr-q, a layout's @", {key('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)}, "@"},
        {"e acute", {key(VK_OEM_7, L'\u00e9')}, "\xc3\xa9"},
        {"the euro sign", {key('E', L'\u20ac', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)},
         "\xe2\x82\xac"},
        {"a character beyond the first plane, in two halves",
         {key(VK_PACKET, 0xD83D), key(VK_PACKET, 0xDE00)}, "\xf0\x9f\x98\x80"},
        {"a lone second half", {key(VK_PACKET, 0xDE00), key('A', L'a')}, "a"},
        {"Alt and digits: the character on Alt's release",
         {key(VK_MENU, 0, LEFT_ALT_PRESSED), key(VK_NUMPAD6, 0, LEFT_ALT_PRESSED),
          key(VK_NUMPAD5, 0, LEFT_ALT_PRESSED), key(VK_MENU, L'A', 0, false)},
         "A"},
    };
    for (const key_case& each : cases) {
        // A decoder carries state from one event to the next, such as the first half of a
        // surrogate pair, so each case gets a new one and cannot be affected by the case before
        // it.
        key_decoder decoder{};
        std::string bytes;
        for (const KEY_EVENT_RECORD& event : each.events) {
            // Only the joined bytes are compared, so a case does not show which of its events
            // produced them.
            bytes += decoder.bytes(event);
        }
        EXPECT_EQ(bytes, each.bytes) << each.what;
    }
}

TEST(key_decoder, takes_the_ctrl_c_that_an_event_becomes_as_0x03) {
    const INPUT_RECORD record = ctrl_c_key();
    // Event is a union whose KeyEvent member is meaningful only for this type, so a mismatch has
    // to end the test before the decoder reads it.
    ASSERT_EQ(record.EventType, KEY_EVENT);
    key_decoder decoder{};
    EXPECT_EQ(decoder.bytes(record.Event.KeyEvent), "\x03");
}

TEST(console_modes, raw_input_keeps_only_what_does_not_edit_or_echo) {
    // A console's usual input mode: line input, echo, Ctrl-C processed,
    // mouse and window events, insert and quick edit.
    const DWORD usual = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                        ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE |
                        ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS |
                        ENABLE_VIRTUAL_TERMINAL_INPUT;
    // In numbers, 0x2FF goes in and 0xE0 comes out. Virtual terminal input is dropped as well,
    // along with the window and mouse events.
    EXPECT_EQ(raw_input_mode(usual),
              static_cast<DWORD>(ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE |
                                 ENABLE_EXTENDED_FLAGS));
    // With nothing set to begin with, no flag may be added.
    EXPECT_EQ(raw_input_mode(0), 0U);
    const DWORD wrapping = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    // The second argument decides whether DISABLE_NEWLINE_AUTO_RETURN is added: 0x3 becomes 0xF
    // here, while false below leaves that bit out.
    EXPECT_EQ(sequence_output_mode(wrapping, true),
              wrapping | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN);
    // Processed output is missing from this input but expected in the result, so 0x2 becomes 0x7:
    // the function adds that flag along with sequence processing.
    EXPECT_EQ(sequence_output_mode(ENABLE_WRAP_AT_EOL_OUTPUT, false),
              wrapping | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The stand-ins for GetConsoleMode and SetConsoleMode: two consoles, whose
// modes they keep, and every call to set, in order.
HANDLE const input_handle = reinterpret_cast<HANDLE>(0x10);
HANDLE const output_handle = reinterpret_cast<HANDLE>(0x20);
// Matches neither console, so fake_get fails for it, as GetConsoleMode does for a handle to a
// file.
HANDLE const file_handle = reinterpret_cast<HANDLE>(0x30);
constexpr DWORD input_found = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
constexpr DWORD output_found = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

struct fake_consoles {
    DWORD input = input_found;
    DWORD output = output_found;
    // Refuses each set on the input, even one that puts the found mode back. refuse_output is
    // milder and still accepts output_found.
    bool refuse_input = false;
    bool refuse_output = false;
    std::vector<std::pair<HANDLE, DWORD>> sets;
};
fake_consoles consoles;

BOOL WINAPI fake_get(HANDLE handle, LPDWORD mode) {
    if (handle == input_handle) {
        *mode = consoles.input;
    } else if (handle == output_handle) {
        *mode = consoles.output;
    } else {
        // The caller's mode is left unwritten on failure.
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI fake_set(HANDLE handle, DWORD mode) {
    // Recorded before the refusal is decided, so that tests can also see attempts that failed.
    consoles.sets.emplace_back(handle, mode);
    DWORD& kept = handle == input_handle ? consoles.input : consoles.output;
    if ((handle == input_handle && consoles.refuse_input) ||
        (handle == output_handle && consoles.refuse_output && mode != output_found)) {
        return FALSE;
    }
    // Reached only when the call is accepted; a refused one leaves the kept mode as it was.
    kept = mode;
    return TRUE;
}

class console_modes_test : public testing::Test {
protected:
    // GoogleTest builds a new fixture, and so new modes, for each test, but the global consoles
    // outlives them and would carry over modes, refusals and recorded calls.
    void SetUp() override { consoles = fake_consoles{}; }
    console_modes modes{fake_get, fake_set};
};

TEST_F(console_modes_test, raw_keys_and_sequences_are_put_back_once) {
    ASSERT_TRUE(modes.make_raw(input_handle));
    EXPECT_TRUE(modes.raw());
    modes.pass_sequences(output_handle, true);
    EXPECT_EQ(consoles.input, raw_input_mode(input_found));
    EXPECT_EQ(consoles.output, sequence_output_mode(output_found, true));
    modes.restore();
    EXPECT_FALSE(modes.raw());
    EXPECT_EQ(consoles.input, input_found);
    EXPECT_EQ(consoles.output, output_found);
    // Once: a second end (exit() after the end of main, say) sets nothing,
    // and so cannot undo a mode that another program set since.
    const auto sets = consoles.sets.size();
    modes.restore();
    EXPECT_EQ(consoles.sets.size(), sets);
    // Two sets to change the input and output, and two to put them back.
    EXPECT_EQ(sets, 4U);
}

TEST_F(console_modes_test, input_that_is_no_console_is_refused_and_left_alone) {
    EXPECT_FALSE(modes.make_raw(file_handle));
    modes.restore();
    EXPECT_TRUE(consoles.sets.empty());
}

TEST_F(console_modes_test, an_input_mode_that_cannot_be_set_is_put_back) {
    consoles.refuse_input = true;
    EXPECT_FALSE(modes.make_raw(input_handle));
    // The failed attempt is followed at once by a set of the mode that was found, inside make_raw
    // itself. Both calls are refused here, yet both are in the list.
    const std::vector<std::pair<HANDLE, DWORD>> tried{
        {input_handle, raw_input_mode(input_found)}, {input_handle, input_found}};
    EXPECT_EQ(consoles.sets, tried);
    modes.restore();
    // After a failed make_raw nothing is left to restore, so the list has not grown.
    EXPECT_EQ(consoles.sets, tried);
}

TEST_F(console_modes_test, output_without_sequences_or_console_is_left_as_it_was) {
    // A console before Windows 10 refuses virtual terminal processing.
    consoles.refuse_output = true;
    modes.pass_sequences(output_handle, false);
    EXPECT_EQ(consoles.output, output_found);
    modes.pass_sequences(file_handle, false);
    // Counted after both calls because pass_sequences may itself try a set; the test requires only
    // that restore adds none.
    const auto sets = consoles.sets.size();
    modes.restore();
    EXPECT_EQ(consoles.sets.size(), sets);
}

}  // namespace
