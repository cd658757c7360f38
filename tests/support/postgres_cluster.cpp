/*
 * Sets up a private PostgreSQL server for one test process and takes it down again. The
 * constructor finds the binaries, makes a folder, runs initdb to its end in a child, then calls
 * Start with one free port after another until a server answers. Start puts a watchdog process
 * between the test process and postgres, joined to the test process by a pipe whose write end is
 * kept in lifeline_. Closing that end, in Stop or because the process ended, makes the watchdog
 * shut postgres down and delete the folder. Url and CreateDatabase rely on the port that Start
 * settled on.
 */
#include "support/postgres_cluster.hpp"

#include "server/pg/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kivora::support {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kFallbackBindir = "/usr/lib/postgresql/15/bin";
constexpr int kPortTries = 5;
constexpr auto kStartTimeout = 60s;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("PostgreSQL test cluster: " + what);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// An empty folder is refused first, since joining it with "initdb" would give a relative name that
// is looked up in the current folder.
bool HasServerBinaries(const std::filesystem::path& bindir) {
  return !bindir.empty() && access((bindir / "initdb").c_str(), X_OK) == 0 &&
         access((bindir / "postgres").c_str(), X_OK) == 0;
}

// pg_config names the server's folder, which Debian keeps off PATH.
std::filesystem::path FindBindir() {
  std::string reported;
  if (FILE* pipe = popen("pg_config --bindir 2>/dev/null", "r")) {
    char line[4096];
    if (std::fgets(line, sizeof line, pipe)) reported = line;
    pclose(pipe);
  }
  while (!reported.empty() && (reported.back() == '\n' || reported.back() == ' ')) reported.pop_back();
  // If pg_config is missing or prints nothing, `reported` is empty here, fails the check and lets
  // the fallback folder have its turn.
  if (HasServerBinaries(reported)) return reported;
  if (HasServerBinaries(kFallbackBindir)) return kFallbackBindir;
  Fail("PostgreSQL is not installed: no initdb and postgres in `pg_config --bindir` nor in " +
       std::string(kFallbackBindir) +
       " (scripts/setup installs the Debian packages postgresql and libpq-dev)");
}

// Every folder on the way must be searchable by others for the postgres user to reach its own.
bool EveryoneCanEnter(const std::filesystem::path& folder) {
  std::error_code error;
  // Resolving links and relative parts first means that the climb below checks the real folders
  // and is sure to end at the root: for /tmp/a it checks /tmp/a, /tmp and /.
  std::filesystem::path at = std::filesystem::canonical(folder, error);
  if (error) return false;
  for (;;) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads which one. The probe
// is closed so that postgres can bind the port itself, which leaves a short gap in which another
// process may take it; the constructor's retry loop covers that.
int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) Fail(Errno("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(probe);
    Fail(Errno("finding a free port"));
  }
  close(probe);
  return ntohs(address.sin_port);
}

