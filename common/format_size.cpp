#include "format_size.hpp"

#include <cmath>
#include <cstdio>

namespace nerla {

namespace {

// One decimal place, rounding the exact double to the nearest tenth with
// ties to even; printf rounds the exact binary value in the default mode.
std::string one_decimal(double x, char unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%c", x, unit);
    return text;
}

} // namespace

std::string format_size(uint64_t bytes) {
    double x = static_cast<double>(bytes);
    char unit = 'B';
    if (bytes >= 1024) {
        static const char units[] = {'K', 'M', 'G', 'T', 'P'};
        bool found = false;
        for (char candidate : units) {
            x *= 0x1p-10;
            if (x < 1024.0) {
                unit = candidate;
                found = true;
                break;
            }
        }
        if (!found) return one_decimal(x * 0x1p-10, 'E');
    }
    if (x - std::trunc(x) != 0.0) return one_decimal(x, unit);
    char text[64];
    std::snprintf(text, sizeof text, "%llu%c", static_cast<unsigned long long>(x), unit);
    return text;
}

} // namespace nerla
