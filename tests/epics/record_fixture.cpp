/*
 * Builds a motor record on the inherited stage service and reaches its fields by name through
 * their channels. makeRecord() has to run before the reads, writes and renewals, since they all go
 * through `record`. What the record posts gathers in `posts`, which put() and postsOf() then
 * count.
 */
#include "record_fixture.h"

namespace epics {

RecordFixture::RecordFixture() {
  config.name = "LAB:m1";
  config.axis = 1;
  config.mres = 0.001;
  config.egu = "mm";
  config.desc = "sample x";
}

void RecordFixture::makeRecord() { makeRecord(config); }

void RecordFixture::makeRecord(const MotorConfig& motor) {
  if (!service) makeService();
  // The fixture owns the service; the record shares it without owning it.
  shared = std::shared_ptr<service::StageService>(service.get(), [](service::StageService*) {});
  record = MotorRecord::create(
      motor, shared,
      [this](const std::shared_ptr<ca::Channel>& channel, std::uint16_t mask) {
        posts.emplace_back(channel, mask);
      },
      &why, MotorRecord::Renewal::kByCaller);
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
  // failure itself.
  ASSERT_TRUE(record) << why;
}

std::shared_ptr<ca::Channel> RecordFixture::channel(const std::string& field) const {
  auto found = record->field(field);
  EXPECT_TRUE(found) << field;
  return found;
}

double RecordFixture::number(const std::string& field) const {
  const ca::Reading reading = get(field);
  const double* value = std::get_if<double>(&reading.value);
  EXPECT_TRUE(value) << field << " is no double";
  // EXPECT does not end the test, so a value of another type still needs a result to return.
  return value ? *value : -1e300;
}

std::int32_t RecordFixture::whole(const std::string& field) const {
  const ca::Reading reading = get(field);
  const std::int32_t* value = std::get_if<std::int32_t>(&reading.value);
  EXPECT_TRUE(value) << field << " is no whole number";
  return value ? *value : -999999;
}

ca::WriteStatus RecordFixture::put(const std::string& field, const ca::Scalar& value, bool wait,
                                   std::uint64_t circuit) {
  ca::Client client;
  client.circuit = circuit;
  client.user = "operator";
  client.host = "localhost";
  ca::Completion done;
  if (wait) {
    done = [this](ca::WriteStatus status) {
      answers.push_back(status);
      // Grows in step with `answers`, so equal indexes belong together: an answer after three
      // posts stores 3. clearPosts() restarts that count.
      postsBeforeAnswer.push_back(posts.size());
    };
  }
  return channel(field)->write(client, value, std::move(done));
}

bool RecordFixture::runUntilDone() {
  return runUntil([this] { return whole("DMOV") == 1; }, milliseconds(60000), milliseconds(10));
}

void RecordFixture::renewFor(int times, milliseconds step) {
  for (int i = 0; i < times; ++i) {
    // Renewal comes before the time step: three times 100 ms renews at 0, 100 and 200 ms and ends
    // at 300.
    record->renewJog();
    run(step);
  }
}

int RecordFixture::postsOf(const std::string& field) const {
  const auto wanted = record->field(field);
  int found = 0;
  for (const auto& [channel, mask] : posts) {
    // Compares channel pointers, not names, so the record has to return the same object for a
    // field each time.
    if (channel == wanted) ++found;
  }
  return found;
}

}  // namespace epics
