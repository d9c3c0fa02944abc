#include "host/files.hpp"

#include "host/diagnostic.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include "host/ending_signals.hpp"

#include <fcntl.h>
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

#ifdef _WIN32
namespace {

// The C runtime may treat a closed descriptor as a caller's error and end
// the process; asked about one here, it says -1 instead.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                              std::uintptr_t) {}

}  // namespace
#endif

void guard_standard_streams() {
#ifdef _WIN32
    const _invalid_parameter_handler before =
        _set_invalid_parameter_handler(ignore_invalid_parameter);
#endif
    for (int stream = 0; stream <= 2; ++stream) {
#ifdef _WIN32
        if (_get_osfhandle(stream) != -1) {
            continue;
        }
        const int held = _open("NUL", stream == 0 ? _O_WRONLY : _O_RDONLY);
        if (held >= 0 && held != stream) {
            _dup2(held, stream);
            _close(held);
        }
#else
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The root folder, opened for reading: a read there fails, as does
        // a write, and so does opening /dev/stdout or /proc/self/fd/1 for
        // writing, which the null device would have let through to
        // nowhere. The null device the other way round where the root
        // cannot be opened. Either takes the lowest free number, which is
        // this one: those below are open.
        int held = open("/", O_RDONLY | O_DIRECTORY);
        if (held < 0) {
            held = open("/dev/null", stream == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        }
        if (held >= 0 && held != stream) {
            dup2(held, stream);
            close(held);
        }
#endif
        if (held < 0) {
            report_fatal("can't open a file in place of a closed standard stream");
        }
    }
#ifdef _WIN32
    _set_invalid_parameter_handler(before);
#endif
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
bool finish_replacement(output_file& output, bool written) {
    if (written && MoveFileExA(output.replacement.c_str(), output.replaced.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    std::remove(output.replacement.c_str());
    return false;
}

}  // namespace

bool same_file(const char* one, const char* other) {
    BY_HANDLE_FILE_INFORMATION first {};
    BY_HANDLE_FILE_INFORMATION second {};
    return identify(one, first) && identify(other, second) && same_identity(first, second);
}

bool try_close_output(output_file& output, const char* name) {
    std::FILE* file = output.stream;
    output.stream = nullptr;
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (!output.replaced.empty()) {
        const bool closed = std::fclose(file) == 0;
        return finish_replacement(output, written && closed);
    }
    struct _stat64 opened {};
    const bool regular = _fstat64(_fileno(file), &opened) == 0 && (opened.st_mode & _S_IFREG);
    if (!written && regular) {
        _chsize_s(_fileno(file), 0);
    }
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        return true;
    }
    // Windows has no links to speak of here; an open file cannot be removed,
    // so the name is removed after the close.
    struct _stat64 named {};
    if (regular && _stat64(name, &named) == 0 && (named.st_mode & _S_IFREG)) {
        std::remove(name);
    }
    return false;
}

#else

namespace {

// The replacement that the handler of every signal that would end the
// process removes first while it exists (empty otherwise), and the actions
// it took the place of, by signal number. A fixed buffer, as a signal
// handler may read one; the name is of a real path, which fits PATH_MAX,
// and the few letters added to it.
std::array<char, PATH_MAX + 16> doomed_replacement{};
std::array<struct sigaction, NSIG> actions_before{};
std::array<bool, NSIG> taken{};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int ending = 1; ending < NSIG; ++ending) {
        if (ends_the_process(ending)) {
            sigaddset(&set, ending);
        }
    }
    return set;
}

void remove_replacement_and_end(int ending) {
    unlink(doomed_replacement.data());
    // The action as it was before, for the signal, which is blocked while
    // this runs, to take once this returns: it ends the process as it
    // would have.
    sigaction(ending, &actions_before[static_cast<std::size_t>(ending)], nullptr);
    raise(ending);
}

// Runs make_or_remove with the ending signals held back, so that a
// replacement is always either known to the handler or gone.
template <typename step>
void with_ending_signals_held(step make_or_remove) {
    const sigset_t ending = ending_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    make_or_remove();
    // Any signal held back is delivered now.
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Called with the ending signals held: from now on they remove name first,
// unless they were ignored (as under nohup), which they stay.
void guard_replacement(const std::string& name) {
    // Longer than any real path and its letters: not to be had.
    if (name.size() >= doomed_replacement.size()) {
        return;
    }
    name.copy(doomed_replacement.data(), name.size());
    doomed_replacement[name.size()] = '\0';
    struct sigaction removal {};
    removal.sa_handler = remove_replacement_and_end;
    removal.sa_mask = ending_set();
    for (int ending = 1; ending < NSIG; ++ending) {
        auto& before = actions_before[static_cast<std::size_t>(ending)];
        // Numbers that are no signal, or kept for the C library, fail here.
        if (ends_the_process(ending) && sigaction(ending, nullptr, &before) == 0 &&
            before.sa_handler != SIG_IGN) {
            taken[static_cast<std::size_t>(ending)] =
                sigaction(ending, &removal, nullptr) == 0;
        }
    }
}

// Called with the ending signals held, once the replacement is renamed or
// removed: the actions as they were.
void forget_replacement() {
    if (doomed_replacement[0] == '\0') {
        return;
    }
    doomed_replacement[0] = '\0';
    for (int ending = 1; ending < NSIG; ++ending) {
        if (taken[static_cast<std::size_t>(ending)]) {
            taken[static_cast<std::size_t>(ending)] = false;
            sigaction(ending, &actions_before[static_cast<std::size_t>(ending)], nullptr);
        }
    }
}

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
    int handle = -1;
    with_ending_signals_held([&output, &handle] {
        handle = mkstemp(output.replacement.data());
        if (handle >= 0) {
            guard_replacement(output.replacement);
        }
    });
    if (handle < 0) {
        return output;
    }
    // The input's owner and group where that is allowed, else its group
    // alone where the process is in it; then its permissions, which a
    // change of owner could have cut.
    if (fchown(handle, out.st_uid, out.st_gid) != 0) {
        (void)fchown(handle, static_cast<uid_t>(-1), out.st_gid);
    }
    if (fchmod(handle, out.st_mode & 07777) != 0 ||
        (output.stream = fdopen(handle, "wb")) == nullptr) {
        close(handle);
        with_ending_signals_held([&output] {
            unlink(output.replacement.c_str());
            forget_replacement();
        });
    }
    return output;
}

// Renames a replacement, whole and closed, over the input it stands in
// for; a failure along the way removes it and leaves the input as it was.
bool finish_replacement(output_file& output, bool written) {
    bool renamed = false;
    with_ending_signals_held([&output, &renamed, written] {
        renamed =
            written && std::rename(output.replacement.c_str(), output.replaced.c_str()) == 0;
        if (!renamed) {
            unlink(output.replacement.c_str());
        }
        forget_replacement();
    });
    return renamed;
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

bool try_close_output(output_file& output, const char* name) {
    std::FILE* file = output.stream;
    output.stream = nullptr;
    if (!output.replaced.empty()) {
        // On the disk before it takes the input's place.
        const bool written =
            std::fflush(file) == 0 && std::ferror(file) == 0 && fsync(fileno(file)) == 0;
        const bool closed = std::fclose(file) == 0;
        return finish_replacement(output, written && closed);
    }
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        discard_output(fileno(file), name);
        std::fclose(file);
        return false;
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
    return closed;
}

#endif

void close_output(output_file& output, const char* name, const char* what) {
    if (!try_close_output(output, name)) {
        report_fatal("can't write %s %s", what, name);
    }
}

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
