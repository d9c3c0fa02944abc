#include "host/terminal.hpp"

#include "host/diagnostic.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <span>

namespace {

termios saved;
// Read by the signal handler, which may come at any moment.
volatile std::sig_atomic_t raw = 0;

constexpr std::array<int, 5> ending_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};

extern "C" void restore_and_end(int signal) {
    restore_terminal();  // tcsetattr is async-signal-safe
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered once the handler returns
}

extern "C" void restore_at_exit() { restore_terminal(); }

}  // namespace

void restore_terminal() {
    if (raw != 0) {
        raw = 0;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
}

terminal_input::terminal_input() {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        report_fatal("can't set up the terminal");
    }
    termios keys = saved;
    cfmakeraw(&keys);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    struct sigaction action {};
    action.sa_handler = restore_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals) {
        sigaction(signal, &action, nullptr);
    }
    std::atexit(restore_at_exit);
    raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &keys) != 0) {
        raw = 0;
        report_fatal("can't set up the terminal");
    }
}

terminal_input::~terminal_input() { restore_terminal(); }

void terminal_input::take_keys(bool wait) {
    if (!wait) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) {
            return;
        }
    }
    std::array<char, 64> keys{};
    const ssize_t count = ::read(STDIN_FILENO, keys.data(), keys.size());
    if (count < 0 && errno == EINTR) {
        return;
    }
    if (count <= 0) {
        // The terminal has gone (hung up): no key will ever come.
        ended_ = true;
        return;
    }
    if (next_ == typed_.size()) {
        typed_.clear();
        next_ = 0;
    }
    for (const char key : std::span(keys).first(static_cast<std::size_t>(count))) {
        if (static_cast<unsigned char>(key) == escape_key) {
            ended_ = true;
            return;
        }
        typed_.push_back(key);
    }
}

console_line::input terminal_input::poll(std::uint64_t /*t_states*/) {
    if (next_ == typed_.size() && !ended_) {
        take_keys(false);
    }
    if (ended_) {
        return console_line::input::ended;
    }
    return next_ < typed_.size() ? console_line::input::waiting : console_line::input::none;
}

std::optional<unsigned char> terminal_input::read() {
    while (next_ == typed_.size() && !ended_) {
        take_keys(true);
    }
    if (ended_) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(typed_[next_++]);
}

bool terminal_input::escaped() {
    if (!ended_) {
        take_keys(false);
    }
    return ended_;
}
