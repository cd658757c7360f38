// Where the program looks for the files it ships with, in an installed tree and in the build.

#include "platform/resource_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frontends/app_host.hpp"

namespace kivora::platform {
namespace {

TEST(ResourcePaths, DataFolderIsShareKivoraBesideTheProgramsFolder) {
  struct Case {
    const char* executableDir;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/bin", "/usr/share/kivora"},
      {"/opt/kivora/bin/", "/opt/kivora/share/kivora"},
      {"/home/ana/build/frontends", "/home/ana/build/share/kivora"},
      {"/srv/./k/bin", "/srv/k/share/kivora"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResourceDirectoryFor(c.executableDir), std::filesystem::path(c.expected)) << c.executableDir;
  }
}

TEST(ResourcePaths, RunningProgramFindsItselfAndTheBuildsLayout) {
  std::filesystem::path here = ExecutableDirectory();
  ASSERT_TRUE(here.is_absolute()) << here;
  EXPECT_TRUE(std::filesystem::exists(here / "resource_paths_tests")) << here;

  // The build's copy of the layout, reached from a test's folder as from the program's.
  unsetenv("KIVORA_LAYOUT");
  std::filesystem::path layout = frontends::DefaultLayoutFile();
  EXPECT_EQ(layout, ResourceDirectory() / "kivora.layout.json");
  EXPECT_TRUE(std::filesystem::is_regular_file(layout)) << layout;
}

}  // namespace
}  // namespace kivora::platform
