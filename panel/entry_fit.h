#pragma once

#include <QString>

class QLineEdit;

namespace panel {

// Narrows the letters of `entry` (its font's horizontal stretch, the family
// and point size kept) just enough that `widest`, the longest text the entry
// takes, shows whole inside the entry's rectangle. An entry where it already
// fits is left as it is.
void FitWidestText(QLineEdit* entry, const QString& widest);

}  // namespace panel
