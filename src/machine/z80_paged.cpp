// The Z80's run loops and its entry points, from the engine in
// z80_engine.hpp.
#include "machine/z80_engine.hpp"
