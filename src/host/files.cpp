// What the tools do with their files on every system; files_posix.cpp and
// files_windows.cpp hold what differs.
#include "host/files.hpp"

#include "host/diagnostic.hpp"
#include "host/files_system.hpp"

#include <csignal>
#include <cstdio>

std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        if (is_folder_refused_as_file(name)) {
            report_fatal("can't read %s %s", what, name);
        }
        report_fatal("can't open %s %s", what, name);
    }
    // Unbuffered, so that the request goes to the file as it is instead of
    // being copied through a stream buffer of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        report_fatal("can't read %s %s", what, name);
    }
    return count;
}

void set_aside_file_size_signal() {
#ifdef SIGXFSZ
    // Past the limit the write then fails with EFBIG, and the output is
    // cleaned up and reported like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void close_output(output_file& output, const char* name, const char* what) {
    if (!try_close_output(output, name)) {
        report_fatal("can't write %s %s", what, name);
    }
}

output_file create_output(const char* name, const char* what,
                          std::initializer_list<const char*> inputs, std::size_t size) {
    set_aside_file_size_signal();
    output_file output = replacement_for(name, inputs);
    if (output.replaced.empty()) {
        output.stream = open_in_place(name, what, size);
    }
    if (output.stream == nullptr) {
        report_fatal("can't create %s %s", what, name);
    }
    return output;
}
