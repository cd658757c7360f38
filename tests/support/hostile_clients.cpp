#include "support/hostile_clients.hpp"

#include "platform/image.hpp"
#include "support/test_pictures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string_view>

// [SECTION] descriptors and pictures
// [SECTION] the clients' loop
// [SECTION] connecting, reading, writing

namespace kivora::support {

using Clock = std::chrono::steady_clock;

namespace {

// [SECTION] descriptors and pictures

// What a slow-loris and a flood connection open with: a request that is never finished.
constexpr std::string_view kOpening = "GET / HTTP/1.1\r\nHost: x\r\n";
constexpr std::string_view kHeaderLine = "X-a: b\r\n";
constexpr std::string_view kHeadEnd = "\r\n";
// Sources 127.0.1.1 to 127.0.1.254.
constexpr std::size_t kSources = 254;
// A flood sends from one buffer of whole lines, one send per writable event, so that the reply
// the server sends meanwhile is read between sends.
constexpr std::size_t kFloodBufferLines = 8192;
// Bytes of a reply kept: enough for the status line.
constexpr std::size_t kReplyKept = 512;
// Wait before a connection that could not be made is tried again.
constexpr auto kRetryDelay = std::chrono::milliseconds(200);

in_addr_t SourceAddress(int source) {
  return htonl((127u << 24) | (1u << 8) | static_cast<std::uint32_t>(source + 1));
}

// The status of an HTTP reply once its status line is in; -1 before, 0 for a line that is not
// a status line.
int StatusOf(const std::string& reply) {
  std::size_t end = reply.find("\r\n");
  if (end == std::string::npos) return reply.size() >= kReplyKept ? 0 : -1;
  if (end < 12 || reply.compare(0, 7, "HTTP/1.") != 0) return 0;
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    status = status * 10 + (reply[i] - '0');
  }
  return status;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

FileRoom RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  FileRoom room;
  room.limit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<std::size_t>(limit.rlim_cur)
                   : std::size_t{1} << 20;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++room.open;
  }
  return room;
}

std::string SmallJpeg() {
  // Encoded with no options, which makes a baseline picture with one SOF0 frame header.
  auto bytes = platform::EncodeJpeg(MakeTestImage(64, 48));
  return std::string(bytes.begin(), bytes.end());
}

std::string ClaimingSize(std::string jpeg, int width, int height) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) throw std::invalid_argument("not a JPEG");
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
    const unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan starts: no frame header before it
    const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (marker == 0xC0) {
      // FF C0, length (2), precision (1), height (2), width (2).
      if (length < 8 || at + 9 > jpeg.size()) break;
      jpeg[at + 5] = static_cast<char>((height >> 8) & 0xFF);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>((width >> 8) & 0xFF);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    at += 2 + length;
  }
  throw std::invalid_argument("JPEG without a baseline frame header");
}

std::string PhotoUploadRequest(const std::string& email, const std::string& jpeg) {
  const std::string boundary = "kivora-hostile-upload-7b3f";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"frameCount\"\r\n\r\n1\r\n"
                     "--" +
                     boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + email +
                     ".jpg\"\r\nContent-Type: image/jpg\r\n\r\n" + jpeg + "\r\n--" + boundary + "--\r\n";
  return "POST /backend/UploadImageProfile.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// [SECTION] the clients' loop

struct HostileClients::Slot {
  enum class Phase { Waiting, Queued, Connecting, Open, Done };
  Kind kind = Kind::Idle;
  Phase phase = Phase::Waiting;
  int fd = -1;
  int source = -1;
  bool watchingWrite = false;
  // Bumped whenever the slot's timer is set again or its socket closes; older timers are void.
  std::uint64_t timerToken = 0;
  // A flood's header-line bytes, all and still to send, over all of its connections.
  std::size_t lineBytes = 0;
  std::size_t lineBytesLeft = 0;
  // Bytes of the opening (a flood) or of the request sent on the current connection.
  std::size_t sent = 0;
  std::shared_ptr<const std::string> request;
  std::string reply;
};

struct HostileClients::Timer {
  Clock::time_point when;
  Slot* slot;
  std::uint64_t token;
  bool operator>(const Timer& other) const { return when > other.when; }
};

HostileClients::HostileClients(HostileOptions options) : options_(options) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("epoll or eventfd failed");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  perSource_.assign(kSources, 0);
  std::string lines;
  lines.reserve(kFloodBufferLines * kHeaderLine.size());
  for (std::size_t i = 0; i < kFloodBufferLines; ++i) lines += kHeaderLine;
  floodLines_ = std::make_shared<const std::string>(std::move(lines));
  thread_ = std::thread([this] { Run(); });
}

