#include "commands.h"

#include <QKeyEvent>

namespace lp {

namespace {

bool IsCharacter(const QString& key) {
    return key.size() == 1;
}

} // namespace

bool Matches(const Command& command, const QKeyEvent& event) {
    const bool plain =
        !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const QKeySequence pressed(event.keyCombination());
    for (const QString& key : command.keys) {
        if (IsCharacter(key)) {
            if (plain && event.text() == key) return true;
        } else if (pressed.matches(QKeySequence::fromString(key)) == QKeySequence::ExactMatch) {
            return true;
        }
    }
    return false;
}

QList<QKeySequence> Shortcuts(const Command& command) {
    // A character is no shortcut: a shortcut of 'n' would take Shift+N (the previous match)
    // too. The window's key handling takes characters; the menu shows them (MenuText).
    QList<QKeySequence> shortcuts;
    for (const QString& key : command.keys)
        if (!IsCharacter(key)) shortcuts.push_back(QKeySequence::fromString(key));
    return shortcuts;
}

QString MenuText(const Command& command) {
    if (!Shortcuts(command).isEmpty()) return command.name;
    for (const QString& key : command.keys)
        if (IsCharacter(key)) return command.name + "\t" + QString(key).replace("&", "&&");
    return command.name;
}

} // namespace lp
