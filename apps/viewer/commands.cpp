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
    const QString text = event.text();
    for (const QString& key : command.keys)
        if (IsCharacter(key) && plain && text == key) return true;
    if (command.sequences.isEmpty()) return false;
    const QKeySequence pressed(event.keyCombination());
    for (const QKeySequence& sequence : command.sequences)
        if (pressed.matches(sequence) == QKeySequence::ExactMatch) return true;
    return false;
}

QList<QKeySequence> Shortcuts(const Command& command) {
    // A character is no shortcut: a shortcut of 'n' would take Shift+N (the previous match)
    // too. The window's key handling takes characters; the menu shows them (MenuText).
    return command.sequences;
}

QString MenuText(const Command& command) {
    if (!Shortcuts(command).isEmpty()) return command.name;
    for (const QString& key : command.keys)
        if (IsCharacter(key)) return command.name + "\t" + QString(key).replace("&", "&&");
    return command.name;
}

} // namespace lp
