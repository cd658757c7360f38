#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/console/staff_accounts.hpp"
#include "server/http_server.hpp"
#include "server/mail_sender.hpp"
#include "server/outbox_mailer.hpp"
#include "server/smtp_mailer.hpp"
#include "server/storage/storage_factory.hpp"
#include "wire/push.hpp"

#include <cctype>
#include <csignal>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace kivora::server {
int RunServe(const std::vector<std::string>& args) {
  CommandLine line(args,
                   {"listen", "data", "db", "smtp", "mail-from", "max-connections", "max-per-address",
                    "io-threads", "workers", "push-app-id", "session-idle-days", "db-pool",
                    "trusted-proxy", "registrations-per-client", "registrations-per-hour",
                    "max-waiting-polls", "max-waiting-polls-per-address", "push-registrations-per-hour",
                    "body-memory-mib", "picture-threads", "uploads-per-minute", "public-address"},
                   {"allow-anonymous-personal-requests"});
  if (!line.Words().empty()) throw UsageError("serve takes no word \"" + line.Words()[0] + "\"");
  auto address = ParseListenAddress(line.Option("listen", "127.0.0.1:8080"));
  std::filesystem::path data = line.Option("data", kDefaultDataFolder);
  std::filesystem::create_directories(data);

  // Blocked before any worker starts, so every thread inherits the mask and only the waiter
  // below receives the stop signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Every open connection is a descriptor; the soft limit is often far below what is allowed.
  RaiseOpenFileLimit();
  StorageOptions storageOptions;
  storageOptions.poolSize = static_cast<int>(line.Count("db-pool", 16, 1000));
  auto storage = OpenStorage(DatabaseSetting(line.Option("db")), data, storageOptions);
  std::unique_ptr<Mailer> mailer;
  if (auto smtp = line.Option("smtp")) {
    mailer = std::make_unique<SmtpMailer>(*smtp);
  } else {
    mailer = std::make_unique<OutboxMailer>(data / "outbox");
  }
  PictureCache pictures(*storage);
  ServerSettings settings;
  if (auto from = line.Option("mail-from")) settings.mailFrom = *from;
  HttpLimits& http = settings.http;
  http.maxConnections = line.Count("max-connections", http.maxConnections, 1'000'000);
  http.maxConnectionsPerAddress =
      line.Count("max-per-address", http.maxConnectionsPerAddress, 1'000'000);
  http.ioThreads = static_cast<unsigned>(line.Count("io-threads", 0, 256));
  http.workerThreads = static_cast<unsigned>(line.Count("workers", http.workerThreads, 1024));
  http.maxBodyBytesInFlight = line.Count("body-memory-mib", http.maxBodyBytesInFlight >> 20, 1u << 20)
                              << 20;
  http.pictureThreads = static_cast<unsigned>(line.Count("picture-threads", http.pictureThreads, 256));
  settings.uploads.perAccountPerMinute = static_cast<unsigned>(
      line.Count("uploads-per-minute", settings.uploads.perAccountPerMinute, 10'000));
  for (const auto& proxy : line.All("trusted-proxy")) {
    try {
      http.trustedProxies.Add(proxy);
    } catch (const std::invalid_argument& error) {
      throw UsageError(std::string("--trusted-proxy: ") + error.what());
    }
  }
  if (auto appIds = line.All("push-app-id"); !appIds.empty()) {
    settings.push.appIds.clear();
    for (auto& appId : appIds) {
      if (!wire::IsPushAppId(appId)) throw UsageError("--push-app-id wants a UUID, not \"" + appId + "\"");
      for (char& c : appId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      settings.push.appIds.push_back(appId);
    }
  }
  // Left out: half of the connection caps (WithPollBudget).
  settings.push.maxWaitingPolls = line.Count("max-waiting-polls", 0, 1'000'000);
  settings.push.maxWaitingPollsPerAddress = line.Count("max-waiting-polls-per-address", 0, 1'000'000);
  settings.push.registrations.registrationsInAll = static_cast<int>(line.Count("push-registrations-per-hour", settings.push.registrations.registrationsInAll, 1'000'000));
  settings.sessions.idleSeconds =
      static_cast<std::int64_t>(line.Count("session-idle-days", 180, 36500)) * 24 * 60 * 60;
  settings.sessions.allowAnonymousPersonalRequests = line.Flag("allow-anonymous-personal-requests");
  if (auto address = line.Option("public-address")) {
    if (auto problem = console::PublicAddressProblem(*address)) throw UsageError("--public-address: " + *problem);
    settings.console.publicAddress = *address;
  }
  RegistrationLimits& registrations = settings.registrations;
  registrations.perClient = static_cast<int>(
      line.Count("registrations-per-client", static_cast<std::size_t>(registrations.perClient), 1'000'000));
  registrations.total = static_cast<int>(
      line.Count("registrations-per-hour", static_cast<std::size_t>(registrations.total), 1'000'000));
  auto notice = [](const std::string& text) { std::cerr << text << std::endl; };
  // Declared after the storage and the mailer, so it is stopped before either goes away.
  MailSender mailSender(*storage, *mailer, notice, WallClockSeconds);
  ServerContext context{*storage, pictures, settings, notice, [&] { mailSender.Wake(); }, WallClockSeconds};
  AccessLog accessLog(std::cout);
  HttpServer server(context, &accessLog);
  int port = server.Bind(address.host, address.port);
  bool v6 = address.host.find(':') != std::string::npos;
  std::cerr << "kivora-server: listening on http://" << (v6 ? "[" : "") << address.host << (v6 ? "]" : "")
            << ":" << port << "/ with data in " << data.string()
            << (line.Option("smtp") ? ", mail by SMTP" : ", mail to " + (data / "outbox").string())
            << std::endl;
  // After the line above, which names the port that scripts read first.
  if (settings.sessions.allowAnonymousPersonalRequests) {
    std::cerr << "kivora-server: WARNING: --allow-anonymous-personal-requests is on: a request without a "
                 "session token reads and changes the profile, photo and lists of any address it names. "
                 "Turn it off once every patient's app sends its session."
              << std::endl;
  }

  mailSender.Start();
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    std::cerr << "kivora-server: stopping" << std::endl;
    server.Stop();
  });
  server.Run();
  // Run() can also end on its own (a failed accept); wake the waiter so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  mailSender.Stop();
  return 0;
}

}  // namespace kivora::server
