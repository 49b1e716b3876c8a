#include "tamsel/core/credential_store.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tamsel::core {

CredentialStatus CredentialStatus::not_found() {
  return {CredentialFailure::NotFound, "No matching credential found"};
}

CredentialStatus CredentialStatus::no_storage(std::string_view why) {
  return {CredentialFailure::NoStorage, fmt::format("Couldn't access platform storage: {}", why)};
}

CredentialStatus CredentialStatus::bad_encoding() {
  return {CredentialFailure::BadEncoding, "Password data is not valid UTF-8"};
}

CredentialStatus CredentialStatus::no_store() {
  return {CredentialFailure::NoStore, "No default store has been set, so cannot search or create entries"};
}

CredentialStatus CredentialStatus::platform(std::string_view why) {
  return {CredentialFailure::Platform, fmt::format("Platform failure: {}", why)};
}

namespace credential_store {
namespace {

struct Registry {
  std::shared_mutex mutex;
  Factory factory;
  std::shared_ptr<CredentialStore> store;
  bool made = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void set_factory(Factory factory) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.factory = std::move(factory);
  r.store.reset();
  r.made = false;
}

std::shared_ptr<CredentialStore> current() {
  Registry& r = registry();
  {
    std::shared_lock lock(r.mutex);
    if (r.made) return r.store;
  }
  std::unique_lock lock(r.mutex);
  if (!r.made && r.factory) {
    r.store = r.factory();
    r.made = true;
  }
  return r.store;
}

}  // namespace credential_store
}  // namespace tamsel::core
