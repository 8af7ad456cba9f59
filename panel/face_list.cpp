#include "panel/face_list.h"

#include <QStyleOptionComboBox>
#include <algorithm>

namespace panel {

void FaceList::initStyleOption(QStyleOptionComboBox* option) const {
  QComboBox::initStyleOption(option);
  auto same = std::find(drawnWith_.begin(), drawnWith_.end(), option->palette);
  if (same != drawnWith_.end()) {
    std::rotate(same, same + 1, drawnWith_.end());
    option->palette = drawnWith_.back();  // equal colours, the identity drawn with before
    return;
  }
  if (drawnWith_.size() == kKeptPalettes) drawnWith_.erase(drawnWith_.begin());
  drawnWith_.push_back(option->palette);
}

}  // namespace panel
