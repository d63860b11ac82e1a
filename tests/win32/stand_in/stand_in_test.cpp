// The stand-in web view driven as the shell drives it: loaded from its file,
// through the SDK's interfaces, on a thread with a message loop. Each test is
// a process of its own, since the stand-in plays one page per process.
#include <windows.h>
#include <shlwapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A completion or event handler from a function.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Callback;
// The specialisation takes Args from Invoke's own signature, so the function receives exactly the
// handler's parameters.
template <typename Interface, typename... Args>
class Callback<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  explicit Callback(std::function<void(Args...)> body) : body_(std::move(body)) {}
  // No interface is answered, not even IUnknown; the handler works only with callers that use
  // Invoke, AddRef and Release directly.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    body_(args...);
    return S_OK;
  }

 private:
  std::function<void(Args...)> body_;
  ULONG references_ = 1;
};

template <typename Interface, typename Body>
ComPtr<Interface> callback(Body body) {
  ComPtr<Interface> handler;
  // Attach adopts the initial count of 1 without adding a reference, so the returned ComPtr is the
  // handler's only owner.
  handler.Attach(new Callback<Interface>(std::move(body)));
  return handler;
}

std::string utf8(const wchar_t* text) {
  // A null pointer gives an empty string. For L"" the length is 1, just the terminator, and
  // popping it also leaves an empty string.
  if (text == nullptr) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string take(LPWSTR text) {
  std::string out = utf8(text);
  // The COM out-string is freed once converted. CoTaskMemFree ignores null, so an out-string that
  // was never set comes back as empty.
  CoTaskMemFree(text);
  return out;
}

// Runs this thread's message loop until `done` holds or a generous deadline passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // `done` is checked before the deadline, so a condition that already holds returns true without
  // pumping.
  return true;
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The stand-in with a script and a record in a private folder, a parent
// window, and the web view the shell would get.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets its own folder named after it, emptied first so that records from an earlier
    // run do not count.
    dir_ = fs::path(ORVANTA_BINARY_DIR) / "tests" / "stand-in-runs" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "script.jsonl").close();
    SetEnvironmentVariableW(L"ORVANTA_STAND_IN_SCRIPT", (dir_ / "script.jsonl").wstring().c_str());
    SetEnvironmentVariableW(L"ORVANTA_STAND_IN_RECORD", (dir_ / "record.jsonl").wstring().c_str());
    library_ = LoadLibraryW(fs::path(STAND_IN_DLL).wstring().c_str());
    ASSERT_NE(library_, nullptr);
    // The cast through void* turns GetProcAddress's FARPROC into the typed creation function.
    create_ = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(library_, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(create_, nullptr);
    // The parent is never shown, so the visibility check below allows a hidden child when the
    // parent is hidden.
    parent_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // The controller is closed while its parent window still exists.
    if (controller_) controller_->Close();
    if (parent_ != nullptr) DestroyWindow(parent_);
  }

  void open_web_view() {
    ComPtr<ICoreWebView2Environment> environment;
    // The handler copies in_call, which is true only while the create call runs, so
    // completed_in_call tells whether the completion came inside the call instead of from the
    // loop.
    bool in_call = true;
    bool completed_in_call = false;
    const HRESULT started = create_(
        nullptr, L"C:\\data", nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Environment* created) {
              completed_in_call = in_call;
              EXPECT_EQ(result, S_OK);
              environment = created;
            })
            .Get());
    in_call = false;
    ASSERT_EQ(started, S_OK);
    ASSERT_TRUE(pump_until([&] { return environment != nullptr; }));
    EXPECT_FALSE(completed_in_call);
    environment_ = environment;

    // The same check is run again for the controller's completion.
    in_call = true;
    ASSERT_EQ(environment->CreateCoreWebView2Controller(
                  parent_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [&](HRESULT result, ICoreWebView2Controller* created) {
                                 completed_in_call = in_call;
                                 EXPECT_EQ(result, S_OK);
                                 controller_ = created;
                               })
                               .Get()),
              S_OK);
    in_call = false;
    ASSERT_TRUE(pump_until([&] { return controller_ != nullptr; }));
    EXPECT_FALSE(completed_in_call);
    ComPtr<ICoreWebView2> view;
    ASSERT_EQ(controller_->get_CoreWebView2(&view), S_OK);
    // The tests need ICoreWebView2_2 for the cookie manager, so the view is asked for it
    // explicitly.
    ASSERT_EQ(view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(view_.GetAddressOf())), S_OK);
  }

  // Steps for the stand-in to play, appended as a test would while it runs.
  void play(const std::vector<json>& steps) {
    std::ofstream script(dir_ / "script.jsonl", std::ios::app | std::ios::binary);
    for (const auto& step : steps) script << step.dump() << "\n";
  }

  // The whole record file is read on each call. Lines that do not parse, such as one still being
  // written, are skipped.
  std::vector<json> record() const {
    std::vector<json> events;
    std::ifstream file(dir_ / "record.jsonl", std::ios::binary);
    for (std::string line; std::getline(file, line);) {
      auto event = json::parse(line, nullptr, false);
      if (!event.is_discarded()) events.push_back(std::move(event));
    }
    return events;
  }
  std::vector<json> recorded(const std::string& name) const {
    std::vector<json> found;
    for (auto& event : record()) {
      // Events without an "event" field match only an empty name.
      if (event.value("event", "") == name) found.push_back(event);
    }
    return found;
  }

  std::string source() {
    LPWSTR uri = nullptr;
    EXPECT_EQ(view_->get_Source(&uri), S_OK);
    return take(uri);
  }

  fs::path dir_;
  HMODULE library_ = nullptr;
  CreateEnvironment create_ = nullptr;
  HWND parent_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2_2> view_;
};

