#include "settings/qt_keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

namespace qel {

namespace {

const QString kService = QStringLiteral("qel");

SecretStore::Result run(QKeychain::Job& job) {
  if (QCoreApplication::instance() == nullptr) return SecretStore::Result::unavailable;
  job.setAutoDelete(false);
  // Never the library's plain-text fallback: the caller decides where a password goes.
  job.setInsecureFallback(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  job.start();
  // A job may finish inside start(). Clicks wait meanwhile: a second Exit or page must not
  // run in the middle of a save.
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  switch (job.error()) {
    case QKeychain::NoError:
      return SecretStore::Result::ok;
    case QKeychain::EntryNotFound:
      return SecretStore::Result::not_found;
    default:
      return SecretStore::Result::unavailable;
  }
}

}  // namespace

SecretStore::Result QtKeychainStore::read(const std::string& key, std::string& secret) {
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  const Result result = run(job);
  if (result == Result::ok) secret = job.textData().toStdString();
  return result;
}

SecretStore::Result QtKeychainStore::write(const std::string& key, std::string_view secret) {
  QKeychain::WritePasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  job.setTextData(QString::fromUtf8(secret.data(), static_cast<qsizetype>(secret.size())));
  return run(job);
}

SecretStore::Result QtKeychainStore::remove(const std::string& key) {
  QKeychain::DeletePasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  const Result result = run(job);
  return result == Result::not_found ? Result::ok : result;
}

}  // namespace qel
