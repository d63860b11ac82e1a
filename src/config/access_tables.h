#pragma once
// Which of the shell's core and plug-in commands the main window's pages may call.

#include <map>
#include <string>
#include <vector>

namespace orvanta::config {

struct AccessTables {
  // Filled in with the access rules.
};

}  // namespace orvanta::config
