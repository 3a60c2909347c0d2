#pragma once
// The progress window of long library passes (details pass, copy into
// folders): a bar and "Overall Operation Completed: " with a percentage.

#include <QDialog>

class QLabel;
class QProgressBar;

namespace tonvik::jukebox {

// The label's percentage for the k-th of n items: k / (n + 1) x 100 as a
// whole number, empty for zero (the last of three reads 75, a single one 50).
QString progressPercentText(int k, int n);

class frmProcessing : public QDialog
{
    Q_OBJECT
public:
    explicit frmProcessing(QWidget *parent = nullptr);

    // Bar maximum n and value k; the label shows the percentage.
    void setProgress(int k, int n);
    QString labelText() const;

    QProgressBar *ProgressBarXP = nullptr;
    QLabel *Label1 = nullptr; // the text
    QLabel *Label2 = nullptr; // its shadow, light grey, 120 twips further left
};

} // namespace tonvik::jukebox
