#pragma once
// The page channel's WebView2 glue: the script that gives the page's top
// document its entry point, and the web message handler that hands each of
// its calls to the core's page channel together with a way to answer it.
//
// A call arrives as the string message {"id":N,"cmd":name,"args":{...}}
// (the id first, a whole number that the page picks); its answer goes back
// to the document that sent it as the string message
// {"id":N,"ok":bool,"value":json}.

#include <functional>
#include <string>

#include "app/page_channel.h"
#include "platform/win32/webview2_com.h"

namespace orvanta::platform::win32 {

// Hands one call over: its text, the calling page's address, and the answer.
using TakeCall = std::function<void(std::string text, app::PageOrigin page, app::SendAnswer send)>;

// Gives the web view's top documents the entry point, and from now on hands
// their calls to `take`, which runs on the UI thread. `added` runs once the
// script is in place, for documents created from then on. UI thread.
Result<void> connect_page_channel(ICoreWebView2* webview, TakeCall take, std::function<void()> added);

}  // namespace orvanta::platform::win32
