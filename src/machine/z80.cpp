#include "machine/z80.hpp"

// Not yet written: the instructions come next.
void z80::reset() { state = z80_state{}; }

int z80::step() { return 0; }

void z80::run(std::uint64_t) {}

int z80::interrupt(std::uint8_t) { return 0; }

int z80::nmi() { return 0; }
