#ifndef VELMORA_BENCH_RUNTIMEDRAIN_H
#define VELMORA_BENCH_RUNTIMEDRAIN_H

// The Skype runtime's end of a voice callback connection, for benchmarks:
// listens under an abstract Unix socket name of its own, accepts one
// connection and reads (and drops) everything that comes on it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

class RuntimeDrain {
public:
  RuntimeDrain() : d_key("/bench-" + std::to_string(getpid()) + "-" + std::to_string(next()++) + "/cb") {
    const sockaddr_un a = address();
    d_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(d_listener, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    listen(d_listener, 1);
  }
  ~RuntimeDrain() {
    if (d_peer >= 0) shutdown(d_peer, SHUT_RDWR);
    if (d_reader.joinable()) d_reader.join();
    if (d_peer >= 0) close(d_peer);
    close(d_listener);
  }
  RuntimeDrain(const RuntimeDrain&) = delete;
  RuntimeDrain& operator=(const RuntimeDrain&) = delete;

  // The name a callback client connects to.
  const std::string& key() const { return d_key; }

  // Accepts the connection (blocking) and drains it on a thread of its own.
  void serve() {
    d_peer = accept(d_listener, nullptr, nullptr);
    d_reader = std::thread([this] {
      char buf[65536];
      while (read(d_peer, buf, sizeof buf) > 0) {
      }
    });
  }

  // A plain connection to it, served: what a bare relay writes to. -1 on failure.
  int connect_raw() {
    const sockaddr_un a = address();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    serve();
    return fd;
  }

private:
  static std::atomic<int>& next() {
    static std::atomic<int> n{0};
    return n;
  }
  sockaddr_un address() const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, d_key.data(), d_key.size());
    return a;
  }

  std::string d_key;
  int d_listener = -1;
  int d_peer = -1;
  std::thread d_reader;
};

#endif