// argv and envp for execve, made before fork: a child of a process with threads may only make
// async-signal-safe calls until it execs.
class Command {
 public:
  // The pointers lead into the strings held by args_ and env_, so neither vector may change after
  // this, and a copied Command would still point into the original's strings.
  explicit Command(std::vector<std::string> args) : args_(std::move(args)) {
    for (auto& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    // A clean environment: no PG* variable of the caller's reaches the server.
    for (auto& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  char* const* Argv() { return argv_.data(); }
  char* const* Envp() { return envp_.data(); }
  const char* Path() const { return args_.front().c_str(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_{"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// In a forked child: become the cluster's user (when root) and run the command from the
// cluster's folder. Never returns.
[[noreturn]] void ExecAs(Command& command, uid_t uid, gid_t gid, const char* folder) {
  // Groups go first and the user last, because after setuid the process no longer has the right to
  // change its groups. Exit code 126 means that the preparation failed, 127 that execve did.
  if (uid != 0) {
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
  }
  if (chdir(folder) != 0) _exit(126);
  execve(command.Path(), command.Argv(), command.Envp());
  _exit(127);
}

// A file that cannot be opened gives an empty string, so an error message built from a log is
// still thrown when there is no log.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

PostgresCluster::PostgresCluster() : owner_(getpid()) {
  const std::filesystem::path bindir = FindBindir();

  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    if (!user)
      Fail(
          "running as root, the cluster runs as the user postgres, which does not exist (install postgresql)");
    // These stay 0 unless the process runs as root, and ExecAs and Start take 0 to mean that no
    // user change is needed.
    runAsUid_ = user->pw_uid;
    runAsGid_ = user->pw_gid;
    if (!EveryoneCanEnter(base)) base = "/tmp";
  }
  std::string pattern = (base / "kivora-pg-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail(Errno("creating a folder under " + base.string()));
  folder_ = pattern;

  try {
    // mkdtemp makes the folder for its creator alone, so without the chown the postgres user could
    // neither enter it nor create data/ in it.
    if (runAsUid_ != 0 && chown(folder_.c_str(), runAsUid_, runAsGid_) != 0)
      Fail(Errno("chown " + folder_.string()));

    // initdb, its output in initdb.log.
    Command initdb({(bindir / "initdb").string(), "--pgdata", (folder_ / "data").string(), "--username",
                    kUser, "--auth", "trust", "--encoding", "UTF8", "--locale", "C", "--no-sync",
                    "--no-instructions"});
    const std::filesystem::path initdbLog = folder_ / "initdb.log";
    // Opened before the child changes user. The descriptor itself closes on exec, while the copies
    // that dup2 makes on stdout and stderr stay open for initdb.
    const int log = open(initdbLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) Fail(Errno("creating " + initdbLog.string()));
    const pid_t child = fork();
    if (child == 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      ExecAs(initdb, runAsUid_, runAsGid_, folder_.c_str());
    }
    close(log);
    if (child < 0) Fail(Errno("fork"));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("initdb failed:\n" + ReadFile(initdbLog));

    // A port found free may be taken before postgres binds it; then another one.
    for (int attempt = 1; !Start(bindir, FreeLoopbackPort()); ++attempt) {
      // Only a taken port makes Start return false; its other failures throw. The fifth false in a
      // row ends the loop here.
      if (attempt == kPortTries)
        Fail("postgres found no free port in " + std::to_string(kPortTries) + " tries");
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the server and the folder have to be
    // cleaned up here.
    Stop();
    throw;
  }
}

bool PostgresCluster::Start(const std::filesystem::path& bindir, int port) {
  const std::string data = (folder_ / "data").string();
  // A Unix socket's path has room for about 100 bytes; under a deep temp folder the cluster
  // goes without one (everything here connects over TCP).
  const std::string sockets =
      folder_.string().size() + sizeof "/.s.PGSQL.65535" <= 100 ? folder_.string() : "";
  // sizeof counts the closing NUL, so the socket's file name takes 16 bytes and a folder path of
  // up to 84 still gets a socket. The settings that are off give up crash safety for speed, which
  // costs nothing in a cluster that is thrown away.
  Command postgres({(bindir / "postgres").string(), "-D", data, "-p", std::to_string(port), "-h", "127.0.0.1",
                    "-k", sockets, "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                    "full_page_writes=off", "-c", "shared_buffers=32MB", "-c",
                    "dynamic_shared_memory_type=mmap"});
  // Prepared before the fork like the postgres command, because building strings allocates memory,
  // which the watchdog may not do.
  Command remove({"/bin/rm", "-rf", "--", folder_.string()});
  const std::filesystem::path logFile = folder_ / "postgres.log";
  // Truncating on each try matters: the search for a bind error further down must see this try's
  // messages, not those of the one before.
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) Fail(Errno("creating " + logFile.string()));
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int lifeline[2];
  // Close-on-exec keeps the write end out of programs that the test process starts; one that
  // outlived it would hold the pipe open, and the watchdog would never see it end.
  if (pipe2(lifeline, O_CLOEXEC) != 0) Fail(Errno("pipe"));
  const uid_t uid = runAsUid_;
  const gid_t gid = runAsGid_;
  const char* folder = folder_.c_str();

  watchdog_ = fork();
  if (watchdog_ == 0) {
    // The watchdog: postgres's parent, in a session of its own so that a terminal's Ctrl-C
    // reaches only the test process. When the lifeline closes (the test process ended, however
    // it ended) it stops postgres and removes the folder. Async-signal-safe calls only.
    setsid();
    dup2(devNull, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    constexpr int kLifeline = 3;
    if (lifeline[0] != kLifeline) dup2(lifeline[0], kLifeline);
    // This also closes the watchdog's own copy of the write end, without which the pipe could
    // never reach its end. Moving the read end to 3 first lets one range cover everything else
    // inherited from the test process.
    if (close_range(kLifeline + 1, ~0U, 0) != 0) {
      for (int fd = kLifeline + 1; fd < 1024; ++fd) close(fd);
    }
    const pid_t self = getpid();
    const pid_t server = fork();
    if (server == 0) {
      close(kLifeline);
      // Should the watchdog itself be killed, postgres goes too.
      if (uid != 0 && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      // Set after the user change, because the kernel clears this setting when the effective user
      // or group changes. It does not act on a parent that has already died, so the getppid check
      // catches a watchdog lost in between.
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      if (getppid() != self) _exit(126);
      if (chdir(folder) != 0) _exit(126);
      execve(postgres.Path(), postgres.Argv(), postgres.Envp());
      _exit(127);
    }
    if (server < 0) _exit(125);
    // Waits for two events at once: the pipe wakes poll immediately, while an exit of postgres is
    // noticed within about 200 ms, when poll times out.
    for (;;) {
      pollfd watched{kLifeline, POLLIN, 0};
      if (poll(&watched, 1, 200) > 0) {
        char byte;
        if (read(kLifeline, &byte, 1) <= 0) break;
      }
      int status;
      // Exits without deleting the folder, so that Start can still read postgres.log to learn the
      // cause.
      if (waitpid(server, &status, WNOHANG) == server) _exit(3);  // it stopped by itself
    }
    kill(server, SIGQUIT);  // immediate shutdown
    for (int waited = 0; waitpid(server, nullptr, WNOHANG) == 0; ++waited) {
      if (waited == 200) {  // 10 s
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        break;
      }
      const timespec pause{0, 50'000'000};
      nanosleep(&pause, nullptr);
    }
    // The watchdog becomes rm under the same process id, so the waitpid in Stop returns only when
    // the removal has ended. It never changed user, so as root it may delete the postgres user's
    // files.
    execve(remove.Path(), remove.Argv(), remove.Envp());
    _exit(127);
  }
  close(log);
  close(devNull);
  close(lifeline[0]);
  lifeline_ = lifeline[1];
  if (watchdog_ < 0) {
    close(lifeline_);
    lifeline_ = -1;
    Fail(Errno("fork"));
  }

  // Set before the first probe, since Url builds its address from port_.
  port_ = port;
  const auto deadline = Clock::now() + kStartTimeout;
  for (;;) {
    int status = 0;
    // The watchdog ends this early only when postgres stopped or could not be started, so the log
    // decides between trying another port and giving up. The C locale keeps the messages in
    // English for the search.
    if (waitpid(watchdog_, &status, WNOHANG) == watchdog_) {
      watchdog_ = -1;
      close(lifeline_);
      lifeline_ = -1;
      const std::string log = LogTail();
      if (log.find("could not bind") != std::string::npos ||
          log.find("already in use") != std::string::npos) {
        return false;
      }
      Fail("postgres did not start:\n" + log);
    }
    try {
      // A completed login is the test for readiness, as postgres can accept a connection and still
      // refuse it while starting up. The database named postgres is one that initdb creates.
      server::pg::Connection probe(Url("postgres"));
      return true;
    } catch (const server::pg::Error&) {
      // Not listening yet, or still starting up.
    }
    if (Clock::now() > deadline) Fail("postgres did not answer within 60 s:\n" + LogTail());
    std::this_thread::sleep_for(20ms);
  }
}

void PostgresCluster::Stop() {
  // The pipe must be closed before the wait, because the watchdog leaves its loop on that signal;
  // the other way round both would wait for each other.
  if (lifeline_ >= 0) {
    close(lifeline_);
    lifeline_ = -1;
  }
  if (watchdog_ > 0) {
    while (waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {
    }
    watchdog_ = -1;
  }
  // Needed although the watchdog deletes the folder too: the constructor may fail before there is
  // a watchdog, or the watchdog may have left early.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

PostgresCluster::~PostgresCluster() {
  if (getpid() == owner_) Stop();
}

std::string PostgresCluster::LogTail() const {
  constexpr std::size_t kShown = 4000;
  const std::string log = ReadFile(folder_ / "postgres.log");
  return log.size() > kShown ? "..." + log.substr(log.size() - kShown) : log;
}

std::string PostgresCluster::Url(const std::string& database) const {
  return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresCluster::CreateDatabase() {
  // The lock covers the counter and the statement, so threads that ask at the same time get
  // different names and their databases are created one after another.
  std::lock_guard lock(creating_);
  const std::string name = "kivora_test_" + std::to_string(++databases_);
  server::pg::Connection admin(Url("postgres"));
  admin.Exec("CREATE DATABASE " + name);
  return Url(name);
}

PostgresCluster& SharedPostgresCluster() {
  // C++ runs this initialisation once even when several threads arrive together; if the
  // constructor throws, the next call tries again.
  static PostgresCluster cluster;
  return cluster;
}

}  // namespace kivora::support
