#include "platform/audio/view_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tonvik::audio {

namespace {

constexpr int kMarkerBarHeight = 14;
constexpr int kHorizontalScaleHeight = 18;
constexpr int kVerticalScaleWidth = 44;

QColor qcolor(std::uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QColor color(const ViewModel &m, ColorRole role)
{
    return qcolor(m.colors[std::size_t(role)]);
}

QFont scaleFont(const ScaleLook &look)
{
    QFont f;
    if (!look.font.isEmpty())
        f.fromString(look.font);
    if (look.font.isEmpty() || f.pointSize() <= 0)
        f.setPointSize(7);
    return f;
}

struct Mapping
{
    double start = 0;
    double fpp = 1; // frames per pixel
    int left = 0;
    double x(std::int64_t frame) const { return left + (frame - start) / fpp; }
};

Mapping mapping(const ViewModel &m, const ViewLayout &l)
{
    Mapping map;
    map.left = l.wave.left();
    map.start = double(m.rangeStart);
    const double span = double(std::max<std::int64_t>(m.rangeEnd - m.rangeStart, 1));
    map.fpp = span / std::max(l.wave.width(), 1);
    return map;
}

// A step for scale ticks at least minPixels apart: 1, 2, 5 times a power of ten.
double niceStep(double unitsPerPixel, int minPixels)
{
    const double raw = unitsPerPixel * minPixels;
    double p = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
    for (double k : {1.0, 2.0, 5.0, 10.0})
        if (k * p >= raw)
            return k * p;
    return 10 * p;
}

QString timeText(double ms, double stepMs)
{
    const qint64 total = qint64(std::llround(ms));
    const qint64 minutes = total / 60000;
    const double seconds = (total % 60000) / 1000.0;
    const int decimals = stepMs >= 1000 ? 0 : stepMs >= 100 ? 1 : stepMs >= 10 ? 2 : 3;
    return QStringLiteral("%1:%2").arg(minutes).arg(
        seconds, decimals ? 3 + decimals : 2, 'f', decimals, QLatin1Char('0'));
}

void drawHorizontalScale(QPainter &p, const ViewModel &m, const ViewLayout &l, const Mapping &map)
{
    const int rate = m.sound && m.sound->rate > 0 ? m.sound->rate : 44100;
    const bool ms = m.horizontal.type == 2;
    // Units per pixel: milliseconds for type 2, samples otherwise.
    const double upp = ms ? map.fpp * 1000.0 / rate : map.fpp;
    const double step = std::max(niceStep(upp, 90), ms ? 0.001 : 1.0);
    const double firstUnit = ms ? map.start * 1000.0 / rate : map.start;
    const double lastUnit = firstUnit + upp * l.wave.width();
    QVector<QLineF> grid, ticks;
    p.setFont(scaleFont(m.horizontal));
    p.setPen(color(m, ColorRole::Scales));
    const QRect &r = l.horizontalScale;
    for (double u = std::ceil(firstUnit / step) * step; u <= lastUnit; u += step) {
        const double x = l.wave.left() + (u - firstUnit) / upp;
        if (m.horizontal.grid)
            grid.append(QLineF(x, l.wave.top(), x, l.wave.bottom()));
        if (m.horizontal.visible && !r.isEmpty()) {
            ticks.append(QLineF(x, r.top(), x, r.top() + 4));
            const QString text = ms ? timeText(u, step) : QString::number(qint64(u));
            p.drawText(
                QRectF(x + 2, r.top(), 120, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    if (!ticks.isEmpty())
        p.drawLines(ticks);
    if (!grid.isEmpty()) {
        p.setPen(color(m, ColorRole::Grid));
        p.drawLines(grid);
    }
}

// Levels marked on the vertical scale: decibels for type 3, percent otherwise.
std::vector<std::pair<double, QString>> verticalLevels(const ViewModel &m)
{
    std::vector<std::pair<double, QString>> out;
    if (m.vertical.type == 3) {
        for (int db : {0, -3, -6, -12, -20, -30})
            out.emplace_back(std::pow(10.0, db / 20.0), QStringLiteral("%1 dB").arg(db));
    } else {
        for (int pc : {100, 75, 50, 25})
            out.emplace_back(pc / 100.0, QStringLiteral("%1%").arg(pc));
    }
    return out;
}

// Each channel marks its levels above and below its centre line. A level is
// left out when either of its two labels would cover a label already placed
// or the other one (near the centre line, or at small heights), so the
// loudest levels win; a label at the channel's edge is moved inside it, so
// the labels of neighbouring channels never meet. Grid lines go with the
// levels kept.
void drawVerticalScales(QPainter &p, const ViewModel &m, const ViewLayout &l)
{
    const double gain = m.verticalZoom / 100.0;
    QVector<QLineF> grid;
    p.setFont(scaleFont(m.vertical));
    const QFontMetricsF metrics = p.fontMetrics();
    const double textHeight = metrics.ascent() + metrics.descent();
    const bool labels = m.vertical.visible && !l.verticalScale.isEmpty();
    if (labels)
        p.setPen(color(m, ColorRole::Scales));
    for (const QRect &ch : l.channels) {
        const double mid = ch.top() + ch.height() / 2.0;
        const double half = ch.height() / 2.0;
        const double top = ch.top(), bottom = double(ch.top()) + ch.height();
        if (bottom - top < textHeight)
            continue;
        std::vector<std::pair<double, double>> taken; // label spans [from, to) placed
        const auto clear = [&](double from, double to) {
            for (const auto &[a, b] : taken) {
                if (from < b + 1 && a < to + 1) // one pixel apart at least
                    return false;
            }
            return true;
        };
        for (const auto &[level, text] : verticalLevels(m)) {
            const double dy = level * gain * half;
            if (dy > half + 0.5)
                continue;
            const double ys[2] = {mid - dy, mid + dy};
            std::pair<double, double> spans[2];
            for (int k = 0; k < 2; ++k) {
                const double from = std::clamp(ys[k] - textHeight / 2.0, top, bottom - textHeight);
                spans[k] = {from, from + textHeight};
            }
            if (!clear(spans[0].first, spans[0].second) ||
                !clear(spans[1].first, spans[1].second) || !(spans[0].second + 1 <= spans[1].first))
                continue;
            for (int k = 0; k < 2; ++k) {
                taken.push_back(spans[k]);
                if (m.vertical.grid)
                    grid.append(QLineF(l.wave.left(), ys[k], l.wave.right(), ys[k]));
                if (labels) {
                    const QRect &r = l.verticalScale;
                    p.drawText(QRectF(r.left() + 1, spans[k].first, r.width() - 2, textHeight),
                               Qt::AlignRight | Qt::AlignVCenter,
                               text);
                }
            }
        }
    }
    if (!grid.isEmpty()) {
        p.setPen(color(m, ColorRole::Grid));
        p.drawLines(grid);
    }
}

void drawChannel(QPainter &p,
                 const ViewModel &m,
                 const Mapping &map,
                 const QRect &r,
                 int channel,
                 int selLeft,
                 int selRight)
{
    const int w = r.width();
    std::vector<float> mn(static_cast<std::size_t>(std::max(w, 0))), mx(mn.size());
    m.sound->tracks[std::size_t(channel)]->peaks(
        map.start, map.fpp, w, mn.data(), mx.data(), m.unready);
    const double mid = r.top() + r.height() / 2.0;
    const double half = r.height() / 2.0 - 1;
    const double gain = half * m.verticalZoom / 100.0;
    auto y = [&](float v) {
        return std::clamp(mid - v * gain, double(r.top()), double(r.bottom()));
    };

    if (m.viewType == 1) {
        // "Analog": one line through the middle of each column.
        QPolygonF line[2];
        for (int x = 0; x < w; ++x) {
            if (mn[x] > mx[x])
                continue;
            const bool sel = x + r.left() >= selLeft && x + r.left() < selRight;
            line[sel ? 1 : 0].append(QPointF(r.left() + x + 0.5, y((mn[x] + mx[x]) / 2)));
        }
        p.setPen(color(m, ColorRole::AnalogWaveform));
        p.drawPolyline(line[0]);
        p.setPen(color(m, ColorRole::SelectAnalogWaveform));
        p.drawPolyline(line[1]);
        return;
    }
    QVector<QLineF> lines[2];
    lines[0].reserve(w);
    for (int x = 0; x < w; ++x) {
        if (mn[x] > mx[x])
            continue;
        const bool sel = x + r.left() >= selLeft && x + r.left() < selRight;
        const double px = r.left() + x + 0.5;
        lines[sel ? 1 : 0].append(QLineF(px, y(mx[x]), px, y(mn[x]) + 0.01));
    }
    p.setPen(color(m, ColorRole::DigitalWaveform));
    p.drawLines(lines[0]);
    if (!lines[1].isEmpty()) {
        p.setPen(color(m, ColorRole::SelectDigitalWaveform));
        p.drawLines(lines[1]);
    }
}

} // namespace

ViewLayout layoutView(const ViewModel &m, const QSize &size)
{
    ViewLayout l;
    QRect area(QPoint(0, 0), size);
    if (m.borderType != 0)
        area.adjust(1, 1, -1, -1);
    if (m.markerBar) {
        l.markerBar = QRect(area.left(), area.top(), area.width(), kMarkerBarHeight);
        area.setTop(area.top() + kMarkerBarHeight);
    }
    if (m.horizontal.visible) {
        l.horizontalScale = QRect(area.left(),
                                  area.bottom() - kHorizontalScaleHeight + 1,
                                  area.width(),
                                  kHorizontalScaleHeight);
        area.setBottom(area.bottom() - kHorizontalScaleHeight);
    }
    if (m.vertical.visible) {
        if (m.vertical.orientation == 1) {
            l.verticalScale = QRect(area.right() - kVerticalScaleWidth + 1,
                                    area.top(),
                                    kVerticalScaleWidth,
                                    area.height());
            area.setRight(area.right() - kVerticalScaleWidth);
        } else {
            l.verticalScale = QRect(area.left(), area.top(), kVerticalScaleWidth, area.height());
            area.setLeft(area.left() + kVerticalScaleWidth);
        }
    }
    l.wave = area;
    if (l.markerBar.isValid()) {
        l.markerBar.setLeft(area.left());
        l.markerBar.setRight(area.right());
    }
    if (l.horizontalScale.isValid()) {
        l.horizontalScale.setLeft(area.left());
        l.horizontalScale.setRight(area.right());
    }
    const int channels = m.sound ? m.sound->channels() : 0;
    for (int c = 0; c < channels; ++c) {
        const int top = area.top() + area.height() * c / channels;
        const int bottom = area.top() + area.height() * (c + 1) / channels;
        l.channels.emplace_back(area.left(), top, area.width(), bottom - top);
    }
    return l;
}

void paintView(QPainter &p, const QSize &size, const ViewModel &m)
{
    const ViewLayout l = layoutView(m, size);
    p.fillRect(QRect(QPoint(0, 0), size), color(m, ColorRole::Background));
    if (m.borderType != 0) {
        p.setPen(color(m, ColorRole::Boundary));
        p.drawRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1));
    }
    const Mapping map = mapping(m, l);
    const bool hasSound = m.sound && !m.sound->empty() && l.wave.width() > 0;

    // Selection and range marker backgrounds first, under the waveform.
    int selLeft = 0, selRight = 0;
    if (hasSound && m.selectionShown && m.selEnd > m.selStart) {
        selLeft = int(std::floor(std::max(map.x(m.selStart), double(l.wave.left()))));
        selRight = int(std::ceil(std::min(map.x(m.selEnd), double(l.wave.right() + 1))));
        if (selRight > selLeft)
            p.fillRect(QRect(selLeft, l.wave.top(), selRight - selLeft, l.wave.height()),
                       color(m, ColorRole::SelectBackground));
    }
    if (hasSound && m.markerBackground) {
        for (const auto &mk : m.markers) {
            if (mk.length <= 0)
                continue;
            const double a = std::max(map.x(mk.start), double(l.wave.left()));
            const double b = std::min(map.x(mk.start + mk.length), double(l.wave.right() + 1));
            if (b > a)
                p.fillRect(QRectF(a, l.wave.top(), b - a, l.wave.height()),
                           color(m, ColorRole::RangeMarkerBackground));
        }
    }
    drawVerticalScales(p, m, l);
    if (hasSound)
        drawHorizontalScale(p, m, l, map);
    if (!l.horizontalScale.isEmpty() && !hasSound) {
        p.setPen(color(m, ColorRole::Scales));
        p.drawLine(l.horizontalScale.topLeft(), l.horizontalScale.topRight());
    }

    if (hasSound) {
        p.setClipRect(l.wave);
        for (int c = 0; c < int(l.channels.size()); ++c) {
            const QRect &r = l.channels[std::size_t(c)];
            const double mid = r.top() + r.height() / 2.0;
            p.setPen(color(m, ColorRole::CenterLine));
            p.drawLine(QLineF(r.left(), mid, r.right(), mid));
            if (selRight > selLeft) {
                p.setPen(color(m, ColorRole::SelectCenterLine));
                p.drawLine(QLineF(selLeft, mid, selRight, mid));
            }
            drawChannel(p, m, map, r, c, selLeft, selRight);
            if (c > 0) {
                p.setPen(color(m, ColorRole::Boundary));
                p.drawLine(r.topLeft(), r.topRight());
            }
        }
        // Markers: point markers in the cue colour, range markers' two ends in
        // the range colour, each with a flag and label on the marker bar.
        p.setClipping(false);
        QFont f = p.font();
        f.setPointSize(7);
        p.setFont(f);
        for (std::size_t i = 0; i < m.markers.size(); ++i) {
            const auto &mk = m.markers[i];
            const bool range = mk.length > 0;
            const QColor c = color(m, range ? ColorRole::RangeMarker : ColorRole::CueMarker);
            p.setPen(c);
            for (std::int64_t at : {mk.start, mk.start + mk.length}) {
                const double x = map.x(at);
                if (x >= l.wave.left() && x <= l.wave.right())
                    p.drawLine(QLineF(x, l.wave.top(), x, l.wave.bottom()));
                if (!range)
                    break;
            }
            if (!l.markerBar.isEmpty()) {
                const double x = map.x(mk.start);
                if (x >= l.markerBar.left() && x <= l.markerBar.right()) {
                    p.fillRect(QRectF(x, l.markerBar.top() + 1, 6, l.markerBar.height() - 2), c);
                    p.setPen(color(m, ColorRole::Font));
                    p.drawText(QRectF(x + 8, l.markerBar.top(), 200, l.markerBar.height()),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               mk.label.isEmpty() ? QString::number(i + 1) : mk.label);
                }
            }
        }
        // The cursor when nothing is selected, the play cursor while playing.
        if (!(m.selectionShown && m.selEnd > m.selStart)) {
            const double x = map.x(m.selStart);
            if (x >= l.wave.left() && x <= l.wave.right()) {
                p.setPen(color(m, ColorRole::Cursor));
                p.drawLine(QLineF(x, l.wave.top(), x, l.wave.bottom()));
            }
        }
        if (m.playPosition >= 0) {
            const double x = map.x(m.playPosition);
            if (x >= l.wave.left() && x <= l.wave.right()) {
                p.setPen(color(m, ColorRole::PlayCursor));
                p.drawLine(QLineF(x, l.wave.top(), x, l.wave.bottom()));
            }
        }
    }
}

ViewHit hitTestView(const ViewModel &m, const QPoint &point, const QSize &size)
{
    const ViewLayout l = layoutView(m, size);
    const Mapping map = mapping(m, l);
    ViewHit hit;
    const int x = std::clamp(point.x(), l.wave.left(), l.wave.right() + 1);
    hit.frame = std::clamp(map.start + (x - l.wave.left()) * map.fpp, 0.0, double(m.length));
    hit.inWaveform = l.wave.contains(point);
    hit.onMarkerBar = !l.markerBar.isEmpty() && l.markerBar.contains(point);
    if (!hit.onMarkerBar)
        return hit;
    // The nearest marker flag within a few pixels; else a range marker under x.
    double best = 5;
    for (std::size_t i = 0; i < m.markers.size(); ++i) {
        const double d = point.x() - map.x(m.markers[i].start);
        if (d >= -2 && d < best + 2 && std::abs(d - 3) < best) {
            best = std::abs(d - 3);
            hit.marker = int(i + 1);
        }
    }
    if (hit.marker == 0) {
        for (std::size_t i = 0; i < m.markers.size(); ++i) {
            const auto &mk = m.markers[i];
            if (mk.length > 0 && hit.frame >= mk.start && hit.frame < mk.start + mk.length) {
                hit.marker = int(i + 1);
                break;
            }
        }
    }
    return hit;
}

} // namespace tonvik::audio
