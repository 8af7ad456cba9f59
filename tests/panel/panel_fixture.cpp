#include "panel_fixture.h"

#include <QLineEdit>
#include <QTextEdit>

#include "tests/support/trace_text.h"

namespace panel::testing {

T55T65Control& PanelFixture::create() {
  panel = std::make_unique<T55T65Control>(tracer);
  panel->setPause([this](std::chrono::milliseconds d) {
    pauses.push_back(d);
    clock.advance(d);
  });
  return *panel;
}

T55T65Control& PanelFixture::createLoaded() {
  create().load();
  clearTrace();
  pauses.clear();
  return *panel;
}

std::vector<std::string> PanelFixture::calls() const {
  std::vector<std::string> result;
  for (const std::string& line : t55test::TraceLines(trace.str())) {
    result.push_back(t55test::WithoutStatus(line));
  }
  return result;
}

std::vector<std::string> PanelFixture::writtenLines() const {
  std::vector<std::string> result;
  for (const std::string& call : calls()) {
    // ibwrt(2, "X1\r\n", 4)
    if (call.rfind("ibwrt(", 0) != 0) continue;
    const std::size_t open = call.find('"');
    const std::size_t close = call.rfind("\\r\\n\"");
    if (open == std::string::npos || close == std::string::npos || close < open) {
      result.push_back(call);
      continue;
    }
    result.push_back(call.substr(open + 1, close - open - 1));
  }
  return result;
}

std::string PanelFixture::statusText() const {
  return panel->txtStatus->toPlainText().toStdString();
}

std::string PanelFixture::positionText() const { return panel->txtPosition->text().toStdString(); }

}  // namespace panel::testing
