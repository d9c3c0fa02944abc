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
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The replacement that the handler of every signal that would end the
// process removes first while it exists (empty otherwise), and the actions
// it took the place of, by signal number. A fixed buffer, as a signal
// handler may read one; the name is of a real path, which fits PATH_MAX,
// and the few letters added to it.
std::array<char, PATH_MAX + 16> doomed_replacement{};
std::array<struct sigaction, NSIG> actions_before{};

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

// Left in place once the replacement is renamed or removed, when it
// removes nothing and ends the process as the action before it would:
// putting those actions back would cost two system calls a signal.
void remove_replacement_and_end(int ending) {
    remove_unfinished_output();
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
// unless they were ignored (as under nohup), which they stay. Each signal's
// handler is set with the call that returns the action before it, and only
// an ignored signal's action is put back; a signal whose handler is still
// this one from an earlier replacement keeps the action it had before that.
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
        struct sigaction before {};
        // Numbers that are no signal, or kept for the C library, fail here.
        if (!ends_the_process(ending) || sigaction(ending, &removal, &before) != 0 ||
            before.sa_handler == remove_replacement_and_end) {
            continue;
        }
        if (before.sa_handler == SIG_IGN) {
            sigaction(ending, &before, nullptr);
        } else {
            actions_before[static_cast<std::size_t>(ending)] = before;
        }
    }
}

// Called with the ending signals held, once the replacement is renamed or
// removed: their handlers, left in place, then remove nothing.
void forget_replacement() { doomed_replacement[0] = '\0'; }

// Removes the new file that output was to write, and closes its stream.
void drop_replacement(output_file& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    with_ending_signals_held([&output] {
        unlink(output.replacement.c_str());
        forget_replacement();
    });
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

// Makes output's stream write a new file beside path, which takes path's
// place at the close, with the permissions that a new file of the process
// gets (a caller gives it those of the file it replaces); false, with
// output.replaced set to path, when it cannot be made. Its name starts
// with a dot, and a signal that ends the process first removes it.
bool write_beside(output_file& output, const std::string& path) {
    output.replaced = path;
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    output.replacement = path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
    int handle = -1;
    with_ending_signals_held([&output, &handle] {
        handle = mkstemp(output.replacement.data());
        if (handle >= 0) {
            guard_replacement(output.replacement);
        }
    });
    if (handle < 0) {
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(handle, 0666 & ~mask) != 0 || (output.stream = fdopen(handle, "wb")) == nullptr) {
        close(handle);
        drop_replacement(output);
        return false;
    }
    return true;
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

void remove_unfinished_output() {
    if (doomed_replacement[0] != '\0') {
        unlink(doomed_replacement.data());
    }
}

output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}, false};
    struct stat out {};
    if (stat(name, &out) != 0) {
        // A new file under the name, unless it is a symbolic link that leads
        // nowhere yet, which creates its target in place.
        struct stat named {};
        if (errno == ENOENT && lstat(name, &named) != 0 && errno == ENOENT &&
            !write_beside(output, name)) {
            output.replaced.clear();
        }
        return output;
    }
    if (!S_ISREG(out.st_mode)) {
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
    // Else the file itself, past every symbolic link, so that the links stay.
    char* target = access(name, W_OK) == 0 ? realpath(name, nullptr) : nullptr;
    if (target == nullptr) {
        if (output.replaces_input) {
            output.replaced = name;
        }
        return output;
    }
    output.replaced = target;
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
    if (size > 0 && fstat(handle, &opened) == 0 && S_ISREG(opened.st_mode) &&
        !make_room(handle, size)) {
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
    return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) && stat(name, &named) == 0 &&
           same_identity(input, named);
}

bool try_close_output(output_file& output, const char* name) {
    std::FILE* file = output.stream;
    output.stream = nullptr;
    if (!output.replaced.empty()) {
        // An input's replacement on the disk before it takes the input's
        // place; any other as a file written in place would be.
        const bool written = std::fflush(file) == 0 && std::ferror(file) == 0 &&
                             (!output.replaces_input || fsync(fileno(file)) == 0);
        const bool closed = std::fclose(file) == 0;
        return finish_replacement(output, written && closed);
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
