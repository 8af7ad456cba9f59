#pragma once

namespace panel {

class T55T65Control;

// Marks a panel handler as running for as long as the scope lives. A close
// request that passes the close rule while any handler is still running (for
// instance one that STOP released from its wait for the end of a move) is held,
// and carried out - through the close rule again - when the outermost scope
// ends, so the panel is never closed under a running handler.
class HandlerScope {
 public:
  explicit HandlerScope(T55T65Control& control);
  ~HandlerScope();

  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  T55T65Control& control_;
};

}  // namespace panel
