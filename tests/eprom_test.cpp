/*
 * Runs read_size over a table of texts and checks the byte count and the fault of each reading
 * against its row. The rows cover decimal and 0x numbers, K and M in either case, and chip part
 * numbers, with 1048576 bytes as the largest size accepted.
 */
#include "image/eprom.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace {

using enum size_reading::fault_kind;

struct size_case {
    std::string_view text;
    // 0 in each row that expects a fault, so a failed reading must not leave a partial number
    // here. "0" and "0K" also give 0, so only the fault tells them from a failure.
    std::size_t bytes;
    // A well-formed number too long for 64 bits still expects over_limit, not unreadable.
    size_reading::fault_kind fault;
};

// Each form of SIZE, the limit on either side, and every way to miss it.
constexpr size_case size_cases[] = {
    {"8192", 8192, none},
    {"0", 0, none},
    {"0K", 0, none},
    {"007", 7, none},
    {"0x1FC2", 8130, none},
    {"0X1fc2", 8130, none},
    {"64K", 65536, none},
    {"64k", 65536, none},
    {"1M", 1048576, none},
    {"1m", 1048576, none},
    {"1024K", 1048576, none},
    {"1048576", 1048576, none},
    {"0x100000", 1048576, none},
    // A bare part number is a chip, not a number of bytes.
    {"27512", 64 * 1024, none},
    {"2716", 2 * 1024, none},
    {"27C64", 8 * 1024, none},
    {"at28c256-15pu", 32 * 1024, none},
    {"M27C256B", 32 * 1024, none},
    {"SST39SF040", 512 * 1024, none},
    {"1048577", 0, over_limit},
    {"1025K", 0, over_limit},
    {"2M", 0, over_limit},
    {"0x100001", 0, over_limit},
    {"99999999999999999999999", 0, over_limit},
    {"99999999999999999999999K", 0, over_limit},
    {"0xFFFFFFFFFFFFFFFFFFFF", 0, over_limit},
    {"", 0, unreadable},
    {"K", 0, unreadable},
    {"64KB", 0, unreadable},
    {"64KK", 0, unreadable},
    {"0x", 0, unreadable},
    {"0x10K", 0, unreadable},
    {"0x1G000", 0, unreadable},
    {"-1", 0, unreadable},
    {"+64", 0, unreadable},
    {" 64", 0, unreadable},
    {"64 ", 0, unreadable},
    {"64G", 0, unreadable},
    {"AT27C999", 0, unknown_chip},
    {"27C2560", 0, unknown_chip},
    {"M27C16B-45", 0, unknown_chip},
    {"28F256", 0, unknown_chip},
};

TEST(read_size, reads_each_form_and_names_the_fault) {
    for (const size_case& c : size_cases) {
        SCOPED_TRACE(c.text);
        const size_reading size = read_size(c.text);
        // EXPECT, not ASSERT, so one bad row does not hide those after it.
        EXPECT_EQ(size.fault, c.fault);
        EXPECT_EQ(size.bytes, c.bytes);
    }
}

}  // namespace
