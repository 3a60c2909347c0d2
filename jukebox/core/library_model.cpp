#include "jukebox/core/library_model.h"

#include "shared/native_path.h"

#include <algorithm>

namespace tonvik::jukebox {

LibraryModel::LibraryModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_rows.append(Row{});
}

int LibraryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LibraryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LibraryModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= Spare)
        return {};
    const QString &text = m_rows.at(index.row()).at(std::size_t(index.column()));
    // A path keeps its bytes; only what is shown replaces the ones that are
    // not valid UTF-8.
    return index.column() == Path ? displayPath(text) : text;
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Path:
        return QStringLiteral("File and Path");
    case Artist:
        return QStringLiteral("Artist");
    case Album:
        return QStringLiteral("Album");
    case Title:
        return QStringLiteral("Title");
    case Genre:
        return QStringLiteral("Genre");
    case Duration:
        return m_copiedCaption ? QStringLiteral("Copied") : QStringLiteral("Duration");
    default:
        return QString();
    }
}

QString LibraryModel::path(int row) const
{
    return cell(row, Path);
}

QString LibraryModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= Spare)
        return {};
    return m_rows.at(row).at(std::size_t(column));
}

QStringList LibraryModel::paths() const
{
    QStringList out;
    out.reserve(fileCount());
    for (qsizetype i = 1; i < m_rows.size(); ++i)
        out.append(m_rows.at(i)[Path]);
    return out;
}

void LibraryModel::appendPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(paths.size()) - 1);
    m_rows.reserve(m_rows.size() + paths.size());
    for (const QString &p : paths) {
        Row row;
        row[Path] = p;
        m_rows.append(std::move(row));
    }
    endInsertRows();
}

void LibraryModel::setCell(int row, int column, const QString &text)
{
    if (row < 1 || row >= m_rows.size() || column < 0 || column >= Spare)
        return;
    m_rows[row][std::size_t(column)] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
}

void LibraryModel::setDetails(int row,
                              const QString &artist,
                              const QString &album,
                              const QString &title,
                              const QString &genre,
                              const QString &duration)
{
    if (row < 1 || row >= m_rows.size())
        return;
    Row &r = m_rows[row];
    if (r[Artist] == artist && r[Album] == album && r[Title] == title && r[Genre] == genre &&
        r[Duration] == duration)
        return;
    r[Artist] = artist;
    r[Album] = album;
    r[Title] = title;
    r[Genre] = genre;
    r[Duration] = duration;
    emit dataChanged(index(row, Artist), index(row, Duration), {Qt::DisplayRole});
}

void LibraryModel::removeFileRows(int first, int last)
{
    first = std::max(first, 1);
    last = std::min(last, fileCount());
    if (first > last)
        return;
    beginRemoveRows({}, first, last);
    m_rows.remove(first, last - first + 1);
    endRemoveRows();
}

void LibraryModel::clearFiles()
{
    removeFileRows(1, fileCount());
}

void LibraryModel::sortRows(int first, int last, int column)
{
    first = std::max(first, 1);
    last = std::min(last, fileCount());
    if (first >= last || column < 0 || column >= Spare)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(
        m_rows.begin() + first, m_rows.begin() + last + 1, [column](const Row &a, const Row &b) {
            return QString::compare(
                       a[std::size_t(column)], b[std::size_t(column)], Qt::CaseSensitive) < 0;
        });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LibraryModel::setResultCaption(bool copied)
{
    if (m_copiedCaption == copied)
        return;
    m_copiedCaption = copied;
    emit headerDataChanged(Qt::Horizontal, Duration, Duration);
}

} // namespace tonvik::jukebox
