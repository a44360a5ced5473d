#ifndef VELMORA_REGISTRY_SHAREDVALUE_H
#define VELMORA_REGISTRY_SHAREDVALUE_H

#include <atomic>
#include <mutex>
#include <string>

// Fields of the shared records that one thread writes while another reads
// them (an account's login state and balance: the session's processor
// threads, the supervision loop and call control all touch them). They read
// and assign like the plain field they replace, so
//   uint32_t b = sk.balance;  sk.balance = x;  sk.totalouttime = sk.totalouttime + n;
// keep compiling, and a record copies as before.

// A number or flag: each read and each write is one atomic access. A read
// followed by a write is two accesses; use add() where two threads may add
// at once.
template <class T>
class SharedValue {
public:
  SharedValue(T value = T()) : d_value(value) {}  // NOLINT: stands in for a plain field
  SharedValue(const SharedValue& other) : d_value(other.load()) {}
  SharedValue& operator=(const SharedValue& other) {
    store(other.load());
    return *this;
  }
  SharedValue& operator=(T value) {
    store(value);
    return *this;
  }
  operator T() const { return load(); }  // NOLINT

  T load() const { return d_value.load(); }
  void store(T value) { d_value.store(value); }
  // Adds `n` in one step; returns the new value.
  T add(T n) { return d_value.fetch_add(n) + n; }
  SharedValue& operator++() {
    d_value.fetch_add(1);
    return *this;
  }

private:
  std::atomic<T> d_value;
};

// A text: written whole under its lock and read as a copy, so that no
// reader ever sees a string while it is being replaced.
class SharedText {
public:
  SharedText() = default;
  SharedText(const std::string& text) : d_text(text) {}  // NOLINT: stands in for a std::string field
  SharedText(const SharedText& other) : d_text(other.get()) {}
  SharedText& operator=(const SharedText& other) {
    if (this != &other) set(other.get());
    return *this;
  }
  SharedText& operator=(const std::string& text) {
    set(text);
    return *this;
  }
  SharedText& operator=(const char* text) {
    set(text ? std::string(text) : std::string());
    return *this;
  }
  operator std::string() const { return get(); }  // NOLINT

  std::string get() const {
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_text;
  }
  void set(std::string text) {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_text.swap(text);
  }

private:
  mutable std::mutex d_mutex;
  std::string d_text;
};

#endif
