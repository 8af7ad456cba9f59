#pragma once

#include <QComboBox>
#include <QPalette>
#include <cstddef>
#include <vector>

class QStyleOptionComboBox;

namespace panel {

// A drop-down list whose face (the colour of its box) the panel changes with
// the drive method.
//
// The style keeps its drawings of a list in the toolkit's pixmap cache, under
// keys that carry the identity of the palette drawn with, and every palette
// set on a widget gets an identity of its own, also one equal to a palette it
// had before. So each change of face would leave a set of drawings, and keys
// the toolkit keeps for good, behind: in a long session the cache fills up
// and the keys pile up. This list draws with the same palette object for the
// same colours: it keeps the last few distinct palettes it was drawn with,
// and the style finds its drawings again.
class FaceList final : public QComboBox {
  Q_OBJECT
 public:
  static constexpr std::size_t kKeptPalettes = 4;

  using QComboBox::QComboBox;

 protected:
  void initStyleOption(QStyleOptionComboBox* option) const override;

 private:
  mutable std::vector<QPalette> drawnWith_;  // the one used last at the back
};

}  // namespace panel
