/*
 * Walks the set of ports once, lowest first, to build the list, then wraps it in the sentence.
 */
#include "host/ports_of_nothing.hpp"

#include "host/escape.hpp"

#include <bitset>
#include <cstddef>

std::string ports_of_nothing(const board_machine& machine) {
    const std::bitset<256>& ports = machine.written_to_nothing();
    if (machine.console_bytes() != 0 || ports.none()) {
        return {};
    }
    constexpr std::size_t named_at_most = 8;
    std::string names;
    std::size_t named = 0;
    for (unsigned port = 0; port < ports.size(); ++port) {
        if (ports.test(port) && named++ < named_at_most) {
            // named already counts this port: of three, the second gets a comma and the third "
            // and "; of ten, no named port reaches the count, so " and 2 more" closes the list.
            names += (named == 1 ? "" : named == ports.count() ? " and " : ", ") + hex(port);
        }
    }
    if (ports.count() > named_at_most) {
        names += " and " + std::to_string(ports.count() - named_at_most) + " more";
    }
    return std::string("nothing was printed; the program wrote to ") +
           (ports.count() == 1 ? "port " : "ports ") + names + ", where board " +
           escaped(machine.the_board().name) + " has no device";
}
