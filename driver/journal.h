// The journal of a run's write-back, when ZIBREL_JOURNAL names one: before
// the first host file is written, one entry with every place the write-back
// will write, what it holds and what it will hold; at the end, how the
// write-back ended. Without ZIBREL_JOURNAL none of this does anything.
#pragma once

#include "common/record_image.h"
#include "common/run_state.h"

namespace zibrel {

enum class HostFileStep { Users, ExtUser, UsersInf };

// Appends the entry of the plan and flushes it, or stops the run with
// nothing written. A journal that is one of the node's files (by its name
// or, once opened, by its identity) stops the run with nothing written.
void JournalWriteBack(const RunState& state, const WriteBackPlan& plan);
// The write-back goes on to this file: the one before it is written whole.
void JournalStepBegins(HostFileStep step);
// The write-back completed: its outcome appended, the journal closed. A
// journal that fails now costs the run nothing (the host's files are
// written whole): a warning line names the failure, and the run goes on
// to its normal end.
void JournalWriteBackEnds();

}  // namespace zibrel
