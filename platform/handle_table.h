// The DOS file handle table that both host layers keep: handles 0 to 4 are
// the standard devices, files get 5 and up, 20 open at most, and an open
// takes the lowest free number, as DOS hands them out.
#pragma once

#include <array>
#include <optional>

#include "platform/dos_services.h"

namespace zibrel {

inline constexpr DosHandle FirstFileHandle = 5;
inline constexpr int MaxOpenFiles = 20;

// `Native` is what the host keeps for an open file (a descriptor, a handle).
template <typename Native>
class HandleTable {
 public:
  bool Full() const {
    for (const auto& slot : slots_) {
      if (!slot) return false;
    }
    return true;
  }

  // The host file behind a DOS handle; none when that handle is not open.
  const Native* Find(DosHandle handle) const {
    const int slot = handle - FirstFileHandle;
    if (slot < 0 || slot >= MaxOpenFiles || !slots_[static_cast<size_t>(slot)]) return nullptr;
    return &*slots_[static_cast<size_t>(slot)];
  }

  // Keeps the host file under the lowest free handle; the caller has made
  // sure with Full() that there is one.
  DosHandle Store(Native native) {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
      if (!slots_[slot]) {
        slots_[slot] = native;
        return static_cast<DosHandle>(FirstFileHandle + static_cast<int>(slot));
      }
    }
    return NoHandle;
  }

  // Frees the handle and gives back what it held; none when it was not open.
  std::optional<Native> Release(DosHandle handle) {
    if (Find(handle) == nullptr) return std::nullopt;
    auto& slot = slots_[static_cast<size_t>(handle - FirstFileHandle)];
    std::optional<Native> native = slot;
    slot.reset();
    return native;
  }

  // Frees every handle, handing each host file to `close`.
  template <typename Close>
  void ReleaseAll(Close close) {
    for (auto& slot : slots_) {
      if (slot) close(*slot);
      slot.reset();
    }
  }

 private:
  std::array<std::optional<Native>, MaxOpenFiles> slots_{};
};

}  // namespace zibrel
