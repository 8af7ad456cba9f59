#include "gpib/loaded/thread_registration.h"

namespace gpib {
namespace {

// Results of the registration call that the layer acts on.
constexpr int kRegistered = 0;
constexpr int kAlreadyRegistered = 1;

}  // namespace

ThreadRegistration::ThreadRegistration(RegisterFn registerGlobals, UnregisterFn unregisterGlobals)
    : register_(registerGlobals), unregister_(unregisterGlobals) {}

ThreadRegistration::~ThreadRegistration() {
  // The driver must not write into these variables once they are gone.
  if (registered_) unregister_();
}

int ThreadRegistration::registerOnce() { return register_(&ibsta_, &iberr_, &ibcnt_, &ibcntl_); }

bool ThreadRegistration::prepare() {
  if (registered_) return true;
  int result = registerOnce();
  if (result == kAlreadyRegistered) {
    unregister_();
    result = registerOnce();
  }
  if (result == kRegistered) {
    registered_ = true;
    return true;
  }
  if (result == 2 || result == 3) unregister_();
  return false;
}

}  // namespace gpib
