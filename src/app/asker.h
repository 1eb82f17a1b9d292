// The window's questions and notices. The desktop answers them with message boxes; tests
// replace them with scripted answers.
#pragma once

#include <QString>

class QWidget;

namespace qel {

class Asker {
 public:
  virtual ~Asker() = default;
  // A Yes/No question with a question icon; true for Yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption) = 0;
  // A notice with one OK button; an empty caption means the program's own.
  virtual void tell(QWidget* parent, const QString& text, const QString& caption = {}) = 0;
};

// Message boxes.
class MessageBoxAsker : public Asker {
 public:
  bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption) override;
  void tell(QWidget* parent, const QString& text, const QString& caption = {}) override;
};

// The program's name as the default caption of its notices.
QString default_caption();

}  // namespace qel
