#include "host/screen.hpp"

#include "host/utf8.hpp"

#include <vterm.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Code page 437's characters from 0x80 up, as the ANSI terminals of PCs
// show them, which CP/M programs that draw with bytes past 0x7F expect.
constexpr std::array<std::uint16_t, 128> cp437_high{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// What the terminal would send back to the program (the answer to a
// request for the cursor's place, say): a script has no one to send it.
void drop_answer(const char*, std::size_t, void*) {}

}  // namespace

struct screen_output::terminal {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int columns = 0;
    int rows = 0;
    // What is not yet fed to the model, in UTF-8, which it takes faster
    // in runs.
    std::string pending;
    // A control sequence (ESC [ ... final) being read, held until its
    // final byte: REP (final b), which no VT100 has, is dropped, since
    // libvterm 0.1.4 loops for ever on one that comes before any
    // character.
    std::string sequence;
    bool after_escape = false;

    void feed() {
        vterm_input_write(vt, pending.data(), pending.size());
        pending.clear();
    }
};

bool screen_output::available() { return true; }

screen_output::screen_output(int columns, int rows) : terminal_(std::make_unique<terminal>()) {
    terminal_->vt = vterm_new(rows, columns);
    terminal_->columns = columns;
    terminal_->rows = rows;
    vterm_set_utf8(terminal_->vt, 1);
    vterm_output_set_callback(terminal_->vt, drop_answer, nullptr);
    terminal_->screen = vterm_obtain_screen(terminal_->vt);
    vterm_screen_reset(terminal_->screen, 1);
}

screen_output::~screen_output() { vterm_free(terminal_->vt); }

void screen_output::write(unsigned char byte) {
    terminal& t = *terminal_;
    if (!t.sequence.empty()) {
        t.sequence += static_cast<char>(byte);
        if (byte >= 0x40 && byte <= 0x7E) {
            if (byte != 'b') {
                t.pending += t.sequence;
            }
            t.sequence.clear();
        } else if (byte < 0x20 || byte > 0x3F) {
            // Not a control sequence after all: as it came.
            t.pending += t.sequence;
            t.sequence.clear();
        }
        return;
    }
    if (t.after_escape && byte == '[') {
        t.after_escape = false;
        t.pending.pop_back();
        t.sequence = "\x1b[";
        return;
    }
    t.after_escape = byte == 0x1B;
    if (byte < 0x80) {
        terminal_->pending += static_cast<char>(byte);
    } else {
        append_utf8(terminal_->pending, cp437_high[byte - 0x80]);
    }
    if (terminal_->pending.size() >= 4096) {
        terminal_->feed();
    }
}

std::vector<std::string> screen_output::rows() {
    terminal_->feed();
    std::vector<std::string> shown;
    for (int row = 0; row < terminal_->rows; ++row) {
        std::string line;
        std::size_t end = 0;  // past the last character that is not a blank
        for (int column = 0; column < terminal_->columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(terminal_->screen, VTermPos{row, column}, &cell);
            // The second cell of a wide character holds nothing of its own.
            if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
                continue;
            }
            if (cell.chars[0] == 0) {
                line += ' ';
                continue;
            }
            for (const std::uint32_t code_point : cell.chars) {
                if (code_point == 0) {
                    break;
                }
                append_utf8(line, code_point);
            }
            if (cell.chars[0] != ' ') {
                end = line.size();
            }
        }
        line.resize(end);
        shown.push_back(line);
    }
    return shown;
}
