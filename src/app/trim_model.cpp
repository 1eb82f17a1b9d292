#include "app/trim_model.h"

#include <QFontMetrics>

#include <algorithm>
#include <vector>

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
  // The font is fixed-width, so the longest rows are the widest but for the odd wide
  // character: only the longest few are measured, which keeps a long list quick to rebuild.
  constexpr std::size_t kMeasured = 64;
  const std::vector<TrimRow>& rows = list_.rows();
  std::vector<std::size_t> longest(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) longest[i] = i;
  const std::size_t count = std::min(kMeasured, longest.size());
  std::partial_sort(
      longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(count), longest.end(),
      [&](std::size_t a, std::size_t b) { return rows[a].text.size() > rows[b].text.size(); });
  const QFontMetrics metrics(font_);
  int width = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& text = rows[longest[i]].text;
    width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(
                                text.data(), static_cast<qsizetype>(text.size()))));
  }
  row_size_ = QSize(width + metrics.averageCharWidth() * 2, metrics.height() + 2);
}

}  // namespace qel
