// A private message bus with mock NetworkManager and logind services (mock_system_bus.py),
// started for one test: code under test is pointed at address(), never at the machine's own
// system bus.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace qel::test {

class MockSystemBus {
 public:
  // The helper's options, e.g. {"--nm", "gsm,gsm", "--logind", "--refuse", "PowerOff"}.
  explicit MockSystemBus(const std::vector<std::string>& options);
  ~MockSystemBus();
  MockSystemBus(const MockSystemBus&) = delete;
  MockSystemBus& operator=(const MockSystemBus&) = delete;

  // Empty when the bus did not come up.
  const std::string& address() const { return address_; }

  // Ends the services and returns the calls they recorded, "Method arg..." each.
  std::vector<std::string> finish();

 private:
  void stop();

  pid_t pid_ = -1;
  int to_helper_ = -1;
  int from_helper_ = -1;
  std::string buffer_;
  std::string address_;
};

}  // namespace qel::test
