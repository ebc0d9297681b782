/*
 * Takes the first variable that is set and not empty; only HONGYAN_STORE is used as it stands,
 * without a subfolder appended.
 */
#include "maildir/IdStoreRoot.h"

#include <cstdlib>

std::string DefaultStoreRoot() {
  if (const char* store = std::getenv("HONGYAN_STORE"); store && *store) return store;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/hongyan/mail";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/hongyan/mail";
  }
  return "";
}
