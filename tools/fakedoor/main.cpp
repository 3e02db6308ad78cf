// zibrel-fakedoor: a scripted stand-in for a door, for the project's tests,
// its tour and a sysop who tries a door's batch file before the real door
// runs. It edits USERS.SYS in place as its command line says.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/cli/options.h"
#include "tools/common/host_io.h"
#include "tools/fakedoor/door_script.h"

namespace {

using namespace zibrel;
using namespace zibrel::fakedoor;

// Help and version requests end with this code too, though they edit nothing.
constexpr int ExitEdited = 0;
constexpr int ExitFailed = 1;

// Returns the exit code so that main can report and leave in one statement.
int Fail(const std::string& message) {
  std::cerr << "zibrel-fakedoor: " << message << "\n";
  return ExitFailed;
}

bool ReadWhole(const std::string& path, std::vector<Byte>& bytes) {
  // Binary mode keeps Windows from translating line ends, which would change the file's length and
  // shift its fields.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Over the file's own bytes, as a door does: the file is never replaced.
std::string WriteInPlace(const std::string& path, ConstBytes bytes, std::optional<size_t> truncateTo) {
  // Without `create` the old contents stay until they are overwritten, and a missing file is an
  // error.
  int fd = tools::OpenForWriting(path.c_str(), false);
  if (fd < 0) return std::strerror(errno);
  std::string problem;
  size_t done = 0;
  while (problem.empty() && done < bytes.size()) {
    // A call may write less than asked, so `done` is both the place in the buffer and the position
    // in the file: after 100 of 300 bytes, the next call writes 200 at 100.
    long long n = tools::WriteAt(fd, bytes.data() + done, bytes.size() - done, done);
    // A signal interrupted the call before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A count of zero has to end the loop as well, since it would otherwise repeat without
    // progress.
    if (n <= 0) problem = n < 0 ? std::strerror(errno) : "short write";
    else done += static_cast<size_t>(n);
  }
  // The cut comes after the writing, because writing the full image afterwards would make the file
  // grow again.
  if (problem.empty() && truncateTo && tools::SetSize(fd, *truncateTo) != 0)
    problem = std::strerror(errno);
  // Closes after a failure too, but lets an earlier problem keep its place in the message.
  if (tools::CloseFile(fd) != 0 && problem.empty()) problem = std::strerror(errno);
  return problem;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryStandardStreams();
  DoorScript script;
  std::string message;
  switch (ParseDoorScript(std::vector<std::string>(argv + 1, argv + argc), script, message)) {
    case ParseOutcome::Help:
      std::cout << DoorScriptUsage();
      return ExitEdited;
    case ParseOutcome::Version:
      std::cout << "zibrel-fakedoor " << ZIBREL_TOOLS_VERSION << "\n";
      return ExitEdited;
    case ParseOutcome::Error:
      std::cerr << cli::OptionParser("zibrel-fakedoor").UsageError(message);
      return cli::ExitUsage;
    case ParseOutcome::Run:
      break;
  }
  std::vector<Byte> bytes;
  if (!ReadWhole(script.file, bytes)) return Fail("cannot read " + script.file + ": " + std::strerror(errno));
  UsersSysImage image;
  if (std::string problem = ParseUsersSys(bytes, image); !problem.empty()) return Fail(problem);
  std::vector<std::string> report;
  // The edits touch only the image in memory, so at this point the file still has its old
  // contents.
  if (std::string problem = ApplyDoorScript(script, image, report); !problem.empty())
    return Fail(problem + "; " + script.file + " was left as it was");
  // Checked before writing, since setting a larger size would lengthen the file. A size equal to
  // the file's is accepted.
  if (script.truncateTo && *script.truncateTo > bytes.size())
    return Fail("--truncate " + std::to_string(*script.truncateTo) + " is longer than the file (" +
                std::to_string(bytes.size()) + " bytes)");
  if (std::string problem = WriteInPlace(script.file, UsersSysBytes(image), script.truncateTo); !problem.empty())
    return Fail("cannot write " + script.file + ": " + problem);
  // Printed only once the write has succeeded, so the report never lists changes that did not
  // reach the file.
  for (const std::string& line : report) std::cout << "zibrel-fakedoor: " << line << "\n";
  if (script.truncateTo) std::cout << "zibrel-fakedoor: cut " << script.file << " to " << *script.truncateTo << " bytes\n";
  return ExitEdited;
}
