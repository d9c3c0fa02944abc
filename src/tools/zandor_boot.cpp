// zandor-boot: runs a ROM image on the reference machine or another board,
// through the loader in its loader area, with the console on standard
// input and output.
//
//     zandor-boot [--board NAME|FILE] [-t T-STATES] [--clock MHZ]
//                 [--keys-as-typed] [--type-after T-STATES]
//                 [--break ADDR|bdos:N]... [--watch FROM-TO]...
//                 [--trace FILE [--trace-from-hand-over]] [--trace-last N]
//                 [--calls] [--screen [WxH]]
//                 file.rom [file.com]
//     zandor-boot --boards | --show-board NAME|FILE | --help | --version
//
// Exit status 0 when the program ends at the warm boot (a HALT at the
// address that the word at 0x0001 held at the hand-over), when it asks for
// input after the input's end, or when the user ends the run in the
// monitor (q, after Ctrl-] on a terminal); then a line that the program's
// output left open on a terminal is ended, so that the shell's prompt
// starts a line of its own. A breakpoint or watchpoint met from a pipe or
// a file ends the run with status 2, after the registers and the next
// instruction; on a terminal it opens the monitor.
// Given file.com, the program at the hand-over, when the loader starts it,
// must be exactly file.com. A HALT anywhere else after the hand-over (a
// program that crashed), a halt before it (the loader refused the image), a
// program that reaches for a BIOS table that the loader did not leave, a
// budget of T-states spent, and every other fault end with a diagnostic and
// status 1. A failed run keeps its trace; a trace that could not be written
// whole is removed.
#include "host/board_file.hpp"
#include "host/call_log.hpp"
#include "host/diagnostic.hpp"
#include "host/escape.hpp"
#include "host/files.hpp"
#include "host/monitor.hpp"
#include "host/piped_input.hpp"
#include "host/ports_of_nothing.hpp"
#include "host/rom_file.hpp"
#include "host/run_clock.hpp"
#include "host/screen.hpp"
#include "host/standard_output.hpp"
#include "host/terminal_keys.hpp"
#include "host/trace.hpp"
#include "image/rom_image.hpp"
#include "image/rom_reader.hpp"
#include "machine/boot.hpp"
#include "machine/breakpoints.hpp"
#include "machine/cpm_calls.hpp"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

const char* const program_name = "zandor-boot";

