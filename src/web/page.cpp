// The page's entry points, which its script calls (index.html, page.js):
// the steps of the tools on the page's files (page_files.hpp), each in the
// tools' own words, and a boot of the ROM on the chosen board, run in
// slices so that the page never waits for the machine.
//
// A step returns 0, or 1 for a fault, whose line (as the tool prints it)
// page_text() then holds; a check's listing is there too. Files go in and
// out by name: page_file_room() for the script to write one, and
// page_file_data() and page_file_size() to read one.
#include "host/board_file.hpp"
#include "host/conversion.hpp"
#include "host/formatted.hpp"
#include "host/image_check.hpp"
#include "host/ports_of_nothing.hpp"
#include "image/eprom.hpp"
#include "image/rom_image.hpp"
#include "machine/boot.hpp"
#include "web/built_in_files.hpp"
#include "web/page_diagnostic.hpp"
#include "web/page_files.hpp"
#include "web/page_input.hpp"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string text;
board chosen = reference_board();

class page_output : public console_output {
public:
    void write(unsigned char byte) override { bytes.push_back(static_cast<char>(byte)); }
    std::string bytes;
};

// A boot of a ROM and the ends of its console.
struct session {
    explicit session(std::vector<unsigned char> image)
        : rom(std::move(image)), booted(rom, input, output, chosen) {
        input.attach(booted.machine());
    }
    std::vector<unsigned char> rom;
    page_input input;
    page_output output;
    boot booted;
    bool ended = false;
};
std::unique_ptr<session> running;

// A step's status, its fault's line kept for page_text().
int step_ended(int status) {
    if (status != 0) {
        text = last_fault();
    }
    return status;
}

// The T-states that a run goes before it looks at the page's clock.
constexpr std::uint64_t slice = 200'000;

const std::vector<unsigned char>& file_named(const char* name) {
    const std::vector<unsigned char>* file = page_file(name);
    if (file == nullptr) {
        report_fatal("can't open ROM file %s", name);
    }
    return *file;
}

// How a run ended, in words; a fault as zandor-boot's lines say it.
std::string why_it_ended(boot::stop why, const boot& booted) {
    const board_machine& machine = booted.machine();
    const bool handed_over = booted.hand_over().handed_over();
    if (why == boot::stop::input_ended) {
        return "the run was ended";
    }
    if (why == boot::stop::no_bios_table) {
        const auto reach = *booted.bios_table().reached();
        return formatted("zandor-boot: the program %s 0x%04X, where CP/M's BIOS table would "
                         "follow the warm boot, and the loader has none: put the runtime in "
                         "front of it",
                         reach.jumped ? "jumped to" : "read", reach.address);
    }
    if (!handed_over) {
        return "zandor-boot: the loader halted before the hand-over to 0x0100";
    }
    const auto page_zero = booted.hand_over().ram_at_hand_over();
    const auto warm_boot = static_cast<unsigned>(page_zero[1] | page_zero[2] << 8);
    if (machine.pc() != warm_boot) {
        return formatted("zandor-boot: the program halted at 0x%04X, not at the warm boot "
                         "(0x%04X)",
                         machine.pc(), warm_boot);
    }
    return "the program ended at the warm boot";
}

// The same, and for a run that printed nothing, zandor-boot's line on the
// ports its program wrote to where the board has nothing.
std::string end_of_run(boot::stop why, const boot& booted) {
    const std::string ports = ports_of_nothing(booted.machine());
    return why_it_ended(why, booted) + (ports.empty() ? "" : "\nzandor-boot: " + ports);
}

}  // namespace

