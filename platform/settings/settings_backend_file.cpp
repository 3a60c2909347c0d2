// The settings store's backend on this platform: each application's
// settings in one text file (settings_file.h).

#include "platform/settings/settings_file.h"
#include "shared/settings_backend.h"

namespace tonvik {

namespace {

class FileSettingsBackend final : public SettingsBackend
{
public:
    int read(const QString &folder,
             const QString &appName,
             const QString &section,
             const QString &key,
             bool &found,
             StoredSetting &value) const override
    {
        found = false;
        platform::SettingsData data;
        const int err = platform::SettingsFile(folder, appName).load(data);
        if (err != 0)
            return err;
        if (const platform::StoredValue *stored = data.value(section, key)) {
            found = true;
            value = StoredSetting{stored->type, stored->data};
        }
        return 0;
    }

    WriteResult write(const QString &folder,
                      const QString &appName,
                      const QString &section,
                      const QString &key,
                      const StoredSetting &value) override
    {
        const platform::SettingsFile::WriteResult result =
            platform::SettingsFile(folder, appName)
                .setValue(section, key, platform::StoredValue{value.type, value.data});
        switch (result.stage) {
        case platform::SettingsFile::Stage::None:
            return {};
        case platform::SettingsFile::Stage::OpenCreate:
            return {WriteStage::OpenCreate, result.error};
        case platform::SettingsFile::Stage::SetValue:
            return {WriteStage::SetValue, result.error};
        }
        return {WriteStage::SetValue, result.error};
    }
};

} // namespace

SettingsBackend &settingsBackend()
{
    // Stateless: every call opens the file, does its work and closes it.
    static FileSettingsBackend backend;
    return backend;
}

} // namespace tonvik
