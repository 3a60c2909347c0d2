#include "platform/settings/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::platform {

const SettingsSection *SettingsData::section(const QString &name) const
{
    for (const auto &s : sections) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

const StoredValue *SettingsData::value(const QString &sectionName, const QString &name) const
{
    const SettingsSection *s = section(sectionName);
    if (!s)
        return nullptr;
    for (const auto &v : s->values) {
        if (v.name == name)
            return &v.value;
    }
    return nullptr;
}

void SettingsData::set(const QString &sectionName, const QString &name, const StoredValue &value)
{
    SettingsSection *target = nullptr;
    for (auto &s : sections) {
        if (s.name == sectionName)
            target = &s;
    }
    if (!target) {
        sections.append(SettingsSection{sectionName, {}});
        target = &sections.last();
    }
    for (auto &v : target->values) {
        if (v.name == name) {
            v.value = value;
            return;
        }
    }
    target->values.append(SettingsValue{name, value});
}

namespace {

void appendQuoted(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at pos; on success pos is just past the closing quote.
bool readQuoted(const QByteArray &line, int &pos, QByteArray &out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        char e = line[pos++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (pos + 1 >= line.size())
                return false;
            int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out += char(hi * 16 + lo);
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

bool readHex(const QByteArray &text, QByteArray &out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (int i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
    }
    return true;
}

} // namespace

QByteArray serialize(const SettingsData &data, const QString &appName)
{
    QByteArray out = "; Tonvik settings of ";
    appendQuoted(out, appName.toUtf8());
    out += '\n';
    for (const auto &section : data.sections) {
        out += "\n[";
        appendQuoted(out, section.name.toUtf8());
        out += "]\n";
        for (const auto &v : section.values) {
            appendQuoted(out, v.name.toUtf8());
            out += '=';
            const StoredValue &sv = v.value;
            if (sv.type == kTypeString) {
                out += "sz:";
                appendQuoted(out, sv.data);
            } else if (sv.type == kTypeDword && sv.data.size() == 4) {
                std::uint32_t n = 0;
                std::memcpy(&n, sv.data.constData(), 4);
                out += "dword:" + QByteArray::number(n);
            } else {
                out += "hex(" + QByteArray::number(sv.type) + "):" + sv.data.toHex();
            }
            out += '\n';
        }
    }
    return out;
}

bool parse(const QByteArray &text, SettingsData &out)
{
    out = SettingsData{};
    QString current;
    bool inSection = false;
    for (const QByteArray &raw : text.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        int pos = 0;
        QByteArray name;
        if (line.startsWith('[')) {
            pos = 1;
            if (!readQuoted(line, pos, name) || pos != line.size() - 1 || line[pos] != ']')
                return false;
            current = QString::fromUtf8(name);
            inSection = true;
            if (!out.section(current))
                out.sections.append(SettingsSection{current, {}});
            continue;
        }
        if (!inSection || !readQuoted(line, pos, name) || pos >= line.size() || line[pos] != '=')
            return false;
        ++pos;
        StoredValue value;
        QByteArray rest = line.mid(pos);
        if (rest.startsWith("sz:")) {
            int p = 3;
            if (!readQuoted(rest, p, value.data) || p != rest.size())
                return false;
            value.type = kTypeString;
        } else if (rest.startsWith("dword:")) {
            bool ok = false;
            std::uint32_t n = rest.mid(6).toUInt(&ok);
            if (!ok)
                return false;
            value.type = kTypeDword;
            value.data = QByteArray(reinterpret_cast<const char *>(&n), 4);
        } else if (rest.startsWith("hex(")) {
            int close = rest.indexOf("):");
            bool ok = false;
            std::uint32_t type = close > 4 ? rest.mid(4, close - 4).toUInt(&ok) : 0;
            if (!ok || !readHex(rest.mid(close + 2), value.data))
                return false;
            value.type = type;
        } else {
            return false;
        }
        out.set(current, QString::fromUtf8(name), value);
    }
    return true;
}

QString encodeFileName(const QString &appName)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = appName.toUtf8();
    QByteArray out;
    for (int i = 0; i < utf8.size(); ++i) {
        unsigned char c = utf8[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || c == ' ' || c == '_' || c == '-' || c == '+' || c == ',' || c == '('
                     || c == ')' || c == '&' || (c == '.' && i > 0);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return QString::fromLatin1(out) + QStringLiteral(".conf");
}

SettingsFile::SettingsFile(QString folder, QString appName)
    : m_folder(std::move(folder))
    , m_appName(std::move(appName))
{
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    m_path = m_folder + encodeFileName(m_appName);
}

namespace {

int readWhole(const QString &path, QByteArray &out)
{
    const QByteArray native = path.toUtf8();
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    out.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return 0;
}

int makeFolders(const QString &folder)
{
    QByteArray path = folder.toUtf8();
    for (int i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

} // namespace

int SettingsFile::load(SettingsData &out) const
{
    QByteArray text;
    if (int err = readWhole(m_path, text))
        return err;
    return parse(text, out) ? 0 : EBADMSG;
}

SettingsFile::WriteResult SettingsFile::setValue(const QString &section,
                                                 const QString &name,
                                                 const StoredValue &value)
{
    using enum Stage;
    if (int err = makeFolders(m_folder))
        return {OpenCreate, err};

    const QByteArray lockPath = (m_path + QStringLiteral(".lock")).toUtf8();
    int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return {OpenCreate, errno};
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ::close(lockFd);
            return {OpenCreate, err};
        }
    }
    auto unlock = [lockFd] {
        ::flock(lockFd, LOCK_UN);
        ::close(lockFd);
    };

    // A file that exists but cannot be read or parsed is left alone rather
    // than replaced by one holding only the new value.
    SettingsData data;
    int err = load(data);
    if (err != 0 && err != ENOENT) {
        unlock();
        return {OpenCreate, err};
    }
    data.set(section, name, value);
    const QByteArray text = serialize(data, m_appName);

    QByteArray tmpl = (m_path + QStringLiteral(".XXXXXX")).toUtf8();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        unlock();
        return {SetValue, err};
    }
    err = writeAll(fd, text);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(tmpl.constData(), m_path.toUtf8().constData()) != 0)
        err = errno;
    if (err)
        ::unlink(tmpl.constData());
    unlock();
    return err ? WriteResult{SetValue, err} : WriteResult{};
}

} // namespace tonvik::platform
