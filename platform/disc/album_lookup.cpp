#include "platform/disc/album_lookup.h"

#include "shared/native_path.h"
#include "shared/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cddb/cddb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tonvik::disc {

namespace {

// Longest field kept from an answer; CDDB lines are short, an answer with
// kilobytes in a title is broken or hostile.
constexpr int kMaxField = kMaxAlbumField;
constexpr int kMaxEntries = kMaxAlbumEntries;

// Text from outside, as the server sent it: UTF-8 when it is valid UTF-8,
// else Latin-1 (older CDDB entries), then cleaned.
QString cleanText(const char *text)
{
    if (!text)
        return {};
    const QByteArray raw(text, qsizetype(qMin<size_t>(strlen(text), 4 * kMaxField)));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(raw);
    if (utf8.hasError())
        decoded = QString::fromLatin1(raw);
    return cleanAlbumText(decoded);
}

// A greeting word: printable ASCII without blanks.
QString oneWord(const QString &text, const QString &fallback)
{
    QString out;
    for (QChar c : text.trimmed())
        out.append(c.unicode() > 0x20 && c.unicode() < 0x7f ? c : QLatin1Char('_'));
    out = out.left(64);
    return out.isEmpty() ? fallback : out;
}

struct ConnCloser
{
    void operator()(cddb_conn_t *c) const { cddb_destroy(c); }
};
struct DiscCloser
{
    void operator()(cddb_disc_t *d) const { cddb_disc_destroy(d); }
};
using Conn = std::unique_ptr<cddb_conn_t, ConnCloser>;

// A new libcddb connection. libcddb sets itself up on the first one without
// a lock, so two look-ups starting together on two threads corrupted its
// heap; and it builds a cache path from $HOME, crashing when HOME is unset
// (a service or CI start). Connections are therefore made one at a time,
// and a missing HOME is filled in once from the password database.
Conn newConnection()
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    static const bool homeKnown = [] {
        if (!std::getenv("HOME")) {
            const passwd *pw = ::getpwuid(::getuid());
            ::setenv("HOME", pw && pw->pw_dir ? pw->pw_dir : "/", 0);
        }
        return true;
    }();
    (void)homeKnown;
    return Conn(cddb_new());
}
using Disc = std::unique_ptr<cddb_disc_t, DiscCloser>;

Disc makeDisc(const DiscToc &toc)
{
    Disc disc(cddb_disc_new());
    if (!disc)
        return disc;
    for (long start : toc.starts) {
        cddb_track_t *track = cddb_track_new();
        cddb_track_set_frame_offset(track, int(start + 150));
        cddb_disc_add_track(disc.get(), track);
    }
    cddb_disc_set_length(disc.get(), unsigned((toc.leadOut + 150) / 75));
    cddb_disc_set_discid(disc.get(), toc.cddbId);
    return disc;
}

AlbumEntry entryOf(cddb_disc_t *disc, std::size_t tracks)
{
    AlbumEntry e;
    e.album = cleanText(cddb_disc_get_title(disc));
    e.artist = cleanText(cddb_disc_get_artist(disc));
    e.genre = cleanText(cddb_disc_get_genre(disc));
    if (e.genre.isEmpty())
        e.genre = cleanText(cddb_disc_get_category_str(disc));
    const unsigned year = cddb_disc_get_year(disc);
    e.year = year <= 9999 ? int(year) : 0;
    for (std::size_t i = 0; i < tracks; ++i) {
        cddb_track_t *t = cddb_disc_get_track(disc, int(i));
        QString title = t ? cleanText(cddb_track_get_title(t)) : QString();
        // The library splits "artist / title" of various-artists discs; the
        // track's name is the whole text.
        const QString artist = t ? cleanText(cddb_track_get_artist(t)) : QString();
        if (!artist.isEmpty() && artist != e.artist)
            title = (artist + QStringLiteral(" / ") + title).left(kMaxField);
        e.titles << title;
    }
    return e;
}

QString cacheFile(std::uint32_t id)
{
    return dataFolder() + QStringLiteral("/cddb/%1").arg(id, 8, 16, QLatin1Char('0'));
}

