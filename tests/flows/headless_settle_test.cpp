// The automation's settle against a request the server never answers: the command gives up with
// ok:false once its own time-out has run out, and the app runs on, the request still in flight,
// so the commands after it are answered and a later settle sees the reply.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/screens.hpp"
#include "flows/app_fixture.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using nlohmann::json;
using support::ScriptedReply;

class SettleTimeoutTest : public AppFixture {
 protected:
  void TearDown() override {
    driver.reset();
    AppFixture::TearDown();
  }
  json Send(const std::string& line) { return driver->Handle(line); }

  support::ScriptedServer server;
  std::unique_ptr<frontends::HeadlessDriver> driver;
};

TEST_F(SettleTimeoutTest, AHeldRequestMakesSettleFailAfterItsTimeOutAndTheAppAnswersOn) {
  server.Route("POST", "/backend/SendCode.php", ScriptedReply::Stalled());
  frontends::AppOptions options;
  options.backendUrl = server.BaseUrl();
  Launch(options);
  driver = std::make_unique<frontends::HeadlessDriver>(*host);
  for (const std::string& line :
       {R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[)" +
            std::to_string(app::Screen::Login) + "]}",
        std::string(R"({"cmd":"set_text","widget":"ConnectionScript.emailCode","text":"ana@lab.com"})"),
        std::string(R"({"cmd":"call","target":"ConnectionScript.ButtonSendCode","args":[]})")}) {
    ASSERT_TRUE(Send(line)["ok"].get<bool>()) << line;
  }
  // The transfer moves in frames; the server then holds the request.
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; })) << "the code request never came";

  for (double timeout : {0.0, 0.5}) {
    SCOPED_TRACE(timeout);
    const auto asked = std::chrono::steady_clock::now();
    json answer = Send(R"({"cmd":"settle","timeout":)" + std::to_string(timeout) + "}");
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["error"], "not settled after " + std::to_string(timeout) + " s");
    // The command's own time-out, run out in full: neither cut short nor the default 10 s.
    EXPECT_GE(waited, std::chrono::duration<double>(timeout));
    EXPECT_LT(waited, std::chrono::seconds(10));
  }

  // Still running: the next commands are answered, and the request waits on.
  EXPECT_TRUE(Send(R"({"cmd":"frames","n":2})")["ok"].get<bool>());
  json panel = Send(R"({"cmd":"get","widget":"ConnectionScript.loginScreen_1"})");
  ASSERT_TRUE(panel["ok"].get<bool>()) << panel.dump();
  EXPECT_TRUE(panel["widget"]["active"].get<bool>());
  EXPECT_EQ(host->Http()->InFlight(), 1u);

  server.ReleaseStalls();
  json settled = Send(R"({"cmd":"settle","timeout":20})");
  EXPECT_TRUE(settled["ok"].get<bool>()) << settled.dump();
  EXPECT_EQ(host->Http()->InFlight(), 0u);
  EXPECT_EQ(server.RequestsTo("/backend/SendCode.php").size(), 1u);
}

}  // namespace
}  // namespace kivora::testing
