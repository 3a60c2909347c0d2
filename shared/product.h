#pragma once
// Names the programs share.

#include <QString>

namespace tonvik {

// The vendor's web address, shown in the editor's first title and opened by
// the hub's logo. Read from the key "VendorAddress" of the program's own
// settings section; this is the value when none is stored.
inline const QString kDefaultVendorAddress = QStringLiteral("https://www.tonvik.org/");

// The program's vendor address setting, or the default when absent or unreadable.
QString vendorAddress(const QString &appName);

inline const QString kConfigSection = QStringLiteral("Config");

} // namespace tonvik
