// The Windows half of the care with files (files.hpp).
#include "host/files.hpp"

#include "host/diagnostic.hpp"
#include "host/files_system.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

// Whether handle is a file on a disk, whose identity it gives in info;
// never so for a device (NUL, CON, COM1), a pipe or the console.
bool identify_handle(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
}

// A file's identity on Windows: its volume and its index there; false for
// a name that leads to no file on a disk, and then error says why.
bool identify(const char* name, BY_HANDLE_FILE_INFORMATION& info, DWORD* error = nullptr) {
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            *error = GetLastError();
        }
        return false;
    }
    const bool known = identify_handle(handle, info);
    CloseHandle(handle);
    if (error != nullptr) {
        *error = ERROR_SUCCESS;
    }
    return known;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// The file that one of streams (STD_INPUT_HANDLE and the others) writes
// or reads, redirected to it: which a new file would take away from the
// stream. A stream's handle may lack the right to read the file's
// attributes, which reading its ID does not need; a volume that one
// handle does not tell counts as the same, which at worst has the output
// written in place.
bool is_a_standard_stream(const char* name,
                          std::initializer_list<DWORD> streams = {
                              STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    FILE_ID_INFO file {};
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandleEx(handle, FileIdInfo, &file, sizeof file) != 0;
    CloseHandle(handle);
    for (const DWORD stream : streams) {
        const HANDLE opened = GetStdHandle(stream);
        FILE_ID_INFO id {};
        if (known && opened != INVALID_HANDLE_VALUE && opened != nullptr &&
            GetFileType(opened) == FILE_TYPE_DISK &&
            GetFileInformationByHandleEx(opened, FileIdInfo, &id, sizeof id) != 0 &&
            std::memcmp(&id.FileId, &file.FileId, sizeof id.FileId) == 0 &&
            (id.VolumeSerialNumber == file.VolumeSerialNumber || id.VolumeSerialNumber == 0 ||
             file.VolumeSerialNumber == 0)) {
            return true;
        }
    }
    return false;
}

// Makes output's stream write a new file beside name, whose name starts
// with a dot, to take name's place at the close, and sets output.replaced
// to name; where the new file cannot be made (a folder that forbids a new
// file, say), output is left without a stream and its replaced as it was.
void write_beside(output_file& output, const std::string& name) {
    const std::size_t separator = name.find_last_of("/\\:");
    const std::size_t base = separator == std::string::npos ? 0 : separator + 1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        output.replacement = name.substr(0, base) + "." + name.substr(base) + "." +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(attempt);
        const int handle = _open(output.replacement.c_str(),
                                 _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (handle >= 0) {
            output.stream = _fdopen(handle, "wb");
            if (output.stream != nullptr) {
                output.replaced = name;
                return;
            }
            _close(handle);
            std::remove(output.replacement.c_str());
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

// Renames a replacement, whole and closed, over the file it stands in for,
// which keeps its hidden, system and archive marks; a failure along the way
// removes it and leaves that file as it was.
bool finish_replacement(output_file& output, bool written) {
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD before = GetFileAttributesA(output.replaced.c_str());
    if (written && before != INVALID_FILE_ATTRIBUTES && (before & kept) != 0) {
        written = SetFileAttributesA(output.replacement.c_str(), before & kept) != 0;
    }
    // A file that another program holds open, if only for a moment (as
    // another run of a tool does to learn what it is), cannot be renamed
    // over until it lets go: a few tries, a little apart.
    for (unsigned attempt = 0; written && attempt < 100; ++attempt) {
        if (MoveFileExA(output.replacement.c_str(), output.replaced.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(10);
    }
    SetFileAttributesA(output.replacement.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::remove(output.replacement.c_str());
    return false;
}

// Whether the disk holds size bytes for file, whose descriptor is handle
// and which holds old bytes now, made before they are written over: its
// allocation, never less than it holds (less would cut it). Where the file
// system takes no allocation ahead (Wine says the call is not there),
// zeros written from its end to size make the room, as far as that can
// be done, and touch none of its bytes; the caller cuts them off when
// they do not fit.
bool make_room(int handle, HANDLE file, LONGLONG old, LONGLONG size) {
    FILE_ALLOCATION_INFO room {};
    room.AllocationSize.QuadPart = std::max(old, size);
    if (SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room) != 0) {
        return true;
    }
    if (GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL) {
        return false;
    }
    static const std::array<char, 65536> zeros {};
    bool made = _lseeki64(handle, old, SEEK_SET) == old;
    for (LONGLONG left = size - old; made && left > 0; left -= static_cast<LONGLONG>(zeros.size())) {
        const auto part = static_cast<unsigned>(std::min(left, static_cast<LONGLONG>(zeros.size())));
        made = _write(handle, zeros.data(), part) == static_cast<int>(part);
    }
    return _lseeki64(handle, 0, SEEK_SET) == 0 && made;
}

}  // namespace

output_file replacement_for(const char* name, std::initializer_list<const char*> inputs) {
    output_file output{nullptr, {}, {}, false};
    BY_HANDLE_FILE_INFORMATION out {};
    DWORD error = ERROR_SUCCESS;
    if (!identify(name, out, &error)) {
        // A new file under the name; a device, a pipe or the console, or a
        // name that cannot be reached, is opened in place.
        if (error == ERROR_FILE_NOT_FOUND) {
            write_beside(output, name);
        }
        return output;
    }
    if (out.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return output;
    }
    output.replaces_input = std::any_of(inputs.begin(), inputs.end(), [&out](const char* input) {
        BY_HANDLE_FILE_INFORMATION in {};
        return identify(input, in) && same_identity(in, out);
    });
    if (!output.replaces_input) {
        // A file with other hard links, which all show the output when it
        // is written in place; a standard stream's file; a read-only file,
        // which cannot be written in place either, and is so reported; or
        // a folder that forbids the new file: the output goes in place.
        if (out.nNumberOfLinks == 1 && !is_a_standard_stream(name) &&
            (out.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
            write_beside(output, name);
        }
        return output;
    }
    output.replaced = name;
    // A file that could not be written in place is not replaced either.
    if ((out.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        write_beside(output, name);
    }
    return output;
}

std::FILE* open_in_place(const char* name, const char* what, std::size_t size) {
    const int handle = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (handle < 0) {
        return nullptr;
    }
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (GetFileType(file) == FILE_TYPE_DISK) {
        // Another run that writes the file in place holds it until its
        // close: the whole file, as far as a lock can reach.
        OVERLAPPED whole {};
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
        LARGE_INTEGER old {};
        if (size == 0) {
            // An output whose size is not known ahead (a trace) starts
            // empty, so that a run ended early leaves none of the old bytes
            // after what it wrote.
            _chsize_s(handle, 0);
        } else if (GetFileSizeEx(file, &old) != 0 &&
                   !make_room(handle, file, old.QuadPart, static_cast<LONGLONG>(size))) {
            _chsize_s(handle, old.QuadPart);
            _close(handle);
            report_fatal("can't write %s %s", what, name);
        }
    }
    std::FILE* stream = _fdopen(handle, "wb");
    if (stream == nullptr) {
        _close(handle);
    }
    return stream;
}

bool same_file(const char* one, const char* other) {
    BY_HANDLE_FILE_INFORMATION first {};
    BY_HANDLE_FILE_INFORMATION second {};
    return identify(one, first) && identify(other, second) && same_identity(first, second);
}

bool is_standard_input_file(const char* name) {
    return is_a_standard_stream(name, {STD_INPUT_HANDLE});
}

bool try_close_output(output_file& output, const char* name) {
    std::FILE* file = output.stream;
    output.stream = nullptr;
    if (!output.replaced.empty()) {
        // An input's replacement on the disk before it takes the input's
        // place; any other as a file written in place would be.
        const bool written = std::fflush(file) == 0 && std::ferror(file) == 0 &&
                             (!output.replaces_input || _commit(_fileno(file)) == 0);
        const bool closed = std::fclose(file) == 0;
        return finish_replacement(output, written && closed);
    }
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    struct _stat64 opened {};
    const bool regular = _fstat64(_fileno(file), &opened) == 0 && (opened.st_mode & _S_IFREG);
    // Of a regular file written over, the old bytes past the new end go.
    if (written && regular) {
        written = _chsize_s(_fileno(file), _ftelli64(file)) == 0;
    }
    if (!written && regular) {
        _chsize_s(_fileno(file), 0);
    }
    // open_in_place's lock, let go now rather than when Windows gets to it
    // after the close, for another run that waits for it.
    OVERLAPPED whole {};
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), 0, MAXDWORD, MAXDWORD,
                 &whole);
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        return true;
    }
    // An open file cannot be removed, so the name is removed after the
    // close; any other hard link keeps the emptied file.
    struct _stat64 named {};
    if (regular && _stat64(name, &named) == 0 && (named.st_mode & _S_IFREG)) {
        std::remove(name);
    }
    return false;
}
