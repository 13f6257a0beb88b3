// The application's style, whose icon for the menu bar's button of menus that do not fit is
// loaded when it is first drawn. Made with the menu bar, that icon loaded Qt's image format
// plugins (and the libraries they need) before the first page.
#pragma once

#include <QProxyStyle>

namespace lp {

class LazyIconStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace lp
