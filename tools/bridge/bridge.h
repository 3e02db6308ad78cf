// The bridge's work: it watches each node's spool directory, runs zibrel
// for each whole request in that node's directory, streams its console into
// the answer and writes the exit code last. One run at a time per node, the
// nodes side by side, all in one process driven by poll(2).
#pragma once

#include <string>

#include "tools/bridge/config.h"

namespace zibrel::bridge {

// The DOS side waits 5 seconds for its answer to appear. A request older
// than this when the bridge first sees it is refused, well before its DOS
// side gives up, so that no run starts that nobody waits for.
inline constexpr int RequestStaleSeconds = 3;
// The DOS side gives up after this long without a frame; the bridge sends
// a sign of life well within it.
inline constexpr int AliveEverySeconds = 1;
// Answers are kept this long, so that a request that arrives again finds
// its answer in place and is not run again.
inline constexpr int AnswerKeepSeconds = 24 * 60 * 60;

// Serves the nodes until SIGTERM, SIGINT or SIGHUP, after which the runs under way
// finish and new requests are refused. The exit code: 0 after such a stop,
// 1 when the spools cannot be taken at the start (the message on standard
// error says why).
int Serve(const Config& config);

}  // namespace zibrel::bridge
