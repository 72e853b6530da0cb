// The Secret Service back end, over libsecret, used when the service answers
// on the session bus with an unlocked default collection.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#ifdef NIMBO_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "glib_ptr.hpp"
#endif

#include "secrets_store.hpp"

namespace nimbo::secrets {

#ifdef NIMBO_HAVE_LIBSECRET

namespace {

using glib::ErrorSlot;
using glib::Variant;
using Connection = glib::Ref<GDBusConnection>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }  // wipes it
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Built once, on the first call, and shared by lookup, store and clear, so that what set writes is
// what get and remove match. Value-initialising the struct leaves the third attribute name null,
// which ends the list for libsecret.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "nimbo.Secret";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "application";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "key";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

// Applies to each of the two D-Bus calls separately, so a service that hangs can hold the probe
// for up to 10 seconds, besides the time taken to connect to the bus.
constexpr int kProbeTimeoutMs = 5000;

// Whether a Secret Service answers with an unlocked default collection. A
// locked or missing one would make every store ask for a password prompt,
// which a headless session can never answer.
bool secret_service_answers(std::string* why) {
  ErrorSlot bus_err;
  auto bus = Connection::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_err.out()));
  if (!bus) {
    *why = "no session bus: " + bus_err.message();
    return false;
  }
  ErrorSlot alias_err;
  // GDBus turns a reply of any type other than "(o)" into an error, so a non-null alias can be
  // unpacked below without a type check.
  auto alias = Variant::adopt(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                               "org.freedesktop.Secret.Service", "ReadAlias",
                                               g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, alias_err.out()));
  if (!alias) {
    *why = "the Secret Service does not answer: " + alias_err.message();
    return false;
  }
  const gchar* collection = nullptr;
  // The "&" borrows the path from inside alias instead of copying it, so alias must outlive the
  // next call, which uses collection as its object path.
  g_variant_get(alias.get(), "(&o)", &collection);
  // ReadAlias reports an unassigned alias as the path "/", not as an error.
  if (!collection || std::string_view(collection) == "/") {
    *why = "the Secret Service has no default collection";
    return false;
  }
  ErrorSlot locked_err;
  auto locked = Variant::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, locked_err.out()));
  if (!locked) {
    *why = "the Secret Service's default collection does not answer: " + locked_err.message();
    return false;
  }
  GVariant* inner = nullptr;
  // Unpacking "v" hands back a new reference, which value adopts and releases.
  g_variant_get(locked.get(), "(v)", &inner);
  auto value = Variant::adopt(inner);
  // The property's own type is not covered by the "(v)" check, so it is tested before the boolean
  // is read. Anything but a plain false counts as locked.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value.get())) {
    *why = "the Secret Service's default collection is locked";
    return false;
  }
  return true;
}

class SecretServiceBackend final : public Backend {
 public:
  explicit SecretServiceBackend(std::string application) : application_(std::move(application)) {}

  Result<std::optional<std::string>> get(const std::string& key) override {
    ErrorSlot err;
    PasswordPtr value(secret_password_lookup_sync(schema(), nullptr, err.out(), "application", application_.c_str(),
                                                  "key", key.c_str(), nullptr));
    // The lookup returns null both on failure and when no item matches, so the error has to be
    // tested first; only then does null mean "not stored".
    if (err) return fail("Secret Service lookup failed: " + err.message());
    if (!value) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(value.get()));
  }

  Result<void> set(const std::string& key, const std::string& value) override {
    ErrorSlot err;
    const std::string label = application_ + " " + key;
    // An item with the same attributes is overwritten, so a repeated set leaves one item. The
    // label is only for display; the attributes identify the item, and the final null ends their
    // list.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, err.out(), "application", application_.c_str(), "key",
                                             key.c_str(), nullptr);
    if (!ok) return fail("Secret Service store failed: " + err.message());
    return {};
  }

  Result<void> remove(const std::string& key) override {
    ErrorSlot err;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, err.out(), "application", application_.c_str(), "key", key.c_str(),
                               nullptr);
    if (err) return fail("Secret Service delete failed: " + err.message());
    return {};
  }

  std::string describe() const override { return "the Secret Service"; }

 private:
  std::string application_;
};

}  // namespace

bool secret_service_compiled() { return true; }

std::unique_ptr<Backend> open_secret_service(const std::string& application, std::string* why) {
  std::string reason;
  // The probe writes its reason without a null check, so it gets a local string and why stays
  // optional. It runs only here: a collection locked later shows up as an error from the single
  // operations.
  if (!secret_service_answers(&reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  return std::make_unique<SecretServiceBackend>(application);
}

#else

bool secret_service_compiled() { return false; }

// Same signature as the libsecret variant, so open_store needs no conditional: it gets null, falls
// back to the file and logs this reason.
std::unique_ptr<Backend> open_secret_service(const std::string&, std::string* why) {
  if (why) *why = "built without libsecret";
  return nullptr;
}

#endif

}  // namespace nimbo::secrets
