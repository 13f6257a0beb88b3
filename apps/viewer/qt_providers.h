// The platform stand-in's dialogs, message boxes, beeps and clipboard, answered by Qt.
#pragma once

class QWidget;

namespace lp {

// Dialogs and message boxes are owned by `parent`; the clipboard goes to the desktop's.
void InstallQtProviders(QWidget* parent);
void RemoveQtProviders();

} // namespace lp
