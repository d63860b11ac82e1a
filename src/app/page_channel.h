#pragma once
// The page's command channel: a call's text in, one answer out. A backend
// takes the call from its web view and hands it over here with the calling
// window, the caller's address and a way to send the answer back; from
// there on the call is decoded, checked, routed and answered here.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "app/shell_commands.h"
#include "config/access_tables.h"
#include "platform/window_shell.h"

namespace orvanta::app {

// The largest call text a page may send.
inline constexpr std::size_t MAX_CALL_BYTES = 16 * 1024 * 1024;

// Calls up to this size are decoded and dispatched on the UI thread as they
// arrive; a larger one would hold it up while it is parsed and freed.
inline constexpr std::size_t MAX_INLINE_CALL_BYTES = 64 * 1024;

// Sends one answer to the page, as the text of {"ok":bool,"value":json}.
// Called once per call, from any thread.
using SendAnswer = std::function<void(const std::string& answer)>;

class PageChannel {
 public:
  // `program_commands` takes the program's own commands; it returns false
  // for a name it does not know.
  PageChannel(config::AccessTables access, std::function<bool(platform::Invocation&)> program_commands,
              asio::any_io_executor runtime);

  // Takes one call on the UI thread. A small one is decoded and dispatched
  // at once; a larger one is decoded on the runtime and dispatched back on
  // the UI thread. Either way calls are dispatched in the order they
  // arrived. A call that ends without an answer is rejected rather than left
  // pending.
  void take(std::string text, platform::WindowPtr window, PageOrigin page, platform::AppHandle app,
            SendAnswer send) const;

  // Rejects a call the backend does not hand over, with `reason`.
  static void refuse(const SendAnswer& send, std::string_view reason);

  // The text of {"ok":bool,"value":json} around an answer's JSON text.
  static std::string envelope(bool ok, std::string_view json_text);

 private:
  struct Caller;
  struct Routes;
  std::shared_ptr<const Routes> routes_;
};

}  // namespace orvanta::app
