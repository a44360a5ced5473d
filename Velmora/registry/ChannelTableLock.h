#ifndef VELMORA_REGISTRY_CHANNELTABLELOCK_H
#define VELMORA_REGISTRY_CHANNELTABLELOCK_H

#include <mutex>

#include "Velmora/registry/Registry.h"

// Holds the channel-table lock (`m_usersmutex`) for a scope.
//
// A function that must run with the table locked takes a
// `const ChannelTableLock&` as its first parameter: a caller can only hand
// one over while it holds the lock, so "called with m_usersmutex held" is
// checked by the compiler instead of a comment. The lock is not recursive:
// such a function never takes it again.
class ChannelTableLock {
public:
  ChannelTableLock() : d_guard(m_usersmutex) {}
  ChannelTableLock(const ChannelTableLock&) = delete;
  ChannelTableLock& operator=(const ChannelTableLock&) = delete;

private:
  std::lock_guard<SkypeMutex> d_guard;
};

#endif