extern "C" {

// The built-in files among the page's, once at the start.
EMSCRIPTEN_KEEPALIVE void page_start() {
    for (const built_in_file& file : built_in_files()) {
        const auto bytes = make_page_file(file.name, file.bytes.size());
        std::copy(file.bytes.begin(), file.bytes.end(), bytes.begin());
    }
}

EMSCRIPTEN_KEEPALIVE const char* page_text() { return text.c_str(); }

EMSCRIPTEN_KEEPALIVE unsigned char* page_file_room(const char* name, std::size_t size) {
    return make_page_file(name, size).data();
}

EMSCRIPTEN_KEEPALIVE const unsigned char* page_file_data(const char* name) {
    const std::vector<unsigned char>* file = page_file(name);
    return file == nullptr ? nullptr : file->data();
}

EMSCRIPTEN_KEEPALIVE int page_file_size(const char* name) {
    const std::vector<unsigned char>* file = page_file(name);
    return file == nullptr ? -1 : static_cast<int>(file->size());
}

// The built-in boards, a line each: the name, a tab and the description's
// first line, as zandor-boot --boards lists them.
EMSCRIPTEN_KEEPALIVE const char* page_boards() {
    text.clear();
    for (const board& b : built_in_boards()) {
        text += b.name + "\t" + b.description.substr(0, b.description.find('\n')) + "\n";
    }
    return text.c_str();
}

// A built-in board by its name, or a board file among the page's files,
// as zandor-check --board takes either.
EMSCRIPTEN_KEEPALIVE int page_choose_board(const char* name) {
    text.clear();
    return step_ended(PAGE_STEP("zandor-check", chosen = find_board(name)));
}

EMSCRIPTEN_KEEPALIVE double page_board_clock() { return chosen.clock_mhz; }
EMSCRIPTEN_KEEPALIVE int page_board_rom_size() { return static_cast<int>(chosen.rom_size); }
EMSCRIPTEN_KEEPALIVE int page_board_image_offset() {
    return static_cast<int>(chosen.image_offset);
}

// zandor LOADER COM ROM.
EMSCRIPTEN_KEEPALIVE int page_convert(const char* loader_name, const char* com_name,
                                      const char* rom_name) {
    text.clear();
    return step_ended(PAGE_STEP("zandor", {
        static std::array<unsigned char, loader_area_size> loader_area;
        static std::array<unsigned char, program_buffer_size> program_image;
        const std::size_t n =
            read_conversion_inputs(loader_name, com_name, loader_area, program_image);
        char* written = nullptr;
        std::size_t size = 0;
        std::FILE* rom_file = open_memstream(&written, &size);
        write_rom_image(rom_file, loader_area, program_image, n);
        std::fclose(rom_file);
        const auto rom = make_page_file(rom_name, size);
        std::copy_n(written, size, rom.begin());
        std::free(written);
    }));
}

// zandor-check --board BOARD ROM, the board the one chosen: its listing
// in page_text().
EMSCRIPTEN_KEEPALIVE int page_check(const char* rom_name) {
    text.clear();
    return step_ended(PAGE_STEP("zandor-check", {
        const std::vector<unsigned char>& file = file_named(rom_name);
        const board_place place = place_on(chosen, rom_name, file);
        const rom_reading reading = read_on_board(chosen, place, rom_name, file);
        const reach reached = check_reach(chosen, place, reading);
        const auto image_at = static_cast<std::size_t>(place.image.data() - file.data());
        text = check_listing(reading, image_at, nullptr, nullptr, &chosen, reached);
    }));
}

// The chosen board's chip with the image in ROM at the image's place, as
// zandor-pad --at OFFSET ROM SIZE CHIP writes it (SIZE the board's chip,
// OFFSET the image's place there), for a ROM that page_check passed.
EMSCRIPTEN_KEEPALIVE int page_chip(const char* rom_name, const char* chip_name) {
    text.clear();
    return step_ended(PAGE_STEP("zandor-pad", {
        const std::vector<unsigned char> image = file_named(rom_name);
        const auto chip = make_page_file(chip_name, chosen.rom_size);
        std::fill(chip.begin(), chip.end(), erased_byte);
        place_image(chip, image, chosen.image_offset, 0);
    }));
}

// Boots ROM on the chosen board, from its reset; page_run runs it.
EMSCRIPTEN_KEEPALIVE int page_boot(const char* rom_name) {
    text.clear();
    running.reset();
    return step_ended(PAGE_STEP("zandor-boot", {
        running = std::make_unique<session>(file_named(rom_name));
    }));
}

// Runs the boot for up to milliseconds of the page's time, and to at most
// end T-states since reset (0: no end); returns 0 when the time or end
// has come, 1 when the program waits for input that has not come (the
// page rests until page_type or page_feed gives some), and 2 when the run
// has ended (page_text() says how).
EMSCRIPTEN_KEEPALIVE int page_run(double end, double milliseconds) {
    if (!running || running->ended) {
        return 2;
    }
    session& s = *running;
    boot& booted = s.booted;
    const double started = emscripten_get_now();
    for (;;) {
        const std::uint64_t now = booted.machine().t_states();
        std::uint64_t until = now + slice;
        if (end > 0) {
            until = std::min(until, static_cast<std::uint64_t>(end));
            if (now >= until) {
                return 0;
            }
        }
        const boot::stop why = booted.run(until, false);
        if (why == boot::stop::out_of_time ||
            (why == boot::stop::watch && !s.input.resting())) {
            if (emscripten_get_now() - started >= milliseconds) {
                return 0;
            }
            continue;
        }
        if (why == boot::stop::watch) {
            return s.input.has_input() ? 0 : 1;
        }
        s.ended = true;
        text = end_of_run(why, booted);
        return 2;
    }
}

// Ends the run, as the stop button does.
EMSCRIPTEN_KEEPALIVE void page_stop() {
    if (running && !running->ended) {
        running->ended = true;
        text = "the run was ended";
    }
}

EMSCRIPTEN_KEEPALIVE void page_type(const char* keys, int count) {
    if (running) {
        running->input.type({keys, static_cast<std::size_t>(count)});
    }
}

EMSCRIPTEN_KEEPALIVE void page_feed(const char* script, int count) {
    if (running) {
        running->input.feed({script, static_cast<std::size_t>(count)});
    }
}

// What the program has printed since the page last took it.
EMSCRIPTEN_KEEPALIVE const char* page_output_data() {
    return running ? running->output.bytes.data() : "";
}
EMSCRIPTEN_KEEPALIVE int page_output_size() {
    return running ? static_cast<int>(running->output.bytes.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE void page_output_taken() {
    if (running) {
        running->output.bytes.clear();
    }
}

EMSCRIPTEN_KEEPALIVE double page_t_states() {
    return running ? static_cast<double>(running->booted.machine().t_states()) : 0;
}

}  // extern "C"
