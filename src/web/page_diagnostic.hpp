// The page's diagnostics: each step that the page takes (a conversion, a
// check, a boot) is one run of a tool, and a fault that the step finds
// (host/diagnostic.hpp's report_fatal, in the tool's words) ends the step,
// not the page: the line "tool: message" is kept for the page to show,
// and the step returns.
#pragma once

#include <csetjmp>
#include <string>

// Where report_fatal returns to, and the tool whose step it is.
struct page_step {
    const char* tool;
    std::jmp_buf fault;
};
extern page_step* current_step;

// The last fault's line, "tool: message", without a line end.
const std::string& last_fault();

// Runs the code given after tool_name as a step of tool's: 0 when it ends, 1 when it found a fault
// (then last_fault() says which). setjmp stands in the function that
// runs work, which stays on the stack until it returns: so it is a macro.
#define PAGE_STEP(tool_name, ...)                          \
    [&]() -> int {                                          \
        page_step step{tool_name, {}};                      \
        page_step* const outer = current_step;              \
        current_step = &step;                               \
        if (setjmp(step.fault) != 0) {                      \
            current_step = outer;                           \
            return 1;                                       \
        }                                                   \
        __VA_ARGS__;                                        \
        current_step = outer;                               \
        return 0;                                           \
    }()
