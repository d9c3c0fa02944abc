// The build without libvterm: no terminal's model, and so no screen.
#include "host/screen.hpp"

struct screen_output::terminal {};

bool screen_output::available() { return false; }

screen_output::screen_output(int, int) {}

screen_output::~screen_output() = default;

void screen_output::write(unsigned char) {}

std::vector<std::string> screen_output::rows() { return {}; }
