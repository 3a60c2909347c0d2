#include "jukebox/frmProcessing.h"

#include "widgets/look.h"

#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace tonvik::jukebox {

QString progressPercentText(int k, int n)
{
    const long percent = std::lround(double(k) / double(n + 1) * 100.0);
    return percent == 0 ? QString() : QString::number(percent);
}

frmProcessing::frmProcessing(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    using widgets::setTwipsGeometry;
    using widgets::twips;
    setObjectName(QStringLiteral("frmProcessing"));
    setWindowTitle(QStringLiteral("Processing"));
    setFixedSize(twips(4275), twips(885));

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent;"));
    setTwipsGeometry(Label2, 0, 60, 4200, 255);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    setTwipsGeometry(Label1, 120, 60, 4080, 255);
    ProgressBarXP = new QProgressBar(this);
    ProgressBarXP->setObjectName(QStringLiteral("ProgressBarXP"));
    ProgressBarXP->setTextVisible(false);
    setTwipsGeometry(ProgressBarXP, 120, 390, 4035, 315);
    setProgress(0, 0);
}

void frmProcessing::setProgress(int k, int n)
{
    ProgressBarXP->setMaximum(std::max(n, 1));
    ProgressBarXP->setValue(std::clamp(k, 0, std::max(n, 1)));
    const QString text = QStringLiteral("Overall Operation Completed: ") +
                         (k > 0 ? progressPercentText(k, n) : QString()) + QStringLiteral("%");
    if (Label1->text() != text) {
        Label1->setText(text);
        Label2->setText(text);
    }
}

QString frmProcessing::labelText() const
{
    return Label1->text();
}

} // namespace tonvik::jukebox
