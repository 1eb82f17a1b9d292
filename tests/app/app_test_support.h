// Helpers for the window tests: scripted answers to the window's questions, a hook that acts
// on the trim dialog once the run opens it, and a window over an in-memory profile.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/asker.h"
#include "app/main_window.h"
#include "app/trim_dialog.h"
#include "settings/memory_profile_store.h"

namespace qel::test {

// Answers questions in order (Yes when the script runs out) and keeps every text shown.
class ScriptedAsker : public Asker {
 public:
  struct Shared {
    std::deque<bool> answers;
    std::vector<QString> questions;  // "caption: text"
    std::vector<QString> notices;
  };
  explicit ScriptedAsker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool ask_yes_no(QWidget*, const QString& text, const QString& caption) override {
    shared_->questions.push_back(caption + QStringLiteral(": ") + text);
    if (shared_->answers.empty()) return true;
    const bool answer = shared_->answers.front();
    shared_->answers.pop_front();
    return answer;
  }
  void tell(QWidget*, const QString& text, const QString&) override {
    shared_->notices.push_back(text);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Acts on the trim dialog when one is open and modal: the dialog runs a nested event loop, so
// the test's own code cannot reach it, but this timer fires inside that loop.
class TrimDialogHook : public QObject {
 public:
  using Action = std::function<void(TrimDialog&)>;
  TrimDialogHook() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }
  // Actions for the next dialogs, in order; a dialog beyond them is left alone.
  void then(Action action) { actions_.push_back(std::move(action)); }
  int seen() const { return seen_; }

 private:
  void poll() {
    auto* dialog = qobject_cast<TrimDialog*>(QApplication::activeModalWidget());
    // A later dialog may take the same address, so a handled one is marked instead.
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("hooked").toBool()) return;
    dialog->setProperty("hooked", true);
    ++seen_;
    if (actions_.empty()) return;
    Action action = std::move(actions_.front());
    actions_.pop_front();
    action(*dialog);
  }
  QTimer timer_;
  std::deque<Action> actions_;
  int seen_ = 0;
};

template <typename T>
T* child(QWidget& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

inline void click(QWidget& parent, const char* name) {
  QPushButton* button = child<QPushButton>(parent, name);
  if (button != nullptr) button->click();
}

}  // namespace qel::test
