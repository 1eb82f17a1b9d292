// The About box (version, build stamp, the product's home and update pages) and the opening of
// pages through the desktop, which the Help button shares.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <string>

class QPushButton;

namespace qel {

class Asker;

// Hands a page to the desktop; returns a result numbered as the old shell's (above 32:
// opened). Tests replace it.
using PageOpener = std::function<int(const QUrl&)>;

// The desktop's own opener: a missing local file is "not found", a page nothing could open
// has "no application associated".
int desktop_open(const QUrl& url);

// Opens the page; a failure shows its text in a message box. True when opened.
bool open_page(QWidget* parent, Asker& asker, const PageOpener& opener, const QUrl& url);

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  AboutDialog(const std::string& home_page, const std::string& update_page, Asker& asker,
              PageOpener opener, QWidget* parent = nullptr);

 private:
  Asker& asker_;
  PageOpener opener_;
  QPushButton* home_ = nullptr;
};

}  // namespace qel
