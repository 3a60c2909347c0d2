#include "platform/disc/album_lookup.h"

#include "shared/native_path.h"
#include "shared/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace tonvik::disc {

namespace {

// Longest field kept from an answer; CDDB lines are short, an answer with
// kilobytes in a title is broken or hostile.
constexpr int kMaxField = kMaxAlbumField;
constexpr int kMaxEntries = kMaxAlbumEntries;

// A field's bytes as the protocol level says: UTF-8 from level 6 on (bytes
// that are not UTF-8 are read as Latin-1 rather than lost), Latin-1 below;
// never by the program's locale. Then cleaned.
QString decodeField(const QByteArray &raw, int level)
{
    const QByteArray bytes = raw.left(4 * kMaxField);
    if (level >= 6) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(bytes);
        if (!utf8.hasError())
            return cleanAlbumText(decoded);
    }
    return cleanAlbumText(QString::fromLatin1(bytes));
}

// The escapes of an entry's values: "\n", "\t" and "\\".
QByteArray unescapeValue(const QByteArray &v)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char c = v[++i];
            out.append(c == 'n' || c == 't' ? ' ' : c);
        } else {
            out.append(v[i]);
        }
    }
    return out;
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

// Answers are small; one larger than this is broken or hostile.
constexpr qsizetype kMaxCddbReply = 1 << 20;

struct CurlCloser
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<QByteArray *>(user);
    const size_t bytes = size * count;
    if (qsizetype(bytes) > kMaxCddbReply - body->size())
        return 0; // ends the transfer with a write error
    body->append(data, qsizetype(bytes));
    return bytes;
}

