// The viewer's window as the widget tests use it: shown at a size with a file related and its
// menus filled (they come after the first page).
#pragma once

#include <QApplication>
#include <memory>
#include <string>

#include "viewer.h"

// Null when the file cannot be shown.
inline std::unique_ptr<lp::Viewer> ShowViewer(const std::string& path, int width, int height) {
    auto viewer = std::make_unique<lp::Viewer>(lp::Viewer::Options{});
    viewer->resize(width, height);
    viewer->show();
    QApplication::processEvents();
    if (!viewer->Open(QString::fromStdString(path))) return nullptr;
    for (int i = 0; i < 1000 && !viewer->MenusBuilt(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    return viewer;
}