TEST_F(StandIn, EnvironmentAndControllerCompleteFromTheLoopWithAChildWindowThatFollowsTheController) {
  open_web_view();
  const auto environment = recorded("environment");
  ASSERT_EQ(environment.size(), 1u);
  // Exactly one environment event, carrying the user data folder passed to create_ and null for
  // the browser folder, which was passed as nullptr.
  EXPECT_EQ(environment[0]["user_data_folder"], "C:\\data");
  EXPECT_EQ(environment[0]["browser_folder"], nullptr);

  HWND child = GetWindow(parent_, GW_CHILD);
  ASSERT_NE(child, nullptr);
  // The recorded window handle is compared as an integer with the parent's first child.
  EXPECT_EQ(recorded("controller").at(0)["window"], reinterpret_cast<std::uintptr_t>(child));
  EXPECT_TRUE(IsWindowVisible(child) || !IsWindowVisible(parent_));
  EXPECT_EQ(controller_->put_Bounds(RECT{10, 20, 310, 220}), S_OK);
  RECT placed{};
  GetWindowRect(child, &placed);
  // MapWindowPoints turns the screen rectangle into the parent's client coordinates, treating the
  // RECT as two POINTs. Bounds 10,20,310,220 give left 10, height 200 and width 300.
  MapWindowPoints(HWND_DESKTOP, parent_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.bottom - placed.top, 200);
  EXPECT_EQ(controller_->put_IsVisible(FALSE), S_OK);
  // The style bit is checked directly, since IsWindowVisible is already false while the parent is
  // hidden.
  EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(recorded("bounds").at(0)["width"], 300);
  EXPECT_EQ(recorded("visible").at(0)["visible"], false);

  // What the shell does not use answers that it is not there.
  EXPECT_EQ(view_->NavigateToString(L"<p>"), E_NOTIMPL);
  ComPtr<ICoreWebView2_3> newer;
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_3, reinterpret_cast<void**>(newer.GetAddressOf())), E_NOINTERFACE);
}

