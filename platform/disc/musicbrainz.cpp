#include "platform/disc/musicbrainz.h"

#include "shared/product.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

#ifndef TONVIK_VERSION
#define TONVIK_VERSION "0"
#endif

namespace tonvik::disc {

namespace {

// A disc id answer is a few kilobytes, a box set's some hundred; anything
// past this is not an answer we want to hold in memory.
constexpr qsizetype kMaxReply = 2 * 1024 * 1024;
constexpr int kMaxRedirects = 3;
// Bounds on what one answer can make us walk.
constexpr qsizetype kMaxCredits = 16;
constexpr qsizetype kMaxMedia = 64;
constexpr qsizetype kMaxTracks = 99;

QString text(const QJsonValue &v)
{
    return v.isString() ? cleanAlbumText(v.toString()) : QString();
}

// "Artist A & Artist B": each credited name followed by its join phrase.
QString creditOf(const QJsonValue &credit)
{
    const QJsonArray parts = credit.toArray();
    QString out;
    for (qsizetype i = 0; i < parts.size() && i < kMaxCredits; ++i) {
        const QJsonObject part = parts.at(i).toObject();
        QString name = part.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            name = part.value(QLatin1String("artist"))
                       .toObject()
                       .value(QLatin1String("name"))
                       .toString();
        out += name.left(kMaxAlbumField) +
               part.value(QLatin1String("joinphrase")).toString().left(kMaxAlbumField);
        if (out.size() > 4 * kMaxAlbumField)
            break;
    }
    return cleanAlbumText(out);
}

// The year of "YYYY", "YYYY-MM" or "YYYY-MM-DD"; 0 for anything else.
int yearOf(const QJsonValue &date)
{
    const QString s = date.toString();
    if (s.size() < 4)
        return 0;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (!s[i].isDigit() || s[i].unicode() > 0x7f)
            return 0;
        year = year * 10 + (s[i].unicode() - '0');
    }
    return year;
}

// The medium this disc is: the one whose disc ids hold ours, else the first
// with as many tracks as the id counts.
QJsonObject mediumOf(const QJsonValue &media, const DiscToc &toc)
{
    const QJsonArray list = media.toArray();
    const qsizetype n = qMin(list.size(), kMaxMedia);
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject medium = list.at(i).toObject();
        const QJsonArray discs = medium.value(QLatin1String("discs")).toArray();
        for (qsizetype d = 0; d < discs.size() && d < kMaxMedia; ++d)
            if (!toc.musicBrainzId.isEmpty() &&
                discs.at(d).toObject().value(QLatin1String("id")).toString() == toc.musicBrainzId)
                return medium;
    }
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject medium = list.at(i).toObject();
        const QJsonValue count = medium.value(QLatin1String("track-count"));
        const qsizetype tracks = count.isDouble()
                                     ? qsizetype(count.toInt(-1))
                                     : medium.value(QLatin1String("tracks")).toArray().size();
        if (tracks == toc.musicBrainzTracks)
            return medium;
    }
    return {};
}

// One title per track of the disc; a track credited to another artist than
// the album's is "artist / title", as CDDB writes various-artists discs.
QStringList titlesOf(const QJsonArray &tracks, const QString &albumArtist, const DiscToc &toc)
{
    const qsizetype count = qsizetype(toc.starts.size());
    QStringList titles(count);
    for (qsizetype i = 0; i < tracks.size() && i < kMaxTracks; ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        const QJsonObject recording = track.value(QLatin1String("recording")).toObject();
        // Position 1 is the disc's first track; without a usable position
        // the order of the list counts.
        const QJsonValue position = track.value(QLatin1String("position"));
        qsizetype index = position.isDouble() ? qsizetype(position.toInt(0)) - 1 : i;
        if (index < 0 || index >= count)
            index = i;
        if (index >= count)
            continue;
        QString title = text(track.value(QLatin1String("title")));
        if (title.isEmpty())
            title = text(recording.value(QLatin1String("title")));
        QString artist = creditOf(track.value(QLatin1String("artist-credit")));
        if (artist.isEmpty())
            artist = creditOf(recording.value(QLatin1String("artist-credit")));
        if (!artist.isEmpty() && artist != albumArtist)
            title = (artist + QStringLiteral(" / ") + title).left(kMaxAlbumField);
        titles[index] = title;
    }
    return titles;
}

struct CurlCloser
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct ListCloser
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

struct Transfer
{
    QByteArray body;
    bool tooLarge = false;
};

size_t receive(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (qsizetype(bytes) > kMaxReply - t->body.size()) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    t->body.append(data, qsizetype(bytes));
    return bytes;
}

} // namespace

