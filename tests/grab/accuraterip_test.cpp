// The AccurateRip disc ids of discs with data tracks, against ids worked
// out by hand from the database's definition: the audio tracks' first
// sectors, numbered among themselves, and the disc's own lead-out.
#include "grab/core/accuraterip.h"

#include <gtest/gtest.h>

using namespace tonvik::grab;

namespace {

struct IdCase
{
    const char *name;
    std::vector<long> starts;
    std::vector<bool> audio;
    long leadOut;
    std::uint32_t cddb;
    bool ok;
    const char *path; // the request's file name
};

TEST(AccurateRipDiscId, EveryLayoutAsTheDatabaseDefinesIt)
{
    const std::vector<IdCase> cases = {
        // Three audio tracks: id1 = 0+400+713+964 = 2077 (0x81d),
        // id2 = 1*1 + 400*2 + 713*3 + 964*4 = 6796 (0x1a8c).
        {"audio only", {0, 400, 713}, {true, true, true}, 964, 0x1234, true,
         "d/1/8/dBAR-003-0000081d-00001a8c-00001234.bin"},
        // Enhanced CD, data last: the data track's start counts for
        // nothing, the lead-out is the disc's own: id1 = 0+400+713+20000 =
        // 21113 (0x5279), id2 = 1 + 800 + 2139 + 20000*4 = 82940 (0x143fc).
        // (11400 subtracted from the data track's start at 1200 would wrap.)
        {"data last", {0, 400, 713, 1200}, {true, true, true, false}, 20000, 0xabcd, true,
         "9/7/2/dBAR-003-00005279-000143fc-0000abcd.bin"},
        // Mixed mode, data first: the audio tracks numbered 1 and 2 among
        // themselves: id1 = 5000+9000+12000 = 26000 (0x6590), id2 = 5000*1 +
        // 9000*2 + 12000*3 = 59000 (0xe678).
        {"data first", {0, 5000, 9000}, {false, true, true}, 12000, 0x42, true,
         "0/9/5/dBAR-002-00006590-0000e678-00000042.bin"},
        {"no audio", {0}, {false}, 5000, 1, false, ""},
        {"a lead-out before the last track", {0, 400}, {true, true}, 300, 1, false, ""},
        {"tracks out of order", {0, 400, 300}, {true, true, true}, 900, 1, false, ""},
        {"a negative start", {-150, 400}, {true, true}, 900, 1, false, ""},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.name);
        AccurateRipDiscId id;
        ASSERT_EQ(accurateRipDiscIdOf(c.starts, c.audio, c.leadOut, c.cddb, id), c.ok);
        if (c.ok)
            EXPECT_EQ(id.path().toStdString(), c.path);
    }
}

} // namespace
