// The Z80's loop where every page is one block of 64 KiB in order (the
// ROM switched out): each access indexes the block. With GCC the dispatch
// is threaded; with Clang each opcode is a function that calls the next
// one's in tail position (z80_engine.hpp), where Clang's threaded code and
// its switch kept A, F and BC in stack slots (bench/run); other compilers
// take the switch of the paged loop.
#include "machine/z80_engine.hpp"

#if defined(Z80_TAIL_CALLS)
template <>
const z80::engine<true>::tail_code* z80::engine<true>::tail_table() {
#define Z80_TAIL(hex) &tail_op<0x##hex##u>,
    static constexpr tail_code code[256] = {Z80_OPCODES(Z80_TAIL)};
#undef Z80_TAIL
    return code;
}

template <>
const z80::engine<true>::tail_code* z80::engine<true>::tail_index_table(int prefix) {
#define Z80_TAIL_IX(hex) Z80_TAIL_INDEXED(false, hex)
#define Z80_TAIL_IY(hex) Z80_TAIL_INDEXED(true, hex)
#define Z80_TAIL_INDEXED(iy, hex)                                              \
    [] {                                                                       \
        if constexpr (uses_index(0x##hex##u)) {                                \
            return &tail_index_op<iy, 0x##hex##u>;                             \
        } else {                                                               \
            return &tail_op<0x##hex##u>;                                       \
        }                                                                      \
    }(),
    static constexpr tail_code code[2][256] = {{Z80_OPCODES(Z80_TAIL_IX)},
                                               {Z80_OPCODES(Z80_TAIL_IY)}};
#undef Z80_TAIL_INDEXED
#undef Z80_TAIL_IY
#undef Z80_TAIL_IX
    return code[prefix];
}
#endif

template <>
void z80::engine<true>::run_pass(z80& owner, std::uint64_t end) {
    engine e(owner, end);
#if defined(__GNUC__) && !defined(__clang__)
    // Threaded: the code of each opcode ends with its own test of the
    // budget and its own jump to the next opcode's code, so that the host's
    // branch predictor learns what follows what (GCC's labels as values).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#define Z80_ADDRESS(hex) &&op_##hex,
    static const void* const code[256] = {Z80_OPCODES(Z80_ADDRESS)};
#undef Z80_ADDRESS
    // After DD or FD, an opcode that the prefix does not change goes on to
    // its unprefixed code.
    std::uint8_t op = 0;
    goto* code[e.fetch_opcode()];
#define Z80_CODE(hex)                                       \
    op_##hex:                                               \
    if constexpr (is_index_prefix(0x##hex##u)) {           \
        if (!e.index_prefixed(0x##hex##u, op)) {            \
            goto* code[op];                                 \
        }                                                   \
    } else {                                                \
        e.opcode<main_table, 0x##hex##u>();                 \
    }                                                       \
    if (e.t < e.end) {                                      \
        goto* code[e.fetch_opcode()];                       \
    }                                                       \
    goto done;
    Z80_OPCODES(Z80_CODE)
#undef Z80_CODE
#pragma GCC diagnostic pop
done:
#elif defined(Z80_TAIL_CALLS)
    {
        const std::uint8_t first = e.fetch_opcode();
        tail_table()[first](&e, Z80_TAIL_ARGS(e));
    }
#else
    e.switch_loop();
#endif
    e.store();
}
