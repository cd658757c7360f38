/*
 * Turns the first argument into a call of one command's Run function, and the outcome into the
 * process's exit status. The words after the command are handed on unparsed, and what the Run
 * function returns becomes the status as it is. Exceptions end here: the message goes to standard
 * error, with status 2 for wrong usage and 1 for other failures.
 */
#include "server/command_line.hpp"
#include "server/commands.hpp"

#include <iostream>

namespace {

constexpr const char* kUsage = R"(usage:
  kivora-server serve [--config PATH] [--listen 127.0.0.1:8080] [--data DIR] [--db sqlite:PATH]
                      [--smtp URL] [--mail-from ADDRESS] [--push-app-id UUID]...
                      [--session-idle-days N] [--allow-anonymous-personal-requests]
                      [--trusted-proxy ADDRESS[/PREFIX]]... [--access-log PATH] ...
                      (every option also as KIVORA_NAME or a key of /etc/kivora-server.conf)
  kivora-server config check [--config PATH] [serve options]
  kivora-server --version
  kivora-server admin COMMAND [--data DIR] [--db sqlite:PATH] ...   (kivora-server admin help)
  kivora-server seed-demo --data DIR [--db sqlite:PATH]
  kivora-server nginx-config --listen HOST:PORT --instance HOST:PORT [--instance HOST:PORT]...
                             [--max-per-client N] [--standalone DIR [--worker-processes N]]
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace kivora::server;
  // argc counts the program's own name too, so a value below 2 means no command was given. The
  // reads of argv[1] and argv + 2 below rely on this check.
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--version") {
    std::cout << "kivora-server " << KIVORA_SERVER_VERSION << "\n";
    return 0;
  }
  try {
    if (command == "serve") return RunServe(args);
    if (command == "config") return RunConfig(args);
    if (command == "admin") return RunAdmin(args);
    if (command == "seed-demo") return RunSeedDemo(args);
    if (command == "nginx-config") return RunNginxConfig(args);
    // Reached only when no command matched, as every branch above returns.
    std::cerr << kUsage;
    return 2;
  } catch (const UsageError& error) {
    std::cerr << "kivora-server: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kivora-server: " << error.what() << "\n";
    return 1;
  }
}
