/*
 * Edits the server settings through page_, a page state built from the settings by
 * show_server_page. build creates the controls and wires their signals, then show_fields copies
 * page_ into them. Some edits reach page_ at once through signal handlers; all the others arrive
 * together when read_fields runs before a check. Choosing another server slot and pressing OK each
 * run a check from the settings code. A refused check shows its message and focuses the named
 * field. Only accept hands settings_ to a call, server_page_ok.
 */
#include "app/server_page_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/page_widgets.h"

namespace qel {

namespace {

// The width fits digits + 1 zeros plus one line height of room. For example, with 7-pixel digits
// and a 16-pixel line height, the 5-digit port field is 7 * 6 + 16 = 58 pixels wide. setMaxLength
// caps how many characters can be typed, but not which characters.
QLineEdit* number_field(QWidget* parent, int digits, const char* name, const char* tip) {
  auto* field = named(new QLineEdit(parent), name, tip);
  field->setMaxLength(digits);
  const QFontMetrics m = field->fontMetrics();
  field->setFixedWidth(m.horizontalAdvance(QLatin1Char('0')) * (digits + 1) + m.height());
  return field;
}

}  // namespace

// show_fields must follow build because it writes into the controls that build creates.
ServerPageDialog::ServerPageDialog(RunSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), page_(show_server_page(settings)) {
  setWindowTitle(qs(kServerPageTitle));
  build();
  show_fields();
}

void ServerPageDialog::build() {
  auto* server_box = new QGroupBox(tr("News Server"), this);
  auto* grid = new QGridLayout(server_box);
  server_ = named(new QLineEdit(server_box), "server_name",
                  "News server host name (e.g. news.example.com) or IP address (e.g. 192.0.2.10)");
  userid_ =
      named(new QLineEdit(server_box), "userid", "Specify news server usrid if one is required");
  password_ = named(new QLineEdit(server_box), "password",
                    "Specify news server password if one is required");
  password_->setEchoMode(QLineEdit::Password);
  port_ =
      number_field(server_box, 5, "port", "TCP/IP port to connect to news server, normally 119");
  tls_ = named(new QCheckBox(tr("Use &TLS"), server_box), "use_tls",
               "Encrypt the connection (NNTP over TLS, port 563) and check the certificate");
  connections_ = number_field(server_box, 2, "connections",
                              "Number of connections to scan and download over at once (1 - 50)");
  level_ = number_field(server_box, 1, "level",
                        "Download level (0 - 9): a server is asked only for the articles the "
                        "servers of lower levels lack");
  compress_headers_ =
      named(new QCheckBox(tr("Co&mpress header scans"), server_box), "compress_headers",
            "Ask the server to compress overview data when it offers to (COMPRESS DEFLATE, "
            "XFEATURE COMPRESS GZIP, XZVER)");
  compress_all_ = named(new QCheckBox(tr("Compress &downloads too"), server_box), "compress_all",
                        "Compress every connection; article bodies rarely shrink");
  // Each of these rows puts a label in column 0 and its field across columns 1 to 3. The label's
  // buddy makes its & mnemonic move focus to the field.
  const std::pair<const char*, QWidget*> rows[] = {
      {"Server &Name or IP", server_}, {"&Userid", userid_}, {"&Password", password_}};
  int row = 0;
  for (const auto& [caption, field] : rows) {
    auto* label = new QLabel(tr(caption), server_box);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1, 1, 3);
    ++row;
  }
  auto* port_label = new QLabel(tr("P&ort"), server_box);
  port_label->setBuddy(port_);
  grid->addWidget(port_label, row, 0);
  grid->addWidget(port_, row, 1);
  grid->addWidget(tls_, row, 2);
  ++row;
  auto* connections_label = new QLabel(tr("Conn&ections"), server_box);
  connections_label->setBuddy(connections_);
  grid->addWidget(connections_label, row, 0);
  grid->addWidget(connections_, row, 1);
  // Level shares the Connections row, so it and its label sit in a nested layout that spans
  // columns 2 and 3.
  auto* level_row = new QHBoxLayout;
  auto* level_label = new QLabel(tr("Le&vel"), server_box);
  level_label->setBuddy(level_);
  level_row->addWidget(level_label);
  level_row->addWidget(level_);
  level_row->addStretch(1);
  grid->addLayout(level_row, row, 2, 1, 2);
  ++row;
  grid->addWidget(compress_headers_, row, 1, 1, 2);
  grid->addWidget(compress_all_, row, 3);
  // Column 3 takes the spare width, so the wide fields and the compress-downloads box grow there.
  grid->setColumnStretch(3, 1);

