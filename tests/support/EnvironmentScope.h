#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable for a scope, then puts back what it was
// (unset included).
class TEnvironmentScope {
 public:
  TEnvironmentScope(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* saved = std::getenv(name_.c_str())) saved_ = saved;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~TEnvironmentScope() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  TEnvironmentScope(const TEnvironmentScope&) = delete;
  TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};
