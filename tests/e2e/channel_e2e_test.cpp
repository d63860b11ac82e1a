// The command channel from the page's point of view: who may call, and a
// call that takes long to read.

#include "e2e/harness.h"

using e2e::Session;

namespace {

const char* const NOT_THE_PAGE = "command calls are taken from the page's top frame only";

}  // namespace

TEST(ChannelEndToEnd, OnlyThePageItselfReachesTheCommands) {
  Session session("frames");
  auto answers = session.service.report("frames");
  ASSERT_TRUE(answers) << session.client.log();

  for (const char* frame : {"crossOrigin", "sandboxed", "data"}) {
    SCOPED_TRACE(frame);
    const auto& seen = (*answers)[frame];
    ASSERT_TRUE(seen.is_object()) << answers->dump();
    EXPECT_EQ(seen["hasEntryPoint"], false);
    // The handler is there in every frame; what matters is that it refuses.
    ASSERT_EQ(seen["hasHandler"], true) << seen.dump();
    for (const char* call : {"appInfo", "resolve", "status", "shell"}) {
      SCOPED_TRACE(call);
      EXPECT_EQ(seen[call]["ok"], false) << seen[call].dump();
      EXPECT_EQ(seen[call]["value"], NOT_THE_PAGE) << seen[call].dump();
    }
  }

  const auto& top = (*answers)["top"];
  EXPECT_EQ(top["appInfo"]["ok"], true) << top.dump();
  EXPECT_EQ(top["appInfo"]["value"]["version"], "1.0.1");
  EXPECT_EQ(top["shell"]["value"], "Orvanta") << top.dump();
  // Posting past the entry point is refused for the page too.
  EXPECT_EQ((*answers)["topWithoutEntryPoint"]["ok"], false);
  EXPECT_EQ((*answers)["topWithoutEntryPoint"]["value"], NOT_THE_PAGE);
  EXPECT_TRUE(session.client.process().running());
}

// The UI thread answers a call that needs no reading while a large one is
// still being read; the large one gets its usual answer.
TEST(ChannelEndToEnd, LargeCallDoesNotHoldUpTheWindow) {
  Session session("heavy-call");
  auto answers = session.service.report("heavy-call", std::chrono::seconds(120));
  ASSERT_TRUE(answers) << session.client.log();
  EXPECT_EQ((*answers)["probe"], nlohmann::json({{"ok", false}, {"value", "malformed command call"}}));
  EXPECT_EQ((*answers)["answeredWhileHeavyPending"], true) << answers->dump();
  EXPECT_EQ((*answers)["heavy"]["ok"], true) << answers->dump();
  EXPECT_EQ((*answers)["heavy"]["value"],
            nlohmann::json({{"version", "1.0.1"}, {"platform", "linux"}, {"arch", "x86_64"}}));
  EXPECT_TRUE(session.client.process().running());
}
