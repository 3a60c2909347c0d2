#include "widgets/audio_widgets.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tonvik::widgets {

QColor colorFromBgr(std::uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

std::uint32_t bgrFromColor(const QColor &color)
{
    return std::uint32_t(color.red()) | (std::uint32_t(color.green()) << 8) |
           (std::uint32_t(color.blue()) << 16);
}

// ---------------------------------------------------------------- LevelBar2

LevelBar2::LevelBar2(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelBar2::setValue(int value)
{
    value = std::clamp(value, 0, 100);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void LevelBar2::setBarColor(std::uint32_t bgr)
{
    m_bar = bgr & 0x00FFFFFF;
    update();
}

void LevelBar2::setBackColor(std::uint32_t bgr)
{
    m_back = bgr & 0x00FFFFFF;
    update();
}

void LevelBar2::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), colorFromBgr(m_back));
    const int w = (width() * m_value + 50) / 100;
    if (w > 0)
        p.fillRect(QRect(0, 0, w, height()), colorFromBgr(m_bar));
}

// ----------------------------------------------------------------- SliderB2

SliderB2::SliderB2(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 65535);
    setSingleStep(655);
    setPageStep(6554);
    connect(this, &QSlider::valueChanged, this, &SliderB2::Change);
}

// ------------------------------------------------------ AudioVisualization2

