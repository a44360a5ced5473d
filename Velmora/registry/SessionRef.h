#ifndef VELMORA_REGISTRY_SESSIONREF_H
#define VELMORA_REGISTRY_SESSIONREF_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "Velmora/registry/GuardedRef.h"

class CSkype;

// An account's client session object, shared: the supervision loop replaces
// it while call control, the voice host and the session's own callbacks may
// still be using the old one, which goes when its last user lets go.
class SessionRef : public GuardedRef<CSkype> {
public:
  SessionRef() = default;
  SessionRef(const SessionRef& other) : GuardedRef<CSkype>(other), d_installed(other.installed()) {}
  SessionRef& operator=(const SessionRef& other) {
    GuardedRef<CSkype>::operator=(other);
    d_installed = other.installed();
    return *this;
  }
  SessionRef& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Puts a new session object in place for the account's start (or
  // restart) sequence, and counts it.
  void install(std::shared_ptr<CSkype> session) {
    ++d_installed;
    set(std::move(session));
  }
  // How many session objects the account has been given: one per start.
  unsigned installed() const { return d_installed.load(); }

private:
  std::atomic<unsigned> d_installed{0};
};

#endif
