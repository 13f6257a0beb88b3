// A scroll bar that, on X, has a window of its own and puts its own pixels there. Painted
// into the window's backing store, a vertical bar touched a page of it for every row of the
// window (4 MB at 1080 rows), only to be copied to the server again.
#pragma once

#include <QImage>
#include <QScrollBar>
#include <memory>

namespace lp {

class X11Surface;

class DirectScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    DirectScrollBar(Qt::Orientation orientation, QWidget* parent);
    ~DirectScrollBar() override;
    // Its pixels go to the screen straight, not through Qt's backing store.
    bool Direct() const { return surface_ != nullptr; }

  protected:
    QPaintEngine* paintEngine() const override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Put();
    std::unique_ptr<X11Surface> surface_;
    QImage image_;
    bool putQueued_ = false;
    bool triedDirect_ = false;
};

} // namespace lp
