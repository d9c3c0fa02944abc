// The Z80's loop where its pages are not one flat block, which step() runs
// too (z80.cpp). Each access looks up its page, and the loop is a switch:
// threaded code over paged memory ran at half the speed of this.
#include "machine/z80_engine.hpp"

template <>
void z80::engine<false>::run_pass(z80& owner, std::uint64_t end) {
    engine e(owner, end);
    e.switch_loop();
    e.store();
}
