#include "gpib/plus/plus_schemes.h"

#include "gpib/plus/plus_driver.h"
#include "gpib/stream/fd_stream.h"

namespace gpib {
namespace {

std::string check(const BusUrl& url) {
  std::string error;
  return ReadPlusOptions(url, error) ? std::string() : error;
}

std::unique_ptr<Driver> make(const BusUrl& url, BusNotice notice) {
  std::string error;
  std::optional<PlusOptions> options = ReadPlusOptions(url, error);
  if (!options) return nullptr;
  const PlusOptions o = *options;
  PlusDriver::Opener open = [o](std::string& reason, std::chrono::milliseconds limit) {
    return o.tcp ? OpenTcpConnection(o.host, o.port, static_cast<long>(limit.count()), reason)
                 : OpenSerialPort(o.device, o.baud, reason);
  };
  // A serial port is held by its stream; a TCP adapter by a lock file of its
  // host and port.
  PlusDriver::Locker lock;
  if (o.tcp) {
    lock = [o](std::string& refusal, std::string& warning) {
      const std::string port = std::to_string(o.port);
      return TakeLockFile("prologix+tcp-" + o.host + "-" + port,
                          "the adapter at " + o.host + ":" + port, refusal, warning);
    };
  }
  return std::make_unique<PlusDriver>(std::move(*options), std::move(open), std::move(notice),
                                      url.text, std::move(lock));
}

}  // namespace

BusScheme PrologixSerialScheme() {
  return {"prologix", "prologix:DEVICE[?baud=&flavor=&reset_ms=&listener=&srq_ms=]", check, make};
}

BusScheme PrologixTcpScheme() {
  return {"prologix+tcp", "prologix+tcp://HOST[:PORT][?flavor=&reset_ms=&listener=&srq_ms=]", check,
          make};
}

}  // namespace gpib
