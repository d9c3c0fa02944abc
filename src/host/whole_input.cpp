// A whole input, read through read_input: on every system, and in the
// page, whose files are held in memory.
#include "host/diagnostic.hpp"
#include "host/files.hpp"

std::span<unsigned char> read_whole_input(
    const char* name, std::span<unsigned char> buffer, const char* what, const char* limit,
    void (*refuse_first)(std::span<const unsigned char>, const char*)) {
    const std::size_t count = read_input(name, buffer, what);
    if (count == buffer.size()) {
        if (refuse_first != nullptr) {
            refuse_first(buffer, name);
        }
        report_fatal("%s %s is longer than %zu bytes, %s", what, name, buffer.size() - 1, limit);
    }
    return buffer.first(count);
}
