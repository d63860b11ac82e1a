#pragma once
// The page channel's GTK glue: the script that gives the page its entry
// point, and the script message handler that hands each call of the page's
// top frame to the core's page channel together with a way to answer it.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "app/page_channel.h"
#include "config/access_check.h"
#include "platform/linux/glib_ptr.h"

namespace orvanta::platform::linux_backend {

// A fresh random key for this process's calls, as hexadecimal text; never logged.
std::string new_call_key();

// A content manager whose top frame gets the page's entry point, with calls
// carrying `call_key`, in the documents of `pages` only.
GObjectPtr<WebKitUserContentManager> page_channel_content(const std::string& call_key,
                                                           const config::ChannelPages& pages);

// Hands one call over: its text, the calling page's address, and the answer.
using TakeCall = std::function<void(std::string text, app::PageOrigin page, app::SendAnswer send)>;

// From now on the calls that reach `content`'s handler with `call_key` go to
// `take`, which runs on the UI thread; other messages are refused. The
// page's address is that of the document `view` last committed.
void connect_page_channel(WebKitUserContentManager* content, WebKitWebView* view, std::string call_key,
                          TakeCall take);

}  // namespace orvanta::platform::linux_backend
