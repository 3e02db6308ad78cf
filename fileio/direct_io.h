// Transfers straight to the DOS services, without the file layer's retries
// and reports, for the files that are reached directly (USERS.INF and
// USERS.SYS). A part of any length moves in pieces, since one DOS call
// moves less than 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "platform/dos_services.h"

namespace zibrel {

struct Transfer {
  uint16_t error = dos_error::None;  // the DOS error that ended it, if any
  size_t done = 0;                   // bytes moved
};

// Reads until the destination is full, the file ends or a read fails.
Transfer DirectRead(DosHandle handle, Bytes destination);
// Writes until the source is written, a write falls short or fails.
Transfer DirectWrite(DosHandle handle, ConstBytes source);
// After writing: the data through to the disk, then the close. The first
// DOS error of the two, or 0 when the data is stored.
uint16_t CommitAndClose(DosHandle handle);

}  // namespace zibrel
