#include "panel/entry_fit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace panel {

namespace {

// A line edit keeps 2 pixels between its contents rectangle and the text on
// either side, and a cursor of 1 pixel after the last character.
constexpr int kInnerMargins = 2 * 2;
constexpr int kCursorWidth = 1;
// Letters are narrowed no further than this (percent of their width).
constexpr int kNarrowest = 70;

int roomForText(const QLineEdit* entry) {
  QStyleOptionFrame option;
  option.initFrom(entry);
  option.rect = entry->rect();
  option.lineWidth =
      entry->hasFrame() ? entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry)
                        : 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = entry->style()->subElementRect(QStyle::SE_LineEditContents, &option, entry);
  const QMargins text = entry->textMargins();
  return contents.width() - text.left() - text.right() - kInnerMargins - kCursorWidth;
}

int inkWidth(const QFont& font, const QString& text) {
  const QFontMetrics metrics(font);
  return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

}  // namespace

void FitWidestText(QLineEdit* entry, const QString& widest) {
  const int room = roomForText(entry);
  QFont font = entry->font();
  for (int stretch = 100; stretch >= kNarrowest; --stretch) {
    font.setStretch(stretch);
    if (inkWidth(font, widest) <= room) break;
  }
  if (font.stretch() != 100) entry->setFont(font);
}

}  // namespace panel
