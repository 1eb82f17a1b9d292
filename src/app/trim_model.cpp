#include "app/trim_model.h"

#include <QFontMetrics>

namespace qel {

TrimModel::TrimModel(TrimList& list, const QFont& font, QObject* parent)
    : QAbstractListModel(parent), list_(list), font_(font) {
  measure();
}

int TrimModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(list_.row_count());
}

QVariant TrimModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 ||
      static_cast<std::size_t>(index.row()) >= list_.row_count()) {
    return {};
  }
  switch (role) {
    case Qt::DisplayRole: {
      const std::string& text = list_.row_text(static_cast<std::size_t>(index.row()));
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::SizeHintRole:
      return row_size_;
    default:
      return {};
  }
}

void TrimModel::measure() {
  // The font is fixed-width: the longest row in characters is the widest but for the odd
  // wide character, so only rows near the longest are measured.
  const QFontMetrics metrics(font_);
  std::size_t longest = 0;
  for (const TrimRow& row : list_.rows()) longest = std::max(longest, row.text.size());
  int width = 0;
  for (const TrimRow& row : list_.rows()) {
    if (row.text.size() + 8 < longest) continue;
    width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(
                                row.text.data(), static_cast<qsizetype>(row.text.size()))));
  }
  row_size_ = QSize(width + metrics.averageCharWidth() * 2, metrics.height() + 2);
}

}  // namespace qel
