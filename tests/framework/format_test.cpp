/*
 * Checks the text that Format builds from a pattern and a list of typed arguments, and the error
 * it raises when the two do not fit. Both tests are tables, so a new case is one more row. Numbers
 * appear with a point for decimals and commas between thousands.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/Exceptions.h"
#include "framework/Format.h"

using skfw::Format;

TEST(Format, Specifiers) {
    int local = 0;
    const void* pointer = &local;
    char hexPointer[32];
    // Builds the expected text for %p, 16 upper-case hex digits with leading zeros, as the address
    // differs from run to run.
    std::snprintf(hexPointer, sizeof hexPointer, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));

    struct Case {
        std::string got;
        std::string expected;
    };
    // For %e the precision counts significant digits, so %.3e turns -0.0012345 into -1.23E-003. An
    // explicit index also moves the position for what follows: in "%1:s %0:s %s" the last item
    // comes after index 0 and takes argument 1, giving "b a b".
    const Case cases[] = {
        {Format("Error setting timeouts (%d), %s", {87, "The parameter is incorrect."}),
         "Error setting timeouts (87), The parameter is incorrect."},
        {Format("COM%d", {3}), "COM3"},
        {Format("/dev/ttyUSB0", {3}), "/dev/ttyUSB0"},  // extra arguments are ignored
        {Format("%d|%5d|%-5d|%.4d|%.4d", {-7, 42, 42, 42, -42}), "-7|   42|42   |0042|-0042"},
        {Format("%u %u", {4000000000u, -1}), "4000000000 4294967295"},
        {Format("%x %.4x %X", {255, 10, -1}), "FF 000A FFFFFFFF"},
        {Format("%e", {1000.0}), "1.00000000000000E+003"},
        {Format("%.3e|%e", {-0.0012345, 1.5e-300}), "-1.23E-003|1.50000000000000E-300"},
        {Format("%f|%.0f|%.3f|%f", {3.14159, 2.7, -1.0006, -0.001}), "3.14|3|-1.001|0.00"},
        {Format("%g|%g|%g|%g|%.3g", {1.5, 100.0, 0.0001, 0.0, 1234.5}), "1.5|100|0.0001|0|1.23E3"},
        {Format("%g|%g", {1e20, 1.25e-7}), "1E20|1.25E-7"},
        {Format("%n|%.0n|%n", {1234567.891, 999.9, -1234.5}), "1,234,567.89|1,000|-1,234.50"},
        {Format("%m|%m", {1234.5, -0.5}), "$1,234.50|-$0.50"},
        {Format("%p", {pointer}), hexPointer},
        {Format("%s|%6s|%-6s|%.2s|%s", {"abc", "abc", "abc", "abc", 'z'}),
         "abc|   abc|abc   |ab|z"},
        {Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
        {Format("%*d|%-*d|%.*f|%*.*f", {4, 7, 3, 7, 1, 2.26, 6, 2, 1.0}), "   7|7  |2.3|  1.00"},
        {Format("100%% of %d%%", {5}), "100% of 5%"},
        {Format("%D %S", {1, "x"}), "1 x"},
        {Format("", {}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, InvalidOrIncompatibleRaisesConvertError) {
    struct Case {
        const char* pattern;
        std::initializer_list<skfw::TVarRec> args;
    };
    // Arguments are not converted to fit: a number for %s fails just as text for %d does. In
    // "%2:d" the index is past the two arguments, which are numbered 0 and 1.
    const Case cases[] = {
        {"%d", {1.5}},  {"%d", {"7"}}, {"%s", {7}},    {"%s", {2.0}},    {"%f", {1}},
        {"%x", {"ff"}}, {"%p", {1}},   {"%d %d", {1}}, {"%s", {}},       {"%*d", {"a", 1}},
        {"%z", {1}},    {"50%", {}},   {"%5", {1}},    {"%2:d", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            Format(c.pattern, c.args);
            ADD_FAILURE() << "no exception";
        } catch (const skfw::EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("Format '") + c.pattern +
                                       "' invalid or incompatible with argument");
        }
    }
}
