/*
 * Gives the tests their scratch folders, whole-file reads and writes, Python runs, loopback
 * sockets and a Message-ID check. RunPython builds on the others: it puts script and input into a
 * TTempDir of its own, runs a shell command and reads the results back before the folder goes.
 * Failures of the file and socket helpers raise std::runtime_error, while a failing script is
 * reported through its exit code.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  std::string pattern = (fs::temp_directory_path() / "hongyan-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from pattern only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  // With an error_code, remove_all reports a failure instead of throwing, which in a destructor
  // would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string WriteProgram(const std::string& path, const std::string& text) {
  WriteFileBytes(path, text);
  if (::chmod(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path + " runnable");
  return path;
}

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  // Each byte is the low 8 bits of one draw; the standard fixes the sequence of mt19937, so a seed
  // gives the same bytes on every platform.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

namespace {

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TPythonResult RunPython(const std::string& code, const std::string& input,
                        const std::vector<std::string>& extraArgs) {
  TTempDir dir;
  WriteFileBytes(dir.File("script.py"), code);
  WriteFileBytes(dir.File("input.bin"), input);
  std::string command = ShellQuote(HONGYAN_PYTHON) + " " + ShellQuote(dir.File("script.py")) + " " +
                        ShellQuote(dir.File("input.bin"));
  for (const std::string& arg : extraArgs) command += " " + ShellQuote(arg);
  // The shell creates both files even when the script prints nothing, so the reads below find
  // them.
  command += " >" + ShellQuote(dir.File("out.bin")) + " 2>" + ShellQuote(dir.File("err.bin"));
  const int status = std::system(command.c_str());
  TPythonResult result;
  // -1 stands for a command that did not exit normally; real exit codes are 0 to 255.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Output = ReadFileBytes(dir.File("out.bin"));
  result.Errors = ReadFileBytes(dir.File("err.bin"));
  return result;
}

std::string SupportFile(const std::string& name) {
  return std::string(HONGYAN_TEST_SUPPORT_DIR) + "/" + name;
}

std::string DataFile(const std::string& name) {
  return std::string(HONGYAN_TEST_DATA_DIR) + "/" + name;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Binds port 0 so that the system picks a free one, then reads the number back with getsockname.
// port is set only on success; on failure the descriptor is closed before the throw.
int ListenOnLoopback(int backlog, int flags, int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (listener < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return listener;
}

// "<time.random@domain>": base-32 digits (0-9, a-v) on the left, the
// random part 26 of them.
bool IsMessageIdAt(const std::string& id, const std::string& domain) {
  const std::string end = "@" + domain + ">";
  // The length test comes first: with an id shorter than end, the position given to compare would
  // wrap around.
  if (id.size() < end.size() + 2 || id.front() != '<' ||
      id.compare(id.size() - end.size(), end.size(), end) != 0) {
    return false;
  }
  // Drops the "<" and end. For domain "x" and a time of 2 digits, id has 33 characters and end 3,
  // which leaves 29: 2 digits, the dot and 26 more.
  const std::string left = id.substr(1, id.size() - end.size() - 1);
  const size_t dot = left.find('.');
  if (dot == std::string::npos || dot == 0 || left.size() - dot - 1 != 26) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    const char c = left[i];
    // Only the first dot is exempt, so a second one fails here.
    if (i != dot && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'))) return false;
  }
  return true;
}
