// The cost of one frame of the whole app at rest, of one language pass over every screen, and of
// starting the program up to its first answered automation command.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "frontends/app_host.hpp"
#include "platform/widget.hpp"
#include "support/scratch_folder.hpp"

namespace {

// The whole app on a virtual clock with a data folder of its own, run past its splash.
struct RestingApp {
  explicit RestingApp(const std::string& tag) : folder("bench-" + tag), host(Options(folder.Path())) {
    for (int i = 0; i < 200; ++i) host.Runtime().Frame(1.0 / 60);
  }
  static kivora::frontends::AppOptions Options(const std::filesystem::path& dataDir) {
    kivora::frontends::AppOptions options;
    options.dataDir = dataDir;
    options.virtualClock = true;
    return options;
  }
  kivora::support::ScratchFolder folder;
  kivora::frontends::AppHost host;
};

void BM_FrameAtRest(benchmark::State& state) {
  RestingApp app("frame");
  auto& host = app.host;
  // Past the splash: no task is waiting any more.
  if (host.Runtime().Tasks().Count() != 0) state.SkipWithError("a task is still running");
  for (auto _ : state) host.Runtime().Frame(1.0 / 60);
}
BENCHMARK(BM_FrameAtRest);

// One pass rewriting every language-dependent text of every screen, shown or hidden, switching
// between the two languages each time, as the language panel's buttons do.
void BM_LanguagePass(benchmark::State& state) {
  RestingApp app("language");
  auto* language = app.host.Runtime().Root().FindChild("App")->GetComponent<kivora::app::LanguageScript>();
  kivora::platform::Widget* title = language ? language->Keyed("loginTitle") : nullptr;
  if (!title || !title->label) {
    state.SkipWithError("no language pass or no login title in the layout");
    return;
  }
  const char* codes[] = {"English", "Papiamentu"};
  std::string shown[2];
  std::int64_t passes = 0;
  for (auto _ : state) {
    kivora::app::ModulesScript::language = codes[passes % 2];
    language->RefreshLanguage();
    shown[passes % 2] = title->label->text;
    ++passes;
  }
  // Both languages were written: the pass did its work, not an early return.
  if (passes >= 2 && (shown[0].empty() || shown[0] == shown[1]))
    state.SkipWithError("the pass wrote no text");
}
BENCHMARK(BM_LanguagePass)->Unit(benchmark::kMicrosecond);

void BM_StartToFirstAnswer(benchmark::State& state) {
  const kivora::support::ScratchFolder folder("bench-start");
  const std::string command = "{\"cmd\":\"state\"}\n";
  for (auto _ : state) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) state.SkipWithError("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::execl(KIVORA_BINARY, KIVORA_BINARY, "--headless", "--data-dir", folder.Path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    benchmark::DoNotOptimize(::write(toChild[1], command.data(), command.size()));
    char c = 0;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') {
    }
    state.PauseTiming();
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
