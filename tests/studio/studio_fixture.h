#pragma once
// A main window of the editor on a recording engine double, with private
// settings, data and scratch folders.

#include "studio/frmDialog.h"
#include "tests/studio/recording_engine.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace tonvik::test {

class StudioTest : public ::testing::Test
{
protected:
    StudioTest()
        : m_oldCache(qgetenv("XDG_CACHE_HOME")),
          m_hadCache(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", (env.root() + QStringLiteral("cache")).toUtf8());
    }
    ~StudioTest() override
    {
        window.reset();
        if (m_hadCache)
            qputenv("XDG_CACHE_HOME", m_oldCache);
        else
            qunsetenv("XDG_CACHE_HOME");
    }

    // Builds the window; `prepare` sets up the engine before start-up.
    studio::frmDialog &open(const std::function<void(RecordingEngine &)> &prepare = {})
    {
        auto e = std::make_unique<RecordingEngine>();
        if (prepare)
            prepare(*e);
        engine = e.get();
        window = std::make_unique<studio::frmDialog>(ui, std::move(e));
        engine->calls.clear();
        return *window;
    }

    template <typename T = QWidget> T *control(const char *name)
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The menu entry at the path of captions, e.g. {"Amplify -", "-20"}.
    static QAction *entry(QMenu *menu, const QStringList &path)
    {
        for (int i = 0; i < path.size(); ++i) {
            QAction *found = nullptr;
            for (QAction *a : menu->actions()) {
                if (a->text() == path[i])
                    found = a;
            }
            if (!found)
                return nullptr;
            if (i == path.size() - 1)
                return found;
            menu = found->menu();
            if (!menu)
                return nullptr;
        }
        return nullptr;
    }

    TempEnv env;
    ScriptedUi ui;
    RecordingEngine *engine = nullptr;
    std::unique_ptr<studio::frmDialog> window;

private:
    QByteArray m_oldCache;
    bool m_hadCache;
};

} // namespace tonvik::test
