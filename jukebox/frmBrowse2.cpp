#include "jukebox/frmBrowse2.h"

#include "shared/native_path.h"
#include "widgets/look.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>

#include <algorithm>

namespace tonvik::jukebox {

namespace {

constexpr int kPathRole = Qt::UserRole;

// "/a/b/" and "/a/b" name one folder; "/" stays "/".
QString withoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

frmBrowse2::frmBrowse2(const QString &folder, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmBrowse2"));
    setWindowTitle(QStringLiteral("Browse for files... < SHIFT + DOWN for multi-select>"));
    setModal(true);

    const auto place =
        [this](QWidget *w, const char *name, int left, int top, int width, int height) {
            w->setObjectName(QString::fromLatin1(name));
            widgets::setTwipsGeometry(w, left, top, width, height);
        };
    Drive1 = new QComboBox(this);
    place(Drive1, "Drive1", 120, 120, 3000, 315);
    lblFolder = new QLabel(this);
    place(lblFolder, "lblFolder", 120, 480, 3000, 255);
    Dir1 = new QListWidget(this);
    place(Dir1, "Dir1", 120, 780, 3000, 2880);
    File1 = new QListWidget(this);
    place(File1, "File1", 3240, 120, 3000, 3540);
    File1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    optWAV = new QRadioButton(QStringLiteral("WAV"), this);
    place(optWAV, "optWAV", 120, 3780, 900, 255);
    optWAV->setChecked(true);
    optMP3 = new QRadioButton(QStringLiteral("MP3"), this);
    place(optMP3, "optMP3", 1080, 3780, 900, 255);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    place(cmdOK, "cmdOK", 3240, 3780, 1455, 375);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cmdCancel, "cmdCancel", 4785, 3780, 1455, 375);
    setFixedSize(widgets::twips(6360), widgets::twips(4290));
    // Return opens a folder of the folder list; as the dialog's default key
    // it also pressed OK, which closed the browser while walking folders.
    cmdOK->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);

    widgets::setBalloonTip(
        cmdOK, QStringLiteral("OK"), {QStringLiteral("OK to add selected files to list.")});
    widgets::setBalloonTip(cmdCancel,
                           QStringLiteral("Cancel"),
                           {QStringLiteral("Cancel any action and unload this screen.")});

    connect(Drive1, &QComboBox::activated, this, [this](int i) { on_Drive1_activated(i); });
    connect(Dir1, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        setFolder(item->data(kPathRole).toString());
    });
    connect(optWAV, &QRadioButton::toggled, this, [this] { Form_Activate(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { on_cmdOK_clicked(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    fillDrives();
    if (!setFolder(folder))
        setFolder(QDir::homePath()) || setFolder(QStringLiteral("/"));
}

void frmBrowse2::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

// The choices set the file pattern, at each activation too.
void frmBrowse2::Form_Activate()
{
    const QString pattern = optMP3->isChecked() ? QStringLiteral("mp3") : QStringLiteral("wav");
    if (pattern == m_pattern)
        return;
    m_pattern = pattern;
    fillFiles();
}

// The "drives" of this system: the root and every mounted volume that is
// ready (discs, memory sticks, network shares).
void frmBrowse2::fillDrives()
{
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (volume.isValid() && volume.isReady() && !roots.contains(root) &&
            !root.startsWith(QLatin1String("/proc")) && !root.startsWith(QLatin1String("/sys")) &&
            !root.startsWith(QLatin1String("/dev")) && !root.startsWith(QLatin1String("/run")))
            roots << root;
    }
    std::sort(roots.begin() + 1, roots.end());
    Drive1->clear();
    for (const QString &root : roots)
        Drive1->addItem(displayPath(root), root);
}

// A drive that cannot be read is ignored: the folder stays, and so does the
// drive shown.
void frmBrowse2::on_Drive1_activated(int index)
{
    if (!setFolder(Drive1->itemData(index).toString())) {
        // Show the drive of the folder still in force.
        int best = 0;
        for (int i = 0; i < Drive1->count(); ++i) {
            const QString root = Drive1->itemData(i).toString();
            if ((m_folder == root || m_folder.startsWith(joinPath(root, QString()))) &&
                root.size() > Drive1->itemData(best).toString().size())
                best = i;
        }
        Drive1->setCurrentIndex(best);
    }
}

bool frmBrowse2::setFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString path = withoutTrailingSlash(folder);
    QStringList names;
    if (pathKind(path) != PathKind::Folder || !listFolder(path, names))
        return false;
    m_folder = path;
    lblFolder->setText(displayPath(path));
    lblFolder->setToolTip(displayPath(path));

    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    Dir1->clear();
    if (path != QLatin1String("/")) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        auto *up = new QListWidgetItem(QStringLiteral(".."), Dir1);
        up->setData(kPathRole, slash <= 0 ? QStringLiteral("/") : path.left(slash));
    }
    for (const QString &name : names) {
        const QString full = joinPath(path, name);
        if (name.startsWith(QLatin1Char('.')) || pathKind(full) != PathKind::Folder)
            continue;
        auto *item = new QListWidgetItem(displayPath(name), Dir1);
        item->setData(kPathRole, full);
    }
    fillFiles();
    return true;
}

// The files of the folder whose names end in the chosen extension, in any
// case (a card from a camera or an old disc may hold "SONG.WAV").
void frmBrowse2::fillFiles()
{
    File1->clear();
    QStringList names;
    if (m_folder.isEmpty() || !listFolder(m_folder, names))
        return;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    const QString suffix = QLatin1Char('.') + m_pattern;
    for (const QString &name : names) {
        const QString full = joinPath(m_folder, name);
        if (!name.endsWith(suffix, Qt::CaseInsensitive) || pathKind(full) != PathKind::Regular)
            continue;
        auto *item = new QListWidgetItem(displayPath(name), File1);
        item->setData(kPathRole, full);
    }
}

void frmBrowse2::on_cmdOK_clicked()
{
    m_chosen.clear();
    for (int i = 0; i < File1->count(); ++i)
        if (File1->item(i)->isSelected())
            m_chosen << File1->item(i)->data(kPathRole).toString();
    accept();
}

} // namespace tonvik::jukebox
