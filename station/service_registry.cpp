#include "station/service_registry.h"

#include <sstream>

#include "gpib/lock_file.h"
#include "service/bus_thread.h"
#include "timing/clock.h"

namespace station {
namespace {

// One bus's way into the bus monitor that every bus writes: each line goes
// on whole, under the lock the buses share for the writing of that line
// only, so that one bus's driver call that waits for its deadline holds up
// no other bus.
class LineStream final : public std::ostream {
 public:
  LineStream(std::ostream& target, std::shared_ptr<std::mutex> lock)
      : std::ostream(&buffer_), buffer_(target, std::move(lock)) {}

 private:
  class Buffer final : public std::stringbuf {
   public:
    Buffer(std::ostream& target, std::shared_ptr<std::mutex> lock)
        : target_(target), lock_(std::move(lock)) {}
    ~Buffer() override { sync(); }

   protected:
    int sync() override {
      const std::string text = str();
      if (text.empty()) return 0;
      str({});
      std::lock_guard<std::mutex> guard(*lock_);
      target_ << text << std::flush;
      return 0;
    }

   private:
    std::ostream& target_;
    std::shared_ptr<std::mutex> lock_;
  };
  Buffer buffer_;
};

}  // namespace

// Declared in this order so that the bus thread ends before its driver goes.
struct ServiceRegistry::Bus {
  std::unique_ptr<LineStream> trace;  // outlives the stack's bus monitor
  bus::BusStack stack;
  timing::SteadyClock clock;
  std::unique_ptr<service::BusThread> thread;
  mutable std::mutex noticeLock;  // the bus thread tells, the devices read
  std::string holderNotice;
};

// Declared in this order so that the service shuts down before its bus goes.
struct ServiceRegistry::Service {
  std::shared_ptr<Bus> bus;
  std::unique_ptr<service::StageService> stage;
};

ServiceRegistry::ServiceRegistry(std::function<void(const std::string&)> notice)
    : notice_(std::move(notice)) {}

ServiceRegistry::~ServiceRegistry() = default;

void ServiceRegistry::traceTo(std::ostream& out) {
  std::lock_guard<std::mutex> guard(lock_);
  trace_ = &out;
  traceLock_ = std::make_shared<std::mutex>();
}

std::shared_ptr<service::StageService> ServiceRegistry::acquire(
    const ControllerSetup& controller) {
  std::lock_guard<std::mutex> guard(lock_);
  const Key key{controller.bus, controller.board, controller.address};
  if (auto running = services_[key].lock()) return running;

  std::shared_ptr<Bus> bus = buses_[controller.bus].lock();
  if (!bus) {
    bus = std::make_shared<Bus>();
    Bus* told = bus.get();
    const std::string notice =
        bus->stack.build(controller.busChoice, [this, told](const std::string& line) {
          if (line.find(gpib::kInUse) != std::string::npos) {
            std::lock_guard<std::mutex> noticeGuard(told->noticeLock);
            told->holderNotice = line;
          }
          if (notice_) notice_(line);
        });
    if (!notice.empty() && notice_) notice_(notice);
    if (trace_ != nullptr) {
      bus->trace = std::make_unique<LineStream>(*trace_, traceLock_);
      bus->stack.traceTo(*bus->trace);
    }
    bus->thread = std::make_unique<service::BusThread>(bus->stack.driver(), bus->clock);
    buses_[controller.bus] = bus;
  }

  auto holder = std::make_shared<Service>();
  holder->bus = bus;
  service::ServiceTiming timing;
  timing.jogKeepAlive = controller.jogKeepAlive;
  timing.stopMotionFoundAtStart = controller.stopMotionFoundAtStart;
  holder->stage = std::make_unique<service::StageService>(*bus->thread, controller.board,
                                                          controller.address, timing);
  // Not waited for: a controller that does not answer holds up no other
  // device's start; its devices show that they are connecting meanwhile.
  holder->stage->start(service::StageService::OpenWait::kNoWait);
  std::shared_ptr<service::StageService> stage(holder, holder->stage.get());
  services_[key] = stage;
  return stage;
}

std::shared_ptr<ServiceRegistry::Bus> ServiceRegistry::busNamed(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = buses_.find(name);
  return it != buses_.end() ? it->second.lock() : nullptr;
}

std::string ServiceRegistry::holderNotice(const std::string& name) const {
  const std::shared_ptr<Bus> bus = busNamed(name);
  if (!bus) return {};
  std::lock_guard<std::mutex> guard(bus->noticeLock);
  return bus->holderNotice;
}

void ServiceRegistry::forgetHolderNotice(const std::string& name) {
  const std::shared_ptr<Bus> bus = busNamed(name);
  if (!bus) return;
  std::lock_guard<std::mutex> guard(bus->noticeLock);
  bus->holderNotice.clear();
}

std::size_t ServiceRegistry::openBuses() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const auto& [name, bus] : buses_) n += bus.expired() ? 0 : 1;
  return n;
}

std::size_t ServiceRegistry::openServices() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t n = 0;
  for (const auto& [key, stage] : services_) n += stage.expired() ? 0 : 1;
  return n;
}

}  // namespace station
