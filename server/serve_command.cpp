/*
 * Runs the server from start to stop. The settings are resolved and checked first, then storage,
 * mailer, mail sender, context and HTTP server are built in that order, each on top of earlier
 * ones. All of them are locals of one function, so their order of declaration is also their order
 * of destruction in reverse. The calling thread then stays in Run, while the signal callbacks
 * drain the server or reopen the access log. Once Run returns, the signals end before the objects
 * their callbacks use go away.
 */
#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/console/staff_accounts.hpp"
#include "server/http_server.hpp"
#include "server/log_file.hpp"
#include "server/mail_sender.hpp"
#include "server/outbox_mailer.hpp"
#include "server/serve_settings.hpp"
#include "server/service_notify.hpp"
#include "server/service_signals.hpp"
#include "server/smtp_mailer.hpp"
#include "server/storage/storage_factory.hpp"
#include "wire/push.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace kivora::server {
// Returns 0 after an orderly stop; a bad setting or a failed start leaves as an exception instead.
// Moving a declaration here changes when that object is destroyed.
int RunServe(const std::vector<std::string>& args) {
  // Flags, then $KIVORA_…, then the configuration file, then the defaults; every value checked.
  ServeSettings line(args);
  if (!line.Words().empty()) throw UsageError("serve takes no word \"" + line.Words()[0] + "\"");
  auto address = ParseListenAddress(line.Option("listen", "127.0.0.1:8080"));
  std::filesystem::path data = line.Option("data", kDefaultDataFolder);
  // Does nothing when the folder exists and throws when it cannot be made, so a bad data path
  // stops the start before storage is opened.
  std::filesystem::create_directories(data);

  // Before any worker starts, so that only its waiter receives SIGTERM, SIGINT and SIGHUP.
  ServiceSignals signals;
  const std::string accessLogPath = line.Option("access-log", "-");
  std::unique_ptr<LogFile> accessLogFile;
  if (accessLogPath != "-") accessLogFile = std::make_unique<LogFile>(accessLogPath);

  // Every open connection is a descriptor; the soft limit is often far below what is allowed.
  RaiseOpenFileLimit();
  StorageOptions storageOptions;
  storageOptions.poolSize =
      static_cast<int>(line.Count("db-pool", static_cast<std::size_t>(storageOptions.poolSize)));
  auto storage = OpenStorage(line.Option("db", ""), data, storageOptions);
  std::unique_ptr<Mailer> mailer;
  if (auto smtp = line.Option("smtp")) {
    mailer = std::make_unique<SmtpMailer>(*smtp);
  } else {
    // With no smtp setting from any source, mail goes to the outbox folder under the data folder.
    mailer = std::make_unique<OutboxMailer>(data / "outbox");
  }
  PictureCache pictures(*storage);
  ServerSettings settings;
  if (auto from = line.Option("mail-from")) settings.mailFrom = *from;
  // A reference into settings, so the lines below fill the object that the context is built from.
  HttpLimits& http = settings.http;
  http.maxConnections = line.Count("max-connections", http.maxConnections);
  http.maxConnectionsPerAddress = line.Count("max-per-address", http.maxConnectionsPerAddress);
  http.ioThreads = static_cast<unsigned>(line.Count("io-threads", 0));
  http.workerThreads = static_cast<unsigned>(line.Count("workers", http.workerThreads));
  // The option counts MiB and the limit counts bytes: 64 becomes 64 << 20 = 67108864. The default
  // is shifted down first so that both go through the same conversion.
  http.maxBodyBytesInFlight = line.Count("body-memory-mib", http.maxBodyBytesInFlight >> 20) << 20;
  http.pictureThreads = static_cast<unsigned>(line.Count("picture-threads", http.pictureThreads));
  settings.uploads.perAccountPerMinute =
      static_cast<unsigned>(line.Count("uploads-per-minute", settings.uploads.perAccountPerMinute));
  for (const auto& proxy : line.All("trusted-proxy")) http.trustedProxies.Add(proxy);
  if (auto appIds = line.All("push-app-id"); !appIds.empty()) {
    // Ids given by the operator replace the built-in list and are not added to it.
    settings.push.appIds.clear();
    for (auto& appId : appIds) {
      // The cast matters: std::tolower is undefined for a negative char, which a byte above 127
      // can be.
      for (char& c : appId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      settings.push.appIds.push_back(appId);
    }
  }
  // Left out: half of the connection caps (WithPollBudget).
  settings.push.maxWaitingPolls = line.Count("max-waiting-polls", 0);
  settings.push.maxWaitingPollsPerAddress = line.Count("max-waiting-polls-per-address", 0);
  settings.push.registrations.registrationsInAll = static_cast<int>(
      line.Count("push-registrations-per-hour", settings.push.registrations.registrationsInAll));
  constexpr std::int64_t kDay = 24 * 60 * 60;
  // Given in days and kept in seconds: 30 days become 30 * 86400 = 2592000. A default that is not
  // a whole number of days would be rounded down by the division.
  settings.sessions.idleSeconds =
      static_cast<std::int64_t>(
          line.Count("session-idle-days", static_cast<std::size_t>(settings.sessions.idleSeconds / kDay))) *
      kDay;
  settings.sessions.allowAnonymousPersonalRequests = line.Flag("allow-anonymous-personal-requests");
  if (auto address = line.Option("public-address")) settings.console.publicAddress = *address;
  RegistrationLimits& registrations = settings.registrations;
  registrations.perClient = static_cast<int>(
      line.Count("registrations-per-client", static_cast<std::size_t>(registrations.perClient)));
  registrations.total =
      static_cast<int>(line.Count("registrations-per-hour", static_cast<std::size_t>(registrations.total)));
  auto notice = [](const std::string& text) { std::cerr << text << std::endl; };
  // Declared after the storage and the mailer, so it is stopped before either goes away.
  MailSender mailSender(*storage, *mailer, notice, WallClockSeconds);
  // The wake callback holds a reference to mailSender, so the context has to stay declared after
  // it.
  ServerContext context{*storage, pictures, settings, notice, [&] { mailSender.Wake(); }, WallClockSeconds};
  AccessLog accessLog(accessLogFile ? accessLogFile->Stream() : std::cout);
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

  if (line.ConfigFileRead()) {
    std::cerr << "kivora-server: configuration from " << line.ConfigFile().string() << std::endl;
  }

  mailSender.Start();
  // Ready once the socket listens (connections wait in its backlog until Run) and the storage
  // answers.
  storage->CheckAnswers();
  // Sent after CheckAnswers returns, so a storage failure that throws there ends the start without
  // the service ever being reported ready.
  NotifyServiceManager("READY=1");
  const auto grace = std::chrono::seconds(line.Count("drain-seconds", 10));
  // Both the stop callback and the end of Run report stopping, possibly at the same moment; the
  // atomic exchange lets only the first one send it.
  std::atomic<bool> toldStopping{false};
  auto tellStopping = [&] {
    if (!toldStopping.exchange(true)) NotifyServiceManager("STOPPING=1");
  };
  // The first callback stops the server, giving open requests the grace time; the second reopens
  // the access log.
  signals.Start(
      [&] {
        tellStopping();
        notice("kivora-server: stopping");
        server.Drain(grace);
      },
      [&] {
        if (!accessLogFile) return;  // standard output: whoever holds it rotates it
        try {
          accessLogFile->Reopen();
          notice("kivora-server: reopened the access log " + accessLogPath);
        } catch (const std::exception& error) {
          // A failed reopen is reported and serving goes on, since a log that cannot be rotated is
          // no reason to stop.
          notice(std::string("kivora-server: ") + error.what() + "; the access log stays where it was");
        }
      });
  server.Run();
  // Run() can also end on its own (a failed accept).
  tellStopping();
  // The callbacks refer to server, accessLogFile and toldStopping. signals was declared before
  // them and would outlive them, so it has to be ended by hand here.
  signals.End();
  // Comes after Run, because requests wake the sender through the context while the server is
  // serving.
  mailSender.Stop();
  return 0;
}

}  // namespace kivora::server
