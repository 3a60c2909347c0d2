#include "shared/ui_services.h"

namespace tonvik {

QList<FilterPair> parseFilter(const QString &filter)
{
    QList<FilterPair> pairs;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns)
            p = p.trimmed();
        pairs.append(FilterPair{parts[i], patterns});
    }
    return pairs;
}

} // namespace tonvik