TEST_F(StandIn, NavigationStartsThenCommitsTheNewDocumentThenCompletes) {
  open_web_view();
  std::vector<std::string> seen;
  // One token is reused for all three registrations and holds only the last; none of the handlers
  // is removed in this test.
  EventRegistrationToken token;
  view_->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler>(
                                    [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                      LPWSTR uri = nullptr;
                                      args->get_Uri(&uri);
                                      // Reading source() inside the handler captures the Source at
                                      // that moment, which is still the old document while
                                      // starting.
                                      seen.push_back("starting " + take(uri) + " source " + source());
                                    })
                                    .Get(),
                                &token);
  view_->add_ContentLoading(callback<ICoreWebView2ContentLoadingEventHandler>(
                                [&](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                  seen.push_back("loading source " + source());
                                })
                                .Get(),
                            &token);
  view_->add_NavigationCompleted(callback<ICoreWebView2NavigationCompletedEventHandler>(
                                     [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                       BOOL success = FALSE;
                                       args->get_IsSuccess(&success);
                                       seen.push_back(success ? "completed" : "failed");
                                     })
                                     .Get(),
                                 &token);
  ASSERT_EQ(view_->Navigate(L"https://orvanta.tv/"), S_OK);
  // Navigate only queues the work; every event arrives from the loop.
  EXPECT_TRUE(seen.empty());  // not inside the call
  ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"starting https://orvanta.tv/ source about:blank",
                                            "loading source https://orvanta.tv/", "completed"}));

  // The page itself moving: started, and committed only when the script says.
  seen.clear();
  // The braces make a vector holding one JSON object.
  play({{{"navigate_start", "http://127.0.0.1:9/other"}}});
  // Only the starting event fires; Source keeps the old address until the script commits.
  ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(source(), "https://orvanta.tv/");
  play({{{"navigate_commit", true}}});
  ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(source(), "http://127.0.0.1:9/other");
  // The expectation requires the second committed document to be numbered 2.
  EXPECT_EQ(recorded("content_loading").back()["document"], 2);
  EXPECT_EQ(recorded("navigation_starting").back()["by"], "page");
}

TEST_F(StandIn, ScriptWaitsForWhatTheShellDidThenDeliversMessagesAndRecordsAnswers) {
  open_web_view();
  std::vector<std::pair<std::string, std::string>> messages;
  EventRegistrationToken token;
  view_->add_WebMessageReceived(callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                    [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                      LPWSTR text = nullptr;
                                      LPWSTR from = nullptr;
                                      args->TryGetWebMessageAsString(&text);
                                      args->get_Source(&from);
                                      messages.emplace_back(take(text), take(from));
                                    })
                                    .Get(),
                                &token);
  // The five steps are: wait for an executed event mentioning marker, a top-level message, a frame
  // message, a wait for one posted event, and a second message.
  play({{{"wait", "executed"}, {"contains", "marker"}},
        {{"message", R"({"id":1,"cmd":"get_app_info","args":{}})"}, {"source", "https://orvanta.tv/x"}},
        {{"frame_message", R"({"id":2,"cmd":"get_app_info","args":{}})"}, {"source", "https://ads.example/"}},
        {{"wait", "posted"}, {"count", 1}},
        {{"message", "second"}, {"source", "https://orvanta.tv/y"}}});
  // Nothing moves until the shell has evaluated the script the step waits for.
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(messages.empty());
  // The text of this script lacks "marker", so the first wait stays unmet and no message arrives.
  view_->ExecuteScript(L"other", nullptr);
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(messages.empty());
  std::string result;
  view_->ExecuteScript(L"the marker", callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                                          [&](HRESULT, LPCWSTR json_result) { result = utf8(json_result); })
                                          .Get());
  // Executing "the marker" meets the wait. The next two steps then run on the same tick,
  // delivering the first message and recording the frame message.
  ASSERT_TRUE(pump_until([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0].first, R"({"id":1,"cmd":"get_app_info","args":{}})");
  EXPECT_EQ(messages[0].second, "https://orvanta.tv/x");
  // The completion for the executed script receives the JSON text "null".
  EXPECT_EQ(result, "null");
  // The frame's message reached no handler of the web view.
  ASSERT_TRUE(pump_until([&] { return !recorded("frame_message").empty(); }));
  EXPECT_EQ(recorded("frame_message")[0]["delivered"], false);
  EXPECT_EQ(messages.size(), 1u);

  // This post is recorded as a posted event, which meets the second wait, so the fifth step
  // delivers "second" and the message count reaches two.
  view_->PostWebMessageAsString(LR"({"id":1,"ok":true,"value":{}})");
  ASSERT_TRUE(pump_until([&] { return messages.size() == 2; }));
  const auto posted = recorded("posted");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["message"], R"({"id":1,"ok":true,"value":{}})");
  // No navigation happened in this test, so the post goes to document 0.
  EXPECT_EQ(posted[0]["document"], 0);
  // All five steps finish, the frame message included, even though it reached no handler.
  EXPECT_EQ(recorded("step_done").size(), 5u);
}

