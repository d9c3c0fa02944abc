// The host's reads of its files (host/files.hpp), over the page's files.
#include "web/page_files.hpp"

#include "host/diagnostic.hpp"
#include "host/files.hpp"

#include <algorithm>
#include <map>

namespace {

// A map's entries stay put as others are added, so a pointer from page_file outlives the making of
// files under other names.
std::map<std::string, std::vector<unsigned char>>& files() {
    static std::map<std::string, std::vector<unsigned char>> held;
    return held;
}

}  // namespace

std::span<unsigned char> make_page_file(const std::string& name, std::size_t size) {
    std::vector<unsigned char>& bytes = files()[name];
    // Making a name again may move its bytes, so spans taken of it before are no longer valid.
    bytes.assign(size, 0);
    return bytes;
}

const std::vector<unsigned char>* page_file(const std::string& name) {
    // A lookup by [] would create the missing file, empty.
    const auto found = files().find(name);
    return found == files().end() ? nullptr : &found->second;
}

std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what) {
    const std::vector<unsigned char>* bytes = page_file(name);
    if (bytes == nullptr) {
        report_fatal("can't open %s %s", what, name);
    }
    // A longer file is cut without a fault: a full buffer is the caller's only sign.
    const std::size_t count = std::min(buffer.size(), bytes->size());
    std::copy_n(bytes->begin(), count, buffer.begin());
    return count;
}

bool same_file(const char* one, const char* other) {
    return page_file(one) != nullptr && std::string_view(one) == other;
}
