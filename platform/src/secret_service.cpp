#include "tamsel/platform/secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace tamsel::platform {
namespace {

using core::CredentialName;
using core::CredentialStatus;
using core::SecretText;

const SecretSchema* schema() {
  // Matched by the attributes only: items stored by other tools under the same service and
  // account are ours as well.
  static const SecretSchema s = {"org.quaverlyn.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
  GError** out() { return &error; }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const CredentialName& name)
      : table(secret_attributes_build(schema(), "service", name.service.c_str(), "account",
                                      name.account.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

template <typename T>
struct ObjectRef {
  T* ptr = nullptr;
  ~ObjectRef() {
    if (ptr != nullptr) g_object_unref(ptr);
  }
};

// Errors that mean the store cannot be reached or used at all.
bool is_unreachable(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  return e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR;
}

// The bus has no program that answers for the Secret Service: none is installed, or the one
// installed cannot be started.
bool no_provider(const GError* e) {
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
      return true;
    default:
      return false;
  }
}

// What the user can do about it, on a line of its own after the bus's own words.
constexpr const char* kNoProviderHint =
    "Signing keys are kept by a Secret Service provider, such as gnome-keyring: install one (sudo apt "
    "install gnome-keyring) and log in again.";

CredentialStatus unreachable(const GError* e) {
  std::string text = e->message != nullptr ? e->message : "the Secret Service is not available";
  if (no_provider(e)) text += std::string("\n") + kNoProviderHint;
  return CredentialStatus::no_storage(text);
}

CredentialStatus from_error(const GError* e) {
  if (is_unreachable(e)) return unreachable(e);
  return CredentialStatus::platform(e->message != nullptr ? e->message : "unknown error");
}

CredentialStatus locked() {
  return CredentialStatus::no_storage("the keyring holding the credential is locked");
}

class SecretServiceStore final : public core::CredentialStore {
 public:
  CredentialStatus load(const CredentialName& name, SecretText& secret) override {
    std::lock_guard lock(mutex_);
    Lookup lookup(name);
    if (auto status = search(static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                            SECRET_SEARCH_LOAD_SECRETS),
                             lookup);
        !status.ok()) {
      return status;
    }
    if (lookup.found.items == nullptr) return CredentialStatus::not_found();
    for (GList* l = lookup.found.items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      CredentialStatus status;
      if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        secret = SecretText(std::string_view(bytes, length));
      } else {
        status = CredentialStatus::bad_encoding();
      }
      secret_value_unref(value);  // the library wipes its secure copy
      return status;
    }
    return locked();
  }

  CredentialStatus store(const CredentialName& name, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    Lookup lookup(name);
    if (auto status =
            search(static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), lookup);
        !status.ok()) {
      return status;
    }

    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorHolder err;
    CredentialStatus status;
    if (lookup.found.items == nullptr) {
      const std::string label = name.account + "." + name.service;
      secret_service_store_sync(lookup.service.ptr, schema(), lookup.attrs.table, SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value, nullptr, err.out());
      if (err.error != nullptr) status = from_error(err.error);
    } else {
      // Replace the secret of every item under this name; their labels and other attributes stay.
      for (GList* l = lookup.found.items; l != nullptr && status.ok(); l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
          status = locked();
          break;
        }
        if (!secret_item_set_secret_sync(item, value, nullptr, err.out())) status = from_error(err.error);
      }
    }
    secret_value_unref(value);
    return status;
  }

  CredentialStatus remove(const CredentialName& name) override {
    std::lock_guard lock(mutex_);
    Lookup lookup(name);
    if (auto status = search(SECRET_SEARCH_ALL, lookup); !status.ok()) return status;
    if (lookup.found.items == nullptr) return CredentialStatus::not_found();
    ErrorHolder err;
    for (GList* l = lookup.found.items; l != nullptr; l = l->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, err.out())) {
        return from_error(err.error);
      }
    }
    return CredentialStatus::success();
  }

 private:
  // The items stored under one name, with the connection and the attributes that found them.
  struct Lookup {
    explicit Lookup(const CredentialName& name) : attrs(name) {}
    ObjectRef<SecretService> service;
    Attributes attrs;
    ItemList found;
  };

  // Connects to the Secret Service and searches for the items under the lookup's name.
  static CredentialStatus search(SecretSearchFlags flags, Lookup& lookup) {
    if (auto status = connect(lookup.service); !status.ok()) return status;
    ErrorHolder err;
    lookup.found.items = secret_service_search_sync(lookup.service.ptr, schema(), lookup.attrs.table, flags,
                                                    nullptr, err.out());
    if (err.error != nullptr) return from_error(err.error);
    return CredentialStatus::success();
  }

  static CredentialStatus connect(ObjectRef<SecretService>& service) {
    ErrorHolder err;
    service.ptr = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
    if (service.ptr == nullptr) {
      if (err.error == nullptr) return CredentialStatus::no_storage("the Secret Service is not available");
      return unreachable(err.error);
    }
    return CredentialStatus::success();
  }

  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<core::CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tamsel::platform
