// The window's stand-in banner for push notifications, without a window: the newest notification
// replaces the one shown, a click opens it once and brings the window to the front, the close
// mark only hides it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontends/desktop/desktop_notifications.hpp"

namespace kivora::frontends {
namespace {

TEST(DesktopNotificationsTest, TheBannerShowsTheNewestAndAClickOpensItOnce) {
  int raised = 0;
  std::vector<std::uint64_t> opened;
  DesktopNotifications notifications([&raised] { ++raised; }, DesktopNotifications::Service::BannerOnly);
  notifications.OnOpened([&opened](std::uint64_t id) { opened.push_back(id); });
  EXPECT_FALSE(notifications.UsesDesktopService());
  EXPECT_FALSE(notifications.NeedsPumping());

  notifications.Show(4, "Results ready");
  notifications.Show(5, "Closed on Monday & Tuesday");
  ASSERT_TRUE(notifications.CurrentBanner());
  EXPECT_EQ(notifications.CurrentBanner()->id, 5u);
  EXPECT_EQ(notifications.CurrentBanner()->body, "Closed on Monday & Tuesday");
  EXPECT_TRUE(notifications.NeedsPumping());
  EXPECT_FALSE(notifications.Pump());  // well within its time

  notifications.OpenBanner();
  notifications.OpenBanner();
  EXPECT_EQ(opened, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(raised, 1);
  EXPECT_FALSE(notifications.CurrentBanner());

  notifications.Show(6, "Flu shots");
  notifications.CloseBanner();
  EXPECT_FALSE(notifications.CurrentBanner());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(notifications.NeedsPumping());
}

}  // namespace
}  // namespace kivora::frontends
