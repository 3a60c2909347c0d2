#include "shared/product.h"

#include "shared/settings_store.h"

namespace tonvik {

QString vendorAddress(const QString &appName)
{
    try {
        const QString stored = GetRegString(appName, kConfigSection, QStringLiteral("VendorAddress"));
        if (!stored.isEmpty())
            return stored;
    } catch (const SettingsError &) {
    }
    return kDefaultVendorAddress;
}

} // namespace tonvik
