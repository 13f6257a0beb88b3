// A Qt widget that shows a picture box window of the platform stand-in: its pixels are painted
// as they are, and repainted where the window system reports a change.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <cstdint>
#include <memory>

struct RECT;

namespace lp {

class X11Surface;

class PictureBox : public QWidget, private QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;
    uint16_t hwnd() const { return hwnd_; }

  signals:
    void resized();
    void clicked(QPoint at, bool extend); // extend: Shift held, the far end of a copy only
    void doubleClicked(QPoint at);
    // The pointer moved with the left button held, and the button was let go.
    void dragged(QPoint at);
    void released(QPoint at);
    void wheelSteps(int lines);
    void sidewaysSteps(int halfPages); // positive: to the right
    // The first painting is done; it is on the screen once the event loop turns.
    void firstPainted();

  public:
    // The pixels go to the screen straight, not through Qt's painting (on X, once shown).
    bool Direct() const { return surface_ != nullptr; }
    // Puts what has changed now, not after the event at hand (when the pixels go straight).
    void PutNow() {
        if (putQueued_) Put();
    }

  protected:
    QPaintEngine* paintEngine() const override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    static void Changed(uint16_t hwnd, const RECT* rect, void* user);
    static void Scrolled(uint16_t hwnd, int dx, int dy, const RECT* area, void* user);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    void StartDirect();
    void Note(const QRect& r);
    // Sends the put of the frame's rectangle `r` to the server; false when it cannot be put.
    bool Send(const QRect& r);
    void Put();
    bool pending_ = false; // an update asked for and not yet painted
    std::unique_ptr<X11Surface> surface_;
    QRect dirty_; // with a surface: changed and not yet put
    bool putQueued_ = false;
    bool triedDirect_ = false;
    uint16_t hwnd_ = 0;
    int wheelRemainder_ = 0, sidewaysRemainder_ = 0;
    bool painted_ = false;
};

} // namespace lp
