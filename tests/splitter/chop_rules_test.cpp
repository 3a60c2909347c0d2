// The chop rules on the splitter's core, the one copy the splitter's window,
// the editor's marker window and `tonvik split` all run: piece names, which
// pieces already exist, what refuses a chop before anything is written, and
// the numbers and mark texts the window and the tool share.
#include "splitter/core/chop.h"
#include "splitter/core/splitter_rules.h"
#include "shared/native_path.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tonvik;
using namespace tonvik::splitter;

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

TEST(ChopRules, PiecesAreNumberedFromOneWithTheChosenEnding)
{
    EXPECT_EQ(pieceName(1, false), QStringLiteral("1.wav"));
    EXPECT_EQ(pieceName(12, true), QStringLiteral("12.mp3"));
}

TEST(ChopRules, ExistingPiecesAreThoseTheMarksWouldWrite)
{
    test::TempEnv env;
    const QString dir = env.workDir();
    ASSERT_TRUE(QDir().mkpath(dir));
    touch(dir + QStringLiteral("1.wav"));
    touch(dir + QStringLiteral("3.wav"));
    touch(dir + QStringLiteral("2.mp3"));
    touch(dir + QStringLiteral("4.wav")); // beyond the last piece of four marks
    EXPECT_EQ(existingPieces(dir, 4, false), (QStringList{"1.wav", "3.wav"}));
    EXPECT_EQ(existingPieces(dir, 4, true), QStringList{"2.mp3"});
    EXPECT_TRUE(existingPieces(dir, 1, false).isEmpty());
    EXPECT_TRUE(existingPieces(dir, 0, false).isEmpty());
}

// Both refusals hold for every caller: marks at one place (an empty piece),
// and a piece whose file is the sound being cut, found through another name
// of the same file too.
TEST(ChopRules, ARefusalComesBeforeAnythingIsAskedOrWritten)
{
    test::TempEnv env;
    const QString dir = env.workDir();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("sub")));
    const QString source = dir + QStringLiteral("2.wav");
    touch(source);
    ASSERT_EQ(::symlink("..", nativePath(dir + QStringLiteral("sub/up")).constData()), 0);

    struct Case
    {
        std::vector<audio::SamplePos> starts;
        QString folder;
        bool mp3;
        QString source;
        ChopRefusal::Why why;
        audio::SamplePos at;
        int piece;
    };
    const Case cases[] = {
        {{0, 100, 200}, dir + QStringLiteral("sub/"), false, source, ChopRefusal::Why::None, 0, 0},
        {{0, 100, 100, 200}, dir + QStringLiteral("sub/"), false, source,
         ChopRefusal::Why::MarksAtOnePlace, 100, 0},
        {{0, 100, 200}, dir, false, source, ChopRefusal::Why::PieceOverSource, 0, 2},
        {{0, 100, 200}, dir + QStringLiteral("sub/up/"), false, source,
         ChopRefusal::Why::PieceOverSource, 0, 2},
        {{0, 100, 200}, dir, true, source, ChopRefusal::Why::None, 0, 0},
        {{0, 100}, dir, false, source, ChopRefusal::Why::None, 0, 0}, // one piece: 1.wav
        {{0, 100, 200}, dir, false, QString(), ChopRefusal::Why::None, 0, 0}, // no file
        // Marks at one place are said first, whatever else is wrong.
        {{0, 0, 200}, dir, false, source, ChopRefusal::Why::MarksAtOnePlace, 0, 0},
    };
    for (const Case &c : cases) {
        const ChopRefusal r = checkChop(c.starts, c.folder, c.mp3, c.source);
        EXPECT_EQ(r.why, c.why) << c.folder.toStdString() << " " << c.starts.size();
        EXPECT_EQ(bool(r), c.why != ChopRefusal::Why::None);
        if (c.why == ChopRefusal::Why::MarksAtOnePlace)
            EXPECT_EQ(r.at, c.at);
        if (c.why == ChopRefusal::Why::PieceOverSource)
            EXPECT_EQ(r.piece, c.piece);
        EXPECT_EQ(refusalMessage(r, c.folder, c.mp3).isEmpty(), !r);
    }
    EXPECT_EQ(refusalMessage(checkChop({0, 100, 100}, dir, false, source), dir, false),
              QStringLiteral("ERROR: Two marks are at the same place (100): the piece between "
                             "them would be empty.\r\nPlease delete one of them."));
}

TEST(SplitterNumbers, HalfToEvenRoundingAndSignedMarkTexts)
{
    struct Case
    {
        std::int64_t value, num, den, want;
    };
    for (const Case &c : {Case{25, 1002, 100, 250},
                          Case{75, 1002, 100, 752},
                          Case{1, 50, 100, 0},
                          Case{3, 50, 100, 2},
                          Case{1, 1, 3, 0},
                          Case{2, 1, 3, 1},
                          Case{100, 0x7fffffff, 100, 0x7fffffff},
                          Case{5, 7, 0, 0}})
        EXPECT_EQ(scaleHalfEven(c.value, c.num, c.den), c.want)
            << c.value << "*" << c.num << "/" << c.den;
    EXPECT_EQ(signedText(1), " 1");
    EXPECT_EQ(signedText(-5), "-5");
}

} // namespace
