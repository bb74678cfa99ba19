#pragma once
// HTTP servers on 127.0.0.1 started and stopped by a test, on ports the
// system picks: Python's own http.server for a folder, and the tests' tile
// server.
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
#include <vector>

namespace tilefixture {

// Starts argv[0] with its standard output on a pipe and its standard error
// on /dev/null (a server's log of requests would clutter the test's
// output); returns the pipe's reading end.
inline FILE* SpawnServer(const std::vector<std::string>& argv, pid_t& pid) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  return ::fdopen(out[0], "r");
}

// A server process started by a test: stopped, and its pipe closed, when
// it goes.
class TServerProcess {
 public:
  TServerProcess() = default;
  ~TServerProcess() {
    if (FPid > 0) ::kill(FPid, SIGTERM);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    if (FOut) std::fclose(FOut);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  std::string Url(const std::string& path) const { return FScheme + "://127.0.0.1:" + std::to_string(FPort) + "/" + path; }

 protected:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int FPort = 0;
  std::string FScheme = "http";
};

class TLocalServer : public TServerProcess {
 public:
  explicit TLocalServer(const std::string& folder) {
    FOut = SpawnServer({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder}, FPid);
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    char line[512];
    if (!FOut || !std::fgets(line, sizeof line, FOut) || std::sscanf(line, "Serving HTTP on %*s port %d", &FPort) != 1) {
      throw std::runtime_error("the test's HTTP server did not start");
    }
  }
};

#ifdef GLISKO_TILESERVER
// The tests' tile server (tests/tileserver/tileserver.py) on 127.0.0.1,
// serving root and its synthetic terapixel source, misbehaving as rules say
// (see its usage), over HTTPS when given a certificate and key; options are
// any further ones of its command line.
class TTileServer : public TServerProcess {
 public:
  explicit TTileServer(const std::string& root, const std::vector<std::string>& rules = {},
                       const std::string& certFolder = {}, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {"python3", "-u", GLISKO_TILESERVER, "--root", root, "--lifetime", "120"};
    for (const std::string& rule : rules) argv.insert(argv.end(), {"--rule", rule});
    argv.insert(argv.end(), options.begin(), options.end());
    if (!certFolder.empty()) {
      argv.insert(argv.end(), {"--cert", certFolder + "/cert.pem", "--key", certFolder + "/key.pem"});
      FScheme = "https";
    }
    FOut = SpawnServer(argv, FPid);
    char line[64];
    if (!FOut || !std::fgets(line, sizeof line, FOut) || std::sscanf(line, "%d", &FPort) != 1) {
      throw std::runtime_error("the test's tile server did not start");
    }
  }
  // Writes a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) into folder.
  static void MakeCertificate(const std::string& folder) {
    pid_t pid = -1;
    FILE* out = SpawnServer({"python3", GLISKO_TILESERVER, "make-cert", folder}, pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) std::fclose(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("no certificate made");
  }
};
#endif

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
