#pragma once
// The shell's own core and plug-in commands ("<group>.<command>"), behind the
// access check.

#include <string>

#include "config/access_check.h"
#include "config/access_tables.h"
#include "platform/window_shell.h"

namespace orvanta::app {

// The calling page: its current address, and whether the shell served it
// from its built-in assets.
struct PageOrigin {
  std::string url;
  bool local = false;
};

// Checks a call against the access tables and handles a core or plug-in
// command: refused, or carried out (granted commands run as a task on the
// shared runtime, since window queries wait for the UI thread). Returns the
// verdict; a call of the program's own commands (`ProgramCommand` or
// `ProgramCommandRefused`) is left untouched to the caller.
config::Access handle_shell_command(platform::Invocation& invocation, const config::AccessTables& tables,
                                    const PageOrigin& page);

// Whether the shell plug-in's open command takes a link: mail, telephone
// and web addresses.
bool is_openable_link(std::string_view link);

}  // namespace orvanta::app