namespace {

// 25 seconds of a 4 MHz Z80: loading the largest image takes under 1.5
// million, which leaves a short program plenty. On a terminal the user
// ends the run, with Ctrl-].
constexpr std::uint64_t piped_budget = 100'000'000;
// How often a run looks for Ctrl-] while the program does not read.
constexpr std::uint64_t slice = 1 << 20;
// The status of a run that a breakpoint or a watchpoint stopped, from a
// pipe or a file.
constexpr int stopped_status = 2;
// The longest history of --trace-last: some 40 MB of memory.
constexpr std::size_t most_kept = 1'000'000;

// On standard error with status 1 for a wrong call; on standard output
// with status 0 for --help.
[[noreturn]] void print_usage(std::FILE* stream, int status) {
    std::fprintf(stream,
                 "usage: %s [--board NAME|FILE] [-t T-STATES] [--clock MHZ]\n"
                 "                   [--keys-as-typed] [--type-after T-STATES]\n"
                 "                   [--break ADDR|bdos:N]... [--watch FROM-TO]...\n"
                 "                   [--trace FILE [--trace-from-hand-over]] [--trace-last N]\n"
                 "                   [--calls] [--screen [WxH]]\n"
                 "                   file.rom [file.com]\n"
                 "       %s --boards | --show-board NAME|FILE\n"
                 "flags: --board NAME|FILE the board to run on: a built-in one's name or\n"
                 "                         a board file (default: reference)\n"
                 "       --boards          list the built-in boards\n"
                 "       --show-board NAME|FILE\n"
                 "                         print the board's description as a board file\n"
                 "       -t, --t-states N  end the run after N T-states, 0 for no limit\n"
                 "                         (default 100000000; none on a terminal)\n"
                 "       --clock MHZ       run at that clock, not as fast as possible\n"
                 "       --keys-as-typed   on a terminal, the erase key as it is, not as BS\n"
                 "       --type-after N    from a pipe, the next byte to any poll once the\n"
                 "                         program has gone N T-states without one\n"
                 "       --break ADDR|bdos:N\n"
                 "                         stop before the instruction at ADDR (hex, as\n"
                 "                         0x0100), or before a call of BDOS function N\n"
                 "       --watch FROM-TO   stop after an instruction that writes there\n"
                 "       --trace FILE      output file: a line for each instruction\n"
                 "       --trace-from-hand-over\n"
                 "                         start the trace at the program's first\n"
                 "                         instruction, at 0x0100, not at reset\n"
                 "       --trace-last N    keep only the last N instructions, and write\n"
                 "                         them when the run ends (to standard error\n"
                 "                         without --trace)\n"
                 "       --calls           a line for each BDOS and BIOS call, with its\n"
                 "                         result (to standard error without --trace)\n"
                 "       --screen [WxH]    print what a terminal of W by H (80x24) shows\n"
                 "                         at the end, not the program's output\n"
                 "       --help, --version this text, or the version\n"
                 "       file.rom          input ROM file to run on the board\n"
                 "       file.com          input CP/M .com file that the loader must load\n"
                 "On a terminal, Ctrl-] opens the monitor (? lists its commands; q ends the\n"
                 "run); from a pipe, a Ctrl-C in the input breaks a program that runs.\n"
                 "status: 0  the program ended at the warm boot, asked for input after the\n"
                 "           input's end, or the run was ended in the monitor\n"
                 "        1  the loader refused the image, the program halted elsewhere, the\n"
                 "           T-states ran out, the program at the hand-over is not file.com,\n"
                 "           or another fault\n"
                 "        2  from a pipe or a file, a breakpoint or watchpoint stopped the run\n",
                 program_name, program_name);
    if (status == 0) {
        finish_standard_output();
    }
    std::exit(status);
}

struct options {
    const char* board_name = nullptr;
    std::optional<std::uint64_t> budget;
    double megahertz = 0;  // 0: as fast as possible
    bool keys_as_typed = false;
    std::optional<std::uint64_t> type_after;
    const char* trace_name = nullptr;
    bool trace_from_hand_over = false;
    std::vector<break_point> breaks;
    std::vector<breakpoints::range> watches;
    bool calls = false;
    std::size_t trace_last = 0;  // 0: the whole trace
    int screen_columns = 0;      // 0: no screen
    int screen_rows = 0;
    const char* rom_name = nullptr;
    const char* com_name = nullptr;
};

// Each built-in board's name and the first line of its description.
[[noreturn]] void list_boards() {
    for (const board& b : built_in_boards()) {
        const auto line_end = b.description.find('\n');
        std::printf("%-16s %s\n", b.name.c_str(), b.description.substr(0, line_end).c_str());
    }
    finish_standard_output();
    std::exit(0);
}

[[noreturn]] void show_board(const char* name_or_file) {
    std::fputs(board_file_text(find_board(name_or_file)).c_str(), stdout);
    finish_standard_output();
    std::exit(0);
}

std::uint64_t t_states_of(const char* text, const char* option) {
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // from_chars takes no sign or space, but "-0" would pass without this.
    if (error != std::errc{} || stop != end || *text < '0' || *text > '9') {
        report_fatal("%s takes a whole decimal number of T-states up to %" PRIu64 ", not '%s'",
                     option, UINT64_MAX, text);
    }
    return value;
}

// A clock of 0.001 (1 kHz, as slow as a board is stepped) to 1000 MHz, as a
// decimal number (3.6864); a slower one would take a run's time past what
// the clock's arithmetic holds.
double megahertz_of(const char* text) {
    double value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    if (error != std::errc{} || stop != end || !(value >= 0.001 && value <= 1000) ||
        *text < '0' || *text > '9') {
        report_fatal("--clock takes a clock in MHz from 0.001 up to 1000, such as 3.6864, "
                     "not '%s'",
                     text);
    }
    return value;
}

// What read makes of option's text, which it refuses with a fault.
template <typename T>
T value_of(const char* option, const char* text,
           std::optional<T> (*read)(std::string_view, std::string&)) {
    std::string fault;
    const auto value = read(text, fault);
    if (!value) {
        report_fatal("%s: %s", option, fault.c_str());
    }
    return *value;
}

// A number of instructions for --trace-last.
std::size_t kept_of(const char* text) {
    std::size_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || stop != end || *text < '0' || *text > '9' || value == 0 ||
        value > most_kept) {
        report_fatal("--trace-last takes a number of instructions from 1 to %zu, not '%s'",
                     most_kept, text);
    }
    return value;
}

