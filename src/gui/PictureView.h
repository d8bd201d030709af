#pragma once

#include <QPixmap>
#include <QWidget>

namespace korvane {

// Shows a picture at its natural size in device pixels from the top-left
// corner, clipped to the control and never resampled, whatever the screen's
// scale. Around it the window's background shows.
class PictureView : public QWidget
{
    Q_OBJECT

public:
    explicit PictureView(const QPixmap& picture, QWidget* parent = nullptr);

    const QPixmap& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

} // namespace korvane
