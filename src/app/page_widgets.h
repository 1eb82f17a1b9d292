// Small helpers the pages share: texts between std::string and QString, named controls and
// tool tips cut to the length the window shows.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

namespace qel {

inline constexpr int kPageToolTipMax = 79;

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ss(const QString& text) {
  return text.toStdString();
}

template <typename W>
W* named(W* widget, const char* name, const char* tip = nullptr) {
  widget->setObjectName(QString::fromLatin1(name));
  if (tip != nullptr) widget->setToolTip(QString::fromLatin1(tip).left(kPageToolTipMax));
  return widget;
}

}  // namespace qel