// Whether text is a screen's size, WxH, as digits.
bool looks_like_size(const char* text) {
    const char* x = std::strchr(text, 'x');
    return x != nullptr && x != text && x[1] != '\0' &&
           std::strspn(text, "0123456789") == static_cast<std::size_t>(x - text) &&
           std::strspn(x + 1, "0123456789") == std::strlen(x + 1);
}

void read_screen(const char* size, options& chosen) {
    if (!screen_output::available()) {
        report_fatal("--screen needs libvterm, which this zandor-boot was built without");
    }
    chosen.screen_columns = 80;
    chosen.screen_rows = 24;
    if (size == nullptr) {
        return;
    }
    int columns = 0;
    int rows = 0;
    const char* x = std::strchr(size, 'x');
    const char* end = size + std::strlen(size);
    const bool read = looks_like_size(size) &&
                      std::from_chars(size, x, columns).ptr == x &&
                      std::from_chars(x + 1, end, rows).ptr == end;
    if (!read || columns < 1 || rows < 1 || columns > screen_output::largest ||
        rows > screen_output::largest) {
        report_fatal("--screen takes a size WxH, such as 80x24, each from 1 to %d, not '%s'",
                     screen_output::largest, size);
    }
    chosen.screen_columns = columns;
    chosen.screen_rows = rows;
}

options read_options(int argc, char* argv[]) {
    enum {
        trace_option = 256,
        from_hand_over_option,
        clock_option,
        keys_option,
        type_after_option,
        help_option,
        version_option,
        board_option,
        boards_option,
        show_board_option,
        break_option,
        watch_option,
        calls_option,
        trace_last_option,
        screen_option
    };
    const std::array<option, 17> long_options{
        {{"board", required_argument, nullptr, board_option},
         {"boards", no_argument, nullptr, boards_option},
         {"show-board", required_argument, nullptr, show_board_option},
         {"t-states", required_argument, nullptr, 't'},
         {"clock", required_argument, nullptr, clock_option},
         {"keys-as-typed", no_argument, nullptr, keys_option},
         {"type-after", required_argument, nullptr, type_after_option},
         {"trace", required_argument, nullptr, trace_option},
         {"trace-from-hand-over", no_argument, nullptr, from_hand_over_option},
         {"break", required_argument, nullptr, break_option},
         {"watch", required_argument, nullptr, watch_option},
         {"calls", no_argument, nullptr, calls_option},
         {"trace-last", required_argument, nullptr, trace_last_option},
         {"screen", optional_argument, nullptr, screen_option},
         {"help", no_argument, nullptr, help_option},
         {"version", no_argument, nullptr, version_option},
         {nullptr, 0, nullptr, 0}}};
    options chosen;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, "t:", long_options.data(), nullptr)) != -1;) {
        if (got == 't') {
            chosen.budget = t_states_of(optarg, "-t");
        } else if (got == clock_option) {
            chosen.megahertz = megahertz_of(optarg);
        } else if (got == keys_option) {
            chosen.keys_as_typed = true;
        } else if (got == type_after_option) {
            chosen.type_after = t_states_of(optarg, "--type-after");
        } else if (got == trace_option) {
            chosen.trace_name = optarg;
        } else if (got == from_hand_over_option) {
            chosen.trace_from_hand_over = true;
        } else if (got == break_option) {
            chosen.breaks.push_back(value_of("--break", optarg, break_point_of));
        } else if (got == watch_option) {
            chosen.watches.push_back(value_of("--watch", optarg, range_of));
        } else if (got == calls_option) {
            chosen.calls = true;
        } else if (got == trace_last_option) {
            chosen.trace_last = kept_of(optarg);
        } else if (got == screen_option) {
            // --screen 80x24 as well as --screen=80x24.
            if (optarg == nullptr && optind < argc && looks_like_size(argv[optind])) {
                optarg = argv[optind++];
            }
            read_screen(optarg, chosen);
        } else if (got == board_option) {
            chosen.board_name = optarg;
        } else if (got == boards_option) {
            list_boards();
        } else if (got == show_board_option) {
            show_board(optarg);
        } else if (got == help_option) {
            print_usage(stdout, 0);
        } else if (got == version_option) {
            print_version();
        } else {
            print_usage(stderr, 1);
        }
    }
    // file.rom, and file.com if given: no more.
    if (optind >= argc || argc - optind > 2) {
        print_usage(stderr, 1);
    }
    if (chosen.trace_from_hand_over && chosen.trace_name == nullptr && chosen.trace_last == 0) {
        report_fatal("--trace-from-hand-over needs --trace FILE or --trace-last N");
    }
    chosen.rom_name = argv[optind];
    chosen.com_name = optind + 1 < argc ? argv[optind + 1] : nullptr;
    return chosen;
}

