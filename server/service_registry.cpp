#include "server/service_registry.h"

#include "gpib/lock_file.h"
#include "server/shared_driver.h"
#include "sim/clock.h"

namespace server {

struct ServiceRegistry::Bus {
  app::BusStack stack;
  std::unique_ptr<SharedDriver> driver;
  mutable std::mutex noticeLock;  // the bus threads tell, the devices read
  std::string holderNotice;
};

// Declared in this order so that the service shuts down before its bus goes.
struct ServiceRegistry::Service {
  std::shared_ptr<Bus> bus;
  sim::SteadyClock clock;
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

std::shared_ptr<service::StageService> ServiceRegistry::acquire(const AxisConfig& config) {
  std::lock_guard<std::mutex> guard(lock_);
  const Key key{config.bus, config.board, config.address};
  if (auto running = services_[key].lock()) return running;

  std::shared_ptr<Bus> bus = buses_[config.bus].lock();
  if (!bus) {
    bus = std::make_shared<Bus>();
    Bus* told = bus.get();
    const std::string notice =
        bus->stack.build(config.busChoice, [this, told](const std::string& line) {
          if (line.find(gpib::kInUse) != std::string::npos) {
            std::lock_guard<std::mutex> noticeGuard(told->noticeLock);
            told->holderNotice = line;
          }
          if (notice_) notice_(line);
        });
    if (!notice.empty() && notice_) notice_(notice);
    std::shared_ptr<std::mutex> callLock = traceLock_;
    if (trace_ != nullptr) {
      bus->stack.traceTo(*trace_);
    } else {
      callLock = std::make_shared<std::mutex>();
    }
    bus->driver = std::make_unique<SharedDriver>(bus->stack.driver(), callLock);
    buses_[config.bus] = bus;
  }

  auto holder = std::make_shared<Service>();
  holder->bus = bus;
  service::ServiceTiming timing;
  timing.jogKeepAlive = config.jogKeepAlive;
  holder->stage = std::make_unique<service::StageService>(*bus->driver, config.board,
                                                          config.address, holder->clock, timing);
  holder->stage->start();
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

}  // namespace server
