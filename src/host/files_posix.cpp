// The POSIX half of the care with files (files.hpp).
#include "host/files.hpp"

#include "host/diagnostic.hpp"
#include "host/ending_signals.hpp"
#include "host/files_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// POSIX opens a folder, and the read fails.
bool is_folder_refused_as_file(const char*) { return false; }

void guard_standard_streams() {
    for (int stream = 0; stream <= 2; ++stream) {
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
        if (held < 0) {
            report_fatal("can't open a file in place of a closed standard stream");
        }
    }
}

namespace {

// The signal mask from before the ending signals were held back for a new
// file's name, and for how many names they are held: one, but for a tool
// that would replace two outputs at once.
sigset_t mask_before;
int names_held = 0;

// Holds the ending signals back while a new file has a name beside the
// file it replaces: one that comes meanwhile waits until the name is gone
// (files.hpp).
void hold_ending_signals() {
    if (names_held++ == 0) {
        const sigset_t ending = ending_signals();
        sigprocmask(SIG_BLOCK, &ending, &mask_before);
    }
}

// Whether a signal held back waits that ends the process once let in: one
// that was not blocked before, and is not ignored (which drops it).
bool ending_signal_waits() {
    // Mostly none waits, which is told without asking about each signal;
    // the system may fill only the part of the set that it has signals for.
    sigset_t none;
    sigemptyset(&none);
    sigset_t waiting = none;
    if (sigpending(&waiting) != 0 || std::memcmp(&waiting, &none, sizeof none) == 0) {
        return false;
    }
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigismember(&waiting, signal) == 1 && ends_the_process(signal) &&
            sigismember(&mask_before, signal) == 0 && sigaction(signal, nullptr, &action) == 0 &&
            action.sa_handler != SIG_IGN) {
            return true;
        }
    }
    return false;
}

// Lets the signals held back in, once the new file's name is gone or has
// taken the old one's place: one that waits is taken now, and its action
// ends the process as it would have.
void let_ending_signals_through() {
    if (--names_held == 0) {
        sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    }
}

// The name under which /proc shows the file that handle has open, which
// linkat gives a file that has no name of its own.
std::string descriptor_path(int handle) { return "/proc/self/fd/" + std::to_string(handle); }

// Gives the new file that output writes a name beside path, which make
// takes: ".BASE.PID-N", with the first N from 0 that no file has; false
// when make fails otherwise, or a hundred names are taken.
template <typename making>
bool name_beside(output_file& output, const std::string& path, making make) {
    const std::size_t base = path.rfind('/') + 1;  // 0 where there is none
    const std::string stem = path.substr(0, base) + "." + path.substr(base) + "." +
                             std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.replacement = stem + std::to_string(attempt);
        if (make(output.replacement.c_str())) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    output.replacement.clear();
    return false;
}

// Closes the new file that output was to write, and removes its name if
// it has one.
void drop_replacement(output_file& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    if (!output.replacement.empty()) {
        unlink(output.replacement.c_str());
        output.replacement.clear();
        let_ending_signals_through();
    }
}

bool same_identity(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool is_a_standard_stream(const struct stat& file) {
    for (int stream = 0; stream <= 2; ++stream) {
        struct stat opened {};
        if (fstat(stream, &opened) == 0 && same_identity(opened, file)) {
            return true;
        }
    }
    return false;
}

// A file without a name in path's folder, open for writing, with the
// permissions that a new file of the process gets, where the system makes
// one (O_TMPFILE, on Linux, with /proc to link it by); else -1.
int open_nameless(const std::string& path) {
#ifdef O_TMPFILE
    const std::size_t base = path.rfind('/') + 1;
    const int handle =
        open(base == 0 ? "." : path.substr(0, base).c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (handle >= 0 && access(descriptor_path(handle).c_str(), F_OK) != 0) {
        close(handle);
        return -1;
    }
    return handle;
#else
    (void)path;
    return -1;
#endif
}

// Makes output's stream write a new file beside path, which takes path's
// place at the close, with the permissions that a new file of the process
// gets (a caller gives it those of the file it replaces); false, with
// output.replaced set to path, when it cannot be made. Where it can be, the
// new file has no name until the close: a signal, SIGKILL too, then leaves
// nothing of it. Elsewhere its name, which starts with a dot, is made now,
// and the ending signals are held back from now to the close.
bool write_beside(output_file& output, const std::string& path) {
    output.replaced = path;
    int handle = open_nameless(path);
    if (handle < 0) {
        hold_ending_signals();
        if (!name_beside(output, path, [&handle](const char* name) {
                handle = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
                return handle >= 0;
            })) {
            let_ending_signals_through();
            return false;
        }
    }
    output.stream = fdopen(handle, "wb");
    if (output.stream == nullptr) {
        close(handle);
        drop_replacement(output);
        return false;
    }
    return true;
}

// Closes file, output's replacement, and renames it, whole and flushed as
// written says, over the file it stands in for, giving it its name first
// if it has none; a failure along the way, or an ending signal that came
// meanwhile, removes it and leaves the old file as it was.
bool finish_replacement(output_file& output, std::FILE* file, bool written) {
    if (output.replacement.empty()) {
        hold_ending_signals();
        const std::string opened = descriptor_path(fileno(file));
        written = written && name_beside(output, output.replaced, [&opened](const char* name) {
                      return linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, name,
                                    AT_SYMLINK_FOLLOW) == 0;
                  });
    }
    written = std::fclose(file) == 0 && written;
    const bool renamed = written && !ending_signal_waits() &&
                         std::rename(output.replacement.c_str(), output.replaced.c_str()) == 0;
    if (!renamed && !output.replacement.empty()) {
        unlink(output.replacement.c_str());
    }
    let_ending_signals_through();
    return renamed;
}

// Whether the disk holds size bytes for the file that handle writes, made
// there before its old bytes are written over, so that no write within
// them fails for want of room. Where the file system cannot make room
// ahead (EOPNOTSUPP, or EINVAL as ZFS says it; on macOS, which has no
// posix_fallocate), the writes go without it, which is all that can be
// done there.
bool make_room(int handle, std::size_t size) {
#ifdef __APPLE__
    (void)handle;
    (void)size;
    return true;
#else
    const int error = posix_fallocate(handle, 0, static_cast<off_t>(size));
    return error == 0 || error == EOPNOTSUPP || error == EINVAL;
#endif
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
    if (lstat(name, &named) == 0 && S_ISREG(named.st_mode) && same_identity(named, opened)) {
        std::remove(name);
    }
}

}  // namespace