// Whether the program's output goes to the terminal in raw mode, where only
// a CR returns to a line's start.
bool output_raw = false;

// The trace while it is being written, and its name.
output_file* open_trace = nullptr;
const char* open_trace_name = nullptr;

// The machine of the run, while there is one, for the line at its end: at
// exit() (every diagnostic), or at main's end.
const board_machine* running = nullptr;

// A run that printed nothing, whose program wrote to ports where the board
// has nothing, ends with a line that names them: a loader or a program
// made for another board's console says so, whatever else ended the run.
extern "C" void name_ports_of_nothing() {
    if (running == nullptr) {
        return;
    }
    const std::string said = ports_of_nothing(*running);
    if (!said.empty()) {
        std::fprintf(stderr, "%s: %s\n", program_name, said.c_str());
    }
}

// What a run leaves when it ends, however it ends: the history that
// --trace-last kept, the call in which the run ended, the screen.
struct run_leaves {
    line_output* lines = nullptr;
    const trace_tail* tail = nullptr;
    const cpm_calls* calls = nullptr;
    call_log* log = nullptr;
    screen_output* screen = nullptr;
} leaves;

// Once: a fault while they are written (a full disk) reports itself, and
// the diagnostic does not write them again.
void write_what_the_run_leaves() {
    const run_leaves left = leaves;
    leaves = {};
    if (left.tail != nullptr) {
        left.tail->write(*left.lines);
    }
    if (left.calls != nullptr && left.calls->pending()) {
        left.log->unreturned(*left.calls->pending());
    }
    if (left.screen != nullptr) {
        // A terminal in raw mode goes to a line's start only at a CR.
        for (const std::string& row : left.screen->rows()) {
            std::fputs(row.c_str(), stdout);
            std::fputs(output_raw ? "\r\n" : "\n", stdout);
        }
    }
}

// Before a diagnostic: the terminal as it was, and the diagnostic on a line
// of its own after output that did not end its line. The trace of a run
// that failed is what one reads to see why: it is kept, whole up to the
// instruction where the run ended (or its last lines, after the calls);
// a trace that could not be written whole is removed, and that is said
// first.
void before_diagnostic() {
    restore_keys();
    if (standard_output::mid_line(output_raw) && same_terminal(STDOUT_FILENO, STDERR_FILENO)) {
        std::fputc('\n', stderr);
    }
    if (leaves.lines != nullptr) {
        leaves.lines->leave_faults_to_close();
    }
    write_what_the_run_leaves();
    if (open_trace != nullptr && open_trace->stream != nullptr &&
        !try_close_output(*open_trace, open_trace_name)) {
        std::fprintf(stderr, "%s: can't write trace file %s\n", program_name, open_trace_name);
    }
}

// Runs until the run ends, stops for the user (boot::stop::watch: a
// breakpoint, a watchpoint, Ctrl-]) or has spent budget T-states since
// reset (0: no limit), in slices, so that a Ctrl-] is seen while the
// program does not read, its output is written out as it goes, and a
// clock, if any, keeps pace. Each slice ends at a count of T-states since
// reset, as the budget does.
boot::stop run_until(boot& booted, std::uint64_t budget, bool stop_at_hand_over,
                     terminal_keys* keys, std::optional<run_clock>& clock) {
    const board_machine& machine = booted.machine();
    for (;;) {
        if (budget != 0 && machine.t_states() >= budget) {
            return boot::stop::out_of_time;
        }
        const std::uint64_t slice_end = machine.t_states() + (clock ? clock->slice() : slice);
        const auto stop =
            booted.run(budget != 0 ? std::min(slice_end, budget) : slice_end, stop_at_hand_over);
        if (stop != boot::stop::out_of_time) {
            return stop;
        }
        // What the program printed in the slice reaches a file or a pipe
        // now, not only when the run ends.
        standard_output::flush();
        if (keys != nullptr && keys->escaped()) {
            return boot::stop::watch;
        }
        if (clock) {
            clock->keep_pace(machine.t_states());
        }
    }
}

