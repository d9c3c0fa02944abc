// The care that the tools take with their files: each input is read with a
// single request, an output that could not be written whole leaves no part
// of itself behind, and an input that is also the output is kept until the
// output is whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>

// Reads up to buffer.size() bytes from the start of the named file, opened
// in binary mode, with a single request; closes the file and returns how
// many bytes came. what names the file in the diagnostics, as in "can't
// open loader file NAME" and "can't read loader file NAME": a read error is
// a fault, never a short input.
std::size_t read_input(const char* name, std::span<unsigned char> buffer, const char* what);

// Reads the whole named file, as read_input does, into buffer, which holds
// one byte more than the largest file taken, and returns the bytes read. A
// longer file is reported as "WHAT NAME is longer than N bytes, LIMIT",
// where N is buffer.size() - 1 and limit says what that size is; but first,
// if given, refuse_first is shown what was read, so that it can refuse
// the file for a better reason.
std::span<unsigned char> read_whole_input(
    const char* name, std::span<unsigned char> buffer, const char* what, const char* limit,
    void (*refuse_first)(std::span<const unsigned char>, const char*) = nullptr);

// Makes sure that standard input, output and error are open, so that no
// file the tool opens later takes their numbers (0, 1 and 2) and receives
// what was meant for a stream. Each tool calls it first. A stream that was
// closed is held by a file on which a read or a write fails, as on a
// closed stream, and is reported as such ("can't write standard output"):
// on POSIX systems the root folder, opened for reading, which cannot be
// opened again for writing as /dev/stdout either; on Windows the null
// device, opened the other way round (for writing in place of standard
// input, for reading in place of the others).
void guard_standard_streams();

// Whether both names reach one existing file, by whatever names or links:
// its device and inode, or on Windows its volume and file index.
bool same_file(const char* one, const char* other);

// Whether name reaches the regular file or the pipe that standard input
// reads, as when it is redirected from that file or name is /dev/stdin
// (never a terminal or a device, which a name may share with it
// harmlessly): an output written there would feed the input, or empty it.
bool is_standard_input_file(const char* name);

// Ends the signal that a write past the file size limit (ulimit -f) sends,
// so that the write fails with EFBIG and is reported like any other.
void set_aside_file_size_signal();

// An output being written, as create_output made it.
struct output_file {
    std::FILE* stream;
    // When the output is written beside the file it replaces: that file,
    // and the name of the new file beside it that stands in for it until
    // close_output, empty while the new file has none (files_posix.cpp).
    // Both empty when the output is written in place.
    std::string replaced;
    std::string replacement;
    // Whether the file replaced is one of the inputs.
    bool replaces_input;
};

// Creates the named file for writing in binary mode, or replaces the file
// of that name, and returns its stream; reports "can't create WHAT NAME"
// when that fails. From then on, a write past the file size limit fails
// like any other write instead of ending the process.
//
// A new file, and a plain regular file that has no other hard link and is
// no standard stream's file (as through /dev/stdout), are written to a new
// file beside it (beside a symbolic link's target, so the link stays), with
// the old file's owner, group and permissions on POSIX systems (a new
// one's as the process creates files), which close_output renames over it
// once it is whole: two runs on one name leave the whole output of one,
// and a failed write leaves the old file as it was. Where the new file
// cannot be made or given the old one's owner and group (a folder that
// forbids a new file while the file itself may be written, a sticky folder
// that forbids the rename; on Windows, a read-only file), and for every
// other file (one with other hard links, which all show the output; a
// FIFO, a device, a standard stream's file), the output is written in
// place.
//
// A file written in place is opened without being emptied, and locked
// (flock; LockFileEx on Windows) against another run that writes it in
// place, which waits for this one's close before it changes a byte; then,
// given size (the output's size in bytes, where it is known), the room for
// size bytes is made on the disk (posix_fallocate; on Windows, the file's
// allocation) before an old byte goes: a disk too full for it, or a size
// past the file size limit, leaves the file as it was under every name and
// reports "can't write WHAT NAME". The old bytes are written over, and
// those past the new end are cut off at the close.
//
// When name reaches the same file (device and inode) as one of inputs,
// whatever name or link leads there, that file is not touched: the output
// goes to a new file beside it (beside a symbolic link's target), with its
// permissions and, where the process may set them, its owner and group,
// flushed to the disk before close_output renames it over the input: the
// name given then leads to the new file, and any other hard link to the
// old one; where the new file cannot be made, "can't create" is reported.
//
// On POSIX systems the new file has no name while it is written, where the
// system makes one so (O_TMPFILE, on Linux, on most file systems): a
// signal, or a crash, then leaves nothing of it. It takes a name beside
// the old file, ".NAME.PID-N" (N the first free from 0), for the moments
// of its rename at the close, and from its creation where it cannot be
// made without one. While it has its name the signals whose default action
// ends a process (SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU, every
// one but SIGKILL: ending_signals.hpp) are blocked; one that came
// meanwhile has the new file removed in place of the rename, and then ends
// the process as it would have, once let in. A signal that was ignored, or
// blocked, before stays so. Where the name is made at the creation, such a
// signal waits for the close: for zandor-boot's trace, until the run ends.
output_file create_output(const char* name, const char* what,
                          std::initializer_list<const char*> inputs = {}, std::size_t size = 0);

// Flushes and closes output, made by create_output under name. When a write
// or the close failed, no part of the output stays anywhere, and "can't
// write WHAT NAME" is reported. An output written beside the file it
// replaces is then removed, and that file is left as it was; otherwise the
// file, written over in place, is emptied through its own handle (so a
// link's target is emptied, not only the name), and the name is removed
// only when it names that same plain regular file (never a symbolic link,
// a device or another special file).
void close_output(output_file& output, const char* name, const char* what);

// Does what close_output does, and sets output.stream to nullptr once the
// stream is closed, but returns false instead of reporting the failure:
// for a tool that is already on its way out with a diagnostic of its own.
bool try_close_output(output_file& output, const char* name);
