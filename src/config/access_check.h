#pragma once
// The shell's access check for one page call, before the call is carried out.

#include <string>
#include <string_view>
#include <vector>

#include "config/access_tables.h"

namespace orvanta::config {

// Who calls: the command as the page named it, the calling window's and web
// view's labels, the page's current address and whether the shell served
// the page from its built-in assets.
struct CallSite {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
  bool local_page = false;
};

enum class Access {
  ProgramCommand,         // not a core or plug-in command, from a page that may call the program's: to its dispatcher
  ProgramCommandRefused,  // not a core or plug-in command, from any other page
  Allowed,
  Refused,
};

Access check_access(const AccessTables& tables, const CallSite& call);

// The pages that some grant covers. Only these may use the command channel
// at all, so a backend gives the channel to these pages only.
struct ChannelPages {
  bool every_page = false;  // the program's own commands are not checked
  bool local_pages = false;
  std::vector<UrlPattern> remote;
};
ChannelPages channel_pages(const AccessTables& tables);

// The page's error text for a refused core or plug-in command.
std::string refusal_text(std::string_view command);

// The page's error text for one of the program's commands from a page that
// may not call them; names the page by its origin only, since the rest of an
// address (a sign-in page's query, say) may carry secrets.
std::string program_refusal_text(std::string_view command, std::string_view page_url);

}  // namespace orvanta::config