void check_hand_over(const hand_over_watch& hand_over, std::span<const unsigned char> com,
                     const char* com_name) {
    const auto loaded = hand_over.program_at_hand_over();
    if (loaded.size() != com.size()) {
        report_fatal("the program at the hand-over is %zu bytes long, %s %zu", loaded.size(),
                     com_name, com.size());
    }
    const auto [in_ram, in_com] = std::mismatch(loaded.begin(), loaded.end(), com.begin());
    if (in_ram != loaded.end()) {
        report_fatal("RAM differs from %s at address 0x%04zX at the hand-over", com_name,
                     hand_over_watch::tpa + static_cast<std::size_t>(in_ram - loaded.begin()));
    }
}

// The program ends at the warm boot that the loader gave it, where the
// word at 0x0001 pointed at the hand-over (the program may have changed it
// since, as a runtime in front of the program does); a HALT anywhere else
// is a crash, such as a jump through a BIOS table that is not there.
void check_warm_boot(const boot& booted) {
    const board_machine& machine = booted.machine();
    const auto page_zero = booted.hand_over().ram_at_hand_over();
    const auto warm_boot = static_cast<std::uint16_t>(page_zero[1] | page_zero[2] << 8);
    // pc() names a HALT by its own address while the CPU halts.
    if (machine.pc() != warm_boot) {
        report_fatal("the program halted at 0x%04X, not at the warm boot (0x%04X)", machine.pc(),
                     warm_boot);
    }
}

// A program that takes the BIOS's entries from the table beside the warm
// boot, as BASIC-80 does, or jumps into it, on a loader that left none
// there: it would run away.
[[noreturn]] void report_no_bios_table(const bios_table_watch& watch) {
    const auto reach = *watch.reached();
    report_fatal("the program %s 0x%04X, where CP/M's BIOS table would follow the warm boot "
                 "entry 0x%04X, and the loader has none: put examples/runtime.com in front of it",
                 reach.jumped ? "jumped to" : "read", reach.address, reach.warm_boot);
}

// From a pipe or a file: where the run stopped, after the output and what
// the run leaves, and status 2.
[[noreturn]] void report_stop(const board_machine& machine, const breakpoints::hit& hit) {
    before_fatal = nullptr;
    write_what_the_run_leaves();
    if (open_trace != nullptr) {
        close_output(*open_trace, open_trace_name, "trace file");
    }
    finish_standard_output();
    std::fprintf(stderr, "%s: %s\n%s\n", program_name, stop_text(hit).c_str(),
                 trace_line(machine).c_str());
    restore_keys();
    std::exit(stopped_status);
}

