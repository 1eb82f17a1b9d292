// The server page: the server in use and five remembered slots, the log-in, the port with its
// TLS box, each slot's part in downloads (its box, level and connections), and which articles
// of each group a run examines.
#pragma once

#include <QDialog>

#include <array>

#include "settings/run_settings.h"
#include "settings/server_page.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace qel {

class ServerPageDialog : public QDialog {
  Q_OBJECT
 public:
  // OK converts the page into `settings`; the caller saves them. Cancel leaves them alone.
  explicit ServerPageDialog(RunSettings& settings, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  void build();
  void show_fields();
  void read_fields();
  void apply_range_mode();
  void show_check(const ServerPageCheck& check);
  void on_slot(int slot);
  void show_slot_uses();

  RunSettings& settings_;
  ServerPageFields page_;

  QLineEdit* server_ = nullptr;
  QLineEdit* userid_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* connections_ = nullptr;
  QLineEdit* level_ = nullptr;
  QCheckBox* compress_headers_ = nullptr;
  QCheckBox* compress_all_ = nullptr;
  QCheckBox* tls_ = nullptr;
  QButtonGroup* ranges_ = nullptr;
  QLineEdit* month_ = nullptr;
  QLineEdit* day_ = nullptr;
  QLineEdit* year_ = nullptr;
  QLineEdit* days_ = nullptr;
  QLineEdit* n_ = nullptr;
  QButtonGroup* slots_ = nullptr;
  std::array<QRadioButton*, kServerSlots> slot_radios_{};
  std::array<QCheckBox*, kServerSlots> slot_downloads_{};
  std::array<QLabel*, kServerSlots> slot_uses_{};
  QLineEdit* status_ = nullptr;
};

}  // namespace qel
