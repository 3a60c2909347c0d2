#include "splitter/core/chop.h"

#include "shared/native_path.h"

#include <algorithm>
#include <exception>

namespace tonvik::splitter {

std::vector<audio::SamplePos> sortedMarkStarts(audio::AudioEditor2 &engine)
{
    std::vector<audio::SamplePos> starts;
    audio::Markers &marks = engine.markers();
    for (int i = 1; i <= marks.count(); ++i) {
        marks.setCurrent(i);
        starts.push_back(marks.start());
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

QString pieceName(int number, bool mp3)
{
    return QString::number(number) + (mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav"));
}

QStringList existingPieces(const QString &folder, int markCount, bool mp3)
{
    QStringList existing;
    for (int i = 1; i < markCount; ++i) {
        const QString name = pieceName(i, mp3);
        if (pathKind(folder + name) != PathKind::Missing)
            existing << name;
    }
    return existing;
}

int pieceOverSource(const QString &folder, int markCount, bool mp3, const QString &source)
{
    if (source.isEmpty())
        return 0;
    for (int i = 1; i < markCount; ++i) {
        if (sameFile(folder + pieceName(i, mp3), source))
            return i;
    }
    return 0;
}

ChopRefusal checkChop(const std::vector<audio::SamplePos> &starts,
                      const QString &folder,
                      bool mp3,
                      const QString &source)
{
    ChopRefusal refusal;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i] == starts[i - 1]) {
            refusal.why = ChopRefusal::Why::MarksAtOnePlace;
            refusal.at = starts[i];
            return refusal;
        }
    }
    if (const int piece = pieceOverSource(folder, int(starts.size()), mp3, source)) {
        refusal.why = ChopRefusal::Why::PieceOverSource;
        refusal.piece = piece;
    }
    return refusal;
}

QString refusalMessage(const ChopRefusal &refusal, const QString &folder, bool mp3)
{
    switch (refusal.why) {
    case ChopRefusal::Why::None:
        break;
    case ChopRefusal::Why::MarksAtOnePlace:
        return QStringLiteral("ERROR: Two marks are at the same place (%1): the piece between "
                              "them would be empty.\r\nPlease delete one of them.")
            .arg(refusal.at);
    case ChopRefusal::Why::PieceOverSource:
        return QStringLiteral("ERROR: %1 is the file being chopped.\r\nPlease choose another "
                              "target folder.")
            .arg(displayPath(folder + pieceName(refusal.piece, mp3)));
    }
    return QString();
}

QString ChopFailure::message() const
{
    return failed() ? QStringLiteral("ERROR: %1 could not be written.\r\n%2")
                          .arg(displayPath(path), reason)
                    : QString();
}

ChopFailure writePieces(audio::AudioEditor2 &engine,
                    const QString &folder,
                    const std::vector<audio::SamplePos> &starts,
                    bool mp3,
                    int rate,
                    int kbps,
                    const QStringList &replaceable,
                    const std::function<bool()> &goOn,
                    const std::function<void(int piece, const QString &path)> &written)
{
    // The pieces' format is theirs alone: the sound keeps the one it had
    // for its own saves, whatever way the chop ends.
    struct KeepFormat
    {
        audio::OutputFormat &format;
        const std::any state = format.state();
        ~KeepFormat() { format.restore(state); }
    } keepFormat{engine.outputFormat()};
    const int count = int(starts.size());
    for (int i = 1; i < count && (!goOn || goOn()); ++i) {
        const QString path = folder + pieceName(i, mp3);
        try {
            audio::Position &pos = engine.position();
            const audio::SamplePos a = starts[std::size_t(i - 1)];
            const audio::SamplePos b = starts[std::size_t(i)];
            if (a == b)
                throw audio::EngineError(
                    QStringLiteral("Two marks are at the same place (%1): the piece between "
                                   "them would be empty.")
                        .arg(a));
            pos.setSelectionShown(true);
            pos.setSelectionStart(a);
            pos.setSelectionEnd(b);
            pos.setRangeStart(std::min(a, b));
            pos.setRangeEnd(std::max(a, b));
            if (mp3)
                engine.outputFormat().setMp3(rate, kbps, 2);
            else
                engine.outputFormat().setPcm(rate, 2, 16);
            if (replaceable.contains(pieceName(i, mp3)))
                engine.Save(true, path);
            else
                engine.SaveNew(true, path);
            pos.setSelectionShown(false);
            if (written)
                written(i, path);
        } catch (const std::exception &error) {
            try {
                engine.position().setSelectionShown(false);
            } catch (const std::exception &) {
            }
            return ChopFailure{path, QString::fromUtf8(error.what())};
        }
    }
    return ChopFailure{};
}

} // namespace tonvik::splitter
