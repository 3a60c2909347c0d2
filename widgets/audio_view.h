#pragma once
// The audio editing engine's visible part: draws the engine's view (the
// engine owns the drawing, so SaveImage writes the same picture) and turns
// mouse actions into selection changes and the engine's events. A press of
// the left button sets the cursor, a drag selects, a click on the marker bar
// reports the marker; every press reports its button (1 left, 2 right,
// 3 middle) through the engine's MouseDown.

#include "shared/audio_engine.h"

#include <QWidget>

namespace tonvik::widgets {

class AudioView : public QWidget
{
    Q_OBJECT
public:
    explicit AudioView(audio::AudioEditor2 &editor, QWidget *parent = nullptr);

    audio::AudioEditor2 &editor() const { return m_editor; }
    QSize sizeHint() const override { return {640, 240}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void selectTo(double frame);

    audio::AudioEditor2 &m_editor;
    bool m_dragging = false;
    double m_anchor = 0;
};

} // namespace tonvik::widgets
