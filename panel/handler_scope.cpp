#include "panel/handler_scope.h"

#include "panel/t55t65_control.h"

namespace panel {

HandlerScope::HandlerScope(T55T65Control& control) : control_(control) { ++control_.handlerDepth_; }

HandlerScope::~HandlerScope() { control_.leaveHandler(); }

}  // namespace panel
