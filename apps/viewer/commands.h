// The viewer's commands, each written once: its menu entry, its keys, its help text and what it
// does. The key handling, the menus and Help > Keys are built from the one table.
#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QAction;
class QKeyEvent;

namespace lp {

// The menus, in the menu bar's order.
enum class Menu { None = -1, File, Edit, View, Go, Help };

struct Command {
    Command(QString name_, Menu menu_, QStringList keys_, QString label_, QString help_,
            std::function<void(uint64_t)> run_)
        : name(std::move(name_)), menu(menu_), keys(std::move(keys_)), label(std::move(label_)),
          help(std::move(help_)), run(std::move(run_)) {
        // Parsed once: every key press is compared with every command's keys.
        for (const QString& key : keys)
            if (key.size() != 1) sequences.push_back(QKeySequence::fromString(key));
    }

    QString name;           // the menu entry ("&Find..."); empty: none
    Menu menu = Menu::None; // the menu of its entry
    QStringList keys;       // a character as typed ("g", "%"), or a key sequence ("Shift+Right")
    QString label;          // the keys as Help > Keys and the README write them; empty: not listed
    QString help;           // what it does, for Help > Keys
    std::function<void(uint64_t count)> run; // the count typed before it (0: none)
    std::function<bool()> checked;           // set for an entry that shows a state
    bool separatorBefore = false;
    bool jump = false;             // a jump: where it starts is kept for '' and Alt+Left
    QAction* action = nullptr;     // its menu entry, once the menus are built
    QList<QKeySequence> sequences; // the keys that are not characters, parsed
};

// Whether the key event is one of the command's keys: a character key by the text it types
// (whatever shift it took), any other by its key and modifiers.
bool Matches(const Command& command, const QKeyEvent& event);
// The menu shortcuts of the command's keys: all but characters.
QList<QKeySequence> Shortcuts(const Command& command);
// The menu entry's text, with a character key shown beside it where it has no shortcut.
QString MenuText(const Command& command);

} // namespace lp
