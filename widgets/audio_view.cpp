#include "widgets/audio_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tonvik::widgets {

AudioView::AudioView(audio::AudioEditor2 &editor, QWidget *parent)
    : QWidget(parent), m_editor(editor)
{
    setObjectName(QStringLiteral("AudioView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    auto repaint = [this] { update(); };
    connect(&m_editor, &audio::AudioEditor2::SoundChanged, this, repaint);
    connect(&m_editor, &audio::AudioEditor2::RangeChanged, this, repaint);
    connect(&m_editor, &audio::AudioEditor2::SelectionChanged, this, repaint);
    connect(&m_editor, &audio::AudioEditor2::PlayPositionChanged, this, repaint);
    connect(&m_editor, &audio::AudioEditor2::PreviewChanged, this, repaint);
}

void AudioView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_editor.paintView(p, size());
}

void AudioView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_editor.setViewSize(size());
}

void AudioView::mousePressEvent(QMouseEvent *event)
{
    int button = 0;
    switch (event->button()) {
    case Qt::LeftButton:
        button = 1;
        break;
    case Qt::RightButton:
        button = 2;
        break;
    case Qt::MiddleButton:
        button = 3;
        break;
    default:
        break;
    }
    if (event->button() == Qt::LeftButton) {
        const audio::ViewHit hit = m_editor.hitTest(event->position().toPoint(), size());
        if (hit.onMarkerBar) {
            if (hit.marker > 0)
                emit m_editor.MarkerClicked(hit.marker);
        } else {
            // A press sets the cursor and hides the selection; a drag shows it.
            m_dragging = true;
            m_anchor = hit.frame;
            auto &pos = m_editor.position();
            const auto frame = audio::SamplePos(std::llround(hit.frame));
            pos.setSelectionShown(false);
            pos.setSelectionStart(frame);
            pos.setSelectionEnd(frame);
        }
    }
    if (button != 0)
        emit m_editor.MouseDown(button);
}

void AudioView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    selectTo(m_editor.hitTest(event->position().toPoint(), size()).frame);
}

void AudioView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        selectTo(m_editor.hitTest(event->position().toPoint(), size()).frame);
        m_dragging = false;
    }
}

void AudioView::selectTo(double frame)
{
    auto &pos = m_editor.position();
    const auto a = audio::SamplePos(std::llround(std::min(m_anchor, frame)));
    const auto b = audio::SamplePos(std::llround(std::max(m_anchor, frame)));
    if (b == a) {
        pos.setSelectionShown(false);
        pos.setSelectionStart(a);
        pos.setSelectionEnd(a);
        return;
    }
    pos.setSelectionStart(a);
    pos.setSelectionEnd(b);
    pos.setSelectionShown(true);
}

} // namespace tonvik::widgets