AudioVisualization2::AudioVisualization2(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString AudioVisualization2::displayTypeName(int type)
{
    static const char *const names[kDisplayTypes] = {
        "Analog", "Linear", "Normal", "Fire", "Glass", "Kryptonite"};
    return type >= 0 && type < kDisplayTypes ? QString::fromLatin1(names[type]) : QString();
}

void AudioVisualization2::setDisplayType(int type)
{
    if (type < 0 || type >= kDisplayTypes || type == m_type)
        return;
    m_type = type;
    m_trail = QImage();
    update();
}

void AudioVisualization2::setColor(std::uint32_t bgr)
{
    m_color = bgr & 0x00FFFFFF;
    m_trail = QImage();
    update();
}

void AudioVisualization2::setSamplesShown(int frames)
{
    m_shown = std::clamp(frames, 16, 1 << 20);
    update();
}

void AudioVisualization2::setChannels(int channels)
{
    channels = std::clamp(channels, 1, 2);
    if (channels == m_channels)
        return;
    m_channels = channels;
    m_samples.clear();
    update();
}

void AudioVisualization2::drawBlock(const std::int16_t *samples, int count)
{
    if (!samples || count <= 0)
        return;
    const int keep = m_shown * m_channels;
    count -= count % m_channels;
    if (count >= keep) {
        m_samples.assign(samples + (count - keep), samples + count);
    } else {
        m_samples.insert(m_samples.end(), samples, samples + count);
        if (int(m_samples.size()) > keep)
            m_samples.erase(m_samples.begin(), m_samples.end() - keep);
    }
    update();
}

void AudioVisualization2::clear()
{
    m_samples.clear();
    m_trail = QImage();
    update();
}

void AudioVisualization2::resizeEvent(QResizeEvent *event)
{
    m_trail = QImage();
    QWidget::resizeEvent(event);
}

void AudioVisualization2::columns(int ch,
                                  int width,
                                  std::vector<float> &lo,
                                  std::vector<float> &hi) const
{
    lo.assign(width, 0.f);
    hi.assign(width, 0.f);
    const int frames = int(m_samples.size()) / m_channels;
    if (frames == 0 || width <= 0)
        return;
    for (int x = 0; x < width; ++x) {
        int a = int(std::int64_t(x) * frames / width);
        int b = std::max(a + 1, int(std::int64_t(x + 1) * frames / width));
        float mn = 1.f, mx = -1.f;
        for (int f = a; f < b && f < frames; ++f) {
            const float v = m_samples[std::size_t(f) * m_channels + ch] / 32768.f;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        lo[x] = mn;
        hi[x] = mx;
    }
}

float AudioVisualization2::peak(int ch) const
{
    int best = 0;
    for (std::size_t i = ch; i < m_samples.size(); i += m_channels)
        best = std::max(best, std::abs(int(m_samples[i])));
    return best / 32768.f;
}

QImage AudioVisualization2::picture()
{
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    render(image);
    return image;
}

void AudioVisualization2::paintEvent(QPaintEvent *)
{
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    render(image);
    QPainter(this).drawImage(0, 0, image);
}

QPainterPath AudioVisualization2::tracePath(int ch, double mid, int laneH, int width) const
{
    const int frames = int(m_samples.size()) / m_channels;
    QPainterPath path;
    for (int x = 0; x < width; ++x) {
        const int f = int(std::int64_t(x) * (frames - 1) / std::max(1, width - 1));
        const double v = m_samples[std::size_t(f) * m_channels + ch] / 32768.0;
        const QPointF pt(x, mid - v * laneH / 2.0);
        x == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    return path;
}

void AudioVisualization2::render(QImage &image)
{
    const QColor back = colorFromBgr(m_color);
    const bool darkBack = back.lightness() < 128;
    const int w = image.width(), h = image.height();
    const int lanes = m_channels;
    const int laneH = std::max(1, h / lanes);
    std::vector<float> lo, hi;

    QPainter p(&image);
    p.fillRect(image.rect(), back);

    switch (m_type) {
    case 0: { // Analog: oscilloscope trace with a graticule
        const QColor grid = darkBack ? QColor(60, 90, 60) : QColor(170, 190, 170);
        const QColor trace = darkBack ? QColor(120, 255, 120) : QColor(0, 110, 0);
        p.setPen(QPen(grid, 1, Qt::DotLine));
        for (int i = 1; i < 10; ++i)
            p.drawLine(i * w / 10, 0, i * w / 10, h);
        p.setRenderHint(QPainter::Antialiasing);
        for (int ch = 0; ch < lanes; ++ch) {
            const int frames = int(m_samples.size()) / m_channels;
            const double mid = ch * laneH + laneH / 2.0;
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(0, mid), QPointF(w, mid));
            if (frames < 2)
                continue;
            p.setPen(QPen(trace, 1.5));
            p.drawPath(tracePath(ch, mid, laneH, w));
        }
        break;
    }
    case 1: { // Linear: horizontal peak bars, green/yellow/red zones, dB ticks
        const int barH = std::max(2, h / lanes - 4);
        for (int ch = 0; ch < lanes; ++ch) {
            const int y = ch * (h / lanes) + 2;
            const float pk = peak(ch);
            const double db = pk > 0 ? 20.0 * std::log10(pk) : -60.0;
            const int len = int(w * std::clamp((db + 60.0) / 60.0, 0.0, 1.0));
            QLinearGradient g(0, 0, w, 0);
            g.setColorAt(0.0, QColor(0, 200, 0));
            g.setColorAt(0.7, QColor(230, 230, 0));
            g.setColorAt(1.0, QColor(230, 0, 0));
            p.fillRect(QRect(0, y, len, barH), g);
            p.setPen(darkBack ? Qt::white : Qt::black);
            for (int d = -60; d <= 0; d += 6) {
                const int x = int((d + 60) / 60.0 * (w - 1));
                p.drawLine(x, y + barH - 3, x, y + barH);
            }
        }
        break;
    }
    case 2: { // Normal: filled min/max columns
        const QColor wave = darkBack ? QColor(0, 230, 0) : QColor(0, 0, 160);
        for (int ch = 0; ch < lanes; ++ch) {
            columns(ch, w, lo, hi);
            const double mid = ch * laneH + laneH / 2.0;
            p.setPen(darkBack ? QColor(90, 90, 90) : QColor(160, 160, 160));
            p.drawLine(QPointF(0, mid), QPointF(w, mid));
            p.setPen(wave);
            for (int x = 0; x < w; ++x)
                p.drawLine(QPointF(x, mid - hi[x] * laneH / 2.0),
                           QPointF(x, mid - lo[x] * laneH / 2.0));
        }
        break;
    }
    case 3: { // Fire: envelope rising from the bottom, hot at its base
        for (int ch = 0; ch < lanes; ++ch) {
            columns(ch, w, lo, hi);
            const int base = (ch + 1) * laneH;
            QLinearGradient g(0, base, 0, base - laneH);
            g.setColorAt(0.0, QColor(255, 255, 180));
            g.setColorAt(0.3, QColor(255, 200, 0));
            g.setColorAt(0.7, QColor(230, 60, 0));
            g.setColorAt(1.0, QColor(120, 0, 0));
            for (int x = 0; x < w; ++x) {
                const float a = std::max(std::abs(lo[x]), std::abs(hi[x]));
                const int top = base - int(std::sqrt(a) * laneH);
                p.fillRect(QRect(x, top, 1, base - top), g);
            }
        }
        break;
    }
    case 4: { // Glass: mirrored envelope in translucent blue with a highlight
        p.setRenderHint(QPainter::Antialiasing);
        for (int ch = 0; ch < lanes; ++ch) {
            columns(ch, w, lo, hi);
            const double mid = ch * laneH + laneH / 2.0;
            QPainterPath path;
            path.moveTo(0, mid);
            for (int x = 0; x < w; ++x)
                path.lineTo(x, mid - std::max(std::abs(lo[x]), std::abs(hi[x])) * laneH / 2.0);
            for (int x = w - 1; x >= 0; --x)
                path.lineTo(x, mid + std::max(std::abs(lo[x]), std::abs(hi[x])) * laneH / 2.0);
            path.closeSubpath();
            QLinearGradient g(0, mid - laneH / 2.0, 0, mid + laneH / 2.0);
            g.setColorAt(0.0, QColor(200, 230, 255, 230));
            g.setColorAt(0.5, QColor(70, 140, 220, 170));
            g.setColorAt(1.0, QColor(200, 230, 255, 230));
            p.fillPath(path, g);
            p.setPen(QPen(QColor(255, 255, 255, 200), 1));
            p.drawPath(path);
            // the glass pane's reflection over the upper part of the lane
            p.fillRect(QRectF(0, ch * laneH, w, laneH * 0.35), QColor(255, 255, 255, 40));
        }
        break;
    }
    case 5: { // Kryptonite: glowing trace over the fading earlier traces
        if (m_trail.size() != image.size()) {
            m_trail = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
            m_trail.fill(Qt::transparent);
        } else {
            QPainter fade(&m_trail);
            fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            fade.fillRect(m_trail.rect(), QColor(0, 0, 0, 150));
        }
        {
            QPainter t(&m_trail);
            t.setRenderHint(QPainter::Antialiasing);
            for (int ch = 0; ch < lanes; ++ch) {
                const int frames = int(m_samples.size()) / m_channels;
                if (frames < 2)
                    continue;
                const QPainterPath path = tracePath(ch, ch * laneH + laneH / 2.0, laneH, w);
                t.setPen(QPen(QColor(60, 255, 60, 90), 5));
                t.drawPath(path);
                t.setPen(QPen(QColor(200, 255, 160), 1.5));
                t.drawPath(path);
            }
        }
        p.fillRect(image.rect(), QColor(0, 30, 0, 160));
        p.drawImage(0, 0, m_trail);
        break;
    }
    }
}

} // namespace tonvik::widgets
