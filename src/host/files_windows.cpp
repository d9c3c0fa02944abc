// The Windows half of the care with files (files.hpp).
#include "host/files.hpp"

#include "host/diagnostic.hpp"
#include "host/files_system.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

// Windows opens no folder as a file; POSIX opens it and fails the read.
// The message is the same on both.
bool is_folder_refused_as_file(const char* name) {
    struct _stat64 found {};
    return _stat64(name, &found) == 0 && (found.st_mode & _S_IFDIR);
}

namespace {

// The C runtime may treat a closed descriptor as a caller's error and end
// the process; asked about one here, it says -1 instead.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned,
                              std::uintptr_t) {}

}  // namespace

void guard_standard_streams() {
    const _invalid_parameter_handler before =
        _set_invalid_parameter_handler(ignore_invalid_parameter);
    for (int stream = 0; stream <= 2; ++stream) {
        if (_get_osfhandle(stream) != -1) {
            continue;
        }
        const int held = _open("NUL", stream == 0 ? _O_WRONLY : _O_RDONLY);
        if (held >= 0 && held != stream) {
            _dup2(held, stream);
            _close(held);
        }
        if (held < 0) {
            report_fatal("can't open a file in place of a closed standard stream");
        }
    }
    _set_invalid_parameter_handler(before);
}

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

output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}, false};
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
    output.replaces_input = true;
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
