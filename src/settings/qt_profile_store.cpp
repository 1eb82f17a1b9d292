#include "settings/qt_profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <filesystem>

namespace qel {

namespace {

QString qkey(std::string_view section, std::string_view key) {
  QString k = QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size()));
  k += QLatin1Char('/');
  k += QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  return k;
}

// Creates the folder (owner only) and an empty file readable by its owner alone, before
// QSettings ever writes a value into it.
void prepare_private_file(const std::string& path) {
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

}  // namespace

std::string QtProfileStore::default_path() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) base = QStringLiteral(".");
  return (base + QStringLiteral("/qel/qel.ini")).toStdString();
}

QtProfileStore::QtProfileStore() : QtProfileStore(default_path()) {}

QtProfileStore::QtProfileStore(const std::string& path) : path_(path) {
  prepare_private_file(path_);
  settings_ = std::make_unique<QSettings>(QString::fromStdString(path_), QSettings::IniFormat);
}

QtProfileStore::~QtProfileStore() {
  sync();
}

std::string QtProfileStore::get_string(std::string_view section, std::string_view key,
                                       std::string_view fallback) const {
  const QVariant v = settings_->value(qkey(section, key));
  if (!v.isValid()) return std::string(fallback);
  return v.toString().toStdString();
}

std::int32_t QtProfileStore::get_int(std::string_view section, std::string_view key,
                                     std::int32_t fallback) const {
  const QVariant v = settings_->value(qkey(section, key));
  if (!v.isValid()) return fallback;
  bool ok = false;
  const int value = v.toString().trimmed().toInt(&ok);
  return ok ? value : fallback;
}

void QtProfileStore::set_string(std::string_view section, std::string_view key,
                                std::string_view value) {
  settings_->setValue(qkey(section, key),
                      QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void QtProfileStore::set_int(std::string_view section, std::string_view key, std::int32_t value) {
  settings_->setValue(qkey(section, key), value);
}

void QtProfileStore::sync() {
  if (!settings_) return;
  settings_->sync();
  // QSettings replaces the file on write; keep it private whatever the umask.
  ::chmod(path_.c_str(), 0600);
}

}  // namespace qel
