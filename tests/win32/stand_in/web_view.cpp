// The web view's objects as the shell sees them: the environment, the
// controller with its own child window, the web view with its events, its
// settings and its cookies. Each answers only what the shell uses; the rest
// answer E_NOTIMPL (not_implemented.h).

#include <cstring>
#include <map>
#include <optional>

#include "com.h"
#include "page.h"

namespace stand_in {
namespace {

using nlohmann::json;

// Whether `uri` matches a resource filter: `*` stands for any text.
bool glob_match(const std::string& pattern, const std::string& uri) {
  // Walks `pattern` and `uri` together with one backtrack point: `star` holds the position of the
  // last `*` seen and `resume` the `uri` position that star was last tried against. The match
  // always consumes all of `uri`, and the result is true only if the pattern is used up too.
  std::size_t p = 0, u = 0, star = std::string::npos, resume = 0;
  while (u < uri.size()) {
    // A `*` first matches nothing. The scan moves past it and remembers where it stood, so a later
    // mismatch can return here and let the star take one more character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = u;
    } else if (p < pattern.size() && pattern[p] == uri[u]) {
      ++p;
      ++u;
    } else if (star != std::string::npos) {
      p = star + 1;
      u = ++resume;
    } else {
      // A mismatch with no earlier star cannot be undone. An empty pattern therefore matches only
      // an empty uri.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The host and path of an absolute address.
std::pair<std::string, std::string> host_and_path(const std::string& uri) {
  // Without "://" both parts come back empty, so such an address has host "" and path "".
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t start = scheme + 3;
  // The authority ends at the first '/', '?' or '#' after the scheme, or at the end of the string.
  const std::size_t end = uri.find_first_of("/?#", start);
  std::string authority = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // Strips a trailing ":port", so "example.test:8080" becomes "example.test". The strip is skipped
  // when the authority holds ']', so colons inside a bracketed address are not taken for a port.
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos) {
    authority.erase(colon);
  }
  // The path is "/" when nothing follows the authority or when the authority is followed directly
  // by '?' or '#'. Otherwise the path starts at the '/' and any query or fragment is cut off, so
  // "/a?x" gives "/a".
  std::string path = end == std::string::npos || uri[end] != '/' ? "/" : uri.substr(end);
  if (auto query = path.find_first_of("?#"); query != std::string::npos) path.erase(query);
  return {authority, path};
}

// A cookie applies when the address's host equals the cookie domain or is a subdomain of it, and
// the address's path starts with the cookie path. An address with no scheme gives host "" and so
// matches only a cookie with an empty domain.
bool cookie_applies(const HeldCookie& cookie, const std::string& uri) {
  auto [host, path] = host_and_path(uri);
  std::string domain = cookie.domain;
  // One leading dot is dropped, so ".example.test" and "example.test" behave alike.
  if (domain.starts_with('.')) domain.erase(0, 1);
  // The dot in "." + domain keeps "badexample.test" from matching "example.test", while
  // "app.example.test" does match.
  const bool host_matches =
      host == domain || (host.size() > domain.size() && host.ends_with("." + domain));
  // This is a plain prefix test: cookie path "/a" applies to "/a/b" and also to "/ab".
  return host_matches && path.starts_with(cookie.path);
}

// --- Event arguments ---------------------------------------------------------

class MessageArgs : public Unknown<NotImplementedCoreWebView2WebMessageReceivedEventArgs> {
 public:
  // Holds the message text and its source address. These are exactly what WebView::deliver_message
  // passed in.
  MessageArgs(std::string text, std::string source)
      : Unknown({&IID_ICoreWebView2WebMessageReceivedEventArgs}), text_(std::move(text)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return out_string(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return out_string(text_, text); }
  // Encodes the text as a JSON string literal, so `hi` is returned as `"hi"`. Invalid UTF-8 is
  // replaced rather than thrown, and non-ASCII is kept as is because ensure_ascii is false.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
    return out_string(json(text_).dump(-1, ' ', false, json::error_handler_t::replace), text);
  }

 private:
  std::string text_;
  std::string source_;
};

// Arguments for NavigationStarting. A handler may call put_Cancel, and WebView::start_navigation
// reads the result back through cancelled() after all handlers have run.
class StartingArgs : public Unknown<NotImplementedCoreWebView2NavigationStartingEventArgs> {
 public:
  // `by_user` is true only when start_navigation was called with "page"; navigations from Navigate
  // pass "shell".
  StartingArgs(std::string uri, UINT64 id, bool by_user)
      : Unknown({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), id_(id), by_user_(by_user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = by_user_;
    return S_OK;
  }
  // Redirects are never simulated, so this is always FALSE.
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (cancel == nullptr) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  // Any non-zero BOOL a handler stored counts as cancelled.
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  UINT64 id_;
  bool by_user_;
  BOOL cancel_ = FALSE;
};

class LoadingArgs : public Unknown<NotImplementedCoreWebView2ContentLoadingEventArgs> {
 public:
  // Carries the id of the navigation being committed, so handlers can pair it with the
  // NavigationStarting that used the same id.
  explicit LoadingArgs(UINT64 id) : Unknown({&IID_ICoreWebView2ContentLoadingEventArgs}), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  // Error pages are never produced.
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

 private:
  UINT64 id_;
};

class CompletedArgs : public Unknown<NotImplementedCoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit CompletedArgs(UINT64 id) : Unknown({&IID_ICoreWebView2NavigationCompletedEventArgs}), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  // Every navigation that reaches commit reports success, with status UNKNOWN as its web error.
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (success == nullptr) return E_POINTER;
    *success = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }

 private:
  UINT64 id_;
};

// --- Web resources -----------------------------------------------------------

class Response : public Unknown<NotImplementedCoreWebView2WebResourceResponse> {
 public:
  // Keeps the content stream, status, reason and headers that CreateWebResourceResponse was given.
  // A handler may overwrite the content, status and reason later through the put_ methods.
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Unknown({&IID_ICoreWebView2WebResourceResponse}), content_(content), status_(status),
        reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return give(content_, content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return out_string(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = utf8(reason);
    return S_OK;
  }

  // What the page would receive: status, reason, headers and the body.
  json describe() const {
    // Reads the whole content stream into `body`, in 4096-byte chunks, until Read fails or returns
    // zero bytes.
    std::string body;
    if (content_) {
      LARGE_INTEGER zero{};
      // Rewinds first, so each call reads from the start no matter where an earlier reader left
      // the stream. The stream is left at its end afterwards.
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
    }
    // `has_content` tells a response with no stream apart from one whose stream is empty; both
    // give a `body_size` of 0.
    return {{"status", status_}, {"reason", reason_}, {"headers", headers_}, {"body_size", body.size()},
            {"body", body}, {"has_content", static_cast<bool>(content_)}};
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

class Request : public Unknown<NotImplementedCoreWebView2WebResourceRequest> {
 public:
  // Carries only the address. The method is always reported as "GET", because requests here come
  // only from document navigations.
  explicit Request(std::string uri) : Unknown({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return out_string("GET", method); }

 private:
  std::string uri_;
};

class ResourceArgs : public Unknown<NotImplementedCoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The request object is built once here, so every get_Request call hands out the same object.
  ResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Unknown({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(std::move(uri))),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return give(response_, response);
  }
  // A handler answers the request by storing a response here. ResourceArgs::response() reads it
  // back once the event has fired.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  // Only responses the stand-in made itself can be read back.
  std::optional<json> response() const {
    // No response set means the address was not answered by any handler. ask_for_resource records
    // this as a null response.
    if (!response_) return std::nullopt;
    return static_cast<Response*>(response_.Get())->describe();
  }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// --- Settings and cookies ----------------------------------------------------

class Settings : public Unknown<NotImplementedCoreWebView2Settings> {
 public:
  Settings() : Unknown({&IID_ICoreWebView2Settings}) {}

// Each use defines a getter and a setter for one BOOL setting. The getter returns the stored
// value, or INITIAL if the setting was never put. The setter checks the calling thread, stores the
// value and records a "setting" event with the value as a bool.
#define STAND_IN_SETTING(NAME, INITIAL)                           \
  HRESULT STDMETHODCALLTYPE get_##NAME(BOOL* value) override {    \
    if (value == nullptr) return E_POINTER;                       \
    *value = value_of(#NAME, INITIAL);                            \
    return S_OK;                                                  \
  }                                                               \
  HRESULT STDMETHODCALLTYPE put_##NAME(BOOL value) override {     \
    Page::get().check_thread("put_" #NAME);                       \
    values_[#NAME] = value;                                       \
    Page::get().record({{"event", "setting"}, {"name", #NAME}, {"value", value != FALSE}}); \
    return S_OK;                                                  \
  }
  STAND_IN_SETTING(IsScriptEnabled, TRUE)
  STAND_IN_SETTING(IsWebMessageEnabled, TRUE)
  STAND_IN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  STAND_IN_SETTING(IsStatusBarEnabled, TRUE)
  STAND_IN_SETTING(AreDevToolsEnabled, TRUE)
  STAND_IN_SETTING(AreDefaultContextMenusEnabled, TRUE)
  STAND_IN_SETTING(AreHostObjectsAllowed, TRUE)
  STAND_IN_SETTING(IsZoomControlEnabled, TRUE)
  STAND_IN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef STAND_IN_SETTING

 private:
  // Looks up the stored value by setting name. A setting that was never put reads as its initial
  // value without being added to the map.
  BOOL value_of(const char* name, BOOL initial) const {
    auto found = values_.find(name);
    return found == values_.end() ? initial : found->second;
  }
  // Holds only the settings the shell has put, keyed by their names as written in the macro.
  std::map<std::string, BOOL> values_;
};

class Cookie : public Unknown<NotImplementedCoreWebView2Cookie> {
 public:
  // Holds its own copy of the cookie, so later changes to the page's cookies don't alter a list
  // already handed out.
  explicit Cookie(HeldCookie cookie) : Unknown({&IID_ICoreWebView2Cookie}), cookie_(std::move(cookie)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return out_string(cookie_.name, name); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* value) override { return out_string(cookie_.value, value); }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* domain) override { return out_string(cookie_.domain, domain); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override { return out_string(cookie_.path, path); }

 private:
  HeldCookie cookie_;
};

class CookieList : public Unknown<NotImplementedCoreWebView2CookieList> {
 public:
  explicit CookieList(std::vector<HeldCookie> cookies)
      : Unknown({&IID_ICoreWebView2CookieList}), cookies_(std::move(cookies)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT32>(cookies_.size());
    return S_OK;
  }
  // Each call creates a new Cookie object from the stored entry. Indexes from 0 to count-1 are
  // valid; any other index gives E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2Cookie** cookie) override {
    if (cookie == nullptr) return E_POINTER;
    if (index >= cookies_.size()) return E_INVALIDARG;
    *cookie = make<Cookie>(cookies_[index]).Detach();
    return S_OK;
  }

 private:
  std::vector<HeldCookie> cookies_;
};

class CookieManager : public Unknown<NotImplementedCoreWebView2CookieManager> {
 public:
  CookieManager() : Unknown({&IID_ICoreWebView2CookieManager}) {}
  // Filters the page's cookies once, at call time, and hands the result to `handler` later from
  // the loop. A cookie added after this call is therefore absent from this result.
  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override {
    Page::get().check_thread("GetCookies");
    if (handler == nullptr) return E_POINTER;
    const std::string address = utf8(uri);
    std::vector<HeldCookie> found;
    for (const auto& cookie : Page::get().cookies()) {
      // An empty address returns every cookie the page holds, without testing domain or path.
      if (address.empty() || cookie_applies(cookie, address)) found.push_back(cookie);
    }
    // `count` is recorded at call time, before the handler is queued.
    Page::get().record({{"event", "cookies_asked"}, {"uri", address}, {"count", found.size()}});
    ComPtr<ICoreWebView2GetCookiesCompletedHandler> keep(handler);
    // The captured references keep the handler and the list alive until the queued call runs, even
    // after GetCookies has returned.
    Page::get().post([keep, list = make<CookieList>(std::move(found))] { keep->Invoke(S_OK, list.Get()); });
    return S_OK;
  }
};

// --- The web view ------------------------------------------------------------

class WebView : public Unknown<NotImplementedCoreWebView2_2>, public PageView {
 public:
  // Answers queries for both the base and the `_2` interface IDs. It also receives calls from the
  // page through PageView: messages and navigations started by the page.
  WebView() : Unknown({&IID_ICoreWebView2, &IID_ICoreWebView2_2}) {}

  // After attach, the page can deliver messages to this view and start navigations in it.
  void attach() { Page::get().attach(this); }
  // Sets `closed_` before detaching. From then on, any PageView call that still reaches this view
  // returns without firing events.
  void close() {
    closed_ = true;
    Page::get().detach(this);
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    Page::get().check_thread("get_Settings");
    return give(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override {
    Page::get().check_thread("get_CookieManager");
    return give(cookie_manager_, manager);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    Page::get().check_thread("get_Source");
    return out_string(source_, uri);
  }

  // Only records the request and returns. Starting and committing happen later on the loop, so no
  // navigation event fires inside Navigate itself.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Page::get().check_thread("Navigate");
    if (uri == nullptr) return E_POINTER;
    std::string address = utf8(uri);
    Page::get().record({{"event", "navigate"}, {"uri", address}});
    // Like the runtime: the navigation's events come later, from the loop.
    ComPtr<WebView> self(this);
    Page::get().post([self, address] {
      // Start and commit run back to back in the same queued task. A NavigationStarting handler
      // that cancels leaves nothing pending, so commit_navigation returns false.
      self->start_navigation(address, "shell");
      self->commit_navigation();
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    Page::get().check_thread("AddScriptToExecuteOnDocumentCreated");
    if (script == nullptr) return E_POINTER;
    // Ids count up from "1" for each added script. The same id is recorded and later passed to the
    // completion handler.
    const std::string id = std::to_string(++script_ids_);
    Page::get().record({{"event", "added_script"}, {"id", id}, {"script", utf8(script)}});
    if (handler != nullptr) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
      Page::get().post([keep, id] { keep->Invoke(S_OK, wide(id).c_str()); });
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    Page::get().check_thread("ExecuteScript");
    if (script == nullptr) return E_POINTER;
    // Scripts are recorded, not run. `document` and `source` show which committed page was current
    // when the call was made.
    Page::get().record({{"event", "executed"}, {"script", utf8(script)}, {"document", document_}, {"source", source_}});
    if (handler != nullptr) {
      ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
      // The completion always reports success with the JSON text "null" as the result.
      Page::get().post([keep] { keep->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    Page::get().check_thread("PostWebMessageAsString");
    if (message == nullptr) return E_POINTER;
    // Posted messages are recorded, not delivered; nothing here makes them reach a
    // WebMessageReceived handler.
    Page::get().record({{"event", "posted"}, {"message", utf8(message)}, {"document", document_}, {"source", source_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    Page::get().check_thread("PostWebMessageAsJson");
    if (message == nullptr) return E_POINTER;
    Page::get().record(
        {{"event", "posted"}, {"json", utf8(message)}, {"document", document_}, {"source", source_}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    Page::get().check_thread("AddWebResourceRequestedFilter");
    if (uri == nullptr) return E_POINTER;
    // Filters are kept in the order they were added and never removed. Only ask_for_resource reads
    // them, and only when a navigation commits.
    filters_.push_back({utf8(uri), context});
    Page::get().record({{"event", "resource_filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

// Each use defines add_ and remove_ methods for one event. Both check the calling thread, then
// pass the work to the matching Handlers member, named after the event with a trailing underscore.
#define STAND_IN_EVENT(NAME, HANDLER)                                                          \
  HRESULT STDMETHODCALLTYPE add_##NAME(HANDLER* handler, EventRegistrationToken* token) override { \
    Page::get().check_thread("add_" #NAME);                                                    \
    return NAME##_.add(handler, token);                                                        \
  }                                                                                            \
  HRESULT STDMETHODCALLTYPE remove_##NAME(EventRegistrationToken token) override {            \
    Page::get().check_thread("remove_" #NAME);                                                 \
    return NAME##_.remove(token);                                                              \
  }
  STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STAND_IN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
#undef STAND_IN_EVENT

  // PageView
  void deliver_message(const std::string& text, const std::string& source) override {
    // Messages that arrive after close are dropped silently and are not recorded.
    if (closed_) return;
    Page::get().record({{"event", "delivered"},
                        {"message", text},
                        {"source", source},
                        {"document", document_},
                        {"handlers", WebMessageReceived_.size()}});
    auto args = make<MessageArgs>(text, source);
    WebMessageReceived_.fire(static_cast<ICoreWebView2*>(this), args.Get());
  }

  // Gives the navigation a new id, lets NavigationStarting handlers cancel it and, if none did,
  // leaves it pending for commit_navigation. Ids start at 1 and keep rising for the life of the
  // view.
  void start_navigation(const std::string& uri, const char* by) override {
    if (closed_) return;
    const UINT64 id = ++navigation_ids_;
    auto args = make<StartingArgs>(uri, id, std::string(by) == "page");
    NavigationStarting_.fire(static_cast<ICoreWebView2*>(this), args.Get());
    // Recorded after the handlers have run, so `cancelled` reflects their decision.
    Page::get().record({{"event", "navigation_starting"},
                        {"uri", uri},
                        {"id", id},
                        {"by", by},
                        {"cancelled", args->cancelled()}});
    if (args->cancelled()) return;
    // A second start before commit replaces the earlier pending navigation, which then never
    // commits.
    pending_ = Pending{uri, id};
  }

  // Returns false when closed or when nothing is pending. Otherwise it runs the commit in a fixed
  // order: resource request, then the source and document update, then ContentLoading, then
  // NavigationCompleted.
  bool commit_navigation() override {
    if (closed_ || !pending_) return false;
    // Clears `pending_` before any handler runs, so a handler that starts another navigation is
    // not overwritten by this commit.
    const Pending navigation = *std::exchange(pending_, std::nullopt);
    // Runs before `source_` changes, so a WebResourceRequested handler still sees the previous
    // address through get_Source.
    ask_for_resource(navigation.uri);
    source_ = navigation.uri;
    // `document_` starts at 0, so the first committed navigation is document 1. Each commit adds
    // one, even when it reloads the same address.
    ++document_;
    Page::get().record({{"event", "content_loading"}, {"uri", source_}, {"id", navigation.id}, {"document", document_}});
    auto loading = make<LoadingArgs>(navigation.id);
    ContentLoading_.fire(static_cast<ICoreWebView2*>(this), loading.Get());
    auto completed = make<CompletedArgs>(navigation.id);
    NavigationCompleted_.fire(static_cast<ICoreWebView2*>(this), completed.Get());
    Page::get().record({{"event", "navigation_completed"}, {"uri", source_}, {"id", navigation.id}});
    return true;
  }

 private:
  struct Filter {
    std::string uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  struct Pending {
    std::string uri;
    UINT64 id;
  };

  // A document address that a filter matches is asked of the shell first.
  void ask_for_resource(const std::string& uri) {
    // Only filters whose context is ALL or DOCUMENT count. Once one matches, the `||` skips
    // glob_match for the rest, and the event fires once however many filters match.
    bool matched = false;
    for (const auto& filter : filters_) {
      const bool documents = filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
                             filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
      matched = matched || (documents && glob_match(filter.uri, uri));
    }
    if (!matched) return;
    // The request is always presented with DOCUMENT context, whatever the context of the matching
    // filter.
    auto args = make<ResourceArgs>(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    WebResourceRequested_.fire(static_cast<ICoreWebView2*>(this), args.Get());
    json event = {{"event", "resource"}, {"uri", uri}};
    // Whether a handler answered, and with what, is recorded, so a test can check the response the
    // page would have received.
    if (auto response = args->response()) {
      event["response"] = *response;
    } else {
      event["response"] = nullptr;
    }
    Page::get().record(std::move(event));
  }

  // Created with the view, so get_Settings and get_CookieManager always return the same objects.
  ComPtr<Settings> settings_ = make<Settings>();
  ComPtr<CookieManager> cookie_manager_ = make<CookieManager>();
  // The source the view reports before any navigation has committed.
  std::string source_ = "about:blank";
  int document_ = 0;
  UINT64 navigation_ids_ = 0;
  int script_ids_ = 0;
  bool closed_ = false;
  // Holds at most one navigation: set by start_navigation and taken by commit_navigation.
  std::optional<Pending> pending_;
  std::vector<Filter> filters_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> WebMessageReceived_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> NavigationStarting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> ContentLoading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> NavigationCompleted_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> WebResourceRequested_;
};

// --- The controller and the environment --------------------------------------

LRESULT CALLBACK view_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Paints the invalid area white so the child window is visible. All other messages go to the
  // default handling.
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Converts edge coordinates to origin and size. For example, {left 10, top 20, right 110, bottom
// 70} becomes x 10, y 20, width 100, height 50.
json rect_json(const RECT& rect) {
  return {{"x", rect.left}, {"y", rect.top}, {"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
}

class Controller : public Unknown<NotImplementedCoreWebView2Controller> {
 public:
  // Creates a child window that fills the parent's client area, then attaches the view to the
  // page, so the page can reach the view from the moment the controller exists.
  explicit Controller(HWND parent) : Unknown({&IID_ICoreWebView2Controller}), parent_(parent) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = view_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OrvantaStandInWebView";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Registers the class on each construction under one fixed name; the return value is not
    // checked.
    RegisterClassW(&window_class);
    RECT client{};
    GetClientRect(parent, &client);
    // The initial bounds are the parent's client rect, so get_Bounds matches the child window
    // before any put_Bounds call.
    bounds_ = client;
    // The runtime's own window: a child of the shell's, visible from the start.
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                              client.left, client.top, client.right - client.left, client.bottom - client.top, parent,
                              nullptr, window_class.hInstance, nullptr);
    view_->attach();
  }

  HWND window() const { return window_; }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    Page::get().check_thread("get_CoreWebView2");
    if (view == nullptr) return E_POINTER;
    // After Close, the view can no longer be obtained through the controller.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    *view = static_cast<ICoreWebView2*>(view_.Get());
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    Page::get().check_thread("get_Bounds");
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    Page::get().check_thread("put_Bounds");
    bounds_ = bounds;
    if (window_ != nullptr) {
      // Moves and repaints the child window to match the bounds. The event is recorded even if the
      // window is already gone.
      MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
    json event = rect_json(bounds);
    event["event"] = "bounds";
    Page::get().record(std::move(event));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    Page::get().check_thread("get_IsVisible");
    if (visible == nullptr) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    Page::get().check_thread("put_IsVisible");
    visible_ = visible;
    // SW_SHOWNA shows the window without activating it, so focus stays where the shell put it.
    if (window_ != nullptr) ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
    Page::get().record({{"event", "visible"}, {"visible", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  // Only the thread check is made. The child window already moves with its parent.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Page::get().check_thread("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    Page::get().check_thread("MoveFocus");
    // Gives keyboard focus to the child window. The reason is recorded as its numeric enum value.
    if (window_ != nullptr) SetFocus(window_);
    Page::get().record({{"event", "focus"}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Page::get().check_thread("Close");
    // A second Close succeeds without doing anything or recording anything.
    if (closed_) return S_OK;
    closed_ = true;
    // Closes the view before destroying the window, so no further page events reach the shell
    // through this controller.
    view_->close();
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    window_ = nullptr;
    Page::get().record({{"event", "closed"}});
    return S_OK;
  }

 private:
  HWND parent_;
  HWND window_ = nullptr;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
  ComPtr<WebView> view_ = make<WebView>();
};

class Environment : public Unknown<NotImplementedCoreWebView2Environment> {
 public:
  Environment() : Unknown({&IID_ICoreWebView2Environment}) {}

  // Builds the controller and its window now. The completion handler is called later from the
  // loop, after this method has returned S_OK.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    Page::get().check_thread("CreateCoreWebView2Controller");
    if (handler == nullptr) return E_POINTER;
    // A handle that doesn't name a live window is rejected before any window or controller is
    // created.
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto controller = make<Controller>(parent);
    Page::get().record({{"event", "controller"},
                        {"parent", reinterpret_cast<std::uintptr_t>(parent)},
                        {"window", reinterpret_cast<std::uintptr_t>(controller->window())}});
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    Page::get().post([keep, controller] { keep->Invoke(S_OK, controller.Get()); });
    return S_OK;
  }

  // Wraps the caller's stream and values in a Response that ResourceArgs::response() can read
  // back. `reason` and `headers` are converted to UTF-8 strings.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    Page::get().check_thread("CreateWebResourceResponse");
    if (response == nullptr) return E_POINTER;
    *response = make<Response>(content, status, utf8(reason), utf8(headers)).Detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return out_string("0.0.0.0 stand-in", version);
  }
};

}  // namespace
}  // namespace stand_in

using namespace stand_in;

// The loader's entry: creates the environment and completes from the loop.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Starts the page before anything else, so the record and the queued completion below have a
  // running page to go to.
  Page& page = Page::get();
  page.start();
  // The call is recorded before the handler is checked, so even a call with a null handler leaves
  // an "environment" event.
  page.record({{"event", "environment"},
               {"browser_folder", browser_folder == nullptr ? json(nullptr) : json(utf8(browser_folder))},
               {"user_data_folder", user_data_folder == nullptr ? json(nullptr) : json(utf8(user_data_folder))},
               {"options", options != nullptr}});
  if (handler == nullptr) return E_POINTER;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  // The environment is created when the task is queued. The handler receives it later from the
  // loop.
  page.post([keep, environment = make<Environment>()] { keep->Invoke(S_OK, environment.Get()); });
  return S_OK;
}
