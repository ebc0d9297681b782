/*
 * Keeps the named encoder entries in one vector and searches it from the front; it also opens
 * files for EncodeContent. Registering and finding both run RegisterMessageEncoders first, so the
 * standard entries are in place before the vector is extended or searched.
 */
#include "coders/IdMessageCoder.h"

#include <utility>
#include <vector>

#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"
#include "coders/IdMessageCoderXXE.h"
#include "platform/IdException.h"
#include "platform/SysUtils.h"

void TIdMessageEncoder::EncodeFile(const std::string& path, TStream& dest) {
  TFileStream file(path, TFileMode::fmOpenReadShared);
  EncodeContent(file, dest);
}

void TIdMessageEncoderInfo::SetMultipartContentType(TIdMessage&) {}

namespace {

using TRegistry = std::vector<std::pair<std::string, std::unique_ptr<TIdMessageEncoderInfo>>>;

// Filled at start-up and only read afterwards, so it needs no lock.
TRegistry& Registry() {
  // A local static is built on first use, so callers do not depend on the order of static
  // initialisers.
  static TRegistry registry;
  return registry;
}

void Append(std::string name, std::unique_ptr<TIdMessageEncoderInfo> info) {
  Registry().emplace_back(std::move(name), std::move(info));
}

}  // namespace

void RegisterMessageEncoders() {
  // The initialiser runs once per process. It uses Append because RegisterMessageEncoder would
  // enter this function again while the static is still being initialised.
  static const bool registered = [] {
    Append("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
    Append("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
    Append("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
    return true;
  }();
  (void)registered;
}

void TIdMessageEncoderList::RegisterMessageEncoder(std::string name,
                                                   std::unique_ptr<TIdMessageEncoderInfo> info) {
  // The standard entries come first, as if registered at start-up.
  RegisterMessageEncoders();
  Append(std::move(name), std::move(info));
}

TIdMessageEncoderInfo& TIdMessageEncoderList::FindMessageEncoder(std::string_view name) {
  RegisterMessageEncoders();
  for (const auto& [entryName, info] : Registry()) {
    // The entry is held by pointer, so the reference survives later growth of the vector.
    if (SameText(entryName, name)) return *info;
  }
  throw EIdException("Message encoder not found: " + std::string(name));
}
