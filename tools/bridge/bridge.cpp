#include "tools/bridge/bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tools/bridge/request.h"

namespace zibrel::bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitRefused = 99;
// An answer longer than this is not read back at the start to see whether
// it was cut off; zibrel's console of one run is a few kilobytes.
constexpr size_t MaxAnswerCheckBytes = 1 << 20;
constexpr size_t OutputChunk = 4096;
constexpr int PollMilliseconds = 250;
constexpr const char* Program = "zibrel-bridge";
constexpr const char* SearchPath = "PATH=/usr/bin:/bin";

// Makes `fd` the descriptor `target` of the program about to be started
// (dup2 leaves a descriptor that already is `target` closing on exec).
void KeepAs(int fd, int target) {
  if (fd == target) ::fcntl(fd, F_SETFD, 0);
  else ::dup2(fd, target);
}

// Seconds from `then` to `now`, to the nanosecond.
double SecondsBetween(const timespec& then, const timespec& now) {
  return static_cast<double>(now.tv_sec - then.tv_sec) + (now.tv_nsec - then.tv_nsec) / 1e9;
}

// The time of the spool's own file system: the time stamp a file written
// there now gets. Ages of the spool's files are taken against it, never
// against this machine's clock, which a file server's need not match.
std::optional<timespec> SpoolNow(int spool) {
  constexpr const char* Probe = "ZBCLOCK.TMP";
  ::unlinkat(spool, Probe, 0);
  const int fd = ::openat(spool, Probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, "", 1) == 1;
  ::close(fd);
  // Through the same call as the files it is held against.
  struct stat st{};
  const bool stamped = written && ::fstatat(spool, Probe, &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::unlinkat(spool, Probe, 0);
  if (!stamped) return std::nullopt;
  return st.st_mtim;
}

// One line on standard error, time stamped in UTC.
void Log(const std::string& line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::cerr << stamp << ' ' << Program << ": " << line << std::endl;
}

std::string Errno() { return std::strerror(errno); }

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whole bytes of an open file, at most `limit` + 1 of them, so that a file
// above the limit is told.
bool ReadUpTo(int fd, size_t limit, std::string& bytes) {
  bytes.clear();
  char chunk[OutputChunk];
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

struct Run {
  pid_t child = -1;
  int output = -1;  // zibrel's standard output and error
  int answer = -1;
  bool exited = false;
  int status = 0;
  std::string name;  // the request's file name
  std::string argument;
  Clock::time_point started;
  Clock::time_point lastFrame;
};

struct Node {
  NodeConfig config;
  int spool = -1;
  int watch = -1;
  bool rescan = true;
  bool spoolFailing = false;  // its failure to be read is logged once
  std::unique_ptr<Run> run;
  std::set<std::string> ids;          // every request ID taken since the start
  std::set<std::string> leftAlone;    // names in the spool that are no request file
  // When this run of the bridge first saw each request still in the spool.
  std::map<std::string, Clock::time_point> firstSeen;
  // The spool's time when the bridge started: a request already there is
  // judged by its age against it.
  std::optional<timespec> startedAt;
};

class Bridge {
 public:
  explicit Bridge(const Config& config) : config_(config) {}
  int Serve();

 private:
  bool TakeSpools();
  void FinishCutOffAnswers(Node& node);
  void Scan(Node& node);
  void TakeRequest(Node& node, const std::string& name, const std::string& answerName);
  void Refuse(Node& node, const std::string& name, const std::string& answerName, const std::string& id,
              const std::string& why);
  int CreateAnswer(Node& node, const std::string& answerName, const std::string& id);
  void Start(Node& node, const Request& request, const std::string& name, const std::string& answerName);
  void ReadOutput(Node& node);
  void Finish(Node& node);
  void RemoveOldAnswers(Node& node);
  void Reap();
  std::vector<std::string> Environment(const Request& request) const;

  const Config& config_;
  std::vector<Node> nodes_;
  int inotify_ = -1;
  int signals_ = -1;
  bool stopping_ = false;
  sigset_t blocked_{};
  sigset_t before_{};
};

std::string Describe(const Node& node) { return "node " + node.config.name; }

bool Bridge::TakeSpools() {
  std::set<std::pair<dev_t, ino_t>> identities;
  for (const NodeConfig& config : config_.nodes) {
    Node& node = nodes_.emplace_back();
    node.config = config;
    node.spool = ::open(config.spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (node.spool < 0) {
      std::cerr << Program << ": " << Describe(node) << ": cannot open its spool " << config.spool << ": " << Errno() << "\n";
      return false;
    }
    // One bridge to a spool: a second would run the node's requests beside
    // the first's.
    if (::flock(node.spool, LOCK_EX | LOCK_NB) != 0) {
      std::cerr << Program << ": " << Describe(node) << ": the spool " << config.spool
                << (errno == EWOULDBLOCK ? " is served by another zibrel-bridge" : ": cannot be locked: " + Errno()) << "\n";
      return false;
    }
    struct stat st{};
    if (::fstat(node.spool, &st) != 0 || !identities.insert({st.st_dev, st.st_ino}).second) {
      std::cerr << Program << ": " << Describe(node) << ": its spool " << config.spool << " is another node's too\n";
      return false;
    }
    node.watch = ::inotify_add_watch(inotify_, config.spool.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
    if (node.watch < 0) Log(Describe(node) + ": cannot watch the spool (" + Errno() + "); looking every " +
                            std::to_string(PollMilliseconds) + " ms instead");
  }
  return true;
}

// A run the bridge was stopped in the middle of (killed, or the machine
// went down) left its answer without an exit code: it gets one now, so a
// DOS side still waiting ends with 99 rather than at its time limit.
void Bridge::FinishCutOffAnswers(Node& node) {
  DIR* dir = ::fdopendir(::dup(node.spool));
  if (dir == nullptr) return;
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsAnswerName(name)) continue;
    const int fd = ::openat(node.spool, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= MaxAnswerCheckBytes &&
        ReadUpTo(fd, MaxAnswerCheckBytes, bytes) && !AnswerIsFinished(bytes)) {
      WriteAll(fd, ConsoleFrames("\r\nZIBREL BRIDGE: THE BRIDGE STOPPED DURING THIS RUN; ITS OUTCOME IS UNKNOWN\r\n") +
                       ExitFrame(ExitRefused));
      Log(Describe(node) + ": " + name + ": the run was cut off when the bridge stopped; answered with 99");
    }
    ::close(fd);
  }
  ::closedir(dir);
}

int Bridge::Serve() {
  sigemptyset(&blocked_);
  sigaddset(&blocked_, SIGCHLD);
  sigaddset(&blocked_, SIGTERM);
  sigaddset(&blocked_, SIGINT);
  sigaddset(&blocked_, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked_, &before_);
  // A DOS side that is gone must not end the bridge through a write.
  ::signal(SIGPIPE, SIG_IGN);
  signals_ = ::signalfd(-1, &blocked_, SFD_CLOEXEC | SFD_NONBLOCK);
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (signals_ < 0 || inotify_ < 0) {
    std::cerr << Program << ": cannot set up: " << Errno() << "\n";
    return 1;
  }
  if (!TakeSpools()) return 1;
  for (Node& node : nodes_) {
    node.startedAt = SpoolNow(node.spool);
    FinishCutOffAnswers(node);
  }
  Log("serving " + std::to_string(nodes_.size()) + (nodes_.size() == 1 ? " node" : " nodes"));

  Clock::time_point lastLook = Clock::now();
  for (;;) {
    std::vector<pollfd> fds{{signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    for (Node& node : nodes_)
      if (node.run && node.run->output >= 0) fds.push_back({node.run->output, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), PollMilliseconds) < 0 && errno != EINTR) {
      Log("poll failed: " + Errno());
      return 1;
    }
    signalfd_siginfo info{};
    while (::read(signals_, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGCHLD) continue;
      if (!stopping_) Log("stopping: the runs under way finish, new requests are refused");
      stopping_ = true;
    }
    Reap();
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(inotify_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        for (Node& node : nodes_)
          if (node.watch == event->wd) node.rescan = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    const Clock::time_point now = Clock::now();
    // A spool whose watch was lost, or a request left unfinished, is looked
    // at again from time to time.
    const bool look = now - lastLook >= std::chrono::seconds(AliveEverySeconds);
    if (look) lastLook = now;
    for (Node& node : nodes_) {
      if (node.run) {
        ReadOutput(node);
        if (node.run->exited && node.run->output < 0) Finish(node);
      }
      if (node.run && now - node.run->lastFrame >= std::chrono::seconds(AliveEverySeconds)) {
        WriteAll(node.run->answer, AliveFrame());
        node.run->lastFrame = now;
      }
      if (node.rescan || look || node.watch < 0) {
        node.rescan = false;
        Scan(node);
      }
    }
    if (stopping_) {
      bool running = false;
      for (const Node& node : nodes_) running = running || node.run != nullptr;
      if (!running) {
        Log("stopped");
        return 0;
      }
    }
  }
}

void Bridge::Scan(Node& node) {
  DIR* dir = ::fdopendir(::dup(node.spool));
  // Rewound: a directory stream opened on a duplicate shares its position.
  if (dir != nullptr) ::rewinddir(dir);
  if (dir == nullptr) {
    if (!node.spoolFailing) Log(Describe(node) + ": cannot read the spool " + node.config.spool + ": " + Errno());
    node.spoolFailing = true;
    return;
  }
  if (node.spoolFailing) Log(Describe(node) + ": the spool can be read again");
  node.spoolFailing = false;
  std::vector<std::pair<std::string, std::string>> requests;
  while (const dirent* entry = ::readdir(dir)) {
    std::string answerName;
    if (IsRequestName(entry->d_name, answerName)) requests.emplace_back(entry->d_name, answerName);
  }
  ::closedir(dir);
  for (const auto& [name, answerName] : requests) TakeRequest(node, name, answerName);
  // From the second look on, what is new came while the bridge ran.
  node.startedAt.reset();
}

void Bridge::TakeRequest(Node& node, const std::string& name, const std::string& answerName) {
  if (node.leftAlone.count(name)) return;
  struct stat st{};
  if (::fstatat(node.spool, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const timespec written = st.st_mtim;  // by the same call as SpoolNow's
  if (S_ISLNK(st.st_mode)) {
    ::unlinkat(node.spool, name.c_str(), 0);  // the link itself, never what it names
    Refuse(node, name, answerName, "", "THE REQUEST IS A LINK");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    node.leftAlone.insert(name);
    Refuse(node, name, answerName, "", "THE REQUEST IS NOT A PLAIN FILE");
    return;
  }
  const int fd = ::openat(node.spool, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) Log(Describe(node) + ": " + name + ": cannot open: " + Errno());
    return;
  }
  std::string bytes;
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadUpTo(fd, MaxRequestBytes, bytes);
  ::close(fd);
  if (!read) {
    Log(Describe(node) + ": " + name + ": cannot read: " + Errno());
    return;
  }
  RequestReading reading = ReadRequest(bytes);
  // A request there before the bridge started is as old as its time stamp
  // says; one that came later, as long as the bridge has seen it.
  const Clock::time_point seen = node.firstSeen.emplace(name, Clock::now()).first->second;
  const bool old = node.startedAt && SecondsBetween(written, *node.startedAt) > RequestStaleSeconds
                       ? true
                       : Clock::now() - seen > std::chrono::seconds(RequestStaleSeconds);
  if (reading.state == RequestState::Unfinished && !old) return;  // its writer has not closed it yet
  // From here on the request is taken: its name goes before anything runs,
  // so that it cannot be taken twice.
  node.firstSeen.erase(name);
  if (::unlinkat(node.spool, name.c_str(), 0) != 0) {
    if (errno == ENOENT) return;  // taken away meanwhile
    Log(Describe(node) + ": " + name + ": cannot remove, left alone: " + Errno());
    node.leftAlone.insert(name);
    return;
  }
  const Request& request = reading.request;
  const std::string& id = request.id;  // empty unless the DOS side could have written it
  if (reading.state == RequestState::Unfinished)
    return Refuse(node, name, answerName, id, "THE REQUEST WAS NEVER FINISHED");
  if (reading.state == RequestState::Refused)
    return Refuse(node, name, answerName, id, "THE REQUEST IS MALFORMED (" + reading.problem + ")");
  if (st.st_nlink != 1) return Refuse(node, name, answerName, id, "THE REQUEST HAS OTHER NAMES");
  if (old) return Refuse(node, name, answerName, id, "THE REQUEST IS OLDER THAN ITS DOS SIDE WAITS");
  if (!node.ids.insert(request.id).second)
    return Refuse(node, name, answerName, id, "THIS REQUEST WAS TAKEN BEFORE");
  if (!SameDosDirectory(request.directory, node.config.dosDirectory))
    return Refuse(node, name, answerName, id,
                  "THIS NODE RUNS IN " + node.config.dosDirectory + ", NOT IN " + request.directory);
  if (!request.extuser.empty() && !IsBoardDosName(request.extuser, config_.variables))
    return Refuse(node, name, answerName, id, "EXTUSER " + request.extuser + " IS NO FILE ON THIS BOARD'S DRIVES");
  if (stopping_) return Refuse(node, name, answerName, id, "THE BRIDGE IS STOPPING");
  if (node.run) return Refuse(node, name, answerName, id, "ANOTHER RUN IS UNDER WAY ON THIS NODE");
  Start(node, request, name, answerName);
}

// A new answer, made under a name of its own and put in place at once, so
// that the DOS side never opens half a header. An answer already there is
// never replaced: its request was taken before.
int Bridge::CreateAnswer(Node& node, const std::string& answerName, const std::string& id) {
  const std::string temporary = "ZB" + std::to_string(::getpid()) + ".TMP";
  ::unlinkat(node.spool, temporary.c_str(), 0);
  const int fd = ::openat(node.spool, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    Log(Describe(node) + ": cannot write an answer in the spool: " + Errno());
    return -1;
  }
  const std::string header = AnswerHeader(id.empty() ? std::string(IdDigits, '0') : id);
  if (!WriteAll(fd, header) ||
      ::renameat2(node.spool, temporary.c_str(), node.spool, answerName.c_str(), RENAME_NOREPLACE) != 0) {
    Log(Describe(node) + ": " + answerName + (errno == EEXIST ? ": is there already; its request was answered before"
                                                             : ": cannot be written: " + Errno()));
    ::unlinkat(node.spool, temporary.c_str(), 0);
    ::close(fd);
    return -1;
  }
  return fd;
}

void Bridge::Refuse(Node& node, const std::string& name, const std::string& answerName, const std::string& id,
                    const std::string& why) {
  Log(Describe(node) + ": " + name + " refused, nothing run: " + why);
  const int fd = CreateAnswer(node, answerName, id);
  if (fd < 0) return;
  if (!WriteAll(fd, ConsoleFrames("ZIBREL BRIDGE: REFUSED: " + why + "\r\n") + ExitFrame(ExitRefused)))
    Log(Describe(node) + ": " + answerName + ": cannot be written: " + Errno());
  ::close(fd);
}

std::vector<std::string> Bridge::Environment(const Request& request) const {
  std::vector<std::string> env{SearchPath};
  for (const auto& [key, value] : config_.variables) env.push_back(key + "=" + value);
  if (!request.extuser.empty()) env.push_back("EXTUSER=" + request.extuser);
  if (!request.retryCount.empty()) env.push_back("RETRY_COUNT=" + request.retryCount);
  // The journal's local times are the machine's.
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

void Bridge::Start(Node& node, const Request& request, const std::string& name, const std::string& answerName) {
  const int directory = ::open(node.config.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    const std::string why = Errno();
    return Refuse(node, name, answerName, request.id,
                  "THE NODE DIRECTORY " + node.config.directory + " CANNOT BE OPENED (" + why + ")");
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ::close(directory);
    return Refuse(node, name, answerName, request.id, "THE BRIDGE CANNOT START ZIBREL (" + Errno() + ")");
  }
  const int answer = CreateAnswer(node, answerName, request.id);
  if (answer < 0) {
    ::close(directory);
    ::close(pipe[0]);
    ::close(pipe[1]);
    return;
  }
  RemoveOldAnswers(node);

  std::vector<std::string> env = Environment(request);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = config_.zibrel, argument = request.argument;
  std::vector<char*> argv{program.data()};
  if (!argument.empty()) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    // zibrel in a session of its own, so that a signal meant for the bridge
    // never stops a write-back part way, and with a broken console pipe
    // ignored for the same reason: a bridge that is killed leaves the run
    // to finish.
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    KeepAs(null, 0);
    KeepAs(pipe[1], 1);
    KeepAs(pipe[1], 2);
    if (::fchdir(directory) != 0) ::_exit(ExitRefused);
    ::signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    const std::string why = "ZIBREL BRIDGE: CANNOT START " + program + " (" + Errno() + ")\r\n";
    WriteAll(1, why);
    ::_exit(ExitRefused);
  }
  ::close(directory);
  ::close(pipe[1]);
  if (child < 0) {
    ::close(pipe[0]);
    WriteAll(answer, ConsoleFrames("ZIBREL BRIDGE: CANNOT START ZIBREL (" + Errno() + ")\r\n") + ExitFrame(ExitRefused));
    ::close(answer);
    Log(Describe(node) + ": " + name + ": cannot start zibrel: " + Errno());
    return;
  }
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  auto run = std::make_unique<Run>();
  run->child = child;
  run->output = pipe[0];
  run->answer = answer;
  run->name = name;
  run->argument = request.argument;
  run->started = run->lastFrame = Clock::now();
  node.run = std::move(run);
}

void Bridge::ReadOutput(Node& node) {
  Run& run = *node.run;
  char chunk[OutputChunk];
  while (run.output >= 0) {
    const ssize_t n = ::read(run.output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      ::close(run.output);
      run.output = -1;
      return;
    }
    if (!WriteAll(run.answer, ConsoleFrames(std::string_view(chunk, static_cast<size_t>(n)))))
      Log(Describe(node) + ": " + run.name + ": the answer cannot be written: " + Errno());
    run.lastFrame = Clock::now();
  }
}

void Bridge::Reap() {
  for (Node& node : nodes_) {
    if (!node.run || node.run->exited) continue;
    int status = 0;
    if (::waitpid(node.run->child, &status, WNOHANG) == node.run->child) {
      node.run->exited = true;
      node.run->status = status;
    }
  }
}

void Bridge::Finish(Node& node) {
  Run& run = *node.run;
  int code = ExitRefused;
  std::string how;
  if (WIFEXITED(run.status)) {
    code = WEXITSTATUS(run.status);
    how = "exit " + std::to_string(code);
  } else {
    const int signal = WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0;
    how = "killed by signal " + std::to_string(signal) + ", answered with 99";
    WriteAll(run.answer, ConsoleFrames("\r\nZIBREL BRIDGE: ZIBREL WAS KILLED BY SIGNAL " + std::to_string(signal) + "\r\n"));
  }
  const bool written = WriteAll(run.answer, ExitFrame(static_cast<uint8_t>(code)));
  ::close(run.answer);
  const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.3f s", seconds);
  Log(Describe(node) + ": zibrel " + (run.argument.empty() ? "(no argument)" : run.argument) + ": " + how + " in " +
      took + (written ? "" : "; the answer could not be written"));
  node.run.reset();
}

// Answers a day old: every DOS side has long read them.
void Bridge::RemoveOldAnswers(Node& node) {
  DIR* dir = ::fdopendir(::dup(node.spool));
  if (dir == nullptr) return;
  ::rewinddir(dir);
  const std::optional<timespec> now = SpoolNow(node.spool);
  std::vector<std::string> old;
  while (now) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    struct stat st{};
    if (IsAnswerName(entry->d_name) && ::fstatat(node.spool, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && SecondsBetween(st.st_mtim, *now) > AnswerKeepSeconds)
      old.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : old) ::unlinkat(node.spool, name.c_str(), 0);
}

}  // namespace

int Serve(const Config& config) { return Bridge(config).Serve(); }

}  // namespace zibrel::bridge
