// The waveform view: drawing, mouse selection, the right button, marker
// clicks and the saved picture.
#include "engine_fixture.h"

#include "widgets/audio_view.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTextItem>

namespace tonvik::test {
namespace {

class ViewTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        view = std::make_unique<widgets::AudioView>(*engine);
        view->resize(400, 200);
        view->show();
    }
    std::unique_ptr<widgets::AudioView> view;
};

// A paint device that keeps the box of every text drawn on it (from the
// font's own metrics) and ignores everything else.
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(const QSize &size) : m_size(size) {}
    struct Text
    {
        QString text;
        QRectF box;
    };
    std::vector<Text> texts;
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(m);
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder &owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override
        {
            const QFontMetricsF metrics(item.font());
            const QPointF origin = painter()->transform().map(at);
            m_owner.texts.push_back({item.text(),
                                     QRectF(origin.x(),
                                            origin.y() - metrics.ascent(),
                                            metrics.horizontalAdvance(item.text()),
                                            metrics.ascent() + metrics.descent())});
        }
        Type type() const override { return User; }

    private:
        TextRecorder &m_owner;
    };
    QSize m_size;
    mutable Engine m_engine{*this};
};

QColor bgr(std::uint32_t v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

TEST_F(ViewTest, DrawsTheWaveformInItsColours)
{
    openNoise(44100);
    engine->colors().setColor(audio::ColorRole::DigitalWaveform, 0x0000FF); // red
    engine->colors().setColor(audio::ColorRole::Background, 0x000000);
    const QImage image = view->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == bgr(0x0000FF);
    EXPECT_GT(red, 400 * 200 / 4);
}

TEST_F(ViewTest, DragSelectsAndRightButtonIsReported)
{
    openNoise(44100);
    QSignalSpy buttons(engine.get(), &audio::AudioEditor2::MouseDown);
    QSignalSpy selection(engine.get(), &audio::AudioEditor2::SelectionChanged);
    const QPoint a(120, 100), b(260, 100);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, a);
    QTest::mouseMove(view.get(), b);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, b);
    auto &pos = engine->position();
    EXPECT_TRUE(pos.selectionShown());
    EXPECT_NEAR(pos.selectionStart(), engine->hitTest(a, view->size()).frame, 1);
    EXPECT_NEAR(pos.selectionEnd(), engine->hitTest(b, view->size()).frame, 1);
    EXPECT_GT(pos.selectionEnd(), pos.selectionStart());
    EXPECT_FALSE(selection.isEmpty());

    QTest::mouseClick(view.get(), Qt::RightButton, {}, a);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons.at(0).at(0).toInt(), 1);
    EXPECT_EQ(buttons.at(1).at(0).toInt(), 2);
    EXPECT_TRUE(pos.selectionShown()); // the right button leaves the selection alone
}

TEST_F(ViewTest, ClickOnAMarkerReportsItsNumber)
{
    openNoise(44100);
    engine->markers().add(0, 0, QStringLiteral("first"));
    engine->markers().add(22050, 0, QStringLiteral("second"));
    QSignalSpy clicked(engine.get(), &audio::AudioEditor2::MarkerClicked);
    // Find the marker's flag along the bar.
    int x = 0;
    for (; x < view->width(); ++x) {
        const auto hit = engine->hitTest(QPoint(x, 6), view->size());
        if (hit.marker == 2)
            break;
    }
    ASSERT_LT(x, view->width());
    EXPECT_NEAR(engine->hitTest(QPoint(x, 100), view->size()).frame, 22050, 300);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(x, 6));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 2);
}

// The level scale's labels (decibels and percent, stereo, at the default
// size and down to small heights, where levels have to be left out) never
// cover one another, and stay inside the view.
TEST_F(ViewTest, LevelScaleLabelsDoNotOverlap)
{
    openNoise(4410);
    for (const int type : {3, 0}) {
        engine->verticalScale().setType(std::int16_t(type));
        for (const int height : {200, 180, 160, 140, 120, 100, 80, 60, 40}) {
            SCOPED_TRACE(
                QStringLiteral("scale type %1, height %2").arg(type).arg(height).toStdString());
            const QSize size(400, height);
            TextRecorder recorder(size);
            {
                QPainter painter(&recorder);
                engine->paintView(painter, size);
            }
            std::vector<TextRecorder::Text> labels;
            for (const auto &t : recorder.texts) {
                if (t.text.endsWith(QLatin1String("dB")) || t.text.endsWith(QLatin1Char('%')))
                    labels.push_back(t);
            }
            if (height >= 120)
                EXPECT_GE(labels.size(), 4u) << "the scale shows its levels";
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const QRectF &a = labels[i].box;
                EXPECT_GE(a.top(), 0.0) << labels[i].text.toStdString();
                EXPECT_LE(a.bottom(), double(height)) << labels[i].text.toStdString();
                for (std::size_t j = i + 1; j < labels.size(); ++j) {
                    const QRectF &b = labels[j].box;
                    EXPECT_FALSE(a.intersects(b))
                        << '"' << labels[i].text.toStdString() << "\" at y " << a.top() << ".."
                        << a.bottom() << " and \"" << labels[j].text.toStdString() << "\" at y "
                        << b.top() << ".." << b.bottom();
                }
            }
        }
    }
}

TEST_F(ViewTest, SaveImageWritesTheViewAsABitmap)
{
    openNoise(44100);
    const QString file = path(QStringLiteral("wave.bmp"));
    engine->markers().add(5000, 0, QStringLiteral("Marker  1"));
    engine->markers().add(20000, 8000, QStringLiteral("Marker  2"));
    select(30000, 35000);
    engine->SaveImage(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(2), QByteArray("BM"));
    f.close();
    const QImage image(file);
    EXPECT_EQ(image.size(), view->size());
    EXPECT_EQ(image, view->grab().toImage().convertToFormat(image.format()));
}

} // namespace
} // namespace tonvik::test
