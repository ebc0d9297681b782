#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Sets the process's time zone for the life of the object, and puts the
// one before back.
class TLocalTimeZone {
 public:
  explicit TLocalTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TLocalTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TLocalTimeZone(const TLocalTimeZone&) = delete;
  TLocalTimeZone& operator=(const TLocalTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};