  auto* slots_box = new QGroupBox(tr("Servers"), this);
  auto* slots_layout = new QGridLayout(slots_box);
  slots_layout->setVerticalSpacing(2);
  // Button ids equal the slot index, so idClicked passes on_slot the index directly.
  slots_ = new QButtonGroup(this);
  // The use row is indented by the radio indicator plus its label spacing, so the downloads box
  // lines up under the radio's caption.
  const int indent = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                     style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  for (int i = 0; i < kServerSlots; ++i) {
    const std::string name = "slot_" + std::to_string(i + 1);
    slot_radios_[i] =
        named(new QRadioButton(slots_box), name.c_str(),
              i == kServerSlots - 1 ? "Select a News Server" : "Select a news server");
    slots_->addButton(slot_radios_[i], i);
    // Each slot takes two grid rows: the radio on row 2i, and its downloads box and note on row 2i
    // + 1. For example, the third slot (i = 2) uses rows 4 and 5.
    slots_layout->addWidget(slot_radios_[i], 2 * i, 0, 1, 2);
    const std::string box_name = "slot_downloads_" + std::to_string(i + 1);
    slot_downloads_[i] =
        named(new QCheckBox(tr("Use for downloads"), slots_box), box_name.c_str(),
              "Ask this server for articles too, at its level; the selected server always is");
    slot_uses_[i] = new QLabel(slots_box);
    slot_uses_[i]->setObjectName(QString::fromStdString("slot_use_" + std::to_string(i + 1)));
    slot_uses_[i]->setEnabled(false);  // drawn in the muted colour of a note
    auto* use_row = new QHBoxLayout;
    use_row->setContentsMargins(indent, 0, 0, 6);
    use_row->addWidget(slot_downloads_[i]);
    use_row->addWidget(slot_uses_[i], 1);
    slots_layout->addLayout(use_row, 2 * i + 1, 0, 1, 2);
    // A click changes only that slot's entry in page_.downloads. show_slot_uses then redraws every
    // slot, so the boxes and notes follow the change.
    connect(slot_downloads_[i], &QCheckBox::clicked, this, [this, i](bool on) {
      page_.downloads[static_cast<std::size_t>(i)] = on;
      show_slot_uses();
    });
  }
  // Stretch in the row after the last pair keeps the slots packed at the top of the box.
  slots_layout->setRowStretch(2 * kServerSlots, 1);

  auto* range_box = new QGroupBox(tr("Articles to examine"), this);
  auto* range = new QGridLayout(range_box);
  ranges_ = new QButtonGroup(this);
  // The four radios get ids 0 to 3 in this order. That id is the range_mode kept in page_ and
  // passed to range_field_enabling.
  const char* range_names[] = {"range_all", "range_since", "range_last_run", "range_last_n"};
  const char* range_captions[] = {"&All Messages", "&Since", "&Last Run Minus",
                                  "Last '&n' Articles"};
  const char* range_tips[] = {
      "Examine all message currently in the selected newsgroups.",
      "Examine all messages posted on or since the specfied date.",
      "Examine all messages posted since the last successful run of this program minus some "
      "number of days.",
      "Examine themost recent specifed number of articles"};
  for (int i = 0; i < 4; ++i) {
    auto* radio =
        named(new QRadioButton(tr(range_captions[i]), range_box), range_names[i], range_tips[i]);
    ranges_->addButton(radio, i);
    range->addWidget(radio, i, 0);
  }
  month_ = number_field(range_box, 2, "month", "Specify month as a number (1 - 12)");
  day_ = number_field(range_box, 2, "day", "Specify day of month (1 - 12)");
  year_ = number_field(range_box, 4, "year", "Specify year in 4 digits");
  days_ = number_field(range_box, 5, "days",
                       "Specify days since last successful run to look at headers.");
  n_ = number_field(range_box, 9, "n",
                    "Specify maximum number of articles to examine (Most Recent)");
  auto* date_row = new QHBoxLayout;
  for (auto [caption, field] : {std::pair{"MM", month_}, {"DD", day_}, {"YYYY", year_}}) {
    auto* label = new QLabel(QString::fromLatin1(caption), range_box);
    label->setBuddy(field);
    date_row->addWidget(label);
    date_row->addWidget(field);
  }
  date_row->addStretch(1);
  // The date fields sit beside the Since radio (row 1), days beside Last Run Minus (row 2), and n
  // beside the last-n radio (row 3). All Messages has no field.
  range->addLayout(date_row, 1, 1);
  auto* days_row = new QHBoxLayout;
  days_row->addWidget(days_);
  days_row->addWidget(new QLabel(tr("days"), range_box));
  days_row->addStretch(1);
  range->addLayout(days_row, 2, 1);
  auto* n_row = new QHBoxLayout;
  n_row->addWidget(n_);
  n_row->addStretch(1);
  range->addLayout(n_row, 3, 1);
  range->setColumnStretch(1, 1);

