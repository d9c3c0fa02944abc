#include "files.hpp"

#include "diagnostic.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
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

std::span<unsigned char> read_whole_input(const char* name, std::span<unsigned char> buffer,
                                          const char* what, const char* limit) {
    const std::size_t count = read_input(name, buffer, what);
    if (count == buffer.size()) {
        report_fatal("%s %s is longer than %zu bytes, %s", what, name, buffer.size() - 1, limit);
    }
    return buffer.first(count);
}

std::FILE* create_output(const char* name, const char* what) {
#ifdef SIGXFSZ
    // Past the limit the write then fails with EFBIG, and the output is
    // cleaned up and reported like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        report_fatal("can't create %s %s", what, name);
    }
    return file;
}

#ifdef _WIN32

void close_output(std::FILE* file, const char* name, const char* what) {
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    struct _stat64 opened {};
    const bool regular = _fstat64(_fileno(file), &opened) == 0 && (opened.st_mode & _S_IFREG);
    if (!written && regular) {
        _chsize_s(_fileno(file), 0);
    }
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        return;
    }
    // Windows has no links to speak of here; an open file cannot be removed,
    // so the name is removed after the close.
    struct _stat64 named {};
    if (regular && _stat64(name, &named) == 0 && (named.st_mode & _S_IFREG)) {
        std::remove(name);
    }
    report_fatal("can't write %s %s", what, name);
}

#else

namespace {

// Leaves nothing of a failed output: empties the file that handle writes,
// and removes name only if it is that very file, a plain regular one.
void discard_output(int handle, const char* name) {
    struct stat opened {};
    if (fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return;
    }
    // A failure here leaves nothing better to do; the run fails anyway.
    (void)ftruncate(handle, 0);
    struct stat named {};
    if (lstat(name, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        std::remove(name);
    }
}

}  // namespace

void close_output(std::FILE* file, const char* name, const char* what) {
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        discard_output(fileno(file), name);
        std::fclose(file);
        report_fatal("can't write %s %s", what, name);
    }
    // A close can fail as well (on a network file system, say); this handle
    // outlives it, to empty the file then.
    const int handle = dup(fileno(file));
    const bool closed = std::fclose(file) == 0;
    if (handle >= 0) {
        if (!closed) {
            discard_output(handle, name);
        }
        close(handle);
    }
    if (!closed) {
        report_fatal("can't write %s %s", what, name);
    }
}

#endif
