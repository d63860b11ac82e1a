// The access tables from the demo page, a remote page of the local
// development origin in a development build.

#include "e2e/harness.h"

using e2e::Session;

TEST(AccessEndToEnd, RemotePageCallsOnlyWhatTheTablesGrant) {
  Session session("access");
  auto answers = session.service.report("access");
  ASSERT_TRUE(answers) << session.client.log();

  const auto& size = (*answers)["innerSize"];
  EXPECT_EQ(size["ok"], true) << size.dump();
  EXPECT_EQ(size["value"], nlohmann::json({{"width", 1366}, {"height", 900}})) << size.dump();
  EXPECT_EQ((*answers)["title"]["value"], "Orvanta") << (*answers)["title"].dump();
  EXPECT_EQ((*answers)["appVersion"]["value"], "1.0.1");

  struct Case {
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"open", "Command shell.open not allowed by ACL"},
      {"close", "Command window.close not allowed by ACL"},
      {"register", "Command deep_link.register not allowed by ACL"},
      {"spawn", "No shell scope allows the program `sh`: no process was started"},
      {"theme", "Command window.theme is not supported by this shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((*answers)[c.key]["ok"], false);
    EXPECT_EQ((*answers)[c.key]["error"], c.error);
  }
  // The spawn request would have left this file in the client's home folder.
  EXPECT_FALSE(std::filesystem::exists(session.dir.path() / "spawned"));
  EXPECT_TRUE(session.client.process().running());
}