  auto* status_label = new QLabel(tr("Status Messages"), this);
  status_ = named(new QLineEdit(this), "status_messages", "Status Messages");
  // The field only shows check messages; with click focus only, Tab never lands on it.
  status_->setReadOnly(true);
  status_->setFocusPolicy(Qt::ClickFocus);
  status_label->setBuddy(status_);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = named(buttons->addButton(QDialogButtonBox::Ok), "ok",
                   "Save Selected resources and return to the main dialog.");
  auto* cancel = named(buttons->addButton(QDialogButtonBox::Cancel), "cancel",
                       "Exit dialog without saving changes");
  // OK goes to the overridden accept, which checks the page before closing. Cancel closes with no
  // check, and settings_ is passed to no call on that path.
  connect(ok, &QPushButton::clicked, this, &ServerPageDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &ServerPageDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(server_box, 3);
  top->addWidget(slots_box, 2);
  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  page->addWidget(range_box);
  page->addWidget(status_label);
  page->addWidget(status_);
  page->addWidget(buttons);

  // A range click stores the mode at once and updates which fields are enabled, before read_fields
  // ever runs.
  connect(ranges_, &QButtonGroup::idClicked, this, [this](int mode) {
    page_.range_mode = mode;
    apply_range_mode();
  });
  connect(slots_, &QButtonGroup::idClicked, this, &ServerPageDialog::on_slot);
  // server_slot_use reads the server, connections and level values, so edits to these three update
  // page_ and the slot notes as the user types. The other fields reach page_ only through
  // read_fields.
  for (QLineEdit* field : {server_, connections_, level_}) {
    connect(field, &QLineEdit::textEdited, this, [this] {
      page_.server = ss(server_->text());
      page_.connections_text = ss(connections_->text());
      page_.level_text = ss(level_->text());
      show_slot_uses();
    });
  }
  // The typed port is saved first so that set_server_page_tls sees it. The field then shows
  // whatever port that call leaves in page_.
  connect(tls_, &QCheckBox::clicked, this, [this](bool on) {
    page_.port_text = ss(port_->text());
    set_server_page_tls(page_, on);
    port_->setText(qs(page_.port_text));
  });
  // The dialog is about 90 average characters wide and as tall as its layout asks.
  resize(fontMetrics().averageCharWidth() * 90, sizeHint().height());
}

void ServerPageDialog::show_fields() {
  server_->setText(qs(page_.server));
  userid_->setText(qs(page_.userid));
  password_->setText(qs(page_.password));
  port_->setText(qs(page_.port_text));
  tls_->setChecked(page_.tls);
  connections_->setText(qs(page_.connections_text));
  level_->setText(qs(page_.level_text));
  compress_headers_->setChecked(page_.compress_headers);
  compress_all_->setChecked(page_.compress_all);
  // range_mode picks the range radio by its id, 0 to 3.
  ranges_->button(page_.range_mode)->setChecked(true);
  month_->setText(qs(page_.month));
  day_->setText(qs(page_.day));
  year_->setText(qs(page_.year));
  days_->setText(qs(page_.days_text));
  n_->setText(qs(page_.n_text));
  for (int i = 0; i < kServerSlots; ++i) {
    const std::string caption = server_slot_caption(page_.slot_texts[i]);
    // A slot whose caption is empty is shown as "(empty)".
    slot_radios_[i]->setText(caption.empty() ? tr("(empty)") : qs(caption));
  }
  // setChecked does not emit idClicked, which fires only on clicks, so showing the selected slot
  // does not call on_slot again.
  slot_radios_[page_.slot]->setChecked(true);
  show_slot_uses();
  // This runs last so that the enabled date, days and n fields match the range shown.
  apply_range_mode();
}

// The selected slot shows a checked, disabled box. Another slot with a use text shows an enabled
// box checked from page_.downloads. A slot with an empty use text hides its box and has no note.
// For example, with slot 0 selected and use text U, slot 0 shows a checked disabled box and "(U)".
// Slot 1, with downloads false and a use text, shows an unchecked enabled box and no note.
void ServerPageDialog::show_slot_uses() {
  for (int i = 0; i < kServerSlots; ++i) {
    const std::string use = server_slot_use(page_, i);
    const bool selected = i == page_.slot;
    // The selected server always downloads; an empty slot has nothing to use.
    slot_downloads_[i]->setChecked(selected || page_.downloads[static_cast<std::size_t>(i)]);
    slot_downloads_[i]->setEnabled(!selected && !use.empty());
    slot_downloads_[i]->setVisible(!use.empty());
    // A slot not used for downloads says so by its box alone.
    const bool used = selected || page_.downloads[static_cast<std::size_t>(i)];
    slot_uses_[i]->setText(used && !use.empty() ? qs("(" + use + ")") : QString());
  }
}

// Copies every field into page_ with no checks. The slot radios and downloads boxes are left out:
// their handlers and on_slot keep page_.slot and page_.downloads current.
void ServerPageDialog::read_fields() {
  page_.server = ss(server_->text());
  page_.userid = ss(userid_->text());
  page_.password = ss(password_->text());
  page_.port_text = ss(port_->text());
  page_.tls = tls_->isChecked();
  page_.connections_text = ss(connections_->text());
  page_.level_text = ss(level_->text());
  page_.compress_headers = compress_headers_->isChecked();
  page_.compress_all = compress_all_->isChecked();
  page_.range_mode = ranges_->checkedId();
  page_.month = ss(month_->text());
  page_.day = ss(day_->text());
  page_.year = ss(year_->text());
  page_.days_text = ss(days_->text());
  page_.n_text = ss(n_->text());
}

void ServerPageDialog::apply_range_mode() {
  const RangeFieldEnabling e = range_field_enabling(page_.range_mode);
  month_->setEnabled(e.date);
  day_->setEnabled(e.date);
  year_->setEnabled(e.date);
  days_->setEnabled(e.days);
  n_->setEnabled(e.n);
}

// The message is always shown. Focus::none leaves the focus where it is. Any other value focuses
// its field and selects all of its text, so typing replaces it.
void ServerPageDialog::show_check(const ServerPageCheck& check) {
  // A one-character month or day got its leading "0".
  month_->setText(qs(page_.month));
  day_->setText(qs(page_.day));
  status_->setText(qs(check.message));
  QLineEdit* focus = nullptr;
  switch (check.focus) {
    case ServerPageCheck::Focus::password:
      focus = password_;
      break;
    case ServerPageCheck::Focus::days:
      focus = days_;
      break;
    case ServerPageCheck::Focus::n:
      focus = n_;
      break;
    case ServerPageCheck::Focus::year:
      focus = year_;
      break;
    case ServerPageCheck::Focus::month:
      focus = month_;
      break;
    case ServerPageCheck::Focus::day:
      focus = day_;
      break;
    case ServerPageCheck::Focus::port:
      focus = port_;
      break;
    case ServerPageCheck::Focus::connections:
      focus = connections_;
      break;
    case ServerPageCheck::Focus::level:
      focus = level_;
      break;
    case ServerPageCheck::Focus::none:
      return;
  }
  focus->setFocus(Qt::OtherFocusReason);
  focus->selectAll();
}

void ServerPageDialog::on_slot(int slot) {
  // The fields are read first so that edits made on the slot being left reach the check.
  read_fields();
  const ServerPageCheck check = choose_server_slot(page_, slot);
  if (!check.accepted) {
    // The click has already moved the radio selection, so a refused choice checks the previous
    // slot's radio again.
    slot_radios_[page_.slot]->setChecked(true);
    show_check(check);
    return;
  }
  status_->clear();
  // choose_server_slot may have rewritten page_, so every control is reloaded from it.
  show_fields();
}

// The dialog stays open while the check refuses; only an accepted check lets QDialog::accept close
// it with Accepted.
void ServerPageDialog::accept() {
  read_fields();
  const ServerPageCheck check = server_page_ok(page_, settings_);
  if (!check.accepted) {
    show_check(check);
    return;
  }
  QDialog::accept();
}

}  // namespace qel