QString musicBrainzDiscId(const std::vector<long> &starts, long leadOut)
{
    if (starts.empty() || starts.size() > 99)
        return {};
    constexpr long kLeadIn = 150;
    auto hex = [](long value, int width) {
        return QByteArray::number(qlonglong(value), 16).toUpper().rightJustified(width, '0');
    };
    QByteArray toc = hex(1, 2) + hex(long(starts.size()), 2) + hex(leadOut + kLeadIn, 8);
    for (std::size_t i = 0; i < 99; ++i)
        toc += hex(i < starts.size() ? starts[i] + kLeadIn : 0, 8);
    QByteArray id = QCryptographicHash::hash(toc, QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return QString::fromLatin1(id);
}

void musicBrainzToc(const std::vector<long> &starts,
                    const std::vector<bool> &trackIsData,
                    long leadOut,
                    std::vector<long> &audioStarts,
                    long &audioLeadOut)
{
    audioStarts = starts;
    audioLeadOut = leadOut;
    // The session gap of an enhanced CD: lead-out (6750), lead-in (4500)
    // and pregap (150) of the data session.
    constexpr long kSessionGap = 11400;
    if (starts.size() > 1 && trackIsData.size() == starts.size() && trackIsData.back() &&
        !trackIsData[trackIsData.size() - 2] &&
        starts.back() - kSessionGap > starts[starts.size() - 2]) {
        audioLeadOut = starts.back() - kSessionGap;
        audioStarts.pop_back();
    }
}

int parseMusicBrainzReply(const QByteArray &reply,
                          const DiscToc &toc,
                          std::vector<AlbumEntry> &entries,
                          QString *error)
{
    entries.clear();
    auto fail = [&](int code, const QString &why) {
        if (error)
            *error = why;
        return code;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(-1, QStringLiteral("The MusicBrainz answer is not valid JSON"));
    const QJsonObject root = doc.object();
    const QJsonValue releases = root.value(QLatin1String("releases"));
    if (!releases.isArray()) {
        // A disc that only a "CD stub" describes: a title, an artist and
        // the track titles in order.
        const QJsonValue tracks = root.value(QLatin1String("tracks"));
        if (root.value(QLatin1String("title")).isString() && tracks.isArray()) {
            AlbumEntry e;
            e.album = text(root.value(QLatin1String("title")));
            e.artist = text(root.value(QLatin1String("artist")));
            e.titles = titlesOf(tracks.toArray(), e.artist, toc);
            entries.push_back(e);
            return 3;
        }
        return fail(-1, QStringLiteral("The MusicBrainz answer names no releases"));
    }
    const QJsonArray list = releases.toArray();
    if (list.isEmpty())
        return fail(-2, QStringLiteral("MusicBrainz knows no such disc"));
    for (qsizetype i = 0; i < list.size() && entries.size() < std::size_t(kMaxAlbumEntries); ++i) {
        if (!list.at(i).isObject())
            continue;
        const QJsonObject release = list.at(i).toObject();
        AlbumEntry e;
        e.album = text(release.value(QLatin1String("title")));
        e.artist = creditOf(release.value(QLatin1String("artist-credit")));
        e.year = yearOf(release.value(QLatin1String("date")));
        const QJsonObject medium = mediumOf(release.value(QLatin1String("media")), toc);
        e.titles = titlesOf(medium.value(QLatin1String("tracks")).toArray(), e.artist, toc);
        entries.push_back(e);
    }
    if (entries.empty())
        return fail(-1, QStringLiteral("The MusicBrainz answer holds no usable release"));
    return 3;
}

int queryMusicBrainz(const FreeDBInfo &info,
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
    if (toc.musicBrainzId.isEmpty())
        return fail(-2, QStringLiteral("The disc has no MusicBrainz id"));
    QString base = info.musicBrainzServer();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl baseUrl(base);
    const QString scheme = baseUrl.scheme().toLower();
    if (!baseUrl.isValid() || baseUrl.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return fail(-1, QStringLiteral("No usable MusicBrainz server is set"));
    // The id is base64 in a URL-safe alphabet: it goes into the path as it is.
    const QByteArray url = baseUrl.toEncoded() + "/ws/2/discid/" + toc.musicBrainzId.toLatin1() +
                           "?inc=recordings+artist-credits&fmt=json";
    // MusicBrainz asks every client to name itself and a way to reach its
    // makers.
    QString contact = cleanAlbumText(info.vendorAddress());
    if (contact.isEmpty())
        contact = kDefaultVendorAddress;
    const QByteArray agent = "Tonvik/" TONVIK_VERSION " ( " + contact.toUtf8() + " )";

    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl)
        return fail(-1, QStringLiteral("Out of memory"));
    std::unique_ptr<curl_slist, ListCloser> headers(
        curl_slist_append(nullptr, "Accept: application/json"));
    Transfer transfer;
    char curlError[CURL_ERROR_SIZE] = {};
    CURL *c = curl.get();
    const long timeout = qMax(1000L, long(info.timeoutMs()));
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // a worker thread
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves HTTPS once there.
    curl_easy_setopt(
        c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == QLatin1String("https") ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(kMaxRedirects));
    // The peer is checked: its certificate and that it names the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxReply));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // The proxy of the settings, or none: proxies named in the environment
    // are not used, as with the CDDB server.
    const QString proxy = info.proxy().trimmed();
    const QByteArray proxyUrl = proxy.isEmpty() ? QByteArray() : "http://" + proxy.toUtf8();
    curl_easy_setopt(c, CURLOPT_PROXY, proxyUrl.constData());

    if (status)
        status(2);
    // Stopped at once when asked, and never past the time-out as a whole.
    const CURLcode result = CURLcode(runCurlTransfer(c, cancel, QDeadlineTimer(timeout)));
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return fail(-1, QStringLiteral("The MusicBrainz answer is too large"));
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return fail(-1, QStringLiteral("The look-up was stopped"));
    if (result != CURLE_OK)
        return fail(-1, QString::fromUtf8(curlError[0] ? curlError : curl_easy_strerror(result)));
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code == 404)
        return fail(-2, QStringLiteral("MusicBrainz knows no such disc"));
    if (code != 200)
        return fail(-1, QStringLiteral("The MusicBrainz server answered HTTP %1").arg(code));
    return parseMusicBrainzReply(transfer.body, toc, entries, error);
}

} // namespace tonvik::disc
