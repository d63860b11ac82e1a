// Stream resolution from the demo page through the real client.

#include "e2e/harness.h"

using e2e::Session;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The demo service's media, made once per build folder.
void make_media() {
  std::string command = "bash " ORVANTA_SOURCE_DIR "/scripts/make-media " + (e2e::binary_dir() / "media").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
}

json seen_requests() {
  httplib::Client client("127.0.0.1", 3000);
  auto response = client.Get("/api/demo/seen");
  if (!response) return json::array();
  return json::parse(response->body, nullptr, false);
}

TEST(StreamEndToEnd, PageResolvesTitlesAndChannelsWithItsSessionCookie) {
  make_media();
  Session session("stream");
  auto answers = session.service.report("stream", 90s);
  ASSERT_TRUE(answers) << session.client.log();
  const json& a = *answers;

  // Without a session the service's own error object reaches the page.
  EXPECT_EQ(a["signedOutTitle"]["ok"], false);
  EXPECT_EQ(a["signedOutTitle"]["text"],
            R"({"error":"unauthorized","message":"Inicia sesión para ver este contenido","title":"Sesión no iniciada"})");
  EXPECT_EQ(a["signedOutChannel"]["text"],
            R"({"error":"unauthorized","message":"El servidor no proporcionó una URL del canal","title":"Error"})");

  // Signed in: the addresses of the service's real media.
  EXPECT_EQ(a["title"]["ok"], true) << a["title"].dump();
  EXPECT_EQ(a["title"]["text"], R"({"url":"http://localhost:3000/media/title.mp4","mode":"direct","ext":"mp4"})");
  EXPECT_EQ(a["channel"]["ok"], true) << a["channel"].dump();
  EXPECT_EQ(a["channel"]["text"],
            R"({"url":"http://localhost:3000/media/live/index.m3u8","mode":"direct","ext":"m3u8"})");
  EXPECT_EQ(a["broken"]["text"],
            R"({"error":"upstream-error","message":"El proveedor del título no responde","title":"Servicio no disponible"})");
  EXPECT_EQ(a["missing"]["text"],
            R"({"error":"parse-error","message":"El servidor respondió con estado 404 Not Found","title":"Error del servidor"})");
  EXPECT_EQ(a["withoutVodId"]["error"],
            "invalid args `vodId` for command `resolve_stream`: command resolve_stream missing required key vodId");

  // The requests carried the cookies that the page's origin holds.
  const std::string session_cookie = "ov_session=" + a["session"].get<std::string>();
  json seen = seen_requests();
  ASSERT_EQ(seen.size(), 6u) << seen.dump();  // the call without vodId sent nothing
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i]["cookie"].get<std::string>().find("ov_session="), std::string::npos) << seen[i].dump();
  }
  for (std::size_t i = 2; i < seen.size(); ++i) {
    const std::string cookie = seen[i]["cookie"];
    EXPECT_NE(cookie.find(session_cookie), std::string::npos) << seen[i].dump();
    EXPECT_NE(cookie.find("ov_lang=es-ES"), std::string::npos) << seen[i].dump();
  }
  EXPECT_EQ(seen[3]["path"], "/api/xtream/url/7");
  EXPECT_EQ(seen[3]["client"], "desktop");
  EXPECT_EQ(seen[2]["client"], "");

  // Both addresses are media that the demo service serves.
  httplib::Client media("127.0.0.1", 3000);
  auto title = media.Get("/media/title.mp4");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->status, 200);
  EXPECT_EQ(title->body.substr(4, 4), "ftyp");
  auto live = media.Get("/media/live/index.m3u8");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  EXPECT_TRUE(live->body.starts_with("#EXTM3U")) << live->body;
}

}  // namespace