QString tocLine(const DiscToc &toc)
{
    QStringList parts;
    for (long s : toc.starts)
        parts << QString::number(s);
    parts << QString::number(toc.leadOut);
    return parts.join(QLatin1Char(' '));
}

QString escapeField(QString s)
{
    return s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

QString unescapeField(const QString &s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            ++i;
            out.append(s[i] == QLatin1Char('n') ? QLatin1Char('\n') : s[i]);
        } else {
            out.append(s[i]);
        }
    }
    return out;
}

} // namespace

QString cleanAlbumText(QStringView text)
{
    text = text.left(4 * kMaxField);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(c);
            out.append(text[++i]);
            continue;
        }
        if (c.isSurrogate() || c.category() == QChar::Other_Control || c.unicode() < 0x20)
            continue;
        out.append(c);
    }
    out = out.trimmed();
    // Never end on half a surrogate pair.
    qsizetype n = qMin(out.size(), qsizetype(kMaxField));
    if (n > 0 && n < out.size() && out[n - 1].isHighSurrogate())
        --n;
    return out.left(n);
}

int queryCddb(const FreeDBInfo &info,
              const DiscToc &toc,
              std::vector<AlbumEntry> &entries,
              const StatusReport &status,
              QString *error)
{
    entries.clear();
    auto fail = [&](int code, const QString &why) {
        if (error)
            *error = why;
        return code;
    };
    if (status)
        status(1);
    Conn conn = newConnection();
    Disc disc = makeDisc(toc);
    if (!conn || !disc)
        return fail(-1, QStringLiteral("Out of memory"));

    QString address = info.serverAddress().trimmed();
    QString path = QStringLiteral("/~cddb/cddb.cgi");
    if (const qsizetype slash = address.indexOf(QLatin1Char('/')); slash >= 0) {
        path = address.mid(slash);
        address = address.left(slash);
    }
    if (address.isEmpty())
        return fail(-1, QStringLiteral("No server is set"));
    cddb_cache_disable(conn.get());
    // No cddb_set_charset: libcddb's own conversion frees a wrong pointer
    // on text that is not valid in the charset (a C locale, a damaged
    // answer); the bytes are decoded here instead (cleanText).
    cddb_http_enable(conn.get());
    cddb_set_server_name(conn.get(), address.toUtf8().constData());
    cddb_set_server_port(conn.get(), info.port() > 0 ? info.port() : 80);
    cddb_set_http_path_query(conn.get(), path.toUtf8().constData());
    cddb_set_timeout(conn.get(), unsigned(qMax(1, (info.timeoutMs() + 999) / 1000)));
    // The greeting is four words separated by blanks: a blank inside one
    // (as in "Tonvik Disc Grab") would shift the others.
    const QString application = oneWord(info.application(), QStringLiteral("Tonvik"));
    const QString version = oneWord(info.version(), QStringLiteral("1"));
    cddb_set_client(conn.get(), application.toUtf8().constData(), version.toUtf8().constData());
    // The greeting names a user and a host: a user name that is an e-mail
    // address gives both (some servers ask for a real address), any other
    // name is a user on this host.
    QString user = oneWord(info.userName(), QStringLiteral("tonvik"));
    const qsizetype at = user.indexOf(QLatin1Char('@'));
    QString host = QStringLiteral("localhost");
    if (at >= 0) {
        host = oneWord(user.mid(at + 1).remove(QLatin1Char('@')), host);
        user = oneWord(user.left(at), QStringLiteral("tonvik"));
    }
    cddb_set_email_address(conn.get(), (user + QLatin1Char('@') + host).toUtf8().constData());
    const QString proxy = info.proxy().trimmed();
    if (!proxy.isEmpty()) {
        const qsizetype colon = proxy.lastIndexOf(QLatin1Char(':'));
        const QString host = colon > 0 ? proxy.left(colon) : proxy;
        const int port = colon > 0 ? proxy.mid(colon + 1).toInt() : 8080;
        cddb_http_proxy_enable(conn.get());
        cddb_set_http_proxy_server_name(conn.get(), host.toUtf8().constData());
        cddb_set_http_proxy_server_port(conn.get(), port > 0 ? port : 8080);
    }

    if (status)
        status(2);
    int matches = cddb_query(conn.get(), disc.get());
    if (matches < 0) {
        const cddb_error_t e = cddb_errno(conn.get());
        if (e == CDDB_ERR_DISC_NOT_FOUND)
            return fail(-2, QStringLiteral("The server knows no such disc"));
        return fail(-1, QString::fromUtf8(cddb_error_str(e)));
    }
    if (matches == 0)
        return fail(-2, QStringLiteral("The server knows no such disc"));

    // Take every match's category and id first: reading uses the connection.
    std::vector<std::pair<QByteArray, unsigned>> found;
    for (int i = 0; i < matches && i < kMaxEntries; ++i) {
        if (i > 0 && !cddb_query_next(conn.get(), disc.get()))
            break;
        const char *category = cddb_disc_get_category_str(disc.get());
        found.emplace_back(QByteArray(category ? category : "misc"),
                           cddb_disc_get_discid(disc.get()));
    }
    QString lastError;
    for (const auto &[category, id] : found) {
        Disc entry = makeDisc(toc);
        cddb_disc_set_category_str(entry.get(), category.constData());
        cddb_disc_set_discid(entry.get(), id);
        if (!cddb_read(conn.get(), entry.get())) {
            lastError = QString::fromUtf8(cddb_error_str(cddb_errno(conn.get())));
            continue;
        }
        entries.push_back(entryOf(entry.get(), toc.starts.size()));
    }
    if (entries.empty())
        return fail(-1,
                    lastError.isEmpty() ? QStringLiteral("The server's answer makes no sense")
                                        : lastError);
    return 3;
}