// The lines of an answer, without their line ends.
QList<QByteArray> linesOf(const QByteArray &body)
{
    QList<QByteArray> lines = body.split('\n');
    for (QByteArray &l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// A word from a server that goes back into a command: letters, digits.
bool plainWord(const QByteArray &w)
{
    if (w.isEmpty() || w.size() > 32)
        return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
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

AlbumEntry parseCddbEntry(const QByteArray &lines,
                          const QString &category,
                          std::size_t tracks,
                          int protocolLevel)
{
    // Values may run over several lines of the same key: bytes first, then
    // decoded whole (a character may be split between two lines).
    QByteArray title, year, genre;
    std::vector<QByteArray> titles(tracks);
    for (const QByteArray &line : linesOf(lines)) {
        if (line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        const auto append = [&](QByteArray &to) {
            if (to.size() < 8 * kMaxField)
                to += value;
        };
        if (key == "DTITLE") {
            append(title);
        } else if (key == "DYEAR") {
            append(year);
        } else if (key == "DGENRE") {
            append(genre);
        } else if (key.startsWith("TTITLE")) {
            bool ok = false;
            const QByteArray number = key.mid(6);
            const int n = number.size() <= 2 ? number.toInt(&ok) : -1;
            if (ok && n >= 0 && std::size_t(n) < tracks)
                append(titles[std::size_t(n)]);
        }
    }
    AlbumEntry e;
    const QString disc = decodeField(unescapeValue(title), protocolLevel);
    // "Artist / Album"; without the separator the artist is the title.
    const qsizetype slash = disc.indexOf(QStringLiteral(" / "));
    e.artist = cleanAlbumText(slash >= 0 ? disc.left(slash) : disc);
    e.album = cleanAlbumText(slash >= 0 ? disc.mid(slash + 3) : disc);
    e.genre = decodeField(unescapeValue(genre), protocolLevel);
    if (e.genre.isEmpty())
        e.genre = cleanAlbumText(category);
    bool yearOk = false;
    const int y = QString::fromLatin1(year.trimmed()).toInt(&yearOk);
    e.year = yearOk && y > 0 && y <= 9999 ? y : 0;
    for (const QByteArray &raw : titles) {
        QString t = decodeField(unescapeValue(raw), protocolLevel);
        // A various-artists disc names "artist / title"; the artist of the
        // whole disc is left out.
        const qsizetype at = t.indexOf(QStringLiteral(" / "));
        if (at >= 0 && !e.artist.isEmpty() && t.left(at).trimmed() == e.artist)
            t = t.mid(at + 3).trimmed();
        e.titles << t;
    }
    return e;
}

bool albumEntryUsable(const AlbumEntry &entry)
{
    if (!entry.album.isEmpty())
        return true;
    return std::any_of(
        entry.titles.begin(), entry.titles.end(), [](const QString &t) { return !t.isEmpty(); });
}

int runCurlTransfer(void *easy, const std::atomic<bool> *cancel, const QDeadlineTimer &deadline)
{
    CURLM *multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    auto *handle = static_cast<CURL *>(easy);
    curl_multi_add_handle(multi, handle);
    int result = CURLE_OK;
    for (bool done = false; !done;) {
        if (cancel && cancel->load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (deadline.hasExpired()) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == handle) {
                result = m->data.result;
                done = true;
            }
        if (!done) {
            const qint64 remaining = deadline.remainingTime();
            const int wait = remaining < 0 ? 50 : int(std::clamp<qint64>(remaining, 1, 50));
            curl_multi_poll(multi, nullptr, 0, wait, nullptr);
        }
    }
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}

int queryCddb(const FreeDBInfo &info,
              const DiscToc &toc,
              std::vector<AlbumEntry> &entries,
              const StatusReport &status,
              QString *error,
              const std::atomic<bool> *cancel)
{
    entries.clear();
    auto fail = [&](int code, const QString &why) {
        if (error)
            *error = why;
        return code;
    };
    if (status)
        status(1);
    // The time-out bounds the whole look-up, not each read.
    const QDeadlineTimer deadline(qMax(1000, info.timeoutMs()));
    if (toc.starts.empty() || toc.starts.size() > 99)
        return fail(-2, QStringLiteral("The disc has no tracks to look up"));

    QString address = info.serverAddress().trimmed();
    QString path = QStringLiteral("/~cddb/cddb.cgi");
    if (const qsizetype slash = address.indexOf(QLatin1Char('/')); slash >= 0) {
        path = address.mid(slash);
        address = address.left(slash);
    }
    if (address.isEmpty())
        return fail(-1, QStringLiteral("No server is set"));
    const QByteArray base = "http://" + QUrl::toPercentEncoding(address, ":[]") + ':' +
                            QByteArray::number(info.port() > 0 ? info.port() : 80) +
                            QUrl::toPercentEncoding(path, "/~");

    // The greeting is four words separated by blanks: a blank inside one
    // (as in "Tonvik Disc Grab") would shift the others. A user name that
    // is an e-mail address gives user and host (some servers ask for a real
    // address), any other name is a user on this host.
    const QString application = oneWord(info.application(), QStringLiteral("Tonvik"));
    const QString version = oneWord(info.version(), QStringLiteral("1"));
    QString user = oneWord(info.userName(), QStringLiteral("tonvik"));
    const qsizetype at = user.indexOf(QLatin1Char('@'));
    QString host = QStringLiteral("localhost");
    if (at >= 0) {
        host = oneWord(user.mid(at + 1).remove(QLatin1Char('@')), host);
        user = oneWord(user.left(at), QStringLiteral("tonvik"));
    }
    QByteArray hello;
    for (const QString &w : {user, host, application, version})
        hello += (hello.isEmpty() ? "" : "+") + QUrl::toPercentEncoding(w);

    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const QString proxy = info.proxy().trimmed();
    const QByteArray proxyUrl = proxy.isEmpty() ? QByteArray() : "http://" + proxy.toUtf8();

    // One command: the answer's lines, or a CURL failure.
    QString lastError;
    const auto ask = [&](const QByteArray &command, int level, QList<QByteArray> &lines) -> bool {
        std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
        if (!curl) {
            lastError = QStringLiteral("Out of memory");
            return false;
        }
        QByteArray cmd = QUrl::toPercentEncoding(QString::fromLatin1(command), " ");
        cmd.replace(' ', '+');
        const QByteArray url =
            base + "?cmd=" + cmd + "&hello=" + hello + "&proto=" + QByteArray::number(level);
        QByteArray body;
        char curlError[CURL_ERROR_SIZE] = {};
        CURL *c = curl.get();
        const long remaining = long(qMax<qint64>(1, deadline.remainingTime()));
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // a worker thread
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remaining);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, remaining);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Tonvik/" TONVIK_VERSION);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxCddbReply));
        // The proxy of the settings, or none (not the environment's).
        curl_easy_setopt(c, CURLOPT_PROXY, proxyUrl.constData());
        const int result = runCurlTransfer(c, cancel, deadline);
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            lastError = QStringLiteral("The look-up was stopped");
            return false;
        }
        if (result == CURLE_OPERATION_TIMEDOUT) {
            lastError = QStringLiteral("The server did not answer within the time-out");
            return false;
        }
        if (result != CURLE_OK) {
            lastError = QString::fromUtf8(curlError[0] ? curlError
                                                       : curl_easy_strerror(CURLcode(result)));
            return false;
        }
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        if (code != 200) {
            lastError = QStringLiteral("The server answered HTTP %1").arg(code);
            return false;
        }
        lines = linesOf(body);
        while (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        if (lines.isEmpty()) {
            lastError = QStringLiteral("The server's answer is empty");
            return false;
        }
        return true;
    };
    // A list answer ends with a line holding one "."; without it the
    // answer was cut off.
    const auto listEnds = [](const QList<QByteArray> &lines) {
        return lines.size() >= 2 && lines.back() == ".";
    };

    QByteArray query = "cddb query " +
                       QByteArray::number(toc.cddbId, 16).rightJustified(8, '0') + ' ' +
                       QByteArray::number(qulonglong(toc.starts.size()));
    for (long start : toc.starts)
        query += ' ' + QByteArray::number(qlonglong(start + 150));
    query += ' ' + QByteArray::number(qlonglong((toc.leadOut + 150) / 75));

    if (status)
        status(2);
    QList<QByteArray> lines;
    int level = 6;
    if (!ask(query, level, lines))
        return fail(-1, lastError);
    if (lines.front().startsWith("501")) {
        // A server that knows no level 6: its own level, Latin-1.
        level = 5;
        if (!ask(query, level, lines))
            return fail(-1, lastError);
    }
    const QByteArray head = lines.front();
    std::vector<std::pair<QByteArray, QByteArray>> found; // category, disc id
    const auto take = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && plainWord(words[0]) && plainWord(words[1]) &&
            int(found.size()) < kMaxEntries)
            found.emplace_back(words[0], words[1]);
    };
    if (head.startsWith("202"))
        return fail(-2, QStringLiteral("The server knows no such disc"));
    if (head.startsWith("200")) {
        take(head.mid(4));
    } else if (head.startsWith("210") || head.startsWith("211")) {
        if (!listEnds(lines))
            return fail(-1, QStringLiteral("The server's answer was cut off"));
        for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            take(lines[i]);
    } else {
        return fail(-1,
                    QStringLiteral("The server answered: %1")
                        .arg(cleanAlbumText(QString::fromLatin1(head.left(120)))));
    }
    if (found.empty())
        return fail(-2, QStringLiteral("The server knows no such disc"));

    bool readAny = false;
    for (const auto &[category, id] : found) {
        QList<QByteArray> entry;
        if (!ask("cddb read " + category + ' ' + id, level, entry)) {
            if (cancel && cancel->load())
                return fail(-1, lastError);
            continue;
        }
        if (!entry.front().startsWith("210")) {
            lastError = QStringLiteral("The server answered: %1")
                            .arg(cleanAlbumText(QString::fromLatin1(entry.front().left(120))));
            continue;
        }
        if (!listEnds(entry)) {
            lastError = QStringLiteral("The server's answer was cut off");
            continue;
        }
        readAny = true;
        const AlbumEntry e = parseCddbEntry(entry.mid(1, entry.size() - 2).join('\n'),
                                            QString::fromLatin1(category),
                                            toc.starts.size(),
                                            level);
        if (albumEntryUsable(e))
            entries.push_back(e);
    }
    if (!entries.empty())
        return 3;
    if (readAny)
        return fail(-2, QStringLiteral("The server's entries hold no album information"));
    return fail(-1,
                lastError.isEmpty() ? QStringLiteral("The server's answer makes no sense")
                                    : lastError);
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
    // An entry that holds nothing (kept by an older version) is no answer.
    entries.erase(std::remove_if(entries.begin(),
                                 entries.end(),
                                 [](const AlbumEntry &e) { return !albumEntryUsable(e); }),
                  entries.end());
    return !entries.empty();
}

void writeCachedAlbums(const DiscToc &toc, const std::vector<AlbumEntry> &entries)
{
    if (entries.empty() || !std::all_of(entries.begin(), entries.end(), albumEntryUsable))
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
