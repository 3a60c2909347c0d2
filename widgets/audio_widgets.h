#pragma once
// The engine's companion controls: a level bar, a volume slider and the live
// display of recorded sound. Colours are 0x00BBGGRR, as everywhere in the
// suite.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace tonvik::widgets {

// 0x00BBGGRR to a colour and back.
QColor colorFromBgr(std::uint32_t bgr);
std::uint32_t bgrFromColor(const QColor &color);

// A horizontal level bar: value 0..100 fills that share of the width with the
// bar colour over the background colour. Values outside 0..100 are clamped.
class LevelBar2 : public QWidget
{
    Q_OBJECT
public:
    explicit LevelBar2(QWidget *parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    std::uint32_t barColor() const { return m_bar; }
    void setBarColor(std::uint32_t bgr);
    std::uint32_t backColor() const { return m_back; }
    void setBackColor(std::uint32_t bgr);

    QSize sizeHint() const override { return {200, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_value = 0;
    std::uint32_t m_bar = 0x0000FF00;  // green
    std::uint32_t m_back = 0x00000000; // black
};

// A horizontal volume slider, 0..65535 unless another range is set. Change
// is emitted whenever the value changes, by the user or by setValue, with the
// new value (the way the volume controls of the windows expect it).
class SliderB2 : public QSlider
{
    Q_OBJECT
public:
    explicit SliderB2(QWidget *parent = nullptr);

signals:
    void Change(int value);
};

// The live display of recorded sound. Display types:
//   0 "Analog"     an oscilloscope trace per channel
//   1 "Linear"     peak level bars per channel with a scale in dB
//   2 "Normal"     the waveform as filled columns around a centre line
//   3 "Fire"       the envelope rising from the bottom in flame colours
//   4 "Glass"      a mirrored envelope under glass with a highlight
//   5 "Kryptonite" a glowing green trace that leaves fading trails
// The colour is the background; the foreground of each look goes with it.
// drawBlock takes interleaved 16-bit samples; the latest samplesShown()
// frames are drawn.
class AudioVisualization2 : public QWidget
{
    Q_OBJECT
public:
    explicit AudioVisualization2(QWidget *parent = nullptr);

    static constexpr int kDisplayTypes = 6;
    static QString displayTypeName(int type); // "Analog" ... "Kryptonite"

    int displayType() const { return m_type; }
    void setDisplayType(int type); // out of range is ignored
    std::uint32_t color() const { return m_color; }
    void setColor(std::uint32_t bgr);
    int samplesShown() const { return m_shown; } // frames per channel
    void setSamplesShown(int frames);
    int channels() const { return m_channels; }
    void setChannels(int channels); // 1 or 2

    void drawBlock(const std::int16_t *samples, int count);
    void drawBlock(const std::vector<std::int16_t> &samples)
    {
        drawBlock(samples.data(), static_cast<int>(samples.size()));
    }
    void clear();

    // The picture as it stands (for saving, and for tests of the looks).
    QImage picture();

    QSize sizeHint() const override { return {320, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render(QImage &image);
    // Per column of the width: lowest and highest sample in [-1, 1] of channel ch.
    void columns(int ch, int width, std::vector<float> &lo, std::vector<float> &hi) const;
    float peak(int ch) const;
    // Channel ch as a line through its samples across width, about mid;
    // full scale reaches half the lane height. Wants two frames or more.
    QPainterPath tracePath(int ch, double mid, int laneH, int width) const;

    int m_type = 2;
    std::uint32_t m_color = 0x00000000;
    int m_shown = 1024;
    int m_channels = 2;
    std::vector<std::int16_t> m_samples; // interleaved, latest m_shown frames
    QImage m_trail;                      // the Kryptonite look's afterglow
};

} // namespace tonvik::widgets