HostileClients::~HostileClients() {
  Stop();
  close(wake_);
  close(epoll_);
}

void HostileClients::Post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
}

void HostileClients::OpenIdle(std::size_t count) {
  Post([this, count] { AddSlots(Kind::Idle, count, 0, nullptr); });
}

void HostileClients::OpenSlowLoris(std::size_t count) {
  Post([this, count] { AddSlots(Kind::SlowLoris, count, 0, nullptr); });
}

void HostileClients::Flood(std::size_t floods, std::size_t lines) {
  Post([this, floods, lines] { AddSlots(Kind::Flood, floods, lines, nullptr); });
}

void HostileClients::Send(std::size_t count, const std::string& request) {
  Post([this, count, request] { AddSlots(Kind::Request, count, 0, &request); });
}

HostileCounts HostileClients::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool HostileClients::WaitUntil(const std::function<bool(const HostileCounts&)>& done,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (!done(Counts())) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void HostileClients::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void HostileClients::Run() {
  std::vector<epoll_event> events(1024);
  while (true) {
    int wait = 100;
    if (!timers_.empty()) {
      auto until = std::chrono::ceil<std::chrono::milliseconds>(timers_.front().when - Clock::now());
      wait = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(until.count(), 0, 100));
    }
    const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait);
    for (int i = 0; i < ready; ++i) {
      auto* slot = static_cast<Slot*>(events[i].data.ptr);
      const std::uint32_t what = events[i].events;
      if (!slot) {
        std::uint64_t drained = 0;
        [[maybe_unused]] auto read = ::read(wake_, &drained, sizeof drained);
        continue;
      }
      // A socket closed earlier in this batch may still have an event in it.
      if (slot->fd < 0) continue;
      if (slot->phase == Slot::Phase::Connecting) {
        if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) OnConnected(*slot);
        continue;
      }
      // A reply is read before anything more is sent, so a refusal is seen, not a reset.
      if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) OnReadable(*slot);
      if (slot->fd >= 0 && (what & EPOLLOUT)) OnWritable(*slot);
    }

    std::vector<std::function<void()>> commands;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
      stopping = stopping_;
    }
    if (stopping) break;
    for (auto& command : commands) command();

    const auto now = Clock::now();
    while (!timers_.empty() && timers_.front().when <= now) {
      std::pop_heap(timers_.begin(), timers_.end(), std::greater<>{});
      Timer timer = timers_.back();
      timers_.pop_back();
      if (timer.token == timer.slot->timerToken) OnTimer(*timer.slot);
    }
  }
  for (auto& slot : slots_) {
    if (slot->fd >= 0) close(slot->fd);
    slot->fd = -1;
  }
  std::lock_guard lock(mutex_);
  counts_.idleOpen = counts_.slowOpen = 0;
}

// [SECTION] connecting, reading, writing

int HostileClients::TakeSource() {
  for (std::size_t tried = 0; tried < kSources; ++tried) {
    const std::size_t source = nextSource_;
    nextSource_ = (nextSource_ + 1) % kSources;
    if (perSource_[source] < options_.perSourceAddress) {
      ++perSource_[source];
      return static_cast<int>(source);
    }
  }
  return -1;
}

void HostileClients::AddSlots(Kind kind, std::size_t count, std::size_t lines, const std::string* request) {
  auto shared = request ? std::make_shared<const std::string>(*request) : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const int source = TakeSource();
    if (source < 0) {
      // Every source address has its share: the caller asked for more than the options allow.
      std::lock_guard lock(mutex_);
      ++counts_.connectFailures;
      continue;
    }
    auto slot = std::make_unique<Slot>();
    slot->kind = kind;
    slot->source = source;
    slot->lineBytes = slot->lineBytesLeft = lines * kHeaderLine.size();
    slot->request = shared;
    slot->phase = Slot::Phase::Queued;
    queued_.push_back(slot.get());
    slots_.push_back(std::move(slot));
    std::lock_guard lock(mutex_);
    if (kind == Kind::Flood) ++counts_.floodsActive;
    if (kind == Kind::Request) ++counts_.uploadsActive;
  }
  StartQueued();
}

