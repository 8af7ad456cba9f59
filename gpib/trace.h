#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "gpib/forwarding_driver.h"

namespace gpib {

// The bus monitor: passes every call to the wrapped driver and writes one line
// per call to `out`, e.g.
//   ibwrt(2, "X1\r\n", 4) ibsta=0x0100 CMPL
//   ibrd(2, 256) "100\r\n" ibsta=0x2100 END CMPL
// The format is stable: people and tools read it. The program writes it
// through a TraceLog (gpib/trace_log.h), which puts the time in front and
// folds runs of identical lines.
class TracingDriver final : public ForwardingDriver {
 public:
  TracingDriver(Driver& inner, std::ostream& out);

  int ibfind(const std::string& name) override;
  int ibconfig(int ud, int option, int value) override;
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibln(int ud, int pad, int sad, short* listen) override;
  int ibonl(int ud, int v) override;
  int ibwrt(int ud, const void* buffer, long count) override;
  int ibrd(int ud, void* buffer, long count) override;
  int ibrsp(int ud, char* spr) override;
  int ibwait(int ud, int mask) override;
  int ibclr(int ud) override;
  // ibsta(), ibcnt() and cancelPending() pass on without a line: the last
  // may come from another thread while a call is being written.

 private:
  void finish(std::string line);
  std::ostream& out_;
};

// Bytes as one double-quoted C-escaped string: \r \n \" \\ and \xNN for any
// other byte outside printable ASCII.
std::string EscapeBytes(std::string_view bytes);
// "ibsta=0xNNNN" followed by the names of its set bits, highest first.
std::string FormatStatus(int status);

}  // namespace gpib
