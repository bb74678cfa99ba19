#pragma once
// An HTTP server on 127.0.0.1 serving one folder, started and stopped by a
// test: Python's own http.server, on a port the system picks.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tilefixture {

class TLocalServer {
 public:
  explicit TLocalServer(const std::string& folder) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Its log of requests would clutter the test's output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      ::execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
               folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FOut = ::fdopen(out[0], "r");
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    char line[512];
    if (!FOut || !std::fgets(line, sizeof line, FOut) || std::sscanf(line, "Serving HTTP on %*s port %d", &FPort) != 1) {
      throw std::runtime_error("the test's HTTP server did not start");
    }
  }
  ~TLocalServer() {
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    if (FOut) std::fclose(FOut);
  }
  TLocalServer(const TLocalServer&) = delete;
  TLocalServer& operator=(const TLocalServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + "/" + path; }

 private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int FPort = 0;
};

// A port on 127.0.0.1 where nothing listens (taken and let go at once).
inline int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// Qt Network's event loops need an application object on the main thread.
inline void EnsureQtCore() {
  static int argc = 1;
  static char name[] = "unit_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace tilefixture
