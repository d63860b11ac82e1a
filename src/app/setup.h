#pragma once
// The setup hook: marks the page as running inside the desktop client, now
// and again shortly after, when a page that was still loading has settled,
// then takes the start-up link; it also listens for link events.

#include <chrono>

#include <asio/awaitable.hpp>

#include "platform/window_shell.h"
#include "result.h"

namespace orvanta::app {

inline constexpr const char* DESKTOP_MARKER_SCRIPT =
    "window.__ORVANTA_DESKTOP__ = true;document.documentElement.dataset.orvantaDesktop = '1';";
inline constexpr std::chrono::milliseconds STARTUP_TASK_DELAY{500};

Result<void> setup_app(platform::AppHandle app);
asio::awaitable<void> startup_task(platform::AppHandle app);

}  // namespace orvanta::app
