#include "platform/disc/cddb_id.h"

namespace tonvik::disc {

namespace {

int digitSum(long n)
{
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += int(n % 10);
    return sum;
}

} // namespace

std::uint32_t cddbDiscId(const std::vector<long> &starts, long leadOut)
{
    if (starts.empty())
        return 0;
    constexpr long kLeadIn = 150;
    constexpr long kPerSecond = 75;
    long n = 0;
    for (long start : starts)
        n += digitSum((start + kLeadIn) / kPerSecond);
    const long seconds = (leadOut + kLeadIn) / kPerSecond - (starts.front() + kLeadIn) / kPerSecond;
    return (std::uint32_t(n % 0xff) << 24) | (std::uint32_t(seconds & 0xffff) << 8) |
           std::uint32_t(starts.size() & 0xff);
}

} // namespace tonvik::disc
