#include "panel/t55t65_control.h"

namespace panel {

void T55T65Control::btnMove_MouseDown(int index) { (void)index; }

void T55T65Control::btnMove_MouseUp(int index) { (void)index; }

void T55T65Control::btnStop_Click() {}

void T55T65Control::btnClose_Click() {}

void T55T65Control::btnSetPosition_Click() {}

}  // namespace panel
