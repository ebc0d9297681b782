#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

// The environment of this process with the given variables ("NAME=value")
// replaced or added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replaced);

// Runs a program (the full path in args[0]) with environment to its end,
// standard error appended to log: its exit code and standard output.
// input, when given, is its standard input.
std::pair<int, std::string> RunWithEnvironment(std::vector<std::string> args,
                                               std::vector<std::string> environment,
                                               const std::string& log,
                                               const std::string& input = {});

// A session bus of its own with a secret store on it, unlocked with a
// throwaway password. The store keeps its files in a temporary folder; the
// bus starts no service on demand, so nothing of the machine's user is
// ever reached. The daemons die with the test process.
class TPrivateSecretStore {
 public:
  // dbus-daemon, gnome-keyring-daemon, dbus-send and secret-tool are there.
  static bool Installed();

  // Raises std::runtime_error when the bus or the store does not come up.
  TPrivateSecretStore();
  ~TPrivateSecretStore();
  TPrivateSecretStore(const TPrivateSecretStore&) = delete;
  TPrivateSecretStore& operator=(const TPrivateSecretStore&) = delete;

  const std::string& Address() const { return address_; }
  std::string Log() const { return ReadFileBytes(LogPath()); }
  std::string LogPath() const { return dir_.File("daemons.log"); }

  // What secret-tool, a reader of its own, finds under these attributes
  // ("name", "value", ...); nothing when the lookup fails.
  std::optional<std::string> Lookup(const std::vector<std::string>& attributes) const;
  // Stores password under the attributes with secret-tool; false when it
  // fails.
  bool Store(const std::vector<std::string>& attributes, const std::string& password) const;
  // Deletes the items of the attributes.
  void Clear(const std::vector<std::string>& attributes) const;
  // Deletes the items of the attributes, then stores password under them
  // when there is one; false when storing fails.
  bool Replace(const std::vector<std::string>& attributes,
               const std::optional<std::string>& password) const;

 private:
  std::vector<std::string> DaemonEnvironment() const;
  void StartBus();
  void StartKeyring();

  TTempDir dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};
