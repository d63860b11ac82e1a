/*
 * Serves the built-in assets to the web view from the in-memory asset table. A request filter
 * sends every request under ASSET_ADDRESS to one handler. The handler maps the address to an asset
 * path and answers with the asset's bytes, or with a 404.
 */
#include "platform/win32/asset_server_webview2.h"

#include <shlwapi.h>

#include <fmt/format.h>

namespace orvanta::platform::win32 {
namespace {

// The asset path of an address at ASSET_ADDRESS, without query or fragment.
std::string asset_path(std::string_view url) {
  // ASSET_ADDRESS ends in a slash, so starting one character early keeps the path's leading slash:
  // ".../app.js?v=1" gives "/app.js?v=1", then "/app.js".
  std::string_view path = url.substr(ASSET_ADDRESS.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  // The bare address and a lone slash both map to the start page.
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

ComPtr<ICoreWebView2WebResourceResponse> response_for(ICoreWebView2Environment* environment,
                                                      const config::AssetTable& assets, const std::string& url) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::string path = asset_path(url);
  auto asset = assets.get(path);
  if (!asset) {
    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
    return response;
  }
  ComPtr<IStream> body;
  // Attach adopts the reference the stream is created with, so it is released once, with `body`.
  body.Attach(SHCreateMemStream(asset->data(), static_cast<UINT>(asset->size())));
  // Only HTML gets a content type here; other assets carry no headers.
  const wchar_t* headers = path.ends_with(".html") ? L"Content-Type: text/html; charset=utf-8" : L"";
  environment->CreateWebResourceResponse(body.Get(), 200, L"OK", headers, &response);
  return response;
}

}  // namespace

bool is_asset_address(std::string_view url) { return url.starts_with(ASSET_ADDRESS); }

Result<void> serve_assets(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                          const config::AssetTable& assets) {
  const std::wstring filter = to_wide(std::string(ASSET_ADDRESS) + "*");
  if (HRESULT result = webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(result)) {
    return fail(fmt::format("cannot serve the built-in assets: {}", hresult_text(result)));
  }
  // Takes a reference of its own, so the handler can still use the environment after the caller's
  // pointer is gone.
  ComPtr<ICoreWebView2Environment> owned(environment);
  auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [owned, &assets](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        // A request whose address cannot be read gets no response from here.
        if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) return S_OK;
        const std::string url = take_text(uri);
        if (!is_asset_address(url)) return S_OK;
        // If no response could be made, the request is left unanswered.
        if (auto response = response_for(owned.Get(), assets, url)) args->put_Response(response.Get());
        return S_OK;
      });
  // The token is not kept, so nothing here removes the handler.
  EventRegistrationToken token{};
  if (HRESULT result = webview->add_WebResourceRequested(handler.Get(), &token); FAILED(result)) {
    return fail(fmt::format("cannot serve the built-in assets: {}", hresult_text(result)));
  }
  return {};
}

}  // namespace orvanta::platform::win32
