// zibrel-bridge: runs zibrel on Linux for the DOS side (ZIBREL.COM) of the
// nodes of a board under DOSBox, whose DOS cannot start a Linux program.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/bridge/bridge.h"
#include "tools/bridge/config.h"
#include "tools/cli/options.h"

namespace {

constexpr const char* Program = "zibrel-bridge";
constexpr const char* DefaultConfig = "/etc/zibrel/bridge.conf";

constexpr const char* Usage =
    "Usage: zibrel-bridge [--config FILE] [--check]\n"
    "Runs zibrel for the DOS side of each node (ZIBREL.COM under DOSBox): takes\n"
    "the requests in each node's spool directory, runs zibrel in the node's\n"
    "directory and answers with its console and exit code.\n"
    "\n"
    "  -c, --config FILE  the configuration (default /etc/zibrel/bridge.conf)\n"
    "      --check        read the configuration, show each node, and exit\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::string configPath = DefaultConfig;
  bool check = false;
  zibrel::cli::OptionParser parser(Program);
  parser
      .Value("config", 'c',
             [&configPath](const std::string& value) -> std::string {
               if (value.empty()) return "an empty value";
               configPath = value;
               return "";
             })
      .Flag("check", 0, [&check] { check = true; });
  const zibrel::cli::ParseResult parsed = parser.Parse(argc, argv);
  switch (parsed.outcome) {
    case zibrel::cli::Outcome::Help: std::cout << Usage; return 0;
    case zibrel::cli::Outcome::Version: std::cout << Program << " " << ZIBREL_TOOLS_VERSION << "\n"; return 0;
    case zibrel::cli::Outcome::Wrong: std::cerr << parser.UsageError(parsed.error); return zibrel::cli::ExitUsage;
    case zibrel::cli::Outcome::Run: break;
  }

  std::ifstream in(configPath, std::ios::binary);
  if (!in) {
    std::cerr << Program << ": cannot read the configuration " << configPath << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string problem;
  const zibrel::bridge::Config config = zibrel::bridge::ParseConfig(text.str(), problem);
  if (!problem.empty()) {
    std::cerr << Program << ": " << configPath << ": " << problem << "\n";
    return 1;
  }
  if (check) {
    std::cout << "zibrel: " << config.zibrel << "\n";
    for (const auto& [key, value] : config.variables) std::cout << key << "=" << value << "\n";
    for (const auto& node : config.nodes)
      std::cout << "node " << node.name << ": spool " << node.spool << ", runs in " << node.directory << " ("
                << node.dosDirectory << ")\n";
    return 0;
  }
  return zibrel::bridge::Serve(config);
}
