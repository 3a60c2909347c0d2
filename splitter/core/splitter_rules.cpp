#include "splitter/core/splitter_rules.h"

namespace tonvik::splitter {

std::int64_t scaleHalfEven(std::int64_t value, std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        return 0;
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const std::int64_t product = value * numerator;
    std::int64_t q = product / denominator;
    std::int64_t r = product % denominator;
    if (r < 0) { // floor division, so the remainder is in [0, denominator)
        q -= 1;
        r += denominator;
    }
    if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0))
        ++q;
    return q;
}

QString signedText(std::int64_t value)
{
    return value < 0 ? QString::number(value) : QLatin1Char(' ') + QString::number(value);
}

} // namespace tonvik::splitter
