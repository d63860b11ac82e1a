// The local demo service: the page that stands in for the service's web
// application, the service API, and real media, on localhost port 3000.
//
// Test support: --scenario NAME tells the page what to exercise; the page
// posts what it observes to /test/report and tests read /test/reports. A test
// that drives the page step by step posts each step to /test/steps; the page
// reads the steps after the ones it has done from /test/steps?from=N.

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "listen_queue.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 3000;
  std::string scenario = "demo";
  std::filesystem::path media_dir = "build/media";
  std::filesystem::path page_dir = DEMO_SERVICE_DIR "/page";
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--scenario") options.scenario = value;
    if (flag == "--media") options.media_dir = value;
    if (flag == "--port") options.port = std::stoi(value);
    if (flag == "--page") options.page_dir = value;
  }
  return options;
}

httplib::Server* running_server = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  httplib::Server server;
  std::mutex reports_mutex;
  std::string reports = "[";
  std::vector<std::string> steps;

  server.set_mount_point("/page", options.page_dir.string());
  server.set_mount_point("/media", options.media_dir.string());
  server.set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
  server.set_file_extension_and_mimetype_mapping("ts", "video/mp2t");

  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/page/index.html");
  });
  server.Get("/test/scenario", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(options.scenario, "text/plain");
  });
  server.Post("/test/report", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(reports_mutex);
    if (reports.size() > 1) reports += ",";
    reports += request.body;
    response.set_content("ok", "text/plain");
  });
  server.Get("/test/reports", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(reports_mutex);
    response.set_content(reports + "]", "application/json");
  });
  server.Post("/test/steps", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(reports_mutex);
    steps.push_back(request.body);
    response.set_content(std::to_string(steps.size() - 1), "text/plain");
  });
  server.Get("/test/steps", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(reports_mutex);
    std::size_t from = 0;
    const std::string text = request.get_param_value("from");
    std::from_chars(text.data(), text.data() + text.size(), from);
    std::string list = "[";
    for (std::size_t i = from; i < steps.size(); ++i) list += (i > from ? "," : "") + steps[i];
    response.set_content(list + "]", "application/json");
  });
  // A redirect from any origin to a page of the service that is slow to come.
  server.Get("/test/redirect-to-service", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://localhost:" + std::to_string(options.port) + "/test/slow");
  });
  server.Get("/test/slow", [&](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    response.set_redirect("/page/index.html");
  });
  server.Post("/test/quit", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content("bye", "text/plain");
    server.stop();
  });
  register_api(server, options.media_dir);

  running_server = &server;
  std::signal(SIGTERM, [](int) { running_server->stop(); });
  std::signal(SIGINT, [](int) { running_server->stop(); });
  // A restart right after a stop may bind, but a second service on a port in
  // use fails. Bursts of page loads and benchmark requests wait in a queue as
  // long as the system allows.
  // Port 0 takes any free port: the line below says which.
  const int port = demo_service::bind_with_queue(server, options.host, options.port, SOMAXCONN);
  if (port < 0) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  std::printf("demo service on http://localhost:%d/ (scenario %s)\n", port, options.scenario.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
