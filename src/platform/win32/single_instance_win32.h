#pragma once
// One running copy per user session and application identifier. The running
// copy owns a named mutex and serves a named pipe, both named after the
// identifier; a second copy hands its arguments and working directory over
// through the pipe and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace orvanta::platform::win32 {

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

}  // namespace orvanta::platform::win32
