#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SystemLocale.h"

// Helpers shared by the test programs.

// A fresh directory below the system's temporary folder, removed with its
// contents when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of name inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Writes a program (a script with its "#!" line) to path, runnable by its
// owner alone; the path.
std::string WriteProgram(const std::string& path, const std::string& text);

// The pointers execve() takes for texts, a null after them; they point into
// texts, which must outlive them.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t count, unsigned seed = 1);

struct TPythonResult {
  int ExitCode = -1;
  std::string Output;  // standard output
  std::string Errors;  // standard error
};

// Runs Python code with the system interpreter (the one Debian's python3
// packages install into). The code finds the bytes of input in the file
// named by sys.argv[1]; its standard output comes back in Output.
TPythonResult RunPython(const std::string& code, const std::string& input = "",
                        const std::vector<std::string>& extraArgs = {});

// Path of a file shipped in tests/support (scripts) or tests/data.
std::string SupportFile(const std::string& name);
std::string DataFile(const std::string& name);

// Sets the process code page for a scope, restoring the previous one.
// The address of port on 127.0.0.1.
sockaddr_in LoopbackAddress(int port);
// A TCP socket listening on a free port of 127.0.0.1, its descriptor;
// flags go to socket() besides SOCK_CLOEXEC. Raises std::runtime_error
// when it cannot listen.
int ListenOnLoopback(int backlog, int flags, int& port);

// The system locales the tests run under: Traditional Chinese (Big5),
// Simplified Chinese (GBK), Japanese (Shift_JIS), Western and UTF-8.
inline const TSystemLocale kTaiwan{{4, 1}, TCodePage::cpBig5};
inline const TSystemLocale kPrc{{4, 2}, TCodePage::cpGbk};
inline const TSystemLocale kJapan{{17, 1}, TCodePage::cpShiftJis};
inline const TSystemLocale kWestern{{9, 1}, TCodePage::cpWestern};
inline const TSystemLocale kUtf8{{9, 1}, TCodePage::cpUtf8};

class TCodePageScope {
 public:
  explicit TCodePageScope(TCodePage codePage) : saved_(ProcessCodePage()) {
    SetProcessCodePage(codePage);
  }
  ~TCodePageScope() { SetProcessCodePage(saved_); }
  TCodePageScope(const TCodePageScope&) = delete;
  TCodePageScope& operator=(const TCodePageScope&) = delete;

 private:
  TCodePage saved_;
};

// Sets the system language and code page for a scope, restoring the
// previous ones.
class TLocaleScope {
 public:
  explicit TLocaleScope(const TSystemLocale& locale)
      : saved_{SystemLanguageId(), ProcessCodePage()} {
    SetSystemLocale(locale);
  }
  ~TLocaleScope() { SetSystemLocale(saved_); }
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;

 private:
  TSystemLocale saved_;
};

// Whether id is a Message-ID the front ends make, "<time.random@domain>":
// base-32 digits (0-9, a-v) on the left, the random part 26 of them.
bool IsMessageIdAt(const std::string& id, const std::string& domain);
