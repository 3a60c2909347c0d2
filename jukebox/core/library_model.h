#pragma once
// The library list's data: a blank first row that never holds a file, then
// one row per file in the order added, with seven columns ("File and Path",
// "Artist", "Album", "Title", "Genre", "Duration" and a seventh without
// caption or content). Kept as plain text cells so 50,000 rows stay cheap.

#include <QAbstractTableModel>
#include <QStringList>

#include <array>

namespace tonvik::jukebox {

class LibraryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Path = 0, Artist, Album, Title, Genre, Duration, Spare, ColumnCount };

    explicit LibraryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows are numbered as the view shows them: 0 is the blank row, files
    // are 1 .. fileCount(). path() and cell() give the stored text (a path in
    // the escaped form of shared/native_path.h); data() shows a path with
    // U+FFFD for bytes that are not valid UTF-8.
    int fileCount() const { return int(m_rows.size()) - 1; }
    QString path(int row) const;
    QString cell(int row, int column) const;
    QStringList paths() const;

    // Appends new rows with only the path set.
    void appendPaths(const QStringList &paths);
    void setCell(int row, int column, const QString &text);
    // Columns 1 to 5 at once.
    void setDetails(int row,
                    const QString &artist,
                    const QString &album,
                    const QString &title,
                    const QString &genre,
                    const QString &duration);
    // Removes file rows first .. last (inclusive); the blank row stays.
    void removeFileRows(int first, int last);
    void clearFiles();
    // Sorts rows first .. last (file rows only) by a column, ascending,
    // comparing the texts case-sensitively; equal texts keep their order.
    void sortRows(int first, int last, int column);

    // The caption of the sixth column: "Duration", or "Copied" after a copy run.
    void setResultCaption(bool copied);
    // Rewrites the header: the captions as at start ("Duration" last).
    void resetHeader() { setResultCaption(false); }

private:
    using Row = std::array<QString, 6>;
    QList<Row> m_rows;
    bool m_copiedCaption = false;
};

} // namespace tonvik::jukebox
