#include "service/stage_service.h"

namespace service {

struct StageService::Impl {
  Impl(gpib::Driver& d, int b, int a, sim::Clock& c, ServiceTiming t)
      : driver(d), board(b), address(a), clock(c), timing(t) {}
  gpib::Driver& driver;
  int board;
  int address;
  sim::Clock& clock;
  ServiceTiming timing;
  std::unique_ptr<gpib::Driver> ownedDriver;
  std::unique_ptr<sim::Clock> ownedClock;
};

namespace {
Result notYet() { return {Refusal::kNotRunning, "the service is not running"}; }
}  // namespace

StageService::StageService(gpib::Driver& driver, int boardIndex, int address, sim::Clock& clock,
                           ServiceTiming timing)
    : impl_(std::make_unique<Impl>(driver, boardIndex, address, clock, timing)) {}

StageService::StageService(std::unique_ptr<gpib::Driver> driver, int boardIndex, int address,
                           std::unique_ptr<sim::Clock> clock, ServiceTiming timing)
    : impl_(std::make_unique<Impl>(*driver, boardIndex, address, *clock, timing)) {
  impl_->ownedDriver = std::move(driver);
  impl_->ownedClock = std::move(clock);
}

StageService::~StageService() = default;

bool StageService::start() { return false; }
void StageService::shutdown() {}
void StageService::runFor(sim::Clock::Duration) {}
Result StageService::checkStep(int, const SpeedProfile&, std::int32_t) const { return notYet(); }
Result StageService::checkOrigin(int, const SpeedProfile&, int) const { return notYet(); }
Result StageService::checkJog(int, const SpeedProfile&) const { return notYet(); }
Result StageService::checkCounter(int, std::int32_t) const { return notYet(); }
Result StageService::startStep(int, const SpeedProfile&, std::int32_t) { return notYet(); }
Result StageService::startOrigin(int, const SpeedProfile&, int) { return notYet(); }
Result StageService::jog(int, const SpeedProfile&, Direction) { return notYet(); }
Result StageService::stop() { return notYet(); }
Result StageService::setCounter(int, std::int32_t) { return notYet(); }
Result StageService::reconnect() { return notYet(); }
Result StageService::setSpeedProfile(int, const SpeedProfile&) { return notYet(); }
SpeedProfile StageService::speedProfile(int) const { return {}; }
Result StageService::startStep(int, std::int32_t) { return notYet(); }
Result StageService::startOrigin(int, int) { return notYet(); }
Result StageService::jog(int, Direction) { return notYet(); }
AxisSnapshot StageService::latest(int) const { return {}; }
int StageService::subscribe(SnapshotListener) { return 0; }
void StageService::unsubscribe(int) {}
int StageService::boardIndex() const { return impl_->board; }
int StageService::address() const { return impl_->address; }
const ServiceTiming& StageService::timing() const { return impl_->timing; }

const char* RefusalName(Refusal) { return ""; }

}  // namespace service
