#include "hostrecords/pcbsys.h"

#include <algorithm>

#include "fileio/dos_layer.h"

namespace zibrel {

namespace {

bool NamesNoCaller(ConstBytes image) {
  Byte first = ReadU8(image, pcbsys_field::UserName);
  std::string recNo = ReadText(image, pcbsys_field::UserRecNo);
  return first <= ' ' || recNo == "  " || recNo == "-1";
}

}  // namespace

// The reads and the close go to whatever handle the open gave, -1 included:
// a missing file is then reported by the reads, and the image stays zero.
void LoadPcbSysImage(RunState& state) {
  state.pcbSys.image.fill(0);
  DosHandle handle = DosOpen(PcbSysName, AccessReadOnly);
  DosRead(handle, state.pcbSys.image.data(), PcbSysImageSize);
  DosRead(handle, state.pcbSys.extension.data(), PcbSysExtensionSize);
  DosClose(handle);
}

void ReadPcbSys(RunState& state) {
  LoadPcbSysImage(state);
  ConstBytes image(state.pcbSys.image);
  if (NamesNoCaller(image)) {
    state.noCallerOnline = true;
    return;
  }
  ConstBytes name = FieldBytes(image, pcbsys_field::UserName);
  std::copy(name.begin(), name.end(), state.userName.begin());
  state.userRecNo = ReadI16(image, pcbsys_field::UserRecNo);
}

}  // namespace zibrel
