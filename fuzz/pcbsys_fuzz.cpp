// PCBOARD.SYS on arbitrary bytes: who is online, by the rules of the file,
// and the file only ever read.
//
// Input: the file; an empty input stands for a missing file.
#include <algorithm>

#include "fuzz_support.h"
#include "hostrecords/pcbsys.h"

namespace zibrel::fuzz {
namespace {

constexpr char DropFileName[] = "PCBOARD.SYS";

uint8_t At(const ByteVector& file, size_t i) { return i < file.size() ? file[i] : 0; }

// The file names nobody when its name starts with a blank or below, or its
// record number is two blanks or "-1" (bytes past the end read as 0).
bool NamesNobody(const ByteVector& file) {
  size_t name = pcbsys_field::UserName.offset, recNo = pcbsys_field::UserRecNo.offset;
  uint8_t low = At(file, recNo), high = At(file, recNo + 1);
  return At(file, name) <= ' ' || (low == ' ' && high == ' ') || (low == '-' && high == '1');
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  ByteVector file(data, data + size);
  test::FakeDos fake;
  if (!file.empty()) fake.AddFile(DropFileName, file);
  FuzzDos dos(fake);
  StartLayers(dos);
  RunState state;
  Require(RunToEnd([&] { ReadPcbSys(state); }) == NoExit, "reading PCBOARD.SYS ended the run");

  for (size_t i = 0; i < PcbSysImageSize; ++i)
    Require(state.pcbSys.image[i] == At(file, i), "the image is not the file's first bytes");
  for (size_t i = 0; i < PcbSysExtensionSize && PcbSysImageSize + i < file.size(); ++i)
    Require(state.pcbSys.extension[i] == file[PcbSysImageSize + i],
            "the extension is not the file's next bytes");
  bool nobody = NamesNobody(file);
  Require(state.noCallerOnline == nobody, "who is online was misread");
  if (nobody) {
    Require(state.userRecNo == DefaultUserRecNo, "a record number taken from nobody");
    Require(std::all_of(state.userName.begin(), state.userName.end(), [](char c) { return c == 0; }),
            "a name taken from nobody");
  } else {
    size_t recNo = pcbsys_field::UserRecNo.offset;
    Require(state.userRecNo == static_cast<int16_t>(file[recNo] | file[recNo + 1] << 8),
            "the record number is not the signed word of the file");
    for (size_t i = 0; i < UserNameLength; ++i)
      Require(static_cast<uint8_t>(state.userName[i]) == At(file, pcbsys_field::UserName.offset + i),
              "the name is not the file's 25 bytes");
  }
  if (!file.empty()) Require(fake.FileBytes(DropFileName) == file, "PCBOARD.SYS was changed");
  return 0;
}
