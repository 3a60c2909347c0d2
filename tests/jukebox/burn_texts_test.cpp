// The burner's numbers and texts on the hub's core: the number forms of
// byte counts and times, half-to-even rounding, the disc's texts and size.
#include "jukebox/core/burn_texts.h"

#include <gtest/gtest.h>

#include <utility>

using namespace tonvik::jukebox;

namespace {

constexpr qint64 MB = 1048576;

TEST(BurnerFormats, NumbersAndRounding)
{
    EXPECT_EQ(formatUsedMB(0), "0.000 MB");
    EXPECT_EQ(formatUsedMB(1536 * 1024), "1.500 MB");
    EXPECT_EQ(formatUsedMB(1234 * MB + MB / 2), "1234.500 MB");
    EXPECT_EQ(formatDiscMb(0.0), "000.00Mb");
    EXPECT_EQ(formatDiscMb(736960512.0 / MB), "702.82Mb");
    EXPECT_EQ(formatDiscMb(7.5), "007.50Mb");
    EXPECT_EQ(formatAtipMB(736960512), "702.82 MB");
    EXPECT_EQ(formatAtipMB(MB * 3 / 2), "001.50 MB");
    EXPECT_EQ(formatBufferMB(2 * MB), "2.0 MB");
    EXPECT_EQ(formatBufferMB(MB / 2), "0.5 MB");
    EXPECT_EQ(formatElapsed(3723999), "01:02:03");
    for (auto [value, even] :
         {std::pair{2.5, 2L}, {3.5, 4L}, {-0.5, 0L}, {2.4999, 2L}, {702.5, 702L}})
        EXPECT_EQ(roundHalfEven(value), even) << value;
    EXPECT_EQ(DiscMediaTypeString(5), "DVD+RW");
    EXPECT_EQ(DiscMediaTypeString(9), "");
    EXPECT_EQ(CdStatusString(3), "Unknown");
    EXPECT_EQ(CdStatusString(-1), "");
}

// The size the bars are drawn against: the ATIP capacity when the recorder
// reports one that is not 0, else 702 MB.
TEST(BurnerFormats, TheDiscSizeIsItsAtipCapacityElse702)
{
    EXPECT_DOUBLE_EQ(discSizeMB(true, 736966656), 736966656 / 1048576.0);
    EXPECT_DOUBLE_EQ(discSizeMB(true, 0), 702.0);
    EXPECT_DOUBLE_EQ(discSizeMB(false, 736966656), 702.0);
}

} // namespace