bool readCachedAlbums(const DiscToc &toc, std::vector<AlbumEntry> &entries)
{
    entries.clear();
    QFile file;
    if (!openNative(file, cacheFile(toc.cddbId), QIODevice::ReadOnly) || file.size() > 1 << 20)
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.value(0) != QLatin1String("TOC ") + tocLine(toc))
        return false; // another disc with the same id
    AlbumEntry *e = nullptr;
    for (const QString &line : lines.mid(1)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line == QLatin1String("ENTRY")) {
            if (entries.size() >= std::size_t(kMaxEntries))
                break;
            entries.emplace_back();
            e = &entries.back();
            continue;
        }
        if (!e || eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = unescapeField(line.mid(eq + 1)).left(kMaxField);
        if (key == QLatin1String("ALBUM"))
            e->album = value;
        else if (key == QLatin1String("ARTIST"))
            e->artist = value;
        else if (key == QLatin1String("GENRE"))
            e->genre = value;
        else if (key == QLatin1String("YEAR"))
            e->year = qBound(0, value.toInt(), 9999);
        else if (key == QLatin1String("TITLE") && e->titles.size() < qsizetype(toc.starts.size()))
            e->titles << value;
    }
    for (AlbumEntry &entry : entries)
        while (entry.titles.size() < qsizetype(toc.starts.size()))
            entry.titles << QString();
    return !entries.empty();
}

void writeCachedAlbums(const DiscToc &toc, const std::vector<AlbumEntry> &entries)
{
    if (entries.empty())
        return;
    const QString path = cacheFile(toc.cddbId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString text = QStringLiteral("TOC ") + tocLine(toc) + QLatin1Char('\n');
    for (const AlbumEntry &e : entries) {
        text += QStringLiteral("ENTRY\nALBUM=%1\nARTIST=%2\nGENRE=%3\nYEAR=%4\n")
                    .arg(escapeField(e.album), escapeField(e.artist), escapeField(e.genre))
                    .arg(e.year);
        for (const QString &t : e.titles)
            text += QStringLiteral("TITLE=") + escapeField(t) + QLatin1Char('\n');
    }
    // Our own file: replaced whole, never half-written.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
        out.commit();
    }
}

} // namespace tonvik::disc
