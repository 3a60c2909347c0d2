#include "shared/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tonvik {

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// An XDG variable counts only when set to an absolute path.
QString xdgBase(const char *variable, const char *fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return withSlash(value);
    return homeFolder() + QLatin1String(fallbackBelowHome);
}

QString ensure(const QString &folder)
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

} // namespace

QString homeFolder()
{
    return withSlash(QDir::homePath());
}

QString configFolder()
{
    const QString own = qEnvironmentVariable("TONVIK_CONFIG_DIR");
    if (!own.isEmpty())
        return withSlash(own);
    return xdgBase("XDG_CONFIG_HOME", ".config/") + QStringLiteral("tonvik/");
}

QString dataFolder()
{
    const QString own = qEnvironmentVariable("TONVIK_DATA_DIR");
    QString folder = !own.isEmpty()
                         ? withSlash(own)
                         : xdgBase("XDG_DATA_HOME", ".local/share/") + QStringLiteral("tonvik/");
    if (!QFileInfo::exists(folder))
        ensure(folder);
    return folder;
}

QString programFolder()
{
    if (QCoreApplication::instance())
        return withSlash(QCoreApplication::applicationDirPath());
    return withSlash(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(
        QLatin1Char('/'), 0, -2));
}

QString privateTempFolder()
{
    QString folder = xdgBase("XDG_CACHE_HOME", ".cache/") + QStringLiteral("tonvik/temp/");
    if (!QFileInfo::exists(folder))
        ensure(folder);
    return folder;
}

QString homeSubfolder(const QString &name)
{
    return withSlash(homeFolder() + name);
}

} // namespace tonvik
