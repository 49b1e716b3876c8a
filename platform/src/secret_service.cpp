#include "tamsel/platform/secret_service.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace tamsel::platform {
namespace {

using core::CredentialName;
using core::CredentialStatus;
using core::SecretText;

// libsecret, and GLib and GIO under it, are loaded the first time a credential is asked for, not
// linked: linked, their dozen libraries load before a program's first line runs, which slows the
// desktop application's start, and a window needs no key to open. The functions used, each under
// its own name (found in libsecret or the libraries it loads).
#define TAMSEL_SECRET_FUNCTIONS(X) \
  X(secret_attributes_build)       \
  X(secret_error_get_quark)        \
  X(secret_item_delete_sync)       \
  X(secret_item_get_locked)        \
  X(secret_item_get_secret)        \
  X(secret_item_set_secret_sync)   \
  X(secret_service_get_sync)       \
  X(secret_service_search_sync)    \
  X(secret_service_store_sync)     \
  X(secret_value_get)              \
  X(secret_value_new)              \
  X(secret_value_unref)            \
  X(g_clear_error)                 \
  X(g_dbus_error_quark)            \
  X(g_hash_table_unref)            \
  X(g_io_error_quark)              \
  X(g_list_free_full)              \
  X(g_object_unref)                \
  X(g_spawn_error_quark)           \
  X(g_utf8_validate)

struct Secret {
#define TAMSEL_SECRET_FIELD(name) decltype(&::name) name = nullptr;
  TAMSEL_SECRET_FUNCTIONS(TAMSEL_SECRET_FIELD)
#undef TAMSEL_SECRET_FIELD
};

constexpr const char* kLibrary = "libsecret-1.so.0";

// The library, loaded once; or why it could not be.
struct Loaded {
  std::optional<Secret> calls;
  std::string why;
};

const Loaded& loaded() {
  static const Loaded once = [] {
    Loaded out;
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* error = ::dlerror();
      out.why = std::string("the Secret Service library could not be loaded: ") +
                (error != nullptr ? error : kLibrary);
      return out;
    }
    Secret calls;
    std::string missing;
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (fn == nullptr && missing.empty()) missing = name;
    };
#define TAMSEL_SECRET_FIND(name) find(calls.name, #name);
    TAMSEL_SECRET_FUNCTIONS(TAMSEL_SECRET_FIND)
#undef TAMSEL_SECRET_FIND
    if (!missing.empty()) {
      out.why = std::string("the Secret Service library ") + kLibrary + " lacks " + missing;
      return out;
    }
    out.calls = calls;
    return out;
  }();
  return once;
}

// The functions, once loaded: only called after `loaded()` has them.
const Secret& lib() {
  return *loaded().calls;
}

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
  ~ErrorHolder() { lib().g_clear_error(&error); }
  GError** out() { return &error; }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const CredentialName& name)
      : table(lib().secret_attributes_build(schema(), "service", name.service.c_str(), "account",
                                            name.account.c_str(), nullptr)) {}
  ~Attributes() { lib().g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { lib().g_list_free_full(items, lib().g_object_unref); }
};

template <typename T>
struct ObjectRef {
  T* ptr = nullptr;
  ~ObjectRef() {
    if (ptr != nullptr) lib().g_object_unref(ptr);
  }
};

// Errors that mean the store cannot be reached or used at all.
bool is_unreachable(const GError* e) {
  if (e->domain == lib().secret_error_get_quark()) return e->code == SECRET_ERROR_IS_LOCKED;
  return e->domain == lib().g_dbus_error_quark() || e->domain == lib().g_io_error_quark() ||
         e->domain == lib().g_spawn_error_quark();
}

// The bus has no program that answers for the Secret Service: none is installed, or the one
// installed cannot be started.
bool no_provider(const GError* e) {
  if (e->domain != lib().g_dbus_error_quark()) return false;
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
    if (!loaded().calls) return CredentialStatus::no_storage(loaded().why);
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
      if (lib().secret_item_get_locked(item)) continue;
      SecretValue* value = lib().secret_item_get_secret(item);
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = lib().secret_value_get(value, &length);
      CredentialStatus status;
      if (lib().g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        secret = SecretText(std::string_view(bytes, length));
      } else {
        status = CredentialStatus::bad_encoding();
      }
      lib().secret_value_unref(value);  // the library wipes its secure copy
      return status;
    }
    return locked();
  }

  CredentialStatus store(const CredentialName& name, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (!loaded().calls) return CredentialStatus::no_storage(loaded().why);
    Lookup lookup(name);
    if (auto status =
            search(static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), lookup);
        !status.ok()) {
      return status;
    }

    SecretValue* value =
        lib().secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorHolder err;
    CredentialStatus status;
    if (lookup.found.items == nullptr) {
      const std::string label = name.account + "." + name.service;
      lib().secret_service_store_sync(lookup.service.ptr, schema(), lookup.attrs.table,
                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, err.out());
      if (err.error != nullptr) status = from_error(err.error);
    } else {
      // Replace the secret of every item under this name; their labels and other attributes stay.
      for (GList* l = lookup.found.items; l != nullptr && status.ok(); l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (lib().secret_item_get_locked(item)) {
          status = locked();
          break;
        }
        if (!lib().secret_item_set_secret_sync(item, value, nullptr, err.out()))
          status = from_error(err.error);
      }
    }
    lib().secret_value_unref(value);
    return status;
  }

  CredentialStatus remove(const CredentialName& name) override {
    std::lock_guard lock(mutex_);
    if (!loaded().calls) return CredentialStatus::no_storage(loaded().why);
    Lookup lookup(name);
    if (auto status = search(SECRET_SEARCH_ALL, lookup); !status.ok()) return status;
    if (lookup.found.items == nullptr) return CredentialStatus::not_found();
    ErrorHolder err;
    for (GList* l = lookup.found.items; l != nullptr; l = l->next) {
      if (!lib().secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, err.out())) {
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
    lookup.found.items = lib().secret_service_search_sync(lookup.service.ptr, schema(), lookup.attrs.table,
                                                          flags, nullptr, err.out());
    if (err.error != nullptr) return from_error(err.error);
    return CredentialStatus::success();
  }

  static CredentialStatus connect(ObjectRef<SecretService>& service) {
    ErrorHolder err;
    service.ptr = lib().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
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
