#include "fuzz/canned_link.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

CannedLink::CannedLink(std::string reply)
    : bus_(clock_),
      device_(std::make_shared<CannedDevice>(std::move(reply))),
      host_(clock_),
      link_(bus_, host_) {
  bus_.attachDevice(0, 7, device_);
  link_.OpenDevice(0, 7);
  if (!link_.isConnected()) {
    std::fprintf(stderr, "the controller at address 7 did not connect: %s\n", host_.status.c_str());
    std::abort();
  }
}

CannedLink::~CannedLink() { link_.CloseDevice(); }

}  // namespace fuzz
