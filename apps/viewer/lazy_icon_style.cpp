/*
 * For the two extension buttons of a toolbar, standardIcon returns an icon whose engine holds just
 * the base style and the icon's number; other icons come straight from QProxyStyle. Painting and
 * measuring go through Icon(), which fetches the real icon at the first call and keeps it.
 */
#include "lazy_icon_style.h"

#include <QIconEngine>
#include <QPainter>

namespace lp {

namespace {

// A style's icon, asked of the style when it is first drawn or measured.
class LazyIcon final : public QIconEngine {
  public:
    LazyIcon(const QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    // The copy starts unloaded and asks the style itself when it is first used.
    QIconEngine* clone() const override { return new LazyIcon(style_, which_); }

  private:
    const QIcon& Icon() {
        if (!loaded_) {
            icon_ = style_->standardIcon(which_);
            loaded_ = true;
        }
        return icon_;
    }
    const QStyle* style_;
    QStyle::StandardPixmap which_;
    QIcon icon_;
    bool loaded_ = false;
};

} // namespace

QIcon LazyIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                  const QWidget* widget) const {
    // The engine gets the base style, not this one, whose standardIcon would answer with another
    // LazyIcon.
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return QIcon(new LazyIcon(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace lp