TEST_F(StandIn, FilteredAddressesAreAskedOfTheShellAndItsResponseIsRecorded) {
  open_web_view();
  // Only the app host is filtered, so the first navigation below never reaches the handler.
  view_->AddWebResourceRequestedFilter(L"https://orvanta-app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  std::string asked;
  EventRegistrationToken token;
  view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            args->get_Request(&request);
            LPWSTR uri = nullptr;
            request->get_Uri(&uri);
            asked = take(uri);
            const char body[] = "<html>placeholder</html>";
            ComPtr<IStream> stream;
            // The length uses sizeof body - 1 to drop the terminator, giving the 24-byte body
            // checked below.
            stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", L"Content-Type: text/html", &response);
            args->put_Response(response.Get());
          })
          .Get(),
      &token);
  view_->Navigate(L"https://elsewhere.example/");
  view_->Navigate(L"https://orvanta-app.localhost/index.html");
  // Waiting for both navigations to complete ensures the filtered request has been asked and
  // answered before checking.
  ASSERT_TRUE(pump_until([&] { return recorded("navigation_completed").size() == 2; }));
  EXPECT_EQ(asked, "https://orvanta-app.localhost/index.html");
  const auto resources = recorded("resource");
  ASSERT_EQ(resources.size(), 1u);
  const auto& response = resources[0]["response"];
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["headers"], "Content-Type: text/html");
  EXPECT_EQ(response["body"], "<html>placeholder</html>");
  // 24 is the length of "<html>placeholder</html>".
  EXPECT_EQ(response["body_size"], 24);
}

TEST_F(StandIn, CookiesTheScriptSetsAreGivenForTheirDomainAndPath) {
  open_web_view();
  play({{{"cookie", {{"name", "ov_session"}, {"value", "abc"}, {"domain", "127.0.0.1"}, {"path", "/"}}}},
        {{"cookie", {{"name", "wide"}, {"value", "1"}, {"domain", ".orvanta.tv"}, {"path", "/"}}}},
        {{"cookie", {{"name", "deep"}, {"value", "2"}, {"domain", "orvanta.tv"}, {"path", "/api"}}}}});
  // Cookie steps need no view, so all three finish on the first tick that reads them.
  ASSERT_TRUE(pump_until([&] { return recorded("step_done").size() == 3; }));
  ComPtr<ICoreWebView2CookieManager> cookies;
  ASSERT_EQ(view_->get_CookieManager(&cookies), S_OK);

  struct Case {
    const wchar_t* uri;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:4321/api/vod", {"ov_session"}},
      {L"https://www.orvanta.tv/", {"wide"}},
      {L"https://orvanta.tv/api/vod/stream", {"wide", "deep"}},
      {L"https://notorvanta.tv/", {}},
      {L"http://localhost:3000/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.uri));
    std::optional<std::vector<std::string>> names;
    ASSERT_EQ(cookies->GetCookies(c.uri, callback<ICoreWebView2GetCookiesCompletedHandler>(
                                             [&](HRESULT result, ICoreWebView2CookieList* list) {
                                               EXPECT_EQ(result, S_OK);
                                               UINT32 count = 0;
                                               list->get_Count(&count);
                                               // The vector is created even when count is 0, so an
                                               // empty answer can be told apart from no answer.
                                               names.emplace();
                                               for (UINT32 i = 0; i < count; ++i) {
                                                 ComPtr<ICoreWebView2Cookie> cookie;
                                                 list->GetValueAtIndex(i, &cookie);
                                                 LPWSTR name = nullptr;
                                                 cookie->get_Name(&name);
                                                 names->push_back(take(name));
                                               }
                                             })
                                             .Get()),
              S_OK);
    // The completion has not run yet when GetCookies returns.
    EXPECT_FALSE(names);  // answered from the loop
    ASSERT_TRUE(pump_until([&] { return names.has_value(); }));
    EXPECT_EQ(*names, c.names);
  }
}

TEST_F(StandIn, CallsFromAnotherThreadAreRecorded) {
  open_web_view();
  ICoreWebView2_2* view = view_.Get();
  // The record is read right after join, without pumping, so the wrong_thread line must be written
  // during the call on the other thread.
  std::thread([view] { view->ExecuteScript(L"late", nullptr); }).join();
  const auto wrong = recorded("wrong_thread");
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0]["method"], "ExecuteScript");
}

}  // namespace
