#include "shared/disc_engine.h"

namespace tonvik::disc {

FreeDBInfo::FreeDBInfo()
    // gnudb carries on the CDDB protocol and the freedb data; the other
    // entries are the classic mirror names, kept so a user can pick one that
    // answers on their network (or type their own).
    : m_servers{QStringLiteral("gnudb.gnudb.org"),
                QStringLiteral("gnudb.org"),
                QStringLiteral("freedb.freedb.org"),
                QStringLiteral("freedb.musicbrainz.org"),
                QStringLiteral("us.freedb.org"),
                QStringLiteral("ca.freedb.org"),
                QStringLiteral("de.freedb.org"),
                QStringLiteral("at.freedb.org"),
                QStringLiteral("uk.freedb.org"),
                QStringLiteral("ru.freedb.org"),
                QStringLiteral("jp.freedb.org")},
      m_user(QStringLiteral("tonvik")), m_application(QStringLiteral("Tonvik Disc Grab")),
      m_version(QStringLiteral("1.7"))
{}

void FreeDBInfo::selectServer(int index)
{
    if (index < 0 || index >= kServerCount)
        throw EngineError(QStringLiteral("There is no server entry %1").arg(index));
    m_current = index;
}

QString FreeDBInfo::serverAddress() const
{
    return m_servers.value(m_current);
}

void FreeDBInfo::setServerAddress(const QString &address)
{
    m_servers[m_current] = address.trimmed();
}

} // namespace tonvik::disc
