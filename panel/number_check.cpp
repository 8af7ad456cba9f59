#include <QLineEdit>
#include <QLocale>

#include "panel/number_rule.h"
#include "panel/t55t65_control.h"

namespace panel {

namespace {

LocaleNumberRules SystemNumberRules() {
  const QLocale locale = QLocale::system();
  LocaleNumberRules rules;
  rules.decimalPoint = locale.decimalPoint().toStdString();
  rules.groupSeparator = locale.groupSeparator().toStdString();
  rules.plusSign = locale.positiveSign().toStdString();
  rules.minusSign = locale.negativeSign().toStdString();
  return rules;
}

}  // namespace

bool T55T65Control::NumberCheck(QLineEdit* ctlText, std::int32_t lLow, std::int32_t lHigh) {
  if (ctlText == nullptr) return false;
  const QString text = ctlText->text();
  if (AcceptsEntry(text.toStdString(), lLow, lHigh, SystemNumberRules())) return true;
  // A disabled or hidden entry cannot take the focus; then the focus stays
  // where it is and the entry's selection is left alone.
  if (ctlText->isEnabled() && ctlText->isVisibleTo(ctlText->window())) {
    ctlText->setFocus(Qt::OtherFocusReason);
    ctlText->setSelection(0, static_cast<int>(text.size()));
  }
  return false;
}

}  // namespace panel
