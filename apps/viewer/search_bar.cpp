/*
 * Turns what is typed, together with three toggles, into a SearchOptions and hands it out through
 * signals; no search runs here. Begin or BeginFilter sets the mode, and the Enter handler reads it
 * to choose between the search and filter signals. Key presses pass through eventFilter before the
 * edit gets them, so the Alt toggles, Escape and the history keys are taken there and the rest go
 * on to the edit.
 */
#include "search_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace lp {

namespace {

constexpr int kHistory = 50;

QToolButton* Toggle(QWidget* parent, const QString& text, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus); // the pattern keeps the keys
    return b;
}

} // namespace

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    prompt_ = new QLabel("/", this);
    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText("search: Enter finds, Up and Down walk the history, Esc stops; "
                              "Alt+R regular expression, Alt+C case, Alt+W whole words");
    edit_->installEventFilter(this);
    regex_ = Toggle(this, ".*", "regular expression (PCRE): Alt+R");
    caseSensitive_ = Toggle(this, "Aa",
                            "match the case of letters (off: only when the pattern "
                            "holds a capital): Alt+C");
    word_ = Toggle(this, "\"w\"", "whole words only: Alt+W");
    layout->addWidget(prompt_);
    layout->addWidget(edit_, 1);
    layout->addWidget(regex_);
    layout->addWidget(caseSensitive_);
    layout->addWidget(word_);
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        if (filter_) {
            // An empty pattern is asked for too: it shows every line again.
            if (!edit_->text().isEmpty()) Remember(edit_->text());
            // In filter mode the direction plays no part, so it is not sent along.
            emit filter(options());
            return;
        }
        // Remember passes over an empty pattern, but the search signal goes out for one all the
        // same.
        Remember(edit_->text());
        emit search(options(), backward_);
    });
}

// Begin resets the mode and the prompt, so it has to run before they are set here. The edit starts
// empty, where Begin alone would keep the last pattern.
void SearchBar::BeginFilter() {
    Begin(false);
    filter_ = true;
    prompt_->setText("&");
    edit_->clear();
}

void SearchBar::Begin(bool backward) {
    backward_ = backward;
    filter_ = false;
    prompt_->setText(backward ? "?" : "/");
    // No entry is shown yet, so the first Up brings the newest one.
    historyAt_ = -1;
    show();
    edit_->setFocus();
    edit_->selectAll();
}

SearchOptions SearchBar::options() const {
    SearchOptions o;
    o.pattern = edit_->text().toStdString();
    o.regex = regex_->isChecked();
    // The toggle off means Smart, not a search blind to case; SetOptions likewise shows every case
    // but Sensitive as off.
    o.letterCase =
        caseSensitive_->isChecked() ? SearchOptions::Case::Sensitive : SearchOptions::Case::Smart;
    o.word = word_->isChecked();
    return o;
}

void SearchBar::SetOptions(const SearchOptions& o) {
    edit_->setText(QString::fromStdString(o.pattern));
    regex_->setChecked(o.regex);
    caseSensitive_->setChecked(o.letterCase == SearchOptions::Case::Sensitive);
    word_->setChecked(o.word);
}

void SearchBar::SetHistory(const QStringList& history) {
    history_ = history.mid(0, kHistory);
}

void SearchBar::Remember(const QString& pattern) {
    if (pattern.isEmpty()) return;
    // Taken out before it is put in front, so a pattern stands in the history once: with a, b, c,
    // remembering b gives b, a, c.
    history_.removeAll(pattern);
    history_.prepend(pattern);
    while (history_.size() > kHistory) history_.removeLast();
    historyAt_ = -1;
}

bool SearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    // The toggles from the keyboard, so that the hands stay on it.
    if (keyEvent->modifiers() & Qt::AltModifier) {
        QToolButton* toggle = key == Qt::Key_R   ? regex_
                              : key == Qt::Key_C ? caseSensitive_
                              : key == Qt::Key_W ? word_
                                                 : nullptr;
        if (toggle) {
            toggle->toggle();
            return true;
        }
    }
    if (key == Qt::Key_Escape) {
        emit cancel();
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && !history_.isEmpty()) {
        // Up goes to older entries and Down to newer ones, held between -1 and the last index.
        // With two entries, three Ups from -1 give 0, 1, 1; two Downs then give 0 and -1, which
        // empties the edit.
        historyAt_ =
            std::clamp(historyAt_ + (key == Qt::Key_Up ? 1 : -1), -1, int(history_.size()) - 1);
        edit_->setText(historyAt_ < 0 ? QString() : history_[historyAt_]);
        return true;
    }
    return false;
}

} // namespace lp
