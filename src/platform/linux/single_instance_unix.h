#pragma once
// One running copy per user and application identifier. The running copy
// listens on a Unix socket in the user's private runtime folder; a second
// copy hands its arguments and working directory over and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace orvanta::platform::linux_backend {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Starts accepting second starts; the callback runs on the listener's thread.
  virtual void listen(std::function<void(SecondStart)> on_second_start) = 0;
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> primary;  // null when handed over to the running copy
};

Result<InstanceClaim> claim_instance(const std::string& identifier, const SecondStart& self);

}  // namespace orvanta::platform::linux_backend