void HostileClients::StartQueued() {
  while (connecting_ < options_.maxConnecting && !queued_.empty()) {
    Slot* slot = queued_.front();
    queued_.pop_front();
    Connect(*slot);
  }
}

void HostileClients::Schedule(Slot& slot, Clock::time_point when) {
  timers_.push_back({when, &slot, ++slot.timerToken});
  std::push_heap(timers_.begin(), timers_.end(), std::greater<>{});
}

void HostileClients::Connect(Slot& slot) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool started = fd >= 0;
  if (started) {
    // The port is chosen at connect(), per destination, instead of at bind() per source.
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = SourceAddress(slot.source);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    started = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 || errno == EINPROGRESS);
  }
  if (!started) {
    if (fd >= 0) close(fd);
    {
      std::lock_guard lock(mutex_);
      ++counts_.connectFailures;
    }
    slot.phase = Slot::Phase::Waiting;
    Schedule(slot, Clock::now() + kRetryDelay);
    return;
  }
  slot.fd = fd;
  slot.phase = Slot::Phase::Connecting;
  slot.watchingWrite = true;
  ++connecting_;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
  event.data.ptr = &slot;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void HostileClients::Watch(Slot& slot, bool write) {
  if (slot.watchingWrite == write) return;
  slot.watchingWrite = write;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | (write ? EPOLLOUT : 0u);
  event.data.ptr = &slot;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event);
}

void HostileClients::CloseSocket(Slot& slot) {
  if (slot.fd < 0) return;
  if (slot.phase == Slot::Phase::Connecting) --connecting_;
  if (slot.phase == Slot::Phase::Open) {
    std::lock_guard lock(mutex_);
    if (slot.kind == Kind::Idle) --counts_.idleOpen;
    if (slot.kind == Kind::SlowLoris) --counts_.slowOpen;
  }
  close(slot.fd);
  slot.fd = -1;
  ++slot.timerToken;
  slot.phase = Slot::Phase::Waiting;
  StartQueued();
}

void HostileClients::OnConnected(Slot& slot) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    CloseSocket(slot);
    {
      std::lock_guard lock(mutex_);
      ++counts_.connectFailures;
    }
    Schedule(slot, Clock::now() + kRetryDelay);
    return;
  }
  --connecting_;
  slot.phase = Slot::Phase::Open;
  slot.sent = 0;
  slot.reply.clear();
  {
    std::lock_guard lock(mutex_);
    ++counts_.connects;
    if (slot.kind == Kind::Idle) ++counts_.idleOpen;
    if (slot.kind == Kind::SlowLoris) ++counts_.slowOpen;
    if (slot.kind == Kind::Flood) ++counts_.floodConnections;
  }
  switch (slot.kind) {
    case Kind::Idle:
      Watch(slot, false);
      break;
    case Kind::SlowLoris:
      Watch(slot, false);
      if (send(slot.fd, kOpening.data(), kOpening.size(), MSG_NOSIGNAL) < 0 && !WouldBlock()) {
        OnReadable(slot);
        if (slot.fd >= 0) Ended(slot, 0);
        break;
      }
      Schedule(slot, Clock::now() + options_.slowLineInterval);
      break;
    case Kind::Flood:
    case Kind::Request:
      Watch(slot, true);
      break;
  }
  StartQueued();
}

void HostileClients::OnTimer(Slot& slot) {
  switch (slot.phase) {
    case Slot::Phase::Waiting:
      slot.phase = Slot::Phase::Queued;
      queued_.push_back(&slot);
      StartQueued();
      break;
    case Slot::Phase::Open:
      if (slot.kind == Kind::SlowLoris) SendSlowLine(slot);
      break;
    default:
      break;
  }
}

