// Test fixture: a fresh FakeDos installed as the program's services, the
// file layer started on it, and a way to run code that ends the process.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_dos.h"

namespace zibrel::test {

// What a process that ended showed on its console, and its exit code.
struct ExitResult {
  int exitCode = -1;
  std::string console;
};
// Exit code of a child whose code returned instead of ending the run.
inline constexpr int ReturnedWithoutExit = 200;

// Runs fn in a child process until it ends the run through the fake's
// Terminate; gives back the exit code and the exact console bytes.
ExitResult RunToExit(const std::function<void()>& fn);

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts the file layer again, e.g. after changing RETRY_COUNT.
  void InitLayer();
  // Report lines " DOS error [...] ..." in the console so far.
  int ReportLines() const;

  FakeDos dos;
};

}  // namespace zibrel::test
