// Text made as printf makes it, whole however long: the diagnostics'
// messages and the lines of a listing.
#pragma once

#include "host/diagnostic.hpp"

#include <cstdarg>
#include <string>

[[gnu::format(ZANDOR_PRINTF_FORMAT, 1, 0)]] std::string formatted_list(const char* format,
                                                                 std::va_list args);
[[gnu::format(ZANDOR_PRINTF_FORMAT, 1, 2)]] std::string formatted(const char* format, ...);