void HostileClients::SendSlowLine(Slot& slot) {
  if (send(slot.fd, kHeaderLine.data(), kHeaderLine.size(), MSG_NOSIGNAL) < 0 && !WouldBlock()) {
    // Refused or reset: whatever the server said first is read before the socket goes.
    OnReadable(slot);
    if (slot.fd >= 0) Ended(slot, 0);
    return;
  }
  Schedule(slot, Clock::now() + options_.slowLineInterval);
}

void HostileClients::OnReadable(Slot& slot) {
  char buffer[16 * 1024];
  while (slot.fd >= 0) {
    const ssize_t n = recv(slot.fd, buffer, sizeof buffer, 0);
    if (n < 0 && WouldBlock()) return;
    if (n <= 0) return Ended(slot, 0);
    if (slot.kind != Kind::Flood && slot.kind != Kind::Request) continue;
    const std::size_t keep =
        std::min(static_cast<std::size_t>(n), kReplyKept - std::min(kReplyKept, slot.reply.size()));
    slot.reply.append(buffer, keep);
    if (int status = StatusOf(slot.reply); status >= 0) return Ended(slot, status);
  }
}

void HostileClients::OnWritable(Slot& slot) {
  if (slot.phase != Slot::Phase::Open) return;
  const char* data = nullptr;
  std::size_t size = 0;
  bool lines = false;
  if (slot.kind == Kind::Request) {
    data = slot.request->data() + slot.sent;
    size = slot.request->size() - slot.sent;
  } else if (slot.kind == Kind::Flood && slot.sent < kOpening.size()) {
    data = kOpening.data() + slot.sent;
    size = kOpening.size() - slot.sent;
  } else if (slot.kind == Kind::Flood && slot.lineBytesLeft > 0) {
    const std::size_t offset = (slot.lineBytes - slot.lineBytesLeft) % floodLines_->size();
    data = floodLines_->data() + offset;
    size = std::min(floodLines_->size() - offset, slot.lineBytesLeft);
    lines = true;
  } else if (slot.kind == Kind::Flood) {
    // The flood has no lines left: its head is ended, so the server answers it instead of
    // waiting for more until its time-out.
    const std::size_t ended = slot.sent - kOpening.size();
    data = kHeadEnd.data() + ended;
    size = kHeadEnd.size() - ended;
  }
  if (size == 0) {
    // Everything went out; what the server makes of it is read as it comes.
    Watch(slot, false);
    return;
  }
  const ssize_t n = send(slot.fd, data, size, MSG_NOSIGNAL);
  if (n < 0) {
    if (WouldBlock()) return;
    OnReadable(slot);
    if (slot.fd >= 0) Ended(slot, 0);
    return;
  }
  const auto sent = static_cast<std::size_t>(n);
  if (!lines) {
    slot.sent += sent;
    return;
  }
  const std::size_t before = (slot.lineBytes - slot.lineBytesLeft) / kHeaderLine.size();
  slot.lineBytesLeft -= sent;
  const std::size_t after = (slot.lineBytes - slot.lineBytesLeft) / kHeaderLine.size();
  std::lock_guard lock(mutex_);
  counts_.floodLinesSent += after - before;
}

// The server answered with `status`, or closed the connection (0).
void HostileClients::Ended(Slot& slot, int status) {
  const Kind kind = slot.kind;
  CloseSocket(slot);
  std::lock_guard lock(mutex_);
  switch (kind) {
    case Kind::Idle:
    case Kind::SlowLoris:
      ++counts_.closedByServer;
      Schedule(slot, Clock::now() + options_.reconnectDelay);
      break;
    case Kind::Flood:
      if (status == 431)
        ++counts_.floodRefused;
      else if (status > 0)
        ++counts_.floodOtherReplies;
      else
        ++counts_.floodClosed;
      if (slot.lineBytesLeft > 0) {
        Schedule(slot, Clock::now());
      } else {
        slot.phase = Slot::Phase::Done;
        --perSource_[static_cast<std::size_t>(slot.source)];
        --counts_.floodsActive;
      }
      break;
    case Kind::Request:
      ++counts_.uploadReplies[status];
      slot.phase = Slot::Phase::Done;
      --perSource_[static_cast<std::size_t>(slot.source)];
      --counts_.uploadsActive;
      break;
  }
}

}  // namespace kivora::support
