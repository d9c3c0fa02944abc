#include "host/piped_input.hpp"

#include "host/diagnostic.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif
#include <unistd.h>

#include <cerrno>

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';
constexpr unsigned char ctrl_c = 0x03;

// Whether a read of standard input would return at once: bytes or the
// end have come. A file's read always does.
bool input_has_come() {
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(STDIN_FILENO));
    DWORD waiting = 0;
    if (GetFileType(handle) != FILE_TYPE_PIPE) {
        return true;
    }
    // A pipe whose writer has gone fails the peek: its end has come.
    return PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) == 0 || waiting > 0;
#else
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    return ::poll(&ready, 1, 0) != 0;
#endif
}

}  // namespace

void piped_input::take_chunk(bool wait) {
    if (!wait && !input_has_come()) {
        return;
    }
    // Also where the read should not wait: if it does (a pipe that cannot
    // be peeked at), what the program has printed is out first.
    flush_();
    ssize_t count = 0;
    do {
        // (MinGW's read takes an unsigned count, not a size_t.)
        count = ::read(STDIN_FILENO, chunk_.data(), static_cast<unsigned>(chunk_.size()));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        report_fatal("can't read standard input");
    }
    if (count == 0) {
        ended_ = true;
        return;
    }
    next_ = 0;
    end_ = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const unsigned char typed = chunk_[i];
        if (typed == lf && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = typed == cr;
        chunk_[end_++] = typed == lf ? cr : typed;
    }
}

bool piped_input::fill() {
    while (next_ == end_ && !ended_) {
        take_chunk(true);
    }
    return next_ < end_;
}

console_input::input piped_input::poll(std::uint64_t) {
    if (shown_) {
        return input::waiting;
    }
    if (next_ == end_ && !ended_) {
        take_chunk(false);
    }
    return next_ < end_ && chunk_[next_] == ctrl_c ? input::waiting : input::none;
}

console_input::input piped_input::poll_waiting(std::uint64_t) {
    shown_ = fill();
    return shown_ ? input::waiting : input::ended;
}

std::optional<unsigned char> piped_input::read() {
    shown_ = false;
    if (!fill()) {
        return std::nullopt;
    }
    return chunk_[next_++];
}
