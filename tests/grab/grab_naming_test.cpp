// File names of grabbed tracks and the texts of the grabber's main window.
#include "grab/core/grab_naming.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tonvik::grab {
namespace {

struct NameCase
{
    const char *what;
    QString album;
    QString track;
    bool mp3;
    QString file;
};

TEST(GrabNaming, NamesStayInsideTheTargetFolder)
{
    const std::vector<NameCase> cases = {
        {"album prefix and slash", "Live", "A/B", true, "Live_A-B.mp3"},
        {"question mark", "Live", "C?", true, "Live_C-.mp3"},
        {"empty album gives no underscore", "", "A/B", false, "A-B.wav"},
        {"every replaced character", "", "\"<>|/\\*?", false, "--------.wav"},
        {"typed prefix that climbs", "../x", "..", false, "__-x_--.wav"},
        {"leading dots of a title", "", "...And Justice for All", false, "___And Justice for All.wav"},
        {"leading dot of an album name", ".hidden", "x", true, "_hidden_x.mp3"},
        {"dots after an album prefix stay", "Live", ".x", false, "Live_.x.wav"},
        {"a dot inside stays", "", "Mr. Blue", false, "Mr. Blue.wav"},
        {"prefix of dots only", "..", "First", false, "--_First.wav"},
        {"single dot", "", ".", false, "-.wav"},
        {"control characters and NUL removed",
         "Li\nve",
         QStringLiteral("Tab\there") + QChar(0) + QChar(0x85) + QChar(0x7f),
         false,
         "Live_Tabhere.wav"},
        {"a name of control characters only", "", QStringLiteral("\x01\x02"), false, "-.wav"},
        {"blank album is kept as typed", " ", "x", false, " _x.wav"},
        {"other text unchanged",
         "",
         QStringLiteral("Ünïcödé: ok 😀 'quotes' (1)"),
         true,
         QStringLiteral("Ünïcödé: ok 😀 'quotes' (1).mp3")},
        {"broken surrogate removed",
         "",
         QStringLiteral("a") + QChar(0xd800) + "b",
         false,
         "ab.wav"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(grabFileName(c.album, c.track, c.mp3), c.file);
    }
}

TEST(GrabNaming, LongTitlesAreShortenedToAFileName)
{
    const QString title(300, QChar(0xe9)); // two bytes each
    const QString file = grabFileName(QStringLiteral("Album"), title, false);
    EXPECT_LE(file.toUtf8().size(), 255);
    EXPECT_GE(file.toUtf8().size(), 254);
    EXPECT_TRUE(file.startsWith(QStringLiteral("Album_\u00e9")));
    EXPECT_TRUE(file.endsWith(QLatin1String(".wav")));

    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QStringLiteral("😀");
    const QString file2 = grabFileName(QString(), emoji, true);
    EXPECT_LE(file2.toUtf8().size(), 255);
    EXPECT_FALSE(file2.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(QString::fromUtf8(file2.toUtf8()), file2); // no half pair left
}

TEST(GrabNaming, ANameTakenEarlierInTheRunGetsTheTrackNumber)
{
    RunNames names;
    struct Step
    {
        QString title;
        int number;
        bool mp3;
        QString file;
    };
    const Step steps[] = {
        {"Interlude", 3, false, "Interlude.wav"},
        {"Untitled", 4, false, "Untitled.wav"},
        {"Interlude", 7, false, "Interlude (7).wav"},
        {"Interlude", 9, true, "Interlude.mp3"}, // another type, another name
        {"Untitled", 12, false, "Untitled (12).wav"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.file.toStdString());
        const QString file = names.name(QStringLiteral("Live"), s.title, s.mp3, s.number);
        EXPECT_EQ(file, QStringLiteral("Live_") + s.file);
        names.take(file);
    }
    // A long title loses letters, not its number.
    const QString longTitle(300, QLatin1Char('x'));
    const QString first = names.name({}, longTitle, false, 1);
    names.take(first);
    const QString second = names.name({}, longTitle, false, 11);
    EXPECT_LE(second.toUtf8().size(), 255);
    EXPECT_TRUE(second.endsWith(QLatin1String(" (11).wav")));
    EXPECT_NE(first, second);
}

// Whatever a server answers or a user types: one file name, inside the
// folder, that the file system takes.
TEST(GrabNaming, AnyTextGivesOneFileNameInsideTheFolder)
{
    const char16_t alphabet[] = {u'a',
                                 u'.',
                                 u'/',
                                 u'\\',
                                 u'\0',
                                 u'\n',
                                 u'\x7f',
                                 u'\x85',
                                 u' ',
                                 u'?',
                                 u'*',
                                 u'\u00e9',
                                 0xd83d,
                                 0xde00,
                                 0xdc00,
                                 u'"',
                                 u'|'};
    std::uint32_t x = 12345;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        QString album, track;
        for (QString *s : {&album, &track}) {
            const int length = int(next() % (round % 10 == 0 ? 400 : 12));
            for (int i = 0; i < length; ++i)
                s->append(QChar(alphabet[next() % std::size(alphabet)]));
        }
        const QString file = grabFileName(album, track, next() % 2);
        SCOPED_TRACE(file.toStdString());
        ASSERT_FALSE(file.contains(QLatin1Char('/')));
        ASSERT_FALSE(file.contains(QChar(0)));
        ASSERT_LE(file.toUtf8().size(), 255);
        ASSERT_EQ(QString::fromUtf8(file.toUtf8()), file); // no broken pair
        ASSERT_FALSE(file.startsWith(QLatin1Char('.'))); // never hidden
        ASSERT_TRUE(file.endsWith(QLatin1String(".wav")) || file.endsWith(QLatin1String(".mp3")));
        for (QChar c : file)
            ASSERT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f));
    }
}

TEST(GrabNaming, WindowTexts)
{
    struct TextCase
    {
        QString got, expected;
    };
    const std::vector<TextCase> cases = {
        {rowPercentText(45.5), "45.50%"},
        {rowPercentText(0.5), ".50%"},
        {rowPercentText(0), ".00%"},
        {rowPercentText(100), "100.00%"},
        {overallText(overallPercent(50, 2, 3)), "Complete: 50.00%"},
        {overallText(overallPercent(100, 3, 3)), "Complete: 100.00%"},
        {overallText(overallPercent(0.5, 1, 3)), "Complete: 0.17%"},
        {durationText({3, 7, 133}), " 3:07:133"},
        {durationText({12, 0, 5}), " 12:00:005"},
        {durationText({0, 2, 0}), " 0:02:000"},
        {cddbIdText(0x0a0b0c0d), "CDDB ID: A0B0C0D"},
        {cddbIdText(0xffffffffu), "CDDB ID: FFFFFFFF"},
        {trackTypeText(0), "AUDIO"},
        {trackTypeText(1), "DATA (Mode 1)"},
        {trackTypeText(2), "DATA (Mode 2)"},
        {trackTypeText(21), "DATA (Mode 2, Form 1)"},
        {trackTypeText(22), "DATA (Mode 2, Form 2)"},
        {trackTypeText(-1), "Unrecognized"},
        {mediaTypeText(0), "CD-ROM"},
        {mediaTypeText(2), "CD-RW"},
        {mediaTypeText(8), "DVD-RAM"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

} // namespace
} // namespace tonvik::grab