// Runs the program as run_until does, compares it with com (if com_name)
// at the hand-over, and stops where the user asked: from a pipe or a file
// that ends the run (report_stop); on a terminal the monitor opens, and the
// run goes on, steps or ends as it says.
boot::stop run_program(boot& booted, std::uint64_t budget, std::span<const unsigned char> com,
                       const char* com_name, terminal_keys* keys, std::optional<run_clock>& clock,
                       breakpoints& stops, monitor* looking) {
    bool compare = com_name != nullptr;
    for (;;) {
        const auto stop = run_until(booted, budget, compare, keys, clock);
        if (stop == boot::stop::hand_over) {
            check_hand_over(booted.hand_over(), com, com_name);
            compare = false;
            continue;
        }
        if (stop != boot::stop::watch) {
            return stop;
        }
        const auto hit = stops.take_hit();
        if (!hit && (keys == nullptr || !keys->escaped())) {
            continue;  // the stop asked by a Ctrl-] that the monitor has seen
        }
        if (looking == nullptr) {
            report_stop(booted.machine(), *hit);
        }
        switch (looking->stopped(hit)) {
            case monitor::next::go:
                stops.go_on();
                break;
            case monitor::next::step:
                stops.step(1);
                break;
            case monitor::next::quit:
                return boot::stop::input_ended;
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    guard_standard_streams();
    const options chosen = read_options(argc, argv);

    const board the_board = chosen.board_name != nullptr ? find_board(chosen.board_name)
                                                         : reference_board();
    // The image, up to the chip's end from its place in the chip; or the
    // whole chip, as zandor-pad places an image in it or a read-back has it.
    static std::array<unsigned char, board_machine::largest_rom + 1> rom;
    const std::string limit = chosen.board_name == nullptr
                                  ? std::string("the reference machine's 27C512")
                                  : "board " + escaped(the_board.name) + "'s ROM chip";
    const auto image = read_whole_input(chosen.rom_name, std::span(rom).first(the_board.rom_size + 1),
                                        "ROM file", limit.c_str(), refuse_text_format);
    const std::size_t room = the_board.rom_size - the_board.image_offset;
    if (image.size() > room && image.size() != the_board.rom_size) {
        report_fatal("ROM file %s is %zu bytes: board %s's ROM holds %zu from the image's place "
                     "(0x%zX), or a whole chip of %zu", chosen.rom_name, image.size(),
                     escaped(the_board.name).c_str(), room, the_board.image_offset,
                     the_board.rom_size);
    }
    if (const auto fault = read_rom_image(image).fault) {
        refuse_text_format(image, chosen.rom_name);
        // Without a whole loader area, the machine would run the erased
        // cells after it, on some boards until the budget is spent.
        if (image.size() < loader_area_size) {
            report_fatal("ROM file %s is broken: %s at offset %zu", chosen.rom_name,
                         fault->what.c_str(), fault->offset);
        }
    }
    std::span<const unsigned char> com;
    if (chosen.com_name != nullptr) {
        static std::array<unsigned char, program_buffer_size> com_buffer;
        com = read_whole_input(chosen.com_name, com_buffer, ".com file", "the largest program");
        if (com.empty() || com.size() % sector_size != 0) {
            report_fatal(".com file %s is not one or more CP/M sectors in size", chosen.com_name);
        }
    }
    // Past a file size limit, a write fails with EFBIG and is reported.
    set_aside_file_size_signal();
    std::optional<output_file> trace_output;
    if (chosen.trace_name != nullptr) {
        // No file that the run reads is written over: the board's, unless
        // a built-in board took the name, and standard input's among them.
        const char* board_file = chosen.board_name != nullptr &&
                                         find_built_in_board(chosen.board_name) == nullptr
                                     ? chosen.board_name
                                     : nullptr;
        for (const char* input : {chosen.rom_name, chosen.com_name, board_file}) {
            if (input != nullptr && same_file(chosen.trace_name, input)) {
                report_fatal("the trace file %s is the input %s", chosen.trace_name, input);
            }
        }
        if (is_standard_input_file(chosen.trace_name)) {
            report_fatal("the trace file %s is the standard input", chosen.trace_name);
        }
        trace_output = create_output(chosen.trace_name, "trace file");
        open_trace = &*trace_output;
        open_trace_name = chosen.trace_name;
    }

    const bool on_terminal = is_terminal(STDIN_FILENO);
    output_raw = on_terminal && same_terminal(STDIN_FILENO, STDOUT_FILENO);
    const std::uint64_t budget = chosen.budget.value_or(on_terminal ? 0 : piped_budget);
    prepare_standard_streams(on_terminal);
    // To a terminal at once; elsewhere in large writes, each time the
    // input is about to wait and at the end.
    if (is_terminal(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        static std::array<char, 65536> output_buffer;
        std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
    }
    std::optional<terminal_keys> keys;
    std::optional<piped_input> script;
    console_input* input = nullptr;
    if (on_terminal) {
        std::fprintf(stderr, "%s: Ctrl-] opens the monitor (q ends the run)\n", program_name);
        input = &keys.emplace(chosen.keys_as_typed, standard_output::flush);
    } else {
        input = &script.emplace(standard_output::flush);
    }
    standard_output output{};
    console_output* program_output = &output;
    std::optional<screen_output> screen;
    if (chosen.screen_columns > 0) {
        program_output = &screen.emplace(chosen.screen_columns, chosen.screen_rows);
    }
    before_fatal = before_diagnostic;

    boot booted{image, *input, *program_output, the_board};
    // A terminal's keys show as they are typed.
    if (script) {
        booted.console().type_after(chosen.type_after);
    }
    const board_machine& machine = booted.machine();
    running = &machine;
    std::atexit(name_ports_of_nothing);
    // The stops first, so that the trace never shows an instruction that
    // one of them kept from running.
    breakpoints stops{booted.machine(), booted.hand_over()};
    for (const break_point& point : chosen.breaks) {
        point.bdos ? stops.add_bdos_break(point.function) : stops.add_break(point.address);
    }
    for (const breakpoints::range& watched : chosen.watches) {
        stops.add_watch(watched);
    }
    // The trace's lines, and the calls', to the trace file or standard
    // error.
    std::optional<line_output> lines;
    if (trace_output) {
        lines.emplace(*trace_output, chosen.trace_name);
    } else if (chosen.calls || chosen.trace_last > 0) {
        lines.emplace(on_terminal && same_terminal(STDIN_FILENO, STDERR_FILENO));
    }
    std::optional<trace> tracer;
    std::optional<trace_tail> tail;
    std::optional<trace_from_hand_over> program_tracer;
    if (chosen.trace_last > 0 || trace_output) {
        machine_watch& traced = chosen.trace_last > 0
                                    ? static_cast<machine_watch&>(tail.emplace(chosen.trace_last))
                                    : tracer.emplace(*lines);
        machine_watch& watch = chosen.trace_from_hand_over
                                   ? program_tracer.emplace(traced, booted.hand_over())
                                   : traced;
        booted.machine().watch(watch, {true, 0x00, 0x00});
    }
    std::optional<call_log> log;
    std::optional<cpm_calls> calls;
    if (chosen.calls) {
        calls.emplace(booted.machine(), booted.hand_over(), log.emplace(*lines));
    }
    leaves = {lines ? &*lines : nullptr, tail ? &*tail : nullptr, calls ? &*calls : nullptr,
              log ? &*log : nullptr, screen ? &*screen : nullptr};
    std::optional<monitor> looking;
    if (keys) {
        looking.emplace(booted.machine(), stops, *keys, output_raw);
    }
    std::optional<run_clock> clock;
    if (chosen.megahertz > 0) {
        clock.emplace(chosen.megahertz);
    }
    terminal_keys* const typed = keys ? &*keys : nullptr;
    const auto stop = run_program(booted, budget, com, chosen.com_name, typed, clock, stops,
                                  looking ? &*looking : nullptr);
    if (stop == boot::stop::no_bios_table) {
        report_no_bios_table(booted.bios_table());
    }
    if (stop == boot::stop::out_of_time) {
        report_fatal("the machine did not halt within %" PRIu64 " T-states: PC 0x%04X, %s; "
                     "-t 0 runs without a limit",
                     budget, machine.pc(), machine.rom_in() ? "ROM switched in" : "ROM switched out");
    }
    const bool handed_over = booted.hand_over().handed_over();
    if (stop == boot::stop::halted && !handed_over) {
        report_fatal("the loader halted before the hand-over to 0x0100");
    }
    if (stop == boot::stop::halted) {
        check_warm_boot(booted);
    }
    if (chosen.com_name != nullptr && !handed_over) {
        report_fatal("the run ended before the hand-over to 0x0100: %s was not compared",
                     chosen.com_name);
    }
    before_fatal = nullptr;
    write_what_the_run_leaves();
    if (trace_output) {
        close_output(*trace_output, chosen.trace_name, "trace file");
    }
    // The shell's prompt on a line of its own, not after the program's last
    // words; after q in the monitor, the line that the user typed is ended.
    if (is_terminal(STDOUT_FILENO) && standard_output::mid_line(output_raw) && !screen &&
        !(looking && looking->ended_run())) {
        std::fputs("\r\n", stdout);
    }
    finish_standard_output();
    restore_keys();
    // Here, not once main has returned, when the machine is gone.
    name_ports_of_nothing();
    running = nullptr;
    return 0;
}
