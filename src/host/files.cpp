#include "host/files.hpp"

#include "host/diagnostic.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
#ifdef _WIN32
        // Windows opens no folder as a file; POSIX opens it and fails the
        // read. The message is the same on both.
        struct _stat64 found {};
        if (_stat64(name, &found) == 0 && (found.st_mode & _S_IFDIR)) {
            report_fatal("can't read %s %s", what, name);
        }
#endif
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

void set_aside_file_size_signal() {
#ifdef SIGXFSZ
    // Past the limit the write then fails with EFBIG, and the output is
    // cleaned up and reported like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

#ifdef _WIN32

namespace {

// A file's identity on Windows: its volume and its index there.
bool identify(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// When name leads to one of inputs: an output whose stream writes a new
// file beside it (nullptr when that cannot be made). Else an empty output.
output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}};
    BY_HANDLE_FILE_INFORMATION out {};
    if (!identify(name, out) || (out.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return output;
    }
    const bool is_input = std::any_of(inputs.begin(), inputs.end(), [&out](const char* input) {
        BY_HANDLE_FILE_INFORMATION in {};
        return identify(input, in) && same_identity(in, out);
    });
    if (!is_input) {
        return output;
    }
    output.replaced = name;
    // A file that could not be written in place is not replaced either.
    if (out.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        return output;
    }
    for (unsigned attempt = 0; attempt < 100 && output.stream == nullptr; ++attempt) {
        output.replacement = output.replaced + "." + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(attempt) + ".new";
        const int handle = _open(output.replacement.c_str(),
                                 _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (handle >= 0) {
            output.stream = _fdopen(handle, "wb");
        }
    }
    return output;
}

// Renames a replacement, whole and closed, over the input it stands in
// for; a failure along the way removes it and leaves the input as it was.
void finish_replacement(output_file& output, bool written, const char* name,
                        const char* what) {
    if (written && MoveFileExA(output.replacement.c_str(), output.replaced.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return;
    }
    std::remove(output.replacement.c_str());
    report_fatal("can't write %s %s", what, name);
}

}  // namespace

bool same_file(const char* one, const char* other) {
    BY_HANDLE_FILE_INFORMATION first {};
    BY_HANDLE_FILE_INFORMATION second {};
    return identify(one, first) && identify(other, second) && same_identity(first, second);
}

void close_output(output_file& output, const char* name, const char* what) {
    std::FILE* file = output.stream;
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (!output.replaced.empty()) {
        const bool closed = std::fclose(file) == 0;
        finish_replacement(output, written && closed, name, what);
        return;
    }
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

// When name leads to one of inputs: an output whose stream writes a new
// file beside the input's (nullptr when that cannot be made). Else an empty
// output.
output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}};
    struct stat out {};
    if (stat(name, &out) != 0 || !S_ISREG(out.st_mode)) {
        return output;
    }
    const bool is_input = std::any_of(inputs.begin(), inputs.end(), [&out](const char* input) {
        struct stat in {};
        return stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    });
    if (!is_input) {
        return output;
    }
    // A file that could not be written in place is not replaced either.
    // Else the file itself, past every symbolic link, so that the links stay.
    char* target = access(name, W_OK) == 0 ? realpath(name, nullptr) : nullptr;
    if (target == nullptr) {
        output.replaced = name;
        return output;
    }
    output.replaced = target;
    std::free(target);
    const std::size_t slash = output.replaced.rfind('/');
    output.replacement = output.replaced.substr(0, slash + 1) + "." +
                         output.replaced.substr(slash + 1) + ".XXXXXX";
    const int handle = mkstemp(output.replacement.data());
    if (handle < 0) {
        return output;
    }
    // The input's owner where that is allowed, and its permissions.
    (void)fchown(handle, out.st_uid, out.st_gid);
    if (fchmod(handle, out.st_mode & 07777) != 0 ||
        (output.stream = fdopen(handle, "wb")) == nullptr) {
        close(handle);
        unlink(output.replacement.c_str());
    }
    return output;
}

// Renames a replacement, whole and closed, over the input it stands in
// for; a failure along the way removes it and leaves the input as it was.
void finish_replacement(output_file& output, bool written, const char* name,
                        const char* what) {
    if (written && std::rename(output.replacement.c_str(), output.replaced.c_str()) == 0) {
        return;
    }
    unlink(output.replacement.c_str());
    report_fatal("can't write %s %s", what, name);
}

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

bool same_file(const char* one, const char* other) {
    struct stat first {};
    struct stat second {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void close_output(output_file& output, const char* name, const char* what) {
    std::FILE* file = output.stream;
    if (!output.replaced.empty()) {
        // On the disk before it takes the input's place.
        const bool written =
            std::fflush(file) == 0 && std::ferror(file) == 0 && fsync(fileno(file)) == 0;
        const bool closed = std::fclose(file) == 0;
        finish_replacement(output, written && closed, name, what);
        return;
    }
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

output_file create_output(const char* name, const char* what,
                          std::initializer_list<const char*> inputs) {
    set_aside_file_size_signal();
    output_file output = replacement_for(name, inputs);
    if (output.replaced.empty()) {
        output.stream = std::fopen(name, "wb");
    }
    if (output.stream == nullptr) {
        report_fatal("can't create %s %s", what, name);
    }
    return output;
}
