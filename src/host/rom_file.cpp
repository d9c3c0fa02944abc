#include "host/rom_file.hpp"

#include "host/diagnostic.hpp"
#include "host/files.hpp"
#include "image/text_formats.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// name as a shell takes it when pasted: as it is when every character is
// one that no shell reads specially; else, for a POSIX shell, in single
// quotes, with each single quote as '\'' ; for cmd on Windows, in double
// quotes, which no Windows file name holds.
std::string shell_quoted(std::string_view name) {
    static constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+.,/:@"
#ifdef _WIN32
        "\\"
#endif
        ;
    if (!name.empty() && name.find_first_not_of(plain) == std::string_view::npos) {
        return std::string(name);
    }
#ifdef _WIN32
    std::string quoted(1, '"');
    quoted += name;
    quoted += '"';
#else
    std::string quoted(1, '\'');
    for (const char c : name) {
        quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    }
    quoted += '\'';
#endif
    return quoted;
}

}  // namespace

void refuse_text_format(std::span<const unsigned char> file, const char* name) {
    if (const text_format* format = text_format_of(file)) {
        // srec_cat takes a word that starts with a dash for an option.
        const std::string path = (name[0] == '-' ? "./" : "") + std::string(name);
        const std::string input = shell_quoted(path);
        const std::string output = shell_quoted(path + ".bin");
        report_fatal("ROM file %s is %s, not a binary image: make one with srec_cat %s %s -o "
                     "%s -binary",
                     name, format->name, input.c_str(), format->srec_cat_option,
                     output.c_str());
    }
}

std::span<unsigned char> read_rom_file(int argc, char* argv[], int fewest, int most,
                                       void (*print_usage)(std::FILE* stream, int status),
                                       std::span<unsigned char> buffer) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        print_usage(stdout, 0);
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        print_version();
    }
    if (argc < fewest + 1 || argc > most + 1) {
        print_usage(stderr, 1);
    }
    return read_whole_input(argv[1], buffer, "ROM file", "the largest chip read-back",
                            refuse_text_format);
}

rom_file start_with_rom_file(int argc, char* argv[], int fewest, int most,
                             void (*print_usage)(std::FILE* stream, int status),
                             std::span<unsigned char> buffer, broken_image_said said) {
    const auto bytes = read_rom_file(argc, argv, fewest, most, print_usage, buffer);
    const char* name = argv[1];
    rom_reading reading = read_rom_image(bytes);
    if (reading.fault) {
        refuse_text_format(bytes, name);
        const char* what = reading.fault->what.c_str();
        if (said == broken_image_said::with_name) {
            report_fatal("ROM file %s is broken: %s at offset %zu", name, what,
                         reading.fault->offset);
        }
        report_fatal("%s at offset %zu", what, reading.fault->offset);
    }
    return {bytes, std::move(reading)};
}
