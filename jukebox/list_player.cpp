#include "jukebox/list_player.h"

#include "widgets/look.h"

#include <QListWidget>
#include <QTimer>

#include <exception>

namespace tonvik::jukebox {

namespace {

// Every command and tick runs under its own handler: a failure ends it
// quietly, with the steps before it done.
template <typename F> void guarded(F &&f)
{
    try {
        f();
    } catch (const std::exception &) {
    }
}

} // namespace

ListPlayer::ListPlayer(QListWidget *list,
                       std::unique_ptr<audio::AudioPlayAndRecordX> player,
                       QObject *parent)
    : QObject(parent), m_list(list), m_player(std::move(player)), m_monitor(new QTimer(this))
{
    m_monitor->setObjectName(QStringLiteral("tmrMonitor"));
    m_monitor->setInterval(1000);
    connect(m_monitor, &QTimer::timeout, this, [this] { tick(); });
}

ListPlayer::~ListPlayer()
{
    m_monitor->stop();
    guarded([this] { m_player->close(); });
}

void ListPlayer::setTransportTips(
    QWidget *previous, QWidget *play, QWidget *pause, QWidget *stop, QWidget *next)
{
    widgets::setBalloonTip(
        previous, QStringLiteral("Previous"), {QStringLiteral("Play the entry above")});
    widgets::setBalloonTip(
        play, QStringLiteral("Play"), {QStringLiteral("Play the selected entry")});
    widgets::setBalloonTip(pause, QStringLiteral("Pause"), {QStringLiteral("Pause or carry on")});
    widgets::setBalloonTip(stop, QStringLiteral("Stop"), {QStringLiteral("Stop playing")});
    widgets::setBalloonTip(next, QStringLiteral("Next"), {QStringLiteral("Play the entry below")});
}

QString ListPlayer::pathOf(const QListWidgetItem *item)
{
    const QVariant path = item->data(Qt::UserRole);
    return path.isValid() ? path.toString() : item->text();
}

int ListPlayer::selectedRow() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void ListPlayer::select(int row)
{
    m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void ListPlayer::startSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    m_player->setFileName(pathOf(m_list->item(row)));
    try {
        m_player->play();
    } catch (const std::exception &) {
        ++m_refusedInARow;
        if (m_refusedInARow < m_list->count())
            m_monitor->start();
        else
            m_monitor->stop();
        return;
    }
    m_refusedInARow = 0;
    m_monitor->start();
    if (started)
        started();
}

void ListPlayer::halt()
{
    m_player->stop();
    m_player->close();
    if (clearPosition)
        clearPosition();
    m_monitor->stop();
}

void ListPlayer::play()
{
    guarded([this] {
        if (m_list->count() == 0)
            return;
        if (selectedRow() < 0)
            select(0);
        m_refusedInARow = 0;
        startSelected();
    });
}

void ListPlayer::pause()
{
    guarded([this] { m_player->pause(); });
}

void ListPlayer::stop()
{
    guarded([this] {
        m_refusedInARow = 0;
        halt();
    });
}

void ListPlayer::next()
{
    guarded([this] {
        const int row = selectedRow();
        if (m_list->count() == 0 || row == m_list->count() - 1)
            return;
        startRow(row + 1);
    });
}

void ListPlayer::previous()
{
    guarded([this] {
        const int row = selectedRow();
        if (row > 0)
            startRow(row - 1);
    });
}

void ListPlayer::startRow(int row)
{
    guarded([this, row] {
        if (row < 0 || row >= m_list->count())
            return;
        select(row);
        halt();
        m_refusedInARow = 0;
        startSelected();
    });
}

void ListPlayer::PlayNext()
{
    guarded([this] {
        halt();
        const int count = m_list->count();
        if (count == 0)
            return;
        const int row = selectedRow();
        select(row < 0 || row == count - 1 ? 0 : row + 1);
        startSelected();
    });
}

void ListPlayer::tick()
{
    guarded([this] {
        const int status = m_player->status();
        if (status == audio::AudioPlayAndRecordX::Ended ||
            status == audio::AudioPlayAndRecordX::Failed)
            PlayNext();
    });
    if (ticked)
        guarded([this] { ticked(); });
}

} // namespace tonvik::jukebox
