// zandor-boot's --screen: the program's output fed through a model of a
// VT100/ANSI terminal (libvterm's), and at the end what that terminal's
// screen shows, as text. Bytes below 0x80 are ASCII and the terminal's
// controls; from 0x80 up, the characters of code page 437 (block and box
// drawing, accented letters), as the ANSI terminals of PCs show them, for
// which CP/M programs that draw with such bytes are written. Where
// zandor-boot was built without libvterm, there is none (available()).
#pragma once

#include "machine/console.hpp"

#include <memory>
#include <string>
#include <vector>

class screen_output : public console_output {
public:
    // Whether this build has the terminal's model.
    static bool available();

    // A screen of columns by rows, each from 1 to screen_output::largest;
    // only where available().
    static constexpr int largest = 1000;
    screen_output(int columns, int rows);
    ~screen_output() override;
    screen_output(const screen_output&) = delete;
    screen_output& operator=(const screen_output&) = delete;

    void write(unsigned char byte) override;
    // What the screen shows now: a line for each row, top to bottom, in
    // UTF-8, without the blanks that end it.
    std::vector<std::string> rows();

private:
    struct terminal;
    std::unique_ptr<terminal> terminal_;
};
