#include "app/about_dialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/asker.h"
#include "app/page_open.h"
#include "app/page_widgets.h"
#include "run/run_driver.h"

namespace qel {

int desktop_open(const QUrl& url) {
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) return kOpenFileNotFound;
  return QDesktopServices::openUrl(url) ? kOpenOk : kOpenNoAssociation;
}

bool open_page(QWidget* parent, Asker& asker, const PageOpener& opener, const QUrl& url) {
  const int result = opener(url);
  if (result > 32) return true;
  asker.tell(parent, qs(open_failure_text(result)));
  return false;
}

AboutDialog::AboutDialog(const std::string& home_page, const std::string& update_page, Asker& asker,
                         PageOpener opener, QWidget* parent)
    : QDialog(parent), asker_(asker), opener_(std::move(opener)) {
  setWindowTitle(tr("About qel"));
  auto* icon = new QLabel(this);
  const int size = fontMetrics().height() * 3;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(size, size));
  auto* version = named(new QLabel(qs(kVersionText), this), "version");
  QFont bold = version->font();
  bold.setBold(true);
  version->setFont(bold);
  auto* stamp = named(
      new QLabel(QStringLiteral("As Of:   %1   %2").arg(qs(kBuildDate), qs(kBuildTime)), this),
      "build_stamp");
  // The button's caption is the address it opens; "&" would otherwise mark a shortcut.
  home_ =
      named(new QPushButton(qs(home_page).replace(QLatin1Char('&'), QStringLiteral("&&")), this),
            "home_page");
  home_->setAutoDefault(false);
  auto* update = named(new QPushButton(tr("Check for New Version"), this), "check_version");
  update->setAutoDefault(false);
  auto* ok = named(new QPushButton(tr("OK"), this), "ok");
  ok->setDefault(true);

  connect(home_, &QPushButton::clicked, this, [this] {
    const QString address = home_->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    open_page(this, asker_, opener_, QUrl(address.left(256)));
  });
  const QUrl update_url(qs(update_page));
  connect(update, &QPushButton::clicked, this,
          [this, update_url] { open_page(this, asker_, opener_, update_url); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(version);
  texts->addWidget(stamp);
  texts->addSpacing(fontMetrics().height() / 2);
  texts->addWidget(home_, 0, Qt::AlignLeft);
  texts->addWidget(update, 0, Qt::AlignLeft);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(fontMetrics().averageCharWidth() * 2);
  top->addLayout(texts, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(ok);
  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  page->addLayout(bottom);
  setFixedSize(sizeHint());
}

}  // namespace qel
