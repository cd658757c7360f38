#include "server/access_log.hpp"

#include "server/percent_decoding.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace kivora::server {
namespace {

constexpr std::string_view kProfileFolder = "/backend/Images/Profile/";
// The longest path a line shows, escapes included.
constexpr std::size_t kLoggedPathMaxChars = 200;
// "YYYY-MM-DDTHH:MM:SS.mmmZ": the time every line starts with, which orders the lines.
constexpr std::size_t kStampChars = 24;
// A thread holding this much wakes the writer before its interval is up; one holding the
// larger amount (the stream is not keeping up) writes out itself rather than hold more.
constexpr std::size_t kWakeWriterBytes = 256 * 1024;
constexpr std::size_t kMostHeldBytes = 8u << 20;

std::atomic<std::uint64_t> lastLogId{0};

void AppendLoggedPath(std::string& out, std::string_view path) {
  path = path.substr(0, path.find('?'));
  // However it is spelt, a profile photo's name is an address.
  const bool escaped = path.find('%') != std::string_view::npos;
  const bool profile = escaped ? PercentDecoded(path, PercentDecoding::Lenient)->starts_with(kProfileFolder)
                               : path.starts_with(kProfileFolder);
  if (profile) {
    out += kProfileFolder;
    out += '*';
    return;
  }
  // A line is split on blanks and ends at a line break: every byte that could end a field or a
  // line, or that a terminal would act on, is percent-encoded, so a path cannot pose as another
  // request. "%" itself stays: what the client sent is shown as it was sent.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t written = 0;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = byte > 0x20 && byte < 0x7f && c != '"' && c != '\\';
    std::size_t width = plain ? 1 : 3;
    if (written + width > kLoggedPathMaxChars) break;
    written += width;
    if (plain) {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
}

void AppendNumber(std::string& out, long long value, int minDigits = 1) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (auto width = end - digits; width < minDigits; ++width) out.push_back('0');
  out.append(digits, end);
}

}  // namespace

// The lines one thread wrote since the writer last collected them. Its mutex is shared with the
// writer alone, which holds it only to swap the text out.
struct AccessLog::ThreadLines {
  std::thread::id owner;
  std::mutex mutex;
  std::string text;
  // The time stamp down to the second, made once a second rather than once a line.
  std::time_t stampSecond = -1;
  char stamp[32] = {};
};

AccessLog::AccessLog(std::ostream& out, std::chrono::milliseconds flushInterval)
    : out_(out), flushInterval_(flushInterval), id_(++lastLogId), writer_([this] { RunWriter(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  WriteOut(true);
}

std::string AccessLog::LoggedPath(std::string_view path) {
  std::string out;
  AppendLoggedPath(out, path);
  return out;
}

AccessLog::ThreadLines& AccessLog::LinesOfThisThread() {
  struct Cached {
    std::uint64_t log = 0;
    ThreadLines* lines = nullptr;
  };
  thread_local Cached cached;
  if (cached.log == id_) return *cached.lines;
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(threadsMutex_);
  auto found =
      std::find_if(threads_.begin(), threads_.end(), [&](const auto& lines) { return lines->owner == self; });
  if (found == threads_.end()) {
    threads_.push_back(std::make_unique<ThreadLines>());
    threads_.back()->owner = self;
    found = threads_.end() - 1;
  }
  cached = {id_, found->get()};
  return **found;
}

void AccessLog::Write(std::string_view method, std::string_view path, int status,
                      std::chrono::steady_clock::duration duration) {
  // Microseconds, rounded, shown as milliseconds with three decimals.
  const long long micros =
      (std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() + 500) / 1000;
  ThreadLines& lines = LinesOfThisThread();
  std::size_t held;
  {
    std::lock_guard lock(lines.mutex);
    // Taken under the lock, so that a line the writer has not collected is never older than
    // the writer's last cut.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    if (seconds != lines.stampSecond) {
      std::tm utc{};
      gmtime_r(&seconds, &utc);
      std::strftime(lines.stamp, sizeof lines.stamp, "%Y-%m-%dT%H:%M:%S", &utc);
      lines.stampSecond = seconds;
    }
    std::string& text = lines.text;
    text += lines.stamp;
    text += '.';
    AppendNumber(text,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000,
                 3);
    text += "Z ";
    text += method.substr(0, 16);
    text += ' ';
    AppendLoggedPath(text, path);
    text += ' ';
    AppendNumber(text, status);
    text += ' ';
    AppendNumber(text, micros / 1000);
    text += '.';
    AppendNumber(text, micros % 1000, 3);
    text += "ms\n";
    held = text.size();
  }
  if (held >= kMostHeldBytes) {
    WriteOut(false);
  } else if (held >= kWakeWriterBytes) {
    wake_.notify_one();
  }
}

void AccessLog::Flush() {
  // Once the clock has moved past the millisecond of the call, every line written before it is
  // older than the cut.
  const auto called = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  while (std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) == called) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  WriteOut(false);
}

void AccessLog::WriteOut(bool everything) {
  std::lock_guard out(outMutex_);
  // Lines stamped from this millisecond on may still be joined by older ones from a thread not
  // yet collected; they wait for the next batch, once (a clock set back holds nothing longer).
  char cut[kStampChars + 1] = {};
  {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::size_t length = std::strftime(cut, sizeof cut, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(
        cut + length, sizeof cut - length, ".%03dZ",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000));
  }
  std::size_t sources = carried_.empty() ? 0 : 1;
  {
    std::lock_guard lock(threadsMutex_);
    collected_.resize(threads_.size());
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      collected_[i].clear();
      std::lock_guard swap(threads_[i]->mutex);
      collected_[i].swap(threads_[i]->text);
      if (!collected_[i].empty()) ++sources;
    }
  }
  if (sources == 0) return;
  // Each thread's lines are in its own order; those of several threads are merged by their
  // time stamps, which sort as text.
  ordered_.clear();
  auto split = [this](const std::string& text) {
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start) + 1;
      ordered_.emplace_back(text.data() + start, end - start);
      start = end;
    }
  };
  split(carried_);
  for (const auto& text : collected_) split(text);
  if (sources > 1) {
    std::stable_sort(ordered_.begin(), ordered_.end(), [](std::string_view a, std::string_view b) {
      return a.substr(0, kStampChars) < b.substr(0, kStampChars);
    });
  }
  const std::string_view cutStamp(cut, kStampChars);
  const char* carriedBegin = carried_.data();
  const char* carriedEnd = carried_.data() + carried_.size();
  batch_.clear();
  nextCarried_.clear();
  for (std::string_view line : ordered_) {
    const bool wasCarried = line.data() >= carriedBegin && line.data() < carriedEnd;
    if (everything || wasCarried || line.substr(0, kStampChars) < cutStamp) {
      batch_ += line;
    } else {
      nextCarried_ += line;
    }
  }
  carried_.swap(nextCarried_);
  if (batch_.empty()) return;
  out_.write(batch_.data(), static_cast<std::streamsize>(batch_.size()));
  out_.flush();
  // A burst's worth of memory is not kept for the quiet that follows.
  if (batch_.capacity() > kMostHeldBytes) std::string().swap(batch_);
}

void AccessLog::RunWriter() {
  std::unique_lock lock(wakeMutex_);
  while (!stopping_) {
    wake_.wait_for(lock, flushInterval_);
    lock.unlock();
    WriteOut(false);
    lock.lock();
  }
}

}  // namespace kivora::server
