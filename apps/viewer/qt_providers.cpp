/*
 * Answers the w16 layer's requests for dialogs, message boxes, beeps and clipboard changes with
 * their Qt counterparts. InstallQtProviders registers the callbacks and RemoveQtProviders takes
 * them out; in between, w16 calls them and the dialogs open over the shared g_parent. Each dialog
 * callback turns the request into Qt values, runs a modal dialog and returns 1 with the answer
 * filled in, or 0 on cancel. Byte strings are converted with the local 8-bit encoding in both
 * directions.
 */
#include "qt_providers.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "w16.h"

namespace lp {

namespace {

// Not owned. Null except between install and remove, and then the dialogs have no parent.
QWidget* g_parent = nullptr;

// Red is in the low byte, then green, then blue: 0xFF8000 becomes red 0, green 128, blue 255.
// ChooseColor packs its answer in the same order.
QColor ToQColor(uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Description and pattern pairs as Qt name filters: "Text files (*.txt *.log)".
QStringList NameFilters(const W16FileRequest* r) {
    QStringList filters;
    if (!r->filter) return filters;
    const char* p = r->filter;
    const char* end = r->filter + r->filterBytes;
    // The strings lie end to end, each closed by a null byte; an empty one or the end of the
    // buffer ends the list.
    while (p < end && *p) {
        const QString description = QString::fromLocal8Bit(p);
        p += std::strlen(p) + 1;
        // A description with no pattern after it is dropped.
        if (p >= end || !*p) break;
        // Qt separates patterns by spaces, not semicolons: "*.txt;*.log" becomes "*.txt *.log".
        QString pattern = QString::fromLocal8Bit(p).replace(';', ' ');
        p += std::strlen(p) + 1;
        filters << description + " (" + pattern + ")";
    }
    return filters;
}

int OpenFile(void*, const W16FileRequest* r, W16FileAnswer* answer) {
    QFileDialog dialog(g_parent, r->title ? QString::fromLocal8Bit(r->title) : QString(),
                       r->initialDir ? QString::fromLocal8Bit(r->initialDir) : QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = NameFilters(r);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (r->fileName && *r->fileName) dialog.selectFile(QString::fromLocal8Bit(r->fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
    const QByteArray path = dialog.selectedFiles().first().toLocal8Bit();
    std::strncpy(answer->path, path.constData(), sizeof answer->path - 1);
    const char* slash = std::strrchr(answer->path, '/');
    // Where the bare name starts within the path: 8 for "/home/a/log.txt", and 0 when there is no
    // slash.
    answer->nameOffset = uint16_t(slash ? slash - answer->path + 1 : 0);
    const char* name = answer->path + answer->nameOffset;
    // A name longer than the title field is cut, leaving room for the closing null.
    const size_t n = std::min(std::strlen(name), sizeof answer->title - 1);
    std::memcpy(answer->title, name, n);
    answer->title[n] = 0;
    return 1;
}

int ChooseColor(void*, const W16ColorRequest* r, uint32_t* color) {
    const QColor c = QColorDialog::getColor(ToQColor(r->color), g_parent);
    // The dialog returns an invalid colour when cancelled; the caller's colour is then left as it
    // was.
    if (!c.isValid()) return 0;
    *color = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
    return 1;
}

int ChooseFont(void*, const W16FontRequest* r, W16FontAnswer* answer) {
    QFont initial(QString::fromLocal8Bit(r->font.lfFaceName));
    // A negative lfHeight is a character height in pixels. For zero or a positive one the font
    // keeps Qt's default size.
    if (r->font.lfHeight < 0) initial.setPixelSize(-r->font.lfHeight);
    initial.setBold(r->font.lfWeight >= 600);
    initial.setItalic(r->font.lfItalic);
    // The dialog selects a style by name: without one it may start on another (DejaVu Sans
    // Mono's "Oblique"), and OK would then change the font. The family's style that matches
    // the weight and slant is named.
    for (const QString& style : QFontDatabase::styles(initial.family())) {
        // Oblique counts as slanted here, as the font it gives says (QFontDatabase::italic
        // does not).
        const QFont face = QFontDatabase::font(initial.family(), style, 12);
        if ((face.style() != QFont::StyleNormal) == initial.italic() &&
            face.bold() == initial.bold()) {
            // The first match wins. If no style fits, none is named and only the bold and italic
            // flags set above apply.
            initial.setStyleName(style);
            break;
        }
    }
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, initial, g_parent);
    if (!ok) return 0;
    // Starts from the requested font, so fields the dialog knows nothing of keep their values.
    answer->font = r->font;
    std::memset(answer->font.lfFaceName, 0, LF_FACESIZE);
    std::strncpy(answer->font.lfFaceName, chosen.family().toLocal8Bit().constData(),
                 LF_FACESIZE - 1);
    // pointSizeF is not positive for a font sized in pixels, as the initial one may be; its pixel
    // size is then converted at 96 dots per inch, 16 pixels giving 12 points.
    const double points =
        chosen.pointSizeF() > 0 ? chosen.pointSizeF() : QFontInfo(chosen).pixelSize() * 72.0 / 96.0;
    // In tenths of a point, rounded: 12 points give 120 here and a height of -16 below. The cast
    // cuts toward zero, so the 0.5 is added before the sign is turned.
    answer->pointSize = int16_t(points * 10 + 0.5);
    answer->font.lfHeight = int16_t(-(points * 96 / 72 + 0.5));
    answer->font.lfWeight = chosen.bold() ? 700 : 400;
    answer->font.lfItalic = chosen.italic();
    // Of the request's type bits only SCREEN_FONTTYPE is carried over; weight and slant follow the
    // choice made.
    answer->fontType = uint16_t((r->fontType & SCREEN_FONTTYPE) |
                                (chosen.bold() ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                                (chosen.italic() ? ITALIC_FONTTYPE : 0));
    return 1;
}

int ShowMessage(uint16_t, const char* text, const char* caption, uint16_t type, void*) {
    // Both bits of 0x30 must be set for the warning icon; either one alone gives the information
    // icon.
    QMessageBox box((type & 0x30) == 0x30 ? QMessageBox::Warning : QMessageBox::Information,
                    QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text), QMessageBox::Ok,
                    g_parent);
    box.exec();
    // OK is the only button, so the answer is the same however the box is closed.
    return IDOK;
}

void Beep(uint16_t, void*) {
    QApplication::beep();
}

void ClipboardChanged(void*) {
    const char* text = w16ClipboardText();
    // One way, from w16 to the system clipboard; null text replaces what was there with an empty
    // string.
    QGuiApplication::clipboard()->setText(text ? QString::fromLocal8Bit(text) : QString());
}

} // namespace

void InstallQtProviders(QWidget* parent) {
    // Set before the callbacks are registered, and cleared after they are removed, so that none of
    // them runs without the parent.
    g_parent = parent;
    const W16DialogProvider dialogs{&OpenFile, &ChooseColor, &ChooseFont, nullptr};
    w16SetDialogProvider(&dialogs);
    w16SetMessageBoxProvider(&ShowMessage, nullptr);
    w16SetBeepProvider(&Beep, nullptr);
    w16SetClipboardHook(&ClipboardChanged, nullptr);
}

void RemoveQtProviders() {
    w16SetDialogProvider(nullptr);
    w16SetMessageBoxProvider(nullptr, nullptr);
    w16SetBeepProvider(nullptr, nullptr);
    w16SetClipboardHook(nullptr, nullptr);
    g_parent = nullptr;
}

} // namespace lp
