/*
 * Keeps secrets by account name, either in the desktop's Secret Service through libsecret or in a
 * map in memory. A Secret Service call first refuses the interface thread, then connects, builds
 * the lookup attributes and makes one blocking request; small guard types free the GLib objects on
 * the way out. GLib errors are turned into either "no keyring available" or a plain failure. The
 * process shares one default store, created on first use and replaceable under a mutex.
 */
#include "secure_storage/key_vault.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace pelmiran {
namespace {

// Items are matched by their two attributes alone, so items written by other tools with
// the same attributes (for example `secret-tool store`) are found too.
const SecretSchema* item_schema() {
    // Static, because callers get a pointer to it. The entry with a null name ends the attribute
    // list.
    static const SecretSchema schema = {"org.pelmiran.Workstation.ProtectedKey",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Owns the GError a libsecret call may set. Messages have to be copied out before the guard goes
// out of scope.
struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
};

// Errors that say the service is not there at all, as opposed to a failed operation.
bool means_unavailable(const GError* e) {
    // Error codes have meaning only within their domain, so the domain is compared first. A D-Bus
    // error outside this list, such as denied access, counts as a failed operation of a service
    // that is there.
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_FAILED:
                return true;
            default:
                return false;
        }
    }
    return e->domain == G_IO_ERROR &&
           (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_NOT_FOUND);
}

// Needs a non-null error and copies its message, so the caller's guard may free it afterwards.
Error failure_from(const GError* e) {
    const bool unavailable = means_unavailable(e);
    std::string text = e->message ? e->message : "unknown error";
    if (unavailable) {
        text = fmt::format("no Secret Service (keyring) is running in this desktop session ({})",
                           text);
    }
    return unavailable ? Error::key_store_unavailable(std::move(text)) : Err(std::move(text));
}

// Uses a plain Err, so a call from the wrong thread is not mistaken for a missing keyring.
Error refuse_main_thread() {
    return Err("OS-protected key storage must not be called from the user-interface thread");
}

// The GTK main loop owns the default main context while it runs; libsecret's blocking calls
// would freeze the window there.
bool on_interface_thread() {
    // The question concerns the calling thread: a worker gets false even while the main loop runs
    // elsewhere, and so may block.
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

struct ServiceRef {
    SecretService* service = nullptr;
    ~ServiceRef() {
        if (service) g_object_unref(service);
    }
};

// The reference belongs to the caller's ServiceRef, which must outlive the returned pointer and
// the calls made with it.
Result<SecretService*> connect(ServiceRef& ref) {
    ErrorGuard err;
    ref.service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
    if (!ref.service) {
        if (!err.error) return Error::key_store_unavailable("the Secret Service did not answer");
        Error f = failure_from(err.error);
        // No connection means no usable store, so even an error that failure_from saw as a plain
        // failure is reported as unavailable here. Errors of later lookups and stores keep the
        // distinction.
        if (!f.is(ErrorCode::KeyStoreUnavailable)) {
            f = Error::key_store_unavailable(
                fmt::format("no Secret Service (keyring) is available ({})", err.error->message));
        }
        return f;
    }
    return ref.service;
}

// The table has no free functions and holds only borrowed pointers. Both strings must therefore
// outlive it, which the callers ensure by declaring them before the Attributes.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

}  // namespace

Result<std::optional<std::string>> SecretServiceKeyStore::read_secret(std::string_view account) {
    if (on_interface_thread()) return refuse_main_thread();
    ServiceRef ref;
    PELMIRAN_TRY(connect(ref));

    // Copied into strings because the table needs zero-terminated text, which a string_view does
    // not promise.
    const std::string service(kKeychainService), acct(account);
    Attributes attrs(service, acct);
    ErrorGuard err;
    SecretValue* value =
        secret_service_lookup_sync(ref.service, item_schema(), attrs.table, nullptr, &err.error);
    // A null value means either a failure or no such item, so the error has to be looked at first.
    if (err.error) return failure_from(err.error);
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built with an explicit length, so zero bytes inside a secret survive. A stored but empty
    // secret yields an empty string, distinct from the nullopt of a missing item.
    std::optional<std::string> secret(std::in_place, bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);  // libsecret wipes its copy when the last reference goes
    return secret;
}

Status SecretServiceKeyStore::write_secret(std::string_view account, std::string_view secret) {
    if (on_interface_thread()) return refuse_main_thread();
    ServiceRef ref;
    PELMIRAN_TRY(connect(ref));

    const std::string service(kKeychainService), acct(account);
    Attributes attrs(service, acct);
    const std::string label = fmt::format("{}: {}", service, acct);
    // The length is passed because the view need not be zero-terminated. libsecret makes its own
    // copy, released below whether or not the store succeeds.
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    ErrorGuard err;
    // An item with the same attributes in the default collection is updated, so writing an account
    // again replaces its secret.
    const gboolean stored = secret_service_store_sync(ref.service, item_schema(), attrs.table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      value, nullptr, &err.error);
    secret_value_unref(value);
    if (!stored) {
        if (err.error) return failure_from(err.error);
        return Err("the Secret Service refused to store the item");
    }
    return Ok();
}

// Answers a copy made under the lock, so later writes or an erase do not affect what the caller
// holds.
Result<std::optional<std::string>> MemoryKeyStore::read_secret(std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::string(account));
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Status MemoryKeyStore::write_secret(std::string_view account, std::string_view secret) {
    std::lock_guard lock(mutex_);
    items_[std::string(account)] = std::string(secret);
    return Ok();
}

// Erasing an unknown account does nothing.
void MemoryKeyStore::erase(std::string_view account) {
    std::lock_guard lock(mutex_);
    items_.erase(std::string(account));
}

namespace {
std::mutex g_default_mutex;
std::shared_ptr<ProtectedKeyStore> g_default_store;
}  // namespace

// Creating the store opens no connection; that happens on each read or write. The returned shared
// pointer keeps a store alive for its holder even after the default is replaced.
std::shared_ptr<ProtectedKeyStore> default_protected_key_store() {
    std::lock_guard lock(g_default_mutex);
    if (!g_default_store) g_default_store = std::make_shared<SecretServiceKeyStore>();
    return g_default_store;
}

// Callers that already fetched the old store go on using it. Setting null makes the next request
// for the default create a new SecretServiceKeyStore.
void set_default_protected_key_store(std::shared_ptr<ProtectedKeyStore> store) {
    std::lock_guard lock(g_default_mutex);
    g_default_store = std::move(store);
}

}  // namespace pelmiran