output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}, false};
    struct stat out {};
    if (lstat(name, &out) != 0) {
        // A new file under the name.
        if (errno == ENOENT && !write_beside(output, name)) {
            output.replaced.clear();
        }
        return output;
    }
    // A symbolic link: the file it leads to, unless it leads nowhere yet,
    // which creates its target in place.
    const bool linked = S_ISLNK(out.st_mode);
    if ((linked && stat(name, &out) != 0) || !S_ISREG(out.st_mode)) {
        return output;
    }
    output.replaces_input =
        std::any_of(inputs.begin(), inputs.end(), [&out](const char* input) {
            struct stat in {};
            return stat(input, &in) == 0 && same_identity(in, out);
        });
    // A file with other names, which all show the new ROM when it is
    // written in place, or the file that a standard stream writes (as
    // /dev/stdout), which a new file would take away from it.
    if (!output.replaces_input && (out.st_nlink != 1 || is_a_standard_stream(out))) {
        return output;
    }
    // A file that could not be written in place is not replaced either.
    // Else the file itself, past a symbolic link, so that the link stays.
    const bool writable = access(name, W_OK) == 0;
    char* target = writable && linked ? realpath(name, nullptr) : nullptr;
    if (!writable || (linked && target == nullptr)) {
        if (output.replaces_input) {
            output.replaced = name;
        }
        return output;
    }
    output.replaced = linked ? target : name;
    std::free(target);
    if (output.replaces_input) {
        // The input's owner and group where that is allowed, else its group
        // alone where the process is in it; then its permissions, which a
        // change of owner could have cut.
        if (write_beside(output, output.replaced) &&
            fchown(fileno(output.stream), out.st_uid, out.st_gid) != 0) {
            (void)fchown(fileno(output.stream), static_cast<uid_t>(-1), out.st_gid);
        }
    } else if (!write_beside(output, output.replaced)) {
        // Where the new file cannot be made, or cannot have the old one's
        // owner and group (which, but for root, also rules out a sticky
        // folder that would forbid the rename), the output is written in
        // place.
        output.replaced.clear();
        return output;
    } else if (fchown(fileno(output.stream), out.st_uid, out.st_gid) != 0) {
        drop_replacement(output);
        output.replaced.clear();
        return output;
    }
    if (output.stream != nullptr && fchmod(fileno(output.stream), out.st_mode & 07777) != 0) {
        drop_replacement(output);
        if (!output.replaces_input) {
            output.replaced.clear();
        }
    }
    return output;
}

std::FILE* open_in_place(const char* name, const char* what, std::size_t size) {
    const int handle = open(name, O_WRONLY | O_CREAT, 0666);
    if (handle < 0) {
        return nullptr;
    }
    // Another run that writes the file in place holds it until its close.
    while (flock(handle, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat opened {};
    const bool regular = fstat(handle, &opened) == 0 && S_ISREG(opened.st_mode);
    if (regular && size == 0) {
        // An output whose size is not known ahead (a trace) starts empty,
        // so that a run ended by a signal leaves none of the old bytes
        // after what it wrote.
        (void)ftruncate(handle, 0);
    } else if (regular && !make_room(handle, size)) {
        // The room that was made, past the old end, goes again.
        (void)ftruncate(handle, opened.st_size);
        close(handle);
        report_fatal("can't write %s %s", what, name);
    }
    std::FILE* stream = fdopen(handle, "wb");
    if (stream == nullptr) {
        close(handle);
    }
    return stream;
}

bool same_file(const char* one, const char* other) {
    struct stat first {};
    struct stat second {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && same_identity(first, second);
}

bool is_standard_input_file(const char* name) {
    struct stat input {};
    struct stat named {};
    return fstat(STDIN_FILENO, &input) == 0 &&
           (S_ISREG(input.st_mode) || S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode)) &&
           stat(name, &named) == 0 && same_identity(input, named);
}

bool try_close_output(output_file& output, const char* name) {
    std::FILE* file = output.stream;
    output.stream = nullptr;
    if (!output.replaced.empty()) {
        // An input's replacement on the disk before it takes the input's
        // place; any other as a file written in place would be.
        return finish_replacement(output, file,
                                  std::fflush(file) == 0 && std::ferror(file) == 0 &&
                                      (!output.replaces_input || fsync(fileno(file)) == 0));
    }
    // Of a regular file written over, the old bytes past the new end go.
    struct stat opened {};
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0 &&
                   fstat(fileno(file), &opened) == 0;
    if (written && S_ISREG(opened.st_mode)) {
        written = ftruncate(fileno(file), ftello(file)) == 0;
    }
    if (!written) {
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
