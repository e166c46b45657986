#pragma once
// The disc of the write window: a circle whose colour swings between two shades, sixteen steps
// each way, so that the window looks alive while nothing else moves.

#include <QColor>
#include <QWidget>

namespace vemor {

class TDiscShape : public QWidget {
    Q_OBJECT
public:
    explicit TDiscShape(QWidget* parent);

    // One step of the animation (every 100 ms).
    void Tick();
    QColor Fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Rgb {
        double r = 0, g = 0, b = 0;
    };
    void NextTarget();

    Rgb current_, target_, step_;
    int stepCounter_ = 0;
    int targetIndex_ = 0;
};

} // namespace vemor
