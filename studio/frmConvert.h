#pragma once
// "Convert Sample Type": converts the whole loaded sound to another sample
// rate and channel count. Opens with the sound's own rate and channels
// chosen; a rate outside the list chooses the hidden "6000" button, which
// then keeps the sound's own rate.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <functional>

namespace tonvik::audio {
class AudioEditor2;
}

namespace tonvik::studio {

class frmConvert : public QDialog
{
    Q_OBJECT
public:
    // converted runs after a conversion was asked of the engine (the main
    // window arms its info timer with it). A null engine converts nothing.
    frmConvert(audio::AudioEditor2 *engine,
               std::function<void()> converted,
               QWidget *parent = nullptr);

    // Rates of the buttons opFq0..opFq9; opFq0 ("6000") is never visible.
    static constexpr std::array<int, 10> kRates = {
        6000, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

    // The choice as the buttons show it, however they were set (mouse,
    // keyboard or assistive technology).
    int chosenRate() const;
    int chosenChannels() const;

    std::array<QRadioButton *, 10> opFq{};
    std::array<QRadioButton *, 2> opCh{};
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdOk = nullptr;
    QLabel *Label1 = nullptr;

private slots:
    void on_cmdOk_clicked();
    void on_cmdCancel_clicked();

private:
    audio::AudioEditor2 *m_engine;
    std::function<void()> m_converted;
    int m_rate = 0;     // the sound's own rate
    int m_channels = 0; // the sound's own count
};

} // namespace tonvik::studio
