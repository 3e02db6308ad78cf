// The journal of a run's write-back, when ZIBREL_JOURNAL names one: before
// the first host file is written, one entry with every place the write-back
// will write, what it holds and what it will hold; at the end, how the
// write-back ended. Without ZIBREL_JOURNAL none of this does anything.
#pragma once

#include "common/run_state.h"

namespace zibrel {

enum class HostFileStep { Users, ExtUser, UsersInf };

// Appends the entry and flushes it, or stops the run with nothing written.
void JournalWriteBack(const RunState& state);
// The write-back goes on to this file: the one before it is written whole.
void JournalStepBegins(HostFileStep step);
// The write-back completed: its outcome appended, the journal closed.
void JournalWriteBackEnds();

}  // namespace zibrel
