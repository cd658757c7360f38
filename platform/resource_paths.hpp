#pragma once
// Where the program finds the files it ships with. They sit beside the program in the shape of an
// installed tree: for <prefix>/bin/kivora they are in <prefix>/share/kivora, and a build keeps a
// copy in <build>/share/kivora for <build>/frontends/kivora, so one rule holds in both.

#include <filesystem>

namespace kivora::platform {

// The folder that holds the running program (read from /proc/self/exe, links resolved); empty
// when the kernel does not say.
std::filesystem::path ExecutableDirectory();

// The data folder of a program that lives in `executableDir`: <executableDir>/../share/kivora,
// in its plain form (no "..").
std::filesystem::path ResourceDirectoryFor(const std::filesystem::path& executableDir);

// The data folder of the running program.
std::filesystem::path ResourceDirectory();

}  // namespace kivora::platform
